#include "ar/picture_file.h"

#include <opencv2/imgcodecs.hpp>

#include "base/picture_header.h"

namespace ar {
namespace fs = std::filesystem;

std::optional<cv::Size> declared_size(const fs::path& file) {
    auto header = base::read_picture_header(file);
    if (!header) {
        return std::nullopt;
    }
    return cv::Size(header->width, header->height);
}

base::Result<cv::Mat> read_picture(const fs::path& file, int imread_flags) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return base::Error("cannot read picture " + file.string());
    auto header = base::read_picture_header(file);
    if (!header)
        return base::Error(header.error());
    if (auto fits = base::check_picture_size(*header, file); !fits)
        return base::Error(fits.error());
    cv::Mat image = cv::imread(file.string(), imread_flags);
    if (image.empty())
        return base::Error("cannot read picture " + file.string());
    return image;
}

}  // namespace ar
