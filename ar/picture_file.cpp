/*
 * Refuses a file on what its header declares before the decoder, one process-wide atomic pointer,
 * is called; read_picture returns the error of the first failed check.
 */
#include "ar/picture_file.h"

#include <atomic>

#include "base/picture_header.h"

namespace ar {
namespace fs = std::filesystem;

namespace {
std::atomic<PictureDecoder> g_decoder{nullptr};
}

void set_picture_decoder(PictureDecoder decoder) {
    g_decoder.store(decoder, std::memory_order_release);
}

std::optional<cv::Size> declared_size(const fs::path& file) {
    auto header = base::read_picture_header(file);
    if (!header) {
        return std::nullopt;
    }
    return cv::Size(header->width, header->height);
}

base::Result<cv::Mat> read_picture(const fs::path& file, int imread_flags) {
    std::error_code ec;
    // With an error_code this returns false on a filesystem error instead of throwing.
    if (!fs::is_regular_file(file, ec))
        return base::Error("cannot read picture " + file.string());
    auto header = base::read_picture_header(file);
    if (!header)
        return base::Error(header.error());
    if (auto fits = base::check_picture_size(*header, file); !fits)
        return base::Error(fits.error());
    // Pairs with the release store, so what the setter wrote before it is visible here.
    PictureDecoder decoder = g_decoder.load(std::memory_order_acquire);
    if (!decoder)
        return base::Error("no picture decoder for " + file.string());
    auto image = decoder(file, imread_flags);
    if (!image)
        return base::Error(image.error());
    // Keeps the result non-empty even if a decoder reports success without pixels.
    if (image->empty())
        return base::Error("cannot read picture " + file.string());
    return image;
}

}  // namespace ar
