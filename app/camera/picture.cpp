#include "app/camera/picture.h"

#include "engine/image.h"

namespace camera {

std::optional<engine::Vec2> picture_size(const std::string& path) {
    // The header first: a file that is no picture at all never reaches the decoder, whose error
    // text stays behind in the job's thread.
    if (!engine::image_size(path))
        return std::nullopt;
    auto image = engine::decode_image(path);
    if (!image)
        return std::nullopt;
    return engine::Vec2{float(image->width), float(image->height)};
}

engine::Vec2 fit_picture(engine::Vec2 picture, engine::Vec2 area) {
    if (picture.x <= 0 || picture.y <= 0)
        return area;
    if (picture.y > picture.x)
        return {area.y * picture.x / picture.y, area.y};
    return {area.x, area.x * picture.y / picture.x};
}

}  // namespace camera
