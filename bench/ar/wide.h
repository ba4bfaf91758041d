#pragma once
// The widened picture set of the AR benchmark: photographs and paintings from Debian's
// mate-backgrounds (GPL-2+ and CC-BY-SA, /usr/share/backgrounds/mate), patterns and drawings
// from gnome-backgrounds (CC-BY-SA, /usr/share/backgrounds/gnome), and generated pictures with
// repeating structure (a facade of equal windows), text-heavy pages and two pages that share
// half their artwork. Frames at 640x480 and 1280x720 over width and tilt bands; it prints
// recall by band, wrong reports by picture and still-camera jitter per picture, worst first.
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "ar/recognizer.h"

namespace bench {

struct WidePicture {
    std::string name, kind;  // kind: "photo", "painting", "pattern", "drawing", "facade", "text", "shared"
    cv::Mat image;           // BGR, 480x360
};

// The pictures that are installed; the names of missing files are printed to stderr.
std::vector<WidePicture> wide_pictures();

struct WideOptions {
    bool quick = false;  // fewer views and still frames: about half the time
    bool smoke = false;  // one view each, no rating: that the stage runs, in seconds
};

// Runs the widened stage and prints its tables. `base` are the benchmark's 100 page targets,
// which share the index with the widened set; `pages` their pictures, for the 1280x720 timing.
void wide_stage(const std::vector<ar::TargetPtr>& base, const std::vector<cv::Mat>& pages,
                const WideOptions& options);

}  // namespace bench
