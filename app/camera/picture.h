#pragma once
// Pictures the camera screen shows besides the camera image: decoding the book's info picture to
// learn its size (engine::fit_picture fits it into the panel's image area). Any thread.
#include <optional>
#include <string>

#include "engine/element.h"

namespace camera {

// Width and height of a PNG or JPEG file; nothing when it does not decode.
std::optional<engine::Vec2> picture_size(const std::string& path);

}  // namespace camera
