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

// Turns a picture file into an image as cv::imread would with `imread_flags`: cv::IMREAD_COLOR
// gives BGR; cv::IMREAD_UNCHANGED gives BGR, BGRA or gray. Never empty on success.
using PictureDecoder = base::Result<cv::Mat> (*)(const std::filesystem::path& file, int imread_flags);

// The program's decoder, which read_picture uses: the app hands in its backend's, so that one
// decoder serves the whole app; the tools and tests hand in OpenCV's (ar/opencv_pictures.h).
// Until one is set every picture is refused. Set it before any source reads; any thread.
void set_picture_decoder(PictureDecoder decoder);

// A regular PNG, JPEG, BMP or Netpbm file within base::check_picture_size's limits, decoded with
// the program's decoder and `imread_flags`.
// The picture is never empty; the error says why it was refused.
base::Result<cv::Mat> read_picture(const std::filesystem::path& file, int imread_flags);

}  // namespace ar
