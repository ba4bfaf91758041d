#pragma once
// How well a picture will be recognised, 0 to 5 stars. The stars come from recognising the
// picture in synthetic views (tilts, scales, blur, noise, dim light), so they predict the
// recognition rate; the reasons name what holds a weak picture back. Any thread; a few hundred
// milliseconds per picture.
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace ar {

struct Rating {
    int stars = 0;
    double survival = 0;  // fraction of the synthetic views recognised
    int features = 0;
    // What holds it back, each a star less: "too few features", "low contrast", "repetitive
    // texture", "features clustered in a small part of the picture", "texture does not hold
    // still: hotspots would shiver"; or why a picture without those still falls short.
    std::vector<std::string> reasons;
};

Rating rate_picture(const cv::Mat& picture);

}  // namespace ar
