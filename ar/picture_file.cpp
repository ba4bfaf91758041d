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

Picture read_picture(const fs::path& file, int imread_flags) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return {{}, "cannot read picture " + file.string()};
    auto header = base::read_picture_header(file);
    if (!header)
        return {{}, header.error()};
    if (auto fits = base::check_picture_size(*header, file); !fits)
        return {{}, fits.error()};
    cv::Mat image = cv::imread(file.string(), imread_flags);
    if (image.empty())
        return {{}, "cannot read picture " + file.string()};
    return {image, {}};
}

}  // namespace ar
