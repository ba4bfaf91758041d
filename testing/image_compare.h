#pragma once
// Comparing rendered frames with expected pictures (golden images, a window's frame against the
// offscreen one). Font rasterising and blending differ by a level or two between renderers, so
// a pixel counts as different only beyond `tolerance` in some channel, and a few such pixels
// (anti-aliased edges) are allowed.
#include <filesystem>
#include <string>

#include "engine/image.h"

namespace testkit {

struct ImageDifference {
    bool same_size = false;
    long differing = 0;  // pixels beyond the tolerance
    int worst = 0;       // largest channel difference
    std::string describe() const;
};

ImageDifference compare_images(const engine::PixelImage& a, const engine::PixelImage& b, int tolerance);

// Compares `actual` with the picture in `expected`. When they differ by more than
// `allowed_pixels`, or the expected file is missing, writes "NAME.actual.png" and
// "NAME.diff.png" (differing pixels in red over a faded copy) beside `expected`, and returns
// a text saying so; an empty text when they match.
std::string check_against(const engine::PixelImage& actual, const std::filesystem::path& expected,
                          int tolerance = 24, long allowed_pixels = 200);

}  // namespace testkit
