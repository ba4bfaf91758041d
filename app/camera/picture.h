#pragma once
// Pictures the camera screen shows besides the camera image: decoding the book's info picture to
// learn its size, and fitting it into the panel's image area. Any thread.
#include <optional>
#include <string>

#include "engine/element.h"

namespace camera {

// Width and height of a PNG or JPEG file; nothing when it does not decode.
std::optional<engine::Vec2> picture_size(const std::string& path);

// The size of a picture fitted into `area` with its aspect kept: a picture taller than wide
// takes the area's height, any other its width.
engine::Vec2 fit_picture(engine::Vec2 picture, engine::Vec2 area);

}  // namespace camera
