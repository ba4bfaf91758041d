#include "app/camera/picture.h"

#include <opencv2/imgcodecs.hpp>

namespace camera {

std::optional<engine::Vec2> picture_size(const std::string& path) {
    cv::Mat m = cv::imread(path, cv::IMREAD_UNCHANGED);
    if (m.empty())
        return std::nullopt;
    return engine::Vec2{float(m.cols), float(m.rows)};
}

engine::Vec2 fit_picture(engine::Vec2 picture, engine::Vec2 area) {
    if (picture.x <= 0 || picture.y <= 0)
        return area;
    if (picture.y > picture.x)
        return {area.y * picture.x / picture.y, area.y};
    return {area.x, area.x * picture.y / picture.x};
}

}  // namespace camera
