/*
 * Fallbacks for a backend with no fonts or sound device of its own; text is measured by counting
 * code points.
 */
#include "engine/backend.h"

namespace engine {

namespace {
size_t code_points(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text) {
        // UTF-8 continuation bytes (10xxxxxx) add nothing, so a two-byte letter counts once.
        n += (c & 0xC0) != 0x80;
    }
    return n;
}
}  // namespace

float Backend::text_width(Font /*font*/, float size, std::string_view text) {
    return 0.5f * size * static_cast<float>(code_points(text));
}

float Backend::line_height(Font /*font*/, float size) {
    return 1.25f * size;
}

std::unique_ptr<AudioDevice> Backend::make_audio_device() {
    return std::make_unique<RecordingAudio>();
}

}  // namespace engine
