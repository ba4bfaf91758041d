#pragma once
// How the publisher judges a picture it is to publish, shared by kavuni-publish and the studio
// so that a picture rated in the studio's page gets the verdict its publish will give it: a page
// under kMinPageStars is refused (it would be recognised in too few views), a word picture under
// kWeakWordStars is weak (placed by its page, but found alone only sometimes). Any thread; a
// rating takes seconds (ar/rate.h).
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace publish {

inline constexpr int kMinPageStars = 2;
inline constexpr int kWeakWordStars = 3;

// What a picture is for: a page is recognised as a whole, a word picture alone.
enum class PictureUse { Page, Word };

struct PictureRating {
    int stars = 0;                     // of 5
    std::vector<std::string> reasons;  // the rating's own words ("too little detail at small size")
    bool refused = false;              // a page the publisher would refuse
    bool weak = false;                 // a word picture under kWeakWordStars
};

PictureRating rate_for_use(const cv::Mat& picture, PictureUse use);
// The verdict of a rating already made, for `use`.
PictureRating judged(int stars, std::vector<std::string> reasons, PictureUse use);

// A reason with what to do about it, for people who make books rather than targets: "too
// little detail at small size: pick a picture with more edges".
std::string in_plain_words(const std::string& reason);

}  // namespace publish
