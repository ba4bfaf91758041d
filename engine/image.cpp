#include "engine/image.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "engine/files.h"
#include "engine/picture_jobs.h"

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

namespace {

// Threads that decode pictures: two keep a screen of new covers coming without taking the
// cores the AR engine and the renderer need.
constexpr int kDecodeThreads = 2;

size_t bytes_of(const PixelImage& p) {
    return p.rgba.size();
}

}  // namespace

Images::Images() = default;
Images::~Images() = default;

PictureJobs& Images::jobs() {
    if (!m_jobs) {
        m_jobs = std::make_unique<PictureJobs>(kDecodeThreads);
    }
    return *m_jobs;
}

ImageId Images::file(const std::string& path) {
    if (auto it = m_by_path.find(path); it != m_by_path.end()) {
        return it->second;
    }
    m_entries.push_back({});
    m_entries.back().path = path;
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

const Images::Entry* Images::entry(ImageId id) const {
    return id == 0 || id > m_entries.size() ? nullptr : &m_entries[id - 1];
}

void Images::drop_pixels(Entry& e) {
    if (e.pixels && !e.path.empty()) {
        m_bytes -= bytes_of(*e.pixels);
    }
    e.pixels.reset();
    m_bytes -= e.handed_over;
    e.handed_over = 0;
}

void Images::hand_over(ImageId id) {
    Entry* e = entry(id);
    if (!e || e->path.empty() || !e->pixels) {
        return;
    }
    e->declared = Vec2{static_cast<float>(e->pixels->width), static_cast<float>(e->pixels->height)};
    e->handed_over = bytes_of(*e->pixels);
    e->pixels.reset();  // its bytes stay counted, as the backend's
}

bool Images::ready(ImageId id) {
    const PixelImage* p = pixels(id);
    const Entry* e = entry(id);
    return p || (e && e->handed_over > 0);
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
        drop_pixels(e);
        if (e.ticket != 0) {
            e.ticket = 0;  // what that decode brings is of the old file
            --m_decoding;
        }
        e.tried = false;
        e.declared.reset();
        e.version = ++m_versions;
    }
}

const PixelImage* Images::pixels(ImageId id) {
    Entry* e = entry(id);
    if (!e) {
        return nullptr;
    }
    e->last_drawn = m_frame;
    if (!e->path.empty() && !e->pixels && e->handed_over == 0 && e->ticket == 0) {
        std::error_code ec;
        auto mtime = std::filesystem::last_write_time(e->path, ec);
        if (!e->tried || (!ec && mtime != e->failed_mtime)) {
            e->tried = true;
            e->failed_mtime = mtime;
            e->ticket = jobs().submit(id, [path = e->path] { return decode_image(path); });
            ++m_decoding;
        }
    }
    return e->pixels ? &*e->pixels : nullptr;
}

bool Images::resident(ImageId id) const {
    const Entry* e = entry(id);
    return e && (e->pixels || e->handed_over > 0);
}

Vec2 Images::size(ImageId id) {
    Entry* e = entry(id);
    if (!e) {
        return {};
    }
    if (e->pixels) {
        return {static_cast<float>(e->pixels->width), static_cast<float>(e->pixels->height)};
    }
    if (e->path.empty()) {
        return {};
    }
    if (!e->declared) {
        auto declared = image_size(e->path);
        e->declared = declared
                          ? Vec2{static_cast<float>(declared->width), static_cast<float>(declared->height)}
                          : Vec2{};
    }
    return *e->declared;
}

void Images::take_in() {
    if (!m_jobs) {
        return;
    }
    for (auto& done : m_jobs->take_done()) {
        Entry* e = entry(done.id);
        if (!e || e->ticket != done.ticket) {
            continue;  // reloaded meanwhile: a newer decode comes
        }
        e->ticket = 0;
        --m_decoding;
        drop_pixels(*e);
        e->pixels = std::move(done.pixels);
        if (e->pixels) {
            m_bytes += bytes_of(*e->pixels);
        } else {
            e->declared = Vec2{};  // its header promised a picture that is not there
        }
        e->version = ++m_versions;
    }
}

void Images::collect() {
    take_in();
    if (m_bytes > m_bound) {
        std::vector<Entry*> kept;
        for (auto& e : m_entries) {
            if ((e.pixels || e.handed_over > 0) && !e.path.empty() && e.last_drawn < m_frame) {
                kept.push_back(&e);
            }
        }
        std::sort(kept.begin(), kept.end(),
                  [](const Entry* a, const Entry* b) { return a->last_drawn < b->last_drawn; });
        for (Entry* e : kept) {
            if (m_bytes <= m_bound) {
                break;
            }
            drop_pixels(*e);
            e->tried = false;  // decoded again when drawn again
            e->version = ++m_versions;
        }
    }
    ++m_frame;
}

void Images::finish_decoding() {
    // Bounded like every wait: a decode ends when its file has been read, and files are bounded.
    for (int i = 0; i < 60'000 && m_jobs && m_jobs->pending() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    take_in();
}

std::uint64_t Images::version(ImageId id) const {
    return id == 0 || id > m_entries.size() ? 0 : m_entries[id - 1].version;
}

namespace {

// Larger pictures than this are no cover or word picture: refusing them keeps a hostile file
// from asking for gigabytes.
constexpr int kMaxSide = 16384;

std::optional<ImageSize> checked(std::uint32_t w, std::uint32_t h) {
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) {
        return std::nullopt;
    }
    return ImageSize{int(w), int(h)};
}

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::optional<ImageSize> jpeg_size(std::ifstream& in) {
    // Walk the markers up to the first start-of-frame, which holds the size.
    for (int guard = 0; guard < 1000 && in; ++guard) {
        int c = in.get();
        if (c != 0xFF) {
            return std::nullopt;
        }
        int marker = in.get();
        while (marker == 0xFF) {
            marker = in.get();
        }
        if (marker < 0 || marker == 0xD9 || marker == 0xDA) {
            return std::nullopt;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            continue;  // no length
        }
        std::uint8_t len[2];
        if (!in.read(reinterpret_cast<char*>(len), 2)) {
            return std::nullopt;
        }
        int length = (len[0] << 8) | len[1];
        if (length < 2) {
            return std::nullopt;
        }
        bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            std::uint8_t f[5];
            if (length < 7 || !in.read(reinterpret_cast<char*>(f), 5)) {
                return std::nullopt;
            }
            return checked((std::uint32_t(f[3]) << 8) | f[4], (std::uint32_t(f[1]) << 8) | f[2]);
        }
        in.seekg(length - 2, std::ios::cur);
    }
    return std::nullopt;
}

}  // namespace

std::optional<ImageSize> image_size(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 24> head{};
    in.read(reinterpret_cast<char*>(head.data()), 2);
    if (in.gcount() == 2 && head[0] == 0xFF && head[1] == 0xD8) {
        return jpeg_size(in);
    }
    in.read(reinterpret_cast<char*>(head.data() + 2), 22);
    static const std::uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (in.gcount() != 22 || !std::equal(png, png + 8, head.begin()) || head[12] != 'I' || head[13] != 'H' ||
        head[14] != 'D' || head[15] != 'R') {
        return std::nullopt;
    }
    return checked(be32(&head[16]), be32(&head[20]));
}

}  // namespace engine
