#include "ar/recognizer.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "ar/processor.h"
#include "ar/tests/test_pictures.h"

using namespace ar;

namespace {

double max_corner_error(const Corners& a, const Corners& b) {
    double e = 0;
    for (std::size_t i = 0; i < 4; ++i)
        e = std::max(e, double(cv::norm(a[i] - b[i])));
    return e;
}

struct Scene {
    std::vector<TargetPtr> targets;
    std::vector<cv::Mat> pictures;
};

Scene scene(int count) {
    Scene s;
    for (int i = 0; i < count; ++i) {
        s.pictures.push_back(test::picture(i + 1));
        s.targets.push_back(
            std::make_shared<const Target>(build_target(s.pictures.back(), "t" + std::to_string(i), 150)));
    }
    return s;
}

}  // namespace

TEST(Recognizer, FindsWarpedPicturesWithAccurateCorners) {
    Scene s = scene(4);
    TargetIndex index(s.targets);
    const cv::Size size(640, 480);
    const Intrinsics camera = Intrinsics::for_frame(size);
    struct Case {
        double tilt, turn, roll, width_fraction, blur, noise, gain;
    };
    const Case cases[] = {
        {0, 0, 0, 0.6, 0, 2, 1},    {40, 0, 15, 0.5, 0, 3, 1},    {0, 50, -30, 0.5, 0, 3, 0.8},
        {25, 25, 90, 0.3, 2, 4, 1}, {10, 0, 180, 0.9, 0, 2, 1.2}, {30, -20, 5, 0.5, 4, 6, 0.6},
    };
    int n = 0;
    for (const Case& c : cases) {
        synth::PlanePose pose{c.tilt, c.turn, c.roll, {0, 0, 0}};
        pose.position[2] = 150 * camera.fx / (size.width * c.width_fraction);
        int which = n % 4;
        cv::Matx33d H = synth::homography(s.pictures[std::size_t(which)].size(), 150, pose, camera);
        cv::Mat frame = synth::background(size, std::uint64_t(n) + 100);
        synth::draw_picture(frame, s.pictures[std::size_t(which)], H);
        synth::apply(frame, {c.blur, 30, 0, c.noise, c.gain, 0, 0}, std::uint64_t(n));
        cv::Mat gray;
        cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
        auto found = recognize(gray, index, {});
        ASSERT_EQ(found.size(), 1u) << "case " << n;
        EXPECT_EQ(found[0].target, which) << "case " << n;
        double err = max_corner_error(corners_of(*s.targets[std::size_t(which)], found[0].H),
                                      synth::corners(s.pictures[std::size_t(which)].size(), H));
        EXPECT_LT(err, 3.0) << "case " << n;
        ++n;
    }
}
