#include "app/camera/picture.h"

#include "engine/image.h"
#include "engine/sdl/picture_codec.h"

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

}  // namespace camera
