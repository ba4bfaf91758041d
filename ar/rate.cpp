#include "ar/rate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>

#include "ar/database.h"
#include "ar/recognizer.h"
#include "ar/synth.h"

namespace ar {

Rating rate_picture(const cv::Mat& picture) {
    Rating r;
    Target t = build_target(picture, "rated", 100);
    r.features = int(t.keypoints.size());
    auto target = std::make_shared<const Target>(std::move(t));
    TargetIndex index({target});

    // Views from easy to hard; the hard ones separate good pictures from fair ones.
    struct View {
        double tilt, turn, width_fraction, blur, noise, gain;
    };
    const View views[] = {{0, 0, 0.6, 0, 2, 1},       {30, 0, 0.5, 0, 3, 0.9},  {0, 40, 0.4, 1, 3, 1},
                          {45, 20, 0.5, 2, 4, 0.8},   {55, 0, 0.6, 0, 4, 0.7},  {20, 20, 0.2, 0, 3, 1},
                          {10, -30, 0.15, 1, 5, 0.6}, {60, 10, 0.7, 3, 6, 0.6}, {35, -35, 0.3, 2, 5, 0.5},
                          {0, 0, 0.12, 0, 4, 0.8}};
    const cv::Size frame_size(640, 480);
    const Intrinsics camera = Intrinsics::for_frame(frame_size);
    int seen = 0, n = 0;
    for (const View& v : views) {
        synth::PlanePose pose;
        pose.rx = v.tilt;
        pose.ry = v.turn;
        pose.rz = 7.0 * n;
        const double width_mm = 100;
        pose.position[2] = width_mm * camera.fx / (frame_size.width * v.width_fraction);
        cv::Matx33d H = synth::homography(picture.size(), width_mm, pose, camera);
        cv::Mat frame = synth::background(frame_size, std::uint64_t(n) + 11);
        synth::draw_picture(frame, picture, H);
        synth::Effects e;
        e.blur_px = v.blur * 2;
        e.blur_angle = 30.0 * n;
        e.noise_sigma = v.noise;
        e.gain = v.gain;
        synth::apply(frame, e, std::uint64_t(n));
        cv::Mat gray;
        cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
        auto found = recognize(gray, index, {});
        if (!found.empty()) {
            Corners truth = synth::corners(picture.size(), H);
            Corners got = corners_of(*target, found[0].H);
            double err = 0;
            for (int i = 0; i < 4; ++i)
                err = std::max(err, double(cv::norm(truth[std::size_t(i)] - got[std::size_t(i)])));
            if (err < 5)
                ++seen;
        }
        ++n;
    }
    r.survival = double(seen) / n;
    r.stars = int(std::lround(5 * r.survival));

    cv::Scalar mean, sd;
    cv::meanStdDev(target->reference, mean, sd);
    if (r.features < 300)
        r.reasons.push_back("too few features");
    if (sd[0] < 30)
        r.reasons.push_back("low contrast");
    // Repetition: a keypoint whose descriptor has a near twin elsewhere in the picture is
    // ambiguous in every view.
    int twins = 0;
    const cv::Mat& d = target->descriptors;
    for (int i = 0; i < d.rows; ++i) {
        const auto* a = reinterpret_cast<const std::uint64_t*>(d.ptr(i));
        for (int j = 0; j < d.rows; ++j) {
            const auto* b = reinterpret_cast<const std::uint64_t*>(d.ptr(j));
            int dist = __builtin_popcountll(a[0] ^ b[0]) + __builtin_popcountll(a[1] ^ b[1]) +
                       __builtin_popcountll(a[2] ^ b[2]) + __builtin_popcountll(a[3] ^ b[3]);
            if (i != j && dist < 40 &&
                cv::norm(target->keypoints[std::size_t(i)] - target->keypoints[std::size_t(j)]) >= 10) {
                ++twins;
                break;
            }
        }
    }
    if (d.rows > 0 && twins > d.rows / 4)
        r.reasons.push_back("repetitive texture");
    if (r.stars < 5 && r.reasons.empty())
        r.reasons.push_back("features do not survive strong tilt, blur or small size");
    return r;
}

}  // namespace ar
