#pragma once
// Reading pictures from files (target pictures, camera folders and virtual cameras), with the size decided
// from the file's header before anything is decoded: a small file can declare a picture of gigabytes (a PNG
// of 40000 x 40000 of one colour packs into 1.6 MB), and decoding it would exhaust memory.
#include <cstdint>
#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

namespace ar {

// Far above a page scanned at 600 dpi (about 35 megapixels), far below what exhausts a
// modest machine when decoded in colour.
inline constexpr std::uint64_t kMaxPicturePixels = 50'000'000;

// The width and height a PNG, JPEG, BMP or Netpbm file declares; nothing for any other
// content (other formats are refused: their size cannot be checked before decoding).
std::optional<cv::Size> declared_size(const std::filesystem::path& file);

struct Picture {
    cv::Mat image;      // empty when refused
    std::string error;  // why, when refused
};

// A regular PNG, JPEG, BMP or Netpbm file of at most kMaxPicturePixels, decoded with `imread_flags`.
Picture read_picture(const std::filesystem::path& file, int imread_flags);

}  // namespace ar
