// kavuni-print-pages: the printed pages of a book as one PDF to print, each picture placed on a
// page of its own size at the given resolution (an A4 page drawn at 300 dpi prints as A4).
//
//   kavuni-print-pages --out FILE.pdf [--dpi N] PICTURE.png|FOLDER...
//
// A folder stands for its PNG pictures in name order. The PDF is written beside FILE under a
// temporary name and renamed into place, so a failed run leaves an older PDF as it was.
#include <cairo-pdf.h>
#include <cairo.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "build_info.h"

namespace fs = std::filesystem;

namespace {

constexpr double kPointsPerInch = 72;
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

std::vector<fs::path> pictures_of(const std::vector<std::string>& args) {
    std::vector<fs::path> out;
    for (const auto& a : args) {
        if (fs::is_directory(a)) {
            std::vector<fs::path> found;
            for (const auto& e : fs::directory_iterator(a))
                if (e.is_regular_file() && e.path().extension() == ".png")
                    found.push_back(e.path());
            std::sort(found.begin(), found.end());
            out.insert(out.end(), found.begin(), found.end());
        } else {
            out.emplace_back(a);
        }
    }
    return out;
}

// Draws each picture on a page of its own; an error text, empty when every page was drawn.
std::string draw(const fs::path& pdf_file, const std::vector<fs::path>& pictures, double dpi) {
    const double scale = kPointsPerInch / dpi;
    cairo_surface_t* pdf = cairo_pdf_surface_create(pdf_file.c_str(), 1, 1);
    std::string error;
    for (const auto& p : pictures) {
        cairo_surface_t* picture = cairo_image_surface_create_from_png(p.c_str());
        if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) {
            error = p.string() + ": " + cairo_status_to_string(cairo_surface_status(picture));
            cairo_surface_destroy(picture);
            break;
        }
        int w = cairo_image_surface_get_width(picture), h = cairo_image_surface_get_height(picture);
        cairo_pdf_surface_set_size(pdf, w * scale, h * scale);
        cairo_t* cr = cairo_create(pdf);
        cairo_scale(cr, scale, scale);
        cairo_set_source_surface(cr, picture, 0, 0);
        cairo_paint(cr);
        cairo_show_page(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(picture);
    }
    cairo_surface_finish(pdf);
    if (error.empty() && cairo_surface_status(pdf) != CAIRO_STATUS_SUCCESS)
        error = pdf_file.string() + ": " + cairo_status_to_string(cairo_surface_status(pdf));
    cairo_surface_destroy(pdf);
    return error;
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
    auto pictures = pictures_of(inputs);
    if (out.empty() || pictures.empty())
        return usage();
    fs::path temporary = out;
    temporary += ".part";
    std::string error = draw(temporary, pictures, dpi);
    std::error_code ec;
    if (error.empty())
        fs::rename(temporary, out, ec);
    if (!error.empty() || ec) {
        fs::remove(temporary, ec);
        std::cerr << "kavuni-print-pages: " << (error.empty() ? ec.message() : error) << "\n";
        return 1;
    }
    std::cout << "wrote " << pictures.size() << " pages to " << out.string() << "\n";
    return 0;
}
