#pragma once
// How the publisher judges a picture it is to publish, shared by kavuni-publish and the studio
// so that a picture rated in the studio's page gets the verdict its publish will give it: a page
// found in fewer than kMinFoundShare of webcam-like views is refused (the child holding it would
// wait for its words more often than not-quite-never); a word picture found in fewer, or under
// kWeakWordStars, is weak (placed by its page, but found alone only sometimes). Any thread; a
// rating takes seconds (ar/rate.h).
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace publish {

inline constexpr double kMinFoundShare = 0.6;
inline constexpr int kWeakWordStars = 3;

// What a picture is for: a page is recognised as a whole, a word picture alone.
enum class PictureUse { Page, Word };

struct PictureRating {
    int stars = 0;                     // of 5
    std::vector<std::string> reasons;  // the rating's own words ("too little detail at small size")
    // The share of webcam-like views of it, printed, in which it will be found; for a page,
    // among the views in which it is at least 35 % of the frame wide (ar/rate.h).
    double found_share = 0;
    bool refused = false;  // a page the publisher would refuse
    bool weak = false;     // a word picture the publisher warns of
};

PictureRating rate_for_use(const cv::Mat& picture, PictureUse use);
// The verdict of a rating already made, for `use`.
PictureRating judged(int stars, std::vector<std::string> reasons, double found_share, PictureUse use);

// A reason with what to do about it, for people who make books rather than targets: "too
// little detail at small size: pick a picture with more edges".
std::string in_plain_words(const std::string& reason);

}  // namespace publish
