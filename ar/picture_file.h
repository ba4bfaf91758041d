#pragma once
// Reading pictures from files (target pictures, camera folders and virtual cameras), with the size decided
// from the file's header before anything is decoded: a small file can declare a picture of gigabytes (a PNG
// of 40000 x 40000 of one colour packs into 1.6 MB), and decoding it would exhaust memory.
#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "base/picture_header.h"

namespace ar {

// The width and height a PNG, JPEG, BMP or Netpbm file declares; nothing for any other
// content (other formats are refused: their size cannot be checked before decoding).
std::optional<cv::Size> declared_size(const std::filesystem::path& file);

// A regular PNG, JPEG, BMP or Netpbm file within base::check_picture_size's limits, decoded with
// `imread_flags`.
// The picture is never empty; the error says why it was refused.
base::Result<cv::Mat> read_picture(const std::filesystem::path& file, int imread_flags);

}  // namespace ar
