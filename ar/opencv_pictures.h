#pragma once
// OpenCV's image codecs as the AR engine's picture decoder, for the tools and the tests. The app
// does not link this: its pictures decode with its backend's decoder, and OpenCV's codecs (with
// the libraries they bring) would add tens of milliseconds and megabytes to every start.
#include <filesystem>
#include <opencv2/core.hpp>

#include "base/result.h"

namespace ar {

// cv::imread of `file` with `imread_flags`; the error names the file it could not read.
base::Result<cv::Mat> decode_with_opencv(const std::filesystem::path& file, int imread_flags);
// Makes decode_with_opencv the program's picture decoder (ar::set_picture_decoder).
void use_opencv_pictures();

}  // namespace ar
