#include "ar/rate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "ar/tests/test_pictures.h"

using namespace ar;

namespace {

bool says(const Rating& r, const std::string& reason) {
    return std::find(r.reasons.begin(), r.reasons.end(), reason) != r.reasons.end();
}

}  // namespace

TEST(Rate, NamesWhatHoldsAPictureBackAndGivesItFewerStars) {
    // A photograph with fine texture everywhere, which a webcam still finds blurred, dim and
    // small, and pictures a book maker should hear about before printing: a repeating
    // pattern, the same photograph printed faintly, and small in one corner of an empty page.
    const cv::Mat photo = test::backdrop("/usr/share/tuxpaint/templates/trees_above.jpg"),
                  truchet = test::backdrop("gnome/truchet-l.webp");
    ASSERT_FALSE(photo.empty() || truchet.empty())
        << "tuxpaint-data or gnome-backgrounds is missing; run scripts/setup";
    cv::Mat faint, corner(photo.size(), CV_8UC3, cv::Scalar(245, 245, 245));
    photo.convertTo(faint, -1, 0.15, 200);
    cv::resize(photo, corner(cv::Rect(0, 0, 160, 120)), {160, 120}, 0, 0, cv::INTER_AREA);

    const Rating rich = rate_picture(photo);
    EXPECT_GE(rich.stars, 4);
    EXPECT_FALSE(says(rich, "repetitive texture") || says(rich, "low contrast") ||
                 says(rich, "features clustered in a small part of the picture"));
    struct Case {
        const char* name;
        const cv::Mat& picture;
        const char* reason;
    };
    const Case cases[] = {{"pattern", truchet, "repetitive texture"},
                          {"faint", faint, "low contrast"},
                          {"corner", corner, "features clustered in a small part of the picture"}};
    for (const Case& c : cases) {
        const Rating r = rate_picture(c.picture);
        EXPECT_TRUE(says(r, c.reason)) << c.name;
        EXPECT_LT(r.stars, rich.stars) << c.name;
    }
}

TEST(Rate, DetailLostFromThePictureLowersItsScoreAndTheSamePictureGetsTheSameRating) {
    // The picture itself blurred more and more: fewer webcam views keep enough detail.
    const cv::Mat photo = test::backdrop("/usr/share/tuxpaint/templates/trees_above.jpg");
    ASSERT_FALSE(photo.empty()) << "tuxpaint-data is missing; run scripts/setup";
    std::vector<Rating> ratings;
    for (double sigma : {0.0, 2.5, 5.0}) {
        cv::Mat blurred = photo.clone();
        if (sigma > 0)
            cv::GaussianBlur(photo, blurred, {}, sigma);
        ratings.push_back(rate_picture(blurred));
    }
    for (std::size_t i = 1; i < ratings.size(); ++i) {
        EXPECT_LT(ratings[i].survival, ratings[i - 1].survival) << i;
        EXPECT_LE(ratings[i].stars, ratings[i - 1].stars) << i;
    }
    const Rating again = rate_picture(photo);
    EXPECT_EQ(again.survival, ratings[0].survival);
    EXPECT_EQ(again.stars, ratings[0].stars);
    EXPECT_EQ(again.reasons, ratings[0].reasons);
}
