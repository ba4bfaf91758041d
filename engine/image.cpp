/*
 * Maps picture paths and app-filled buffers to small integer ids, and keeps the pixels, versions
 * and byte count behind them. Asking for a file picture's pixels submits a decode job; its result
 * waits in the job queue until collect() or finish_decoding() moves it into the table through
 * take_in(). Workers get only copies of what they need, so the table has no lock and belongs to
 * one thread. Each frame collect() must run before drawing, because its eviction relies on the
 * frame stamps that drawing leaves.
 */
#include "engine/image.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "base/picture_header.h"
#include "engine/picture_jobs.h"

namespace engine {

namespace {

// Threads that decode pictures. One: it keeps a screen of new covers coming (a cover takes a
// millisecond or two), and SDL_image's decoders, run side by side, share SDL's pixel-format
// cache in a way the thread sanitizer reports as a race.
constexpr int kDecodeThreads = 1;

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

// Entries are never erased, so an id, the entry's index plus one, stays valid for the table's
// life. Adding an entry may move the others, so pointers from entry() or pixels() must not be held
// across this call.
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

// Only file pictures count towards m_bytes, hence the path test. Bytes held by a backend are
// subtracted separately, as hand_over() has already emptied the pixels.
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
    // Keeps size() answering from memory once the pixels are gone, without reading the file's
    // header.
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
            // take_in() skips results whose ticket no longer matches, so the count has to go down
            // here.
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
    // A file decode starts only if no copy exists here or in a backend and none is under way, so
    // drawing every frame submits one job, not many.
    if (!e->path.empty() && !e->pixels && e->handed_over == 0 && e->ticket == 0) {
        std::error_code ec;
        auto mtime = std::filesystem::last_write_time(e->path, ec);
        if (!e->tried || (!ec && mtime != e->failed_mtime)) {
            e->tried = true;
            // Noted before the decode begins, so a file rewritten during a failing decode shows a
            // different time and is tried again.
            e->failed_mtime = mtime;
            if (m_decoder) {
                // The job owns copies of the decoder and the path: m_entries may reallocate while
                // the worker runs.
                e->ticket =
                    jobs().submit(id, [decoder = m_decoder, path = e->path]() -> std::optional<PixelImage> {
                        auto decoded = decoder(path);
                        if (!decoded) {
                            return std::nullopt;
                        }
                        return std::move(decoded).value();
                    });
                ++m_decoding;
            } else {
                e->version = ++m_versions;  // no decoder: a picture that does not decode
            }
        }
    }
    return e->pixels ? &*e->pixels : nullptr;
}

bool Images::decoding(ImageId id) const {
    const Entry* e = entry(id);
    return e && e->ticket != 0;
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
    if (e->path.empty() || !m_decoder) {
        return {};  // without a decoder no file picture decodes
    }
    // A failed header read is stored as 0 x 0 too, so a missing file is not opened again on each
    // call.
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
            // With m_frame at 5, pictures drawn since the last collect() carry stamp 5 and stay,
            // even if they alone exceed the bound; those stamped 4 or less may go.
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
            // Without this the unchanged modification time would make pixels() treat the picture
            // as a failed one and never decode it again.
            e->tried = false;  // decoded again when drawn again
            e->version = ++m_versions;
        }
    }
    ++m_frame;
}

// Waits in steps of 1 ms, at most 60,000 of them, then takes in whatever has ended by then.
void Images::finish_decoding() {
    // Bounded like every wait: a decode ends when its file has been read, and files are bounded.
    for (int i = 0; i < 60'000 && m_jobs && m_jobs->pending() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    take_in();
}

// Numbers come from one counter shared by all images, starting at 1; 0 means an unknown id or a
// picture whose pixels have not changed yet.
std::uint64_t Images::version(ImageId id) const {
    return id == 0 || id > m_entries.size() ? 0 : m_entries[id - 1].version;
}

Vec2 fit_picture(Vec2 picture, Vec2 area) {
    if (picture.x <= 0 || picture.y <= 0) {
        return area;
    }
    // In an area of 100 x 100, a 240 x 320 picture becomes 75 x 100 and a 320 x 240 one 100 x 75.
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
