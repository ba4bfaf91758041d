#pragma once
// How well a picture will be recognised, 0 to 5 stars. The stars come from recognising the
// picture in views it renders the way a webcam sees a printed page (tilts, sizes, and the
// faults of ar/webcam_faults.h), so they follow the recognition rate; the reasons say what to
// change. Any thread; about two seconds per picture (72 views).
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace ar {

struct Rating {
    int stars = 0;
    double survival = 0;  // fraction of the synthetic views recognised: the score the stars are cut from
    // The share of webcam-like views of it, printed in a book, in which it will be found: the
    // synthetic views' share less what a book's real pictures cost against the generated ones.
    double found_share = 0;
    // The same among the views in which it is at least 35 % of the frame wide: a page held to
    // be read is never further than that; only a word picture is seen small.
    double page_found_share = 0;
    int features = 0;
    // What to change: the kind of view it loses ("too little detail at small size", "detail
    // lost in blur", "detail lost under strong tilt", "too little contrast for dim light and
    // sensor noise"), the traits behind it ("too few features", "low contrast", "repetitive
    // texture", "features clustered in a small part of the picture"), and "texture does not
    // hold still: hotspots would shiver", which costs a star of its own.
    std::vector<std::string> reasons;
};

Rating rate_picture(const cv::Mat& picture);

}  // namespace ar
