#pragma once
// Pictures as the screens use them: a PNG or JPEG file, told apart by its content, with its
// size read from its header. Main thread or any.
#include <filesystem>
#include <optional>

namespace engine {

struct ImageSize {
    int width = 0, height = 0;
};

// The size of a PNG or JPEG file; nothing for a file that is missing, of another kind, or
// whose header does not decode (a zero or absurd size, a cut-off header).
std::optional<ImageSize> image_size(const std::filesystem::path& file);

}  // namespace engine
