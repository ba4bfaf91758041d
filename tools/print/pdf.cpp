/*
 * Turns a list of PNG pictures into a PDF, one picture a page, through cairo. write_pdf has draw
 * build the whole document in a temporary file beside the target and renames it only when draw
 * returns an empty error. Cairo hands its bytes to write_out, which shares an Output with draw, so
 * the errno of a failed write outlives cairo's own vaguer status.
 */
#include "tools/print/pdf.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fs = std::filesystem;

namespace print {
namespace {

constexpr double kPointsPerInch = 72;

// What cairo's status means for a picture that passed the checks above.
std::string picture_failure(cairo_status_t status) {
    switch (status) {
        case CAIRO_STATUS_READ_ERROR:
            return "a damaged PNG picture";
        case CAIRO_STATUS_NO_MEMORY:
            return "a PNG picture too large to draw, or damaged";
        default:
            return cairo_status_to_string(status);
    }
}

// The PDF's bytes go to a file of ours, so that a failed write says why.
struct Output {
    std::FILE* file = nullptr;
    int error = 0;  // the first write's errno
};

cairo_status_t write_out(void* closure, const unsigned char* data, unsigned int length) {
    // After the first failure nothing more is written, so a later call cannot replace the errno
    // that explains it.
    auto& o = *static_cast<Output*>(closure);
    if (o.error == 0 && std::fwrite(data, 1, length, o.file) != length) {
        o.error = errno != 0 ? errno : EIO;
    }
    return o.error == 0 ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

// Draws each picture on a page of its own into `pdf_file`; an error text, empty when every page
// was drawn. A failed write names the file as `named`.
std::string draw(const fs::path& pdf_file, const std::vector<Page>& pages, const fs::path& named) {
    Output output{std::fopen(pdf_file.c_str(), "wb")};
    if (!output.file) {
        return "cannot write " + named.string() + ": " + std::strerror(errno);
    }
    // The 1 by 1 point size is a placeholder: each page sets its own before anything is drawn on
    // it.
    cairo_surface_t* pdf = cairo_pdf_surface_create_for_stream(write_out, &output, 1, 1);
    std::string error;
    for (const auto& page : pages) {
        const fs::path& p = page.picture;
        // Points per pixel: at 300 dpi this is 0.24, so a picture 2550 pixels wide gives a page of
        // 612 points, or 8.5 inches.
        const double scale = kPointsPerInch / page.dpi;
        cairo_surface_t* picture = cairo_image_surface_create_from_png(p.c_str());
        if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) {
            error = p.string() + ": " + picture_failure(cairo_surface_status(picture));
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
    // Finishing writes the rest of the document through write_out, so it must come before the
    // status check and while the file is still open.
    cairo_surface_finish(pdf);
    if (error.empty() && cairo_surface_status(pdf) != CAIRO_STATUS_SUCCESS) {
        error = output.error != 0 ? std::strerror(output.error)
                                  : cairo_status_to_string(cairo_surface_status(pdf));
    }
    cairo_surface_destroy(pdf);
    // Buffered bytes may reach the disk only here, so a full disk can first show up as a failed
    // close.
    if (std::fclose(output.file) != 0 && error.empty()) {
        error = std::strerror(errno);
    }
    // Picture errors already carry their path and ": "; a bare system or cairo text gets the
    // target's name here.
    if (!error.empty() && error.find(": ") == std::string::npos) {
        error = "cannot write " + named.string() + ": " + error;
    }
    return error;
}

}  // namespace

std::string write_pdf(const fs::path& out, const std::vector<Page>& pages) {
    fs::path temporary = out;
    temporary += ".part";
    std::string error = draw(temporary, pages, out);
    std::error_code ec;
    if (error.empty()) {
        fs::rename(temporary, out, ec);
        if (ec)
            error = "cannot write " + out.string() + ": " + ec.message();
    }
    if (!error.empty()) {
        fs::remove(temporary, ec);
    }
    return error;
}

}  // namespace print
