#pragma once
// The picture codec: PNG and JPEG decoding and PNG encoding, with SDL_image. It sits beside the
// SDL backends and not in the engine core, which makes no platform call: a backend hands
// `decode_image` to the engine as its PictureDecoder, and a headless set-up (the app without a
// display, the tests) hands it to the null backend. Safe on any thread (jobs decode pictures).
#include <filesystem>

#include "base/result.h"
#include "engine/image.h"

namespace engine {

// The pixels of a PNG or JPEG file within base::check_picture_size's limits; the error says
// why not (unreadable, no picture, too large to decode).
base::Result<PixelImage> decode_image(const std::filesystem::path& file);
// Written atomically (temporary file, then rename): the old file or the new, never a mix.
base::Result<void> encode_png(const PixelImage& image, const std::filesystem::path& file);

}  // namespace engine
