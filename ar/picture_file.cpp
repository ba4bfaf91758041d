#include "ar/picture_file.h"

#include <array>
#include <cctype>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <vector>

namespace ar {
namespace fs = std::filesystem;

namespace {

// Enough for a JPEG's markers before its frame header, even with large embedded previews.
constexpr std::size_t kHeaderBytes = 1 << 20;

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

std::optional<cv::Size> png_size(const std::vector<unsigned char>& b) {
    static constexpr std::array<unsigned char, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (b.size() < 24 || !std::equal(kSignature.begin(), kSignature.end(), b.begin()) ||
        std::string(b.begin() + 12, b.begin() + 16) != "IHDR")
        return std::nullopt;
    std::uint32_t w = be32(&b[16]), h = be32(&b[20]);
    if (w == 0 || h == 0 || w > 1u << 30 || h > 1u << 30)
        return std::nullopt;
    return cv::Size(int(w), int(h));
}

// Walks the markers up to the first start-of-frame, which holds the size.
std::optional<cv::Size> jpeg_size(const std::vector<unsigned char>& b) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8)
        return std::nullopt;
    std::size_t i = 2;
    while (i + 4 <= b.size()) {
        if (b[i] != 0xFF)
            return std::nullopt;
        unsigned char marker = b[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            i += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)  // end of image, start of scan: no frame header seen
            return std::nullopt;
        std::uint32_t length = be16(&b[i + 2]);
        if (length < 2)
            return std::nullopt;
        bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (i + 9 > b.size())
                return std::nullopt;
            std::uint32_t h = be16(&b[i + 5]), w = be16(&b[i + 7]);
            if (w == 0 || h == 0)
                return std::nullopt;
            return cv::Size(int(w), int(h));
        }
        i += 2 + length;
    }
    return std::nullopt;
}

std::optional<cv::Size> bmp_size(const std::vector<unsigned char>& b) {
    if (b.size() < 26 || b[0] != 'B' || b[1] != 'M')
        return std::nullopt;
    std::int64_t w = le32(&b[18]), h = le32(&b[22]);
    if (h < 0)
        h = -h;  // top-down rows
    if (w <= 0 || h <= 0 || w > 1 << 30 || h > 1 << 30)
        return std::nullopt;
    return cv::Size(int(w), int(h));
}

// Netpbm (PBM, PGM, PPM): "P1" to "P6", then width and height as text, "#" comments between.
std::optional<cv::Size> pnm_size(const std::vector<unsigned char>& b) {
    if (b.size() < 3 || b[0] != 'P' || b[1] < '1' || b[1] > '6')
        return std::nullopt;
    std::size_t i = 2;
    long long values[2] = {0, 0};
    for (long long& v : values) {
        while (i < b.size() && (std::isspace(b[i]) || b[i] == '#')) {
            if (b[i] == '#')
                while (i < b.size() && b[i] != '\n')
                    ++i;
            else
                ++i;
        }
        std::size_t digits = 0;
        for (; i < b.size() && std::isdigit(b[i]) && digits < 10; ++i, ++digits)
            v = v * 10 + (b[i] - '0');
        if (digits == 0 || digits == 10)
            return std::nullopt;
    }
    if (values[0] == 0 || values[1] == 0 || values[0] > 1 << 30 || values[1] > 1 << 30)
        return std::nullopt;
    return cv::Size(int(values[0]), int(values[1]));
}

}  // namespace

std::optional<cv::Size> declared_size(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> head(kHeaderBytes);
    in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    head.resize(std::size_t(in.gcount()));
    for (auto reader : {png_size, jpeg_size, bmp_size, pnm_size})
        if (auto size = reader(head))
            return size;
    return std::nullopt;
}

Picture read_picture(const fs::path& file, int imread_flags) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return {{}, "cannot read picture " + file.string()};
    auto size = declared_size(file);
    if (!size)
        return {{}, "cannot read picture " + file.string() + " (not a PNG, JPEG, BMP or Netpbm file)"};
    if (std::uint64_t(size->width) * std::uint64_t(size->height) > kMaxPicturePixels)
        return {{},
                "picture " + file.string() + " is " + std::to_string(size->width) + "x" +
                    std::to_string(size->height) + ", more than " +
                    std::to_string(kMaxPicturePixels / 1'000'000) + " megapixels"};
    cv::Mat image = cv::imread(file.string(), imread_flags);
    if (image.empty())
        return {{}, "cannot read picture " + file.string()};
    return {image, {}};
}

}  // namespace ar
