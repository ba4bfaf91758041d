/*
 * Finds the width and height that a picture's first bytes declare, without decoding any pixels.
 * Each format has a reader that checks its own signature and returns nullopt for what it cannot
 * use; parse_picture_header tries them in turn, and a size they find passes through sized, which
 * drops impossible values. Reading from a file loads its start into memory and takes the same
 * path. The decoding limits are a separate step: a caller has to pass the header to
 * check_picture_size itself.
 */
#include "base/picture_header.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <optional>
#include <vector>

namespace base {
namespace fs = std::filesystem;

namespace {

using Bytes = std::span<const unsigned char>;

// Enough for a JPEG's markers before its frame header, even with large embedded previews.
constexpr std::size_t kHeaderBytes = 1 << 20;
// What a header may declare and still be reported: any more is no size at all, and keeping
// below it lets the caller multiply width by height without overflow.
constexpr std::int64_t kMaxDeclaredSide = std::int64_t(1) << 30;

std::uint32_t be16(const unsigned char* p) {
    return std::uint32_t(p[0]) << 8 | p[1];
}
std::uint32_t be32(const unsigned char* p) {
    return be16(p) << 16 | be16(p + 2);
}
std::int32_t le32(const unsigned char* p) {
    return std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                        std::uint32_t(p[3]) << 24);
}

// Takes 64-bit sides so that an unsigned PNG side such as 2147483648 arrives unwrapped; past the
// range check the casts to int lose nothing.
std::optional<PictureHeader> sized(PictureFormat format, std::int64_t w, std::int64_t h) {
    if (w <= 0 || h <= 0 || w > kMaxDeclaredSide || h > kMaxDeclaredSide) {
        return std::nullopt;
    }
    return PictureHeader{format, int(w), int(h)};
}

std::optional<PictureHeader> png_header(Bytes b) {
    static constexpr std::array<unsigned char, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // 24 bytes reach to the end of the height: signature 8, chunk length 4, IHDR 4, width 4,
    // height 4.
    if (b.size() < 24 || !std::equal(kSignature.begin(), kSignature.end(), b.begin()) || b[12] != 'I' ||
        b[13] != 'H' || b[14] != 'D' || b[15] != 'R') {
        return std::nullopt;
    }
    return sized(PictureFormat::Png, be32(&b[16]), be32(&b[20]));
}

// Walks the markers up to the first start-of-frame, which holds the size.
std::optional<PictureHeader> jpeg_header(Bytes b) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) {
        return std::nullopt;
    }
    std::size_t i = 2;
    while (i + 4 <= b.size()) {
        if (b[i] != 0xFF) {
            return std::nullopt;
        }
        unsigned char marker = b[i + 1];
        if (marker == 0xFF) {  // fill byte
            // One byte only, since the second 0xFF may itself open the marker, as in FF FF E0.
            ++i;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            i += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) {  // end of image, start of scan: no frame header seen
            return std::nullopt;
        }
        std::uint32_t length = be16(&b[i + 2]);
        if (length < 2) {
            return std::nullopt;
        }
        // C4, C8 and CC lie in the range of the frame headers but hold no size: Huffman tables, a
        // reserved code and arithmetic-coding conditions.
        bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 7 || i + 9 > b.size()) {
                return std::nullopt;
            }
            return sized(PictureFormat::Jpeg, be16(&b[i + 7]), be16(&b[i + 5]));
        }
        // The length counts its own two bytes but not the marker's: FF E0 00 04 advances by 6. A
        // jump past the end finishes the loop without a size.
        i += 2 + length;
    }
    return std::nullopt;
}

std::optional<PictureHeader> bmp_header(Bytes b) {
    if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') {
        return std::nullopt;
    }
    // Widened before the sign flips, as -2147483648 has no positive counterpart in 32 bits.
    std::int64_t w = le32(&b[18]), h = le32(&b[22]);
    return sized(PictureFormat::Bmp, w, h < 0 ? -h : h);  // a negative height: top-down rows
}

// Netpbm (PBM, PGM, PPM): "P1" to "P6", then width and height as text, "#" comments between.
std::optional<PictureHeader> netpbm_header(Bytes b) {
    if (b.size() < 3 || b[0] != 'P' || b[1] < '1' || b[1] > '6') {
        return std::nullopt;
    }
    std::size_t i = 2;
    std::int64_t values[2] = {0, 0};
    for (std::int64_t& v : values) {
        while (i < b.size() && (std::isspace(b[i]) || b[i] == '#')) {
            if (b[i] == '#') {
                while (i < b.size() && b[i] != '\n') {
                    ++i;
                }
            } else {
                ++i;
            }
        }
        std::size_t digits = 0;
        // Ten digits count as too many, so an accepted number is at most 999999999 and v cannot
        // overflow.
        for (; i < b.size() && std::isdigit(b[i]) && digits < 10; ++i, ++digits) {
            v = v * 10 + (b[i] - '0');
        }
        if (digits == 0 || digits == 10) {
            return std::nullopt;
        }
    }
    return sized(PictureFormat::Netpbm, values[0], values[1]);
}

}  // namespace

Result<PictureHeader> parse_picture_header(std::span<const unsigned char> head) {
    // The signatures differ in their first byte, so at most one reader can accept and the order
    // does not affect the answer.
    for (auto reader : {png_header, jpeg_header, bmp_header, netpbm_header}) {
        if (auto header = reader(head)) {
            return *header;
        }
    }
    return Error("not a PNG, JPEG, BMP or Netpbm file");
}

Result<PictureHeader> read_picture_header(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return Error("cannot read picture " + file.string());
    }
    std::vector<unsigned char> head(kHeaderBytes);
    in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    // A file shorter than the buffer fails the stream's read, yet gcount tells what arrived;
    // without the cut, the zero padding would pass for file content.
    head.resize(std::size_t(in.gcount()));
    auto header = parse_picture_header(head);
    if (!header) {
        return Error("cannot read picture " + file.string() + " (" + header.error() + ")");
    }
    return header;
}

Result<void> check_picture_size(const PictureHeader& header, const fs::path& file) {
    std::string size = std::to_string(header.width) + "x" + std::to_string(header.height);
    // Pixels are tested before sides, so 40000 x 40000 is refused for its megapixels though its
    // sides are too long as well.
    if (std::uint64_t(header.width) * std::uint64_t(header.height) > kMaxPicturePixels) {
        return Error("picture " + file.string() + " is " + size + ", more than " +
                     std::to_string(kMaxPicturePixels / 1'000'000) + " megapixels");
    }
    if (header.width > kMaxPictureSide || header.height > kMaxPictureSide) {
        return Error("picture " + file.string() + " is " + size + ", more than " +
                     std::to_string(kMaxPictureSide) + " pixels a side");
    }
    return ok();
}

}  // namespace base
