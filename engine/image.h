#pragma once
// Pictures: the engine's table of images that the draw list names by ImageId. A file picture is
// decoded off the main thread when it is first drawn, and shows as its placeholder until its
// pixels are in; decoded pictures are kept within a memory bound, the least recently drawn
// going first (and decoded again when drawn again). A pixel buffer is filled by the app (a
// camera image, every frame). Backends keep a texture per image and upload it again when its
// `version` changes. The decoding itself is the backend's (the core makes no platform call): it
// hands in a PictureDecoder, which must be safe on any thread. The table is main-thread only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "engine/element.h"

namespace engine {

// RGBA, 8 bits a channel, rows packed top to bottom.
struct PixelImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Turns a picture file into pixels, or says why it cannot.
using PictureDecoder = std::function<base::Result<PixelImage>(const std::filesystem::path&)>;

class PictureJobs;

class Images {
public:
    // Decoded file pictures kept at most, in bytes, unless drawn in the last frame: a library
    // of a hundred covers (240 x 320, 300 KB each) stays whole, and a screen of word pictures
    // opened after it pushes out the covers least recently drawn.
    static constexpr size_t kDefaultMemoryBound = size_t(32) << 20;

    Images();
    ~Images();
    Images(const Images&) = delete;
    Images& operator=(const Images&) = delete;

    // Without a decoder every file picture counts as one that does not decode.
    void set_decoder(PictureDecoder decoder) { m_decoder = std::move(decoder); }
    // The same path gives the same id.
    ImageId file(const std::string& path);
    ImageId create_buffer();
    void update_buffer(ImageId id, PixelImage pixels);
    // Decodes the file again on next use (it was written anew, a cover that came later).
    void reload(const std::string& path);

    // The pixels, or nullptr for no image, one that does not decode, or a file picture whose
    // decode has not ended yet (asking starts it). Asking counts as drawing it now. A file that
    // failed is tried again once its modification time changes.
    const PixelImage* pixels(ImageId id);
    // Whether the picture can be drawn now: its pixels are in, here or handed over. Asking
    // counts as drawing it, and starts its decode as pixels() does.
    bool ready(ImageId id);
    // Whether the picture is decoded, here or handed over, without asking for it.
    bool resident(ImageId id) const;
    // A backend that has copied a file picture's pixels into a texture of its own hands them
    // over: the table's copy goes (one copy of each picture, not two), the picture stays
    // decoded and counts against the memory bound as before. When the bound drops it, its
    // version changes and the backend drops its texture. A backend that hands over keeps its
    // texture while the version is unchanged, and never asks for those pixels again.
    void hand_over(ImageId id);
    // Width and height: of the pixels, or before they are in, as the file's header declares;
    // 0 x 0 when the picture is missing or does not decode.
    Vec2 size(ImageId id);
    // Changes whenever the pixels change (decoded, reloaded, or dropped for the memory bound).
    std::uint64_t version(ImageId id) const;

    // Takes in the decodes that ended, then drops pictures beyond the memory bound, least
    // recently drawn first. The engine calls it once a frame, before drawing.
    void collect();
    // File pictures asked for whose decode has not been taken in yet.
    int decoding() const { return m_decoding; }
    // Whether this picture's decode is under way (asked for, not yet taken in).
    bool decoding(ImageId id) const;
    // Blocks until every decode asked for has ended, and takes them in: for a screenshot that
    // must show every picture.
    void finish_decoding();
    void set_memory_bound(size_t bytes) { m_bound = bytes; }
    size_t decoded_bytes() const { return m_bytes; }

private:
    struct Entry {
        std::string path;  // empty for a pixel buffer
        std::optional<PixelImage> pixels;
        bool tried = false;
        std::filesystem::file_time_type failed_mtime{};
        std::uint64_t version = 0;
        std::uint64_t ticket = 0;      // of the decode under way; 0: none
        std::uint64_t last_drawn = 0;  // frame of the last pixels() call
        std::optional<Vec2> declared;  // the header's size, read once
        size_t handed_over = 0;        // bytes of pixels a backend holds instead; 0: none
    };
    Entry* entry(ImageId id);
    const Entry* entry(ImageId id) const;
    void take_in();
    void drop_pixels(Entry& e);
    PictureJobs& jobs();

    std::vector<Entry> m_entries;  // id - 1
    std::map<std::string, ImageId, std::less<>> m_by_path;
    std::uint64_t m_versions = 0;
    std::uint64_t m_frame = 1;
    int m_decoding = 0;
    size_t m_bytes = 0;
    size_t m_bound = kDefaultMemoryBound;
    PictureDecoder m_decoder;
    std::unique_ptr<PictureJobs> m_jobs;  // started on the first decode
};

// The size of a picture of `picture` pixels fitted into `area` with its aspect kept: a picture
// taller than wide takes the area's height, any other its width. A picture without area (missing,
// or it does not decode) leaves the area as it is.
Vec2 fit_picture(Vec2 picture, Vec2 area);

// The size a PNG or JPEG file declares in its header, without decoding it.
struct ImageSize {
    int width = 0, height = 0;
};

// The size of a PNG or JPEG file; nothing for a file that is missing, of another kind, or
// whose header does not decode (a zero size, one beyond base::check_picture_size's limits, a
// cut-off header).
std::optional<ImageSize> image_size(const std::filesystem::path& file);

}  // namespace engine
