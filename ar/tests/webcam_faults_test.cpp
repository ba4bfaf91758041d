/*
 * Checks the simulated webcam faults on generated pictures: that they change a frame repeatably,
 * that the point mapping agrees with the bent image, and that a batch of faults has the wanted mix
 * of strengths. Each check compares pixels or counts with a value worked out separately.
 */
#include "ar/webcam_faults.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "ar/synth.h"

namespace ar::webcam {
namespace {

cv::Mat scene() {
    return synth::textured_picture({640, 480}, 5);
}

TEST(WebcamFaults, NoFaultLeavesTheFrameAndEachFaultChangesIt) {
    cv::Mat clean = scene(), same = clean.clone();
    apply(same, Faults{}, 1);
    EXPECT_EQ(cv::norm(clean, same, cv::NORM_INF), 0);
    for (int f = 0; f < kFaultCount; ++f) {
        Faults faults;
        // The strongest level of one fault alone, so that a fault without effect cannot hide
        // behind another.
        faults[Fault(f)] = kStrengths - 1;
        cv::Mat a = clean.clone(), b = clean.clone();
        apply(a, faults, 7);
        apply(b, faults, 7);
        // The sum of all channel differences divided by the number of pixels, so 0.5 is the mean
        // over a pixel's three channels together.
        EXPECT_GT(cv::norm(clean, a, cv::NORM_L1) / double(clean.total()), 0.5) << name_of(Fault(f));
        EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0) << name_of(Fault(f)) << ": same seed, same frame";
    }
}

// The true corners of a view under barrel distortion are where the bent frame shows them.
TEST(WebcamFaults, DistortedPointsAreWhereTheLensPutsThem) {
    const cv::Point2f points[] = {{20, 20}, {620, 30}, {600, 460}, {320, 240}, {100, 400}};
    for (int s = 0; s < kStrengths; ++s)
        for (const cv::Point2f p : points) {
            cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
            // The last argument gives coordinates in 1/16 pixel: x = 20 is passed as 320, and the
            // radius of 3 as 48.
            cv::circle(frame, cv::Point(cvRound(p.x * 16), cvRound(p.y * 16)), 3 * 16, cv::Scalar::all(255),
                       cv::FILLED, cv::LINE_AA, 4);
            Faults faults;
            faults[Fault::Barrel] = s;
            apply(frame, faults, 1);
            cv::Mat gray;
            cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
            const cv::Moments m = cv::moments(gray);
            // The centre of brightness of the dot, which gives its place to a fraction of a pixel.
            const cv::Point2f seen(float(m.m10 / m.m00), float(m.m01 / m.m00));
            const cv::Point2f want = distorted(p, frame.size(), faults);
            EXPECT_LT(cv::norm(seen - want), 0.3) << "strength " << s << " at " << p;
            // The centre point hardly moves, so it is left out. The other four count: (100, 400)
            // is about 272 pixels from the centre.
            if (s == kStrengths - 1 && cv::norm(p - cv::Point2f(320, 240)) > 200) {
                EXPECT_GT(cv::norm(p - want), 3) << "the lens bends the frame's outer parts";
            }
        }
}

}  // namespace
}  // namespace ar::webcam

TEST(WebcamFaults, BalancedFaultsGiveEveryStrengthItsShareInAnOrderOfItsOwn) {
    // The shares of random faults: 0 four times in ten, 1 three, 2 two, 3 once.
    const double share[ar::webcam::kStrengths] = {0.4, 0.3, 0.2, 0.1};
    for (int n : {1, 10, 36, 72, 101}) {
        std::mt19937 rng{std::uint32_t(n)};
        const auto faults = ar::webcam::balanced_faults(n, rng);
        ASSERT_EQ(int(faults.size()), n);
        int same_order = 0;
        for (int f = 0; f < ar::webcam::kFaultCount; ++f) {
            int counts[ar::webcam::kStrengths] = {};
            for (const auto& v : faults)
                ++counts[v.strength[std::size_t(f)]];
            // Counts are whole, so a share can only be met to within one: for n = 36 strength 0 is
            // due 14.4 times, and 14 or 15 pass.
            for (int s = 0; s < ar::webcam::kStrengths; ++s)
                EXPECT_LE(std::abs(counts[s] - share[s] * n), 1.0)
                    << n << " fault " << f << " strength " << s;
            // Fault 0 starts as false because it would be compared with itself.
            bool same = f > 0;
            for (const auto& v : faults)
                same = same && v.strength[std::size_t(f)] == v.strength[0];
            same_order += same;
        }
        // In short batches two faults can get the same order by chance; with n = 1 there is only
        // one order.
        if (n >= 36) {
            EXPECT_EQ(same_order, 0) << n;
        }
    }
}
