#include "ar/rate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <random>

#include "ar/database.h"
#include "ar/recognizer.h"
#include "ar/synth.h"

namespace ar {

Rating rate_picture(const cv::Mat& picture) {
    Rating r;
    if (picture.cols < kMinTargetSide || picture.rows < kMinTargetSide) {
        r.reasons.push_back("smaller than " + std::to_string(kMinTargetSide) + "x" +
                            std::to_string(kMinTargetSide) + " pixels");
        return r;
    }
    Target t = build_target(picture, "rated", 100);
    r.features = int(t.keypoints.size());
    auto target = std::make_shared<const Target>(std::move(t));
    TargetIndex index({target});

    // Views like those a child's hands produce: tilted up to 60 degrees, 10 to 100 % of the
    // frame wide, blurred, noisy, dim or bright. A fixed seed: the same picture, the same stars.
    const cv::Size frame_size(640, 480);
    const Intrinsics camera = Intrinsics::for_frame(frame_size);
    std::mt19937 rng(4242);
    std::uniform_real_distribution<double> u(0, 1);
    constexpr int kViews = 20;
    int seen = 0;
    for (int n = 0; n < kViews; ++n) {
        cv::Matx33d H;
        bool placed = false;
        for (int attempt = 0; attempt < 50 && !placed; ++attempt) {
            double tilt = 60 * u(rng), dir = 2 * CV_PI * u(rng);
            synth::PlanePose pose{tilt * std::cos(dir), tilt * std::sin(dir), 360 * u(rng), {0, 0, 0}};
            pose.position[2] = 100 * camera.fx / (frame_size.width * (0.1 + 0.9 * u(rng)));
            H = synth::homography(picture.size(), 100, pose, camera);
            Corners c = synth::corners(picture.size(), H);
            cv::Rect2f box = cv::boundingRect(std::vector<cv::Point2f>(c.begin(), c.end()));
            if (box.width > float(frame_size.width) || box.height > float(frame_size.height))
                continue;
            double dx = -box.x + u(rng) * (frame_size.width - box.width);
            double dy = -box.y + u(rng) * (frame_size.height - box.height);
            H = cv::Matx33d(1, 0, dx, 0, 1, dy, 0, 0, 1) * H;
            placed = true;
        }
        cv::Mat frame = synth::background(frame_size, std::uint64_t(n) + 11);
        synth::draw_picture(frame, picture, H);
        synth::Effects e;
        e.blur_px = u(rng) < 0.5 ? 0 : 4 * u(rng);
        e.blur_angle = 180 * u(rng);
        e.noise_sigma = 2 + 6 * u(rng);
        e.gain = 0.5 + 0.8 * u(rng);
        e.gradient = 0.4 * u(rng);
        synth::apply(frame, e, std::uint64_t(n));
        cv::Mat gray;
        cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
        auto found = recognize(gray, index, {});
        if (placed && !found.empty()) {
            Corners truth = synth::corners(picture.size(), H);
            Corners got = corners_of(*target, found[0].H);
            double err = 0;
            for (std::size_t i = 0; i < 4; ++i)
                err = std::max(err, double(cv::norm(truth[i] - got[i])));
            if (err < 10)
                ++seen;
        }
    }
    r.survival = double(seen) / kViews;
    // Stars spread over the range that matters: below half the views a picture is unusable.
    const double thresholds[] = {0.25, 0.5, 0.7, 0.85, 0.95};
    r.stars = 0;
    for (double limit : thresholds)
        r.stars += r.survival >= limit;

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
    if (r.stars == 5)
        r.reasons.clear();  // nothing holds it back
    if (r.stars < 5 && r.reasons.empty())
        r.reasons.push_back("features do not survive strong tilt, blur or small size");
    return r;
}

}  // namespace ar
