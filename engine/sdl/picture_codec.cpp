/*
 * Turns picture files into tightly packed RGBA pixels and writes such pixels back as PNG. Decoding
 * checks the header of the bytes it has read, then expands those same bytes through an SDL
 * surface. Encoding wraps the caller's pixels in a surface and saves it. Neither function keeps
 * state between calls, and the failures they check for come back as error text.
 */
#include "engine/sdl/picture_codec.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/picture_header.h"
#include "engine/files.h"

namespace engine {

base::Result<PixelImage> decode_image(const std::filesystem::path& file) {
    auto fail = [](std::string why) { return base::Error(std::move(why)); };
    auto bytes = read_file(file);
    if (!bytes) {
        return fail("cannot read " + file.string());
    }
    // The header first: a small file may declare a picture that would exhaust memory decoded.
    auto header = base::parse_picture_header(
        std::span(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()));
    if (!header) {
        return fail("cannot read picture " + file.string() + " (" + header.error() + ")");
    }
    if (auto fits = base::check_picture_size(*header, file); !fits) {
        return fail(fits.error());
    }
    // The stream reads `bytes` in place, so that buffer must outlive this call; freesrc closes the
    // stream, on failure too.
    SDL_Surface* decoded =
        IMG_Load_RW(SDL_RWFromConstMem(bytes->data(), static_cast<int>(bytes->size())), /*freesrc=*/1);
    if (!decoded) {
        return fail(file.string() + " is no picture: " + IMG_GetError());
    }
    // RGBA32 means R, G, B, A in memory order on any endianness, which the byte copy below relies
    // on.
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(decoded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(decoded);
    if (!rgba) {
        return fail(file.string() + ": " + SDL_GetError());
    }
    PixelImage out;
    out.width = rgba->w;
    out.height = rgba->h;
    if (out.width <= 0 || out.height <= 0) {
        SDL_FreeSurface(rgba);
        return fail(file.string() + " has no pixels");
    }
    // Surface rows may be padded to `pitch`, so they are copied singly: at width 3 each gives 12
    // bytes, and row 2 lands at 24.
    size_t row = static_cast<size_t>(out.width) * 4;
    out.rgba.resize(row * static_cast<size_t>(out.height));
    SDL_LockSurface(rgba);
    for (int y = 0; y < out.height; ++y) {
        std::memcpy(out.rgba.data() + row * static_cast<size_t>(y),
                    static_cast<const std::uint8_t*>(rgba->pixels) + static_cast<size_t>(y) * rgba->pitch,
                    row);
    }
    SDL_UnlockSurface(rgba);
    SDL_FreeSurface(rgba);
    return out;
}

base::Result<void> encode_png(const PixelImage& image, const std::filesystem::path& file) {
    // The surface borrows the pixels, and freeing it leaves them with `image`.
    SDL_Surface* s =
        SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(image.rgba.data()), image.width,
                                           image.height, 32, image.width * 4, SDL_PIXELFORMAT_RGBA32);
    if (!s) {
        return base::Error(SDL_GetError());
    }
    std::filesystem::path tmp = file;
    tmp += ".tmp";
    bool ok = IMG_SavePNG(s, tmp.c_str()) == 0;
    SDL_FreeSurface(s);
    std::error_code ec;
    if (ok) {
        std::filesystem::rename(tmp, file, ec);
        ok = !ec;
    }
    if (!ok) {
        // `ec` is set only when the rename failed. The text is taken first because remove()
        // overwrites `ec`.
        std::string why = ec ? ec.message() : std::string(IMG_GetError());
        std::filesystem::remove(tmp, ec);
        return base::Error(std::move(why));
    }
    return base::ok();
}

}  // namespace engine
