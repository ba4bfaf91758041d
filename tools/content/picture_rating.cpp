/*
 * Turns a picture's rating into the verdict for its use, and the rating's reasons into advice. A
 * fresh picture goes through rate_for_use, which measures it and hands the numbers to judged; a
 * caller that already has the numbers can call judged directly and get the same verdict.
 * in_plain_words stands apart and works on one reason at a time.
 */
#include "tools/content/picture_rating.h"

#include <utility>

#include "ar/rate.h"

namespace publish {

PictureRating judged(int stars, std::vector<std::string> reasons, double found_share, PictureUse use) {
    PictureRating r{stars, std::move(reasons), found_share};
    // Stars never refuse a page: a share of 0.59 is refused even with 5 stars, while exactly 0.6
    // passes.
    r.refused = use == PictureUse::Page && found_share < kMinFoundShare;
    // Either shortfall is enough: a word picture found in 0.9 of views but with 2 stars is still
    // weak.
    r.weak = use == PictureUse::Word && (found_share < kMinFoundShare || stars < kWeakWordStars);
    return r;
}

PictureRating rate_for_use(const cv::Mat& picture, PictureUse use) {
    ar::Rating r = ar::rate_picture(picture);
    // The share kept here is the one judged compares and the one callers see in found_share.
    const double found = use == PictureUse::Page ? r.page_found_share : r.found_share;
    return judged(r.stars, std::move(r.reasons), found, use);
}

std::string in_plain_words(const std::string& reason) {
    // The rating's reasons are fixed texts (ar/rate.h); the one with a number in it is matched by
    // its start.
    static const std::pair<const char*, const char*> advice[] = {
        {"too little detail at small size", "pick a picture with more edges"},
        {"detail lost in blur", "pick a picture with bolder, larger shapes"},
        {"detail lost under strong tilt", "pick a picture with larger detail spread over all of it"},
        {"too little contrast for dim light and sensor noise",
         "pick a picture with darker darks and lighter lights"},
        {"too few features", "pick a picture with more edges and corners"},
        {"low contrast", "pick a picture with darker darks and lighter lights"},
        {"repetitive texture", "pick a picture whose parts look different from each other"},
        {"features clustered in a small part of the picture", "pick a picture with detail all over it"},
        {"texture does not hold still: hotspots would shiver", "pick a picture with sharper, larger detail"},
        {"features do not survive the webcam's blur, noise and light",
         "pick a picture with bolder shapes and stronger contrast"},
        {"smaller than", "pick a larger picture"},
    };
    // The first match wins, so a text that begins with another entry's text must stand before it.
    for (const auto& [start, what_to_do] : advice) {
        if (reason.rfind(start, 0) == 0) {
            return reason + ": " + what_to_do;
        }
    }
    // A reason with no entry comes back unchanged, without advice.
    return reason;
}

}  // namespace publish
