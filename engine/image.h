#pragma once
// Pictures: the engine's table of images that the draw list names by ImageId. A file picture is
// decoded once, on first use, and kept; a pixel buffer is filled by the app (a camera image,
// every frame). Backends keep a texture per image and upload it again when its `version`
// changes. The decoding itself is the backend's (the core makes no platform call): it hands in
// a PictureDecoder. The table is main-thread only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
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

class Images {
public:
    // Without a decoder every file picture counts as one that does not decode.
    void set_decoder(PictureDecoder decoder) { m_decoder = std::move(decoder); }
    // The same path gives the same id.
    ImageId file(const std::string& path);
    ImageId create_buffer();
    void update_buffer(ImageId id, PixelImage pixels);
    // Decodes the file again on next use (it was written anew, a cover that came later).
    void reload(const std::string& path);

    // The pixels, decoding a file picture on first use; nullptr for no image or one that does
    // not decode. A file that failed is tried again once its modification time changes.
    const PixelImage* pixels(ImageId id);
    // Width and height, 0 x 0 when the picture is missing or does not decode.
    Vec2 size(ImageId id);
    // Changes whenever the pixels change.
    std::uint64_t version(ImageId id) const;

private:
    struct Entry {
        std::string path;  // empty for a pixel buffer
        std::optional<PixelImage> pixels;
        bool tried = false;
        std::filesystem::file_time_type failed_mtime{};
        std::uint64_t version = 0;
    };
    Entry* entry(ImageId id);
    std::vector<Entry> m_entries;  // id - 1
    std::map<std::string, ImageId, std::less<>> m_by_path;
    std::uint64_t m_versions = 0;
    PictureDecoder m_decoder;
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
