#include "engine/image.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <vector>

namespace engine {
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
