// kavuni-print-pages: the printed pages of a book as one PDF to print, each picture placed on a
// page of its own size at the given resolution (an A4 page drawn at 300 dpi prints as A4).
//
//   kavuni-print-pages --out FILE.pdf [--dpi N] PICTURE.png|FOLDER...
//
// A folder stands for its PNG pictures in name order. The PDF is written beside FILE under a
// temporary name and renamed into place, so a failed run leaves an older PDF as it was.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "build_info.h"
#include "tools/print/pdf.h"

namespace fs = std::filesystem;

namespace {

constexpr double kDefaultDpi = 300;

constexpr const char* kUsage =
    "Usage: kavuni-print-pages --out FILE.pdf [--dpi N] PICTURE.png|FOLDER...\n"
    "Put a book's printed pages into one PDF to print, each picture on a page of its own size\n"
    "at the given resolution (an A4 page drawn at 300 dpi prints as A4). A folder stands for\n"
    "its PNG pictures in name order. Print at actual size, not fitted to the page.\n"
    "\n"
    "Options:\n"
    "  --out FILE.pdf   the PDF to write (replaced only when every page was drawn)\n"
    "  --dpi N          the pictures' resolution, 10 to 2400 (default 300)\n"
    "  --help           print this help and exit\n"
    "  --version        print the version and exit\n";

int usage() {
    std::cerr << kUsage;
    return 2;
}

// A refusal of the input, with the message that says what is wrong.
struct InputError {
    std::string message;
};

// PNG files start with these eight bytes; anything else is not a picture this tool draws.
bool starts_as_png(const fs::path& file) {
    static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::ifstream in(file, std::ios::binary);
    char head[8] = {};
    return in.read(head, sizeof head) && std::memcmp(head, kSignature, sizeof head) == 0;
}

// One picture named on the command line or found in a folder, checked before any page is drawn.
void check_picture(const fs::path& file) {
    std::error_code ec;
    const fs::file_status st = fs::status(file, ec);
    if (ec || !fs::exists(st)) {
        throw InputError{file.string() + ": " + (ec ? ec.message() : "no such file")};
    }
    if (!fs::is_regular_file(st)) {
        throw InputError{file.string() + ": not a picture file"};
    }
    if (::access(file.c_str(), R_OK) != 0) {
        throw InputError{file.string() + ": " + std::strerror(errno)};
    }
    if (!starts_as_png(file)) {
        throw InputError{file.string() + ": not a PNG picture"};
    }
}

// The PNG pictures of a folder, in name order. A link that cannot be followed (it loops, or
// points nowhere) is refused when it is named as a picture, and skipped otherwise.
std::vector<fs::path> pictures_in(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".png") {
            check_picture(it->path());
            found.push_back(it->path());
        }
    }
    if (ec) {
        throw InputError{folder.string() + ": " + ec.message()};
    }
    if (found.empty()) {
        throw InputError{folder.string() + ": no PNG pictures in this folder"};
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<fs::path> pictures_of(const std::vector<std::string>& args) {
    std::vector<fs::path> out;
    for (const auto& a : args) {
        std::error_code ec;
        if (fs::is_directory(a, ec)) {
            auto found = pictures_in(a);
            out.insert(out.end(), found.begin(), found.end());
        } else {
            check_picture(a);
            out.emplace_back(a);
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path out;
    double dpi = kDefaultDpi;
    std::vector<std::string> inputs;
    // CLI11's own help is off: --help prints kUsage. Any refusal prints it on stderr.
    CLI::App cli{"", "kavuni-print-pages"};
    cli.set_help_flag();
    cli.allow_extras();
    cli.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    std::string out_text, dpi_text;
    cli.add_flag("--help,-h");
    cli.add_flag("--version");
    cli.add_option("--out", out_text);
    cli.add_option("--dpi", dpi_text);
    cli.add_option("pictures", inputs);
    bool parsed = true;
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError&) {
        parsed = false;  // an option without its value
    }
    if (cli.count("--help")) {
        std::cout << kUsage;
        return 0;
    }
    if (cli.count("--version")) {
        std::cout << "kavuni-print-pages " KAVUNI_VERSION "\n";
        return 0;
    }
    if (!parsed || !cli.remaining().empty()) {
        return usage();
    }
    out = out_text;
    if (cli.count("--dpi")) {
        char* end = nullptr;
        dpi = std::strtod(dpi_text.c_str(), &end);
        if (*end != '\0' || !(dpi >= 10 && dpi <= 2400))
            return usage();
    }
    if (out.empty() || inputs.empty())
        return usage();
    // The PDF is renamed into place: what is there already must be a file to replace, not a
    // folder, a device or a pipe.
    if (std::error_code ec; fs::exists(out, ec) && !fs::is_regular_file(out, ec)) {
        std::cerr << "kavuni-print-pages: --out " << out.string() << " is not a PDF file to write\n";
        return 2;
    }
    std::vector<fs::path> pictures;
    try {
        pictures = pictures_of(inputs);
    } catch (const InputError& e) {
        std::cerr << "kavuni-print-pages: " << e.message << "\n";
        return 1;
    }
    std::vector<print::Page> pages;
    for (const auto& p : pictures) {
        pages.push_back({p, dpi});
    }
    const std::string error = print::write_pdf(out, pages);
    if (!error.empty()) {
        std::cerr << "kavuni-print-pages: " << error << "\n";
        return 1;
    }
    std::cout << "wrote " << pictures.size() << " pages to " << out.string() << "\n";
    return 0;
}
