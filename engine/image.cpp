#include "engine/image.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/picture_header.h"
#include "engine/files.h"

namespace engine {

std::optional<PixelImage> decode_image(const std::filesystem::path& file, std::string* error) {
    auto fail = [&](std::string why) -> std::optional<PixelImage> {
        if (error) {
            *error = std::move(why);
        }
        return std::nullopt;
    };
    auto bytes = read_file(file);
    if (!bytes) {
        return fail("cannot read " + file.string());
    }
    SDL_Surface* decoded =
        IMG_Load_RW(SDL_RWFromConstMem(bytes->data(), static_cast<int>(bytes->size())), /*freesrc=*/1);
    if (!decoded) {
        return fail(file.string() + " is no picture: " + IMG_GetError());
    }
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

bool encode_png(const PixelImage& image, const std::filesystem::path& file, std::string* error) {
    SDL_Surface* s =
        SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(image.rgba.data()), image.width,
                                           image.height, 32, image.width * 4, SDL_PIXELFORMAT_RGBA32);
    if (!s) {
        if (error) {
            *error = SDL_GetError();
        }
        return false;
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
        if (error) {
            *error = ec ? ec.message() : std::string(IMG_GetError());
        }
        std::filesystem::remove(tmp, ec);
    }
    return ok;
}

ImageId Images::file(const std::string& path) {
    if (auto it = m_by_path.find(path); it != m_by_path.end()) {
        return it->second;
    }
    m_entries.push_back({path, std::nullopt, false, {}, 0});
    auto id = static_cast<ImageId>(m_entries.size());
    m_by_path.emplace(path, id);
    return id;
}

ImageId Images::create_buffer() {
    m_entries.push_back({});
    m_entries.back().tried = true;
    return static_cast<ImageId>(m_entries.size());
}

Images::Entry* Images::entry(ImageId id) {
    return id == 0 || id > m_entries.size() ? nullptr : &m_entries[id - 1];
}

void Images::update_buffer(ImageId id, PixelImage pixels) {
    if (Entry* e = entry(id); e && e->path.empty()) {
        e->pixels = std::move(pixels);
        e->version = ++m_versions;
    }
}

void Images::reload(const std::string& path) {
    if (auto it = m_by_path.find(path); it != m_by_path.end()) {
        Entry& e = m_entries[it->second - 1];
        e.pixels.reset();
        e.tried = false;
        e.version = ++m_versions;
    }
}

const PixelImage* Images::pixels(ImageId id) {
    Entry* e = entry(id);
    if (!e) {
        return nullptr;
    }
    if (!e->path.empty() && !e->pixels) {
        std::error_code ec;
        auto mtime = std::filesystem::last_write_time(e->path, ec);
        if (!e->tried || (!ec && mtime != e->failed_mtime)) {
            e->tried = true;
            e->failed_mtime = mtime;
            e->pixels = decode_image(e->path);
            e->version = ++m_versions;
        }
    }
    return e->pixels ? &*e->pixels : nullptr;
}

Vec2 Images::size(ImageId id) {
    const PixelImage* p = pixels(id);
    return p ? Vec2{static_cast<float>(p->width), static_cast<float>(p->height)} : Vec2{};
}

std::uint64_t Images::version(ImageId id) const {
    return id == 0 || id > m_entries.size() ? 0 : m_entries[id - 1].version;
}

Vec2 fit_picture(Vec2 picture, Vec2 area) {
    if (picture.x <= 0 || picture.y <= 0) {
        return area;
    }
    if (picture.y > picture.x) {
        return {area.y * picture.x / picture.y, area.y};
    }
    return {area.x, area.x * picture.y / picture.x};
}

std::optional<ImageSize> image_size(const std::filesystem::path& file) {
    auto header = base::read_picture_header(file);
    // Covers and word pictures are PNG or JPEG: the publisher writes no other kind.
    if (!header ||
        (header->format != base::PictureFormat::Png && header->format != base::PictureFormat::Jpeg) ||
        !base::check_picture_size(*header, file)) {
        return std::nullopt;
    }
    return ImageSize{header->width, header->height};
}

}  // namespace engine
