#pragma once
// The camera of a visit, from the program's `--camera SPEC`: `webcam:N`, `video:PATH`,
// `folder:PATH`, `virtual:IMG[,IMG...]`, or `virtual` alone, which films the selected book's
// printed pages (the page pictures kept in its page target databases). Without a SPEC the first
// webcam is used when one opens, else `virtual`. Main thread.
#include <filesystem>
#include <memory>
#include <string>

#include "ar/camera.h"
#include "base/result.h"

namespace camera {

struct CameraChoice {
    std::unique_ptr<ar::CameraSource> source;  // none when SPEC was refused or nothing can film
    std::string description;                   // what was chosen, or why nothing was
};

// Also makes decode_for_camera the AR engine's picture decoder.
CameraChoice choose_camera(const std::string& spec);

// The pictures of `folder:` and `virtual:IMG` cameras decode with the app's one decoder, the
// backend's, so that the app carries no second set of image codecs: a PNG or JPEG as BGR
// (cv::IMREAD_COLOR) or BGRA (any other flags). Any thread.
base::Result<cv::Mat> decode_for_camera(const std::filesystem::path& file, int imread_flags);

}  // namespace camera
