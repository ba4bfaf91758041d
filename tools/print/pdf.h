#pragma once
// A book's printed pages as one PDF to print: each picture (PNG) on a page of its own size at its
// resolution, so that an A4 page drawn at 300 dpi prints as A4. kavuni-print-pages and the studio
// both print through it. Any thread; cairo's PDF surface is the caller's alone.
#include <filesystem>
#include <string>
#include <vector>

namespace print {

struct Page {
    std::filesystem::path picture;  // a PNG file
    double dpi = 300;
};

// Writes the PDF beside `out` under a temporary name and renames it into place, so that a failed
// run leaves an older PDF as it was. The error text, empty when every page was drawn and written.
std::string write_pdf(const std::filesystem::path& out, const std::vector<Page>& pages);

}  // namespace print
