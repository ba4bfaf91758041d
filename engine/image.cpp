#include "engine/image.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/picture_header.h"

namespace engine {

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
            e->pixels.reset();
            if (m_decoder) {
                if (auto decoded = m_decoder(e->path)) {
                    e->pixels = std::move(decoded).value();
                }
            }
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
