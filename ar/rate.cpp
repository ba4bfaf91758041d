#include "ar/rate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <random>

#include "ar/camera.h"
#include "ar/database.h"
#include "ar/processor.h"
#include "ar/recognizer.h"
#include "ar/synth.h"

namespace ar {
namespace {

const cv::Size kFrame(640, 480);
constexpr double kWidthMm = 100;

// Fewer keypoints than this and small or tilted views find too few matches.
constexpr int kFewFeatures = 300;
// Grey-level spread of the picture below which print and light wash it out.
constexpr double kLowContrast = 30;
// Keypoints whose descriptors are this close (of 256 bits) match each other's views.
constexpr int kTwinDistance = 40;
// ... unless they lie this close together (reference px): the same corner seen twice.
constexpr double kTwinApart = 10;
// More than this share of keypoints with a twin elsewhere: the picture repeats itself.
constexpr double kRepetitive = 0.25;
// Features spread over fewer than this many of the 4x4 cells leave the rest of the picture
// placed by extrapolation: corners far from the features are uncertain.
constexpr int kMinFeatureCells = 8;
// Still-camera corner jitter (RMS px) above which hotspots would visibly shiver.
constexpr double kMaxStillJitter = 0.3;

// Views like those a child's hands produce: tilted up to 60 degrees, 10 to 100 % of the frame
// wide, blurred, noisy, dim or bright. A fixed seed: the same picture, the same stars.
double survival_in_views(const cv::Mat& picture, const TargetPtr& target) {
    constexpr int kViews = 20;
    const TargetIndex index({target});
    const Intrinsics camera = Intrinsics::for_frame(kFrame);
    std::mt19937 rng(4242);
    std::uniform_real_distribution<double> u(0, 1);
    int seen = 0;
    for (int n = 0; n < kViews; ++n) {
        cv::Matx33d H;
        bool placed = false;
        for (int attempt = 0; attempt < 50 && !placed; ++attempt) {
            double tilt = 60 * u(rng), dir = 2 * CV_PI * u(rng);
            synth::PlanePose pose{tilt * std::cos(dir), tilt * std::sin(dir), 360 * u(rng), {0, 0, 0}};
            pose.position[2] = kWidthMm * camera.fx / (kFrame.width * (0.1 + 0.9 * u(rng)));
            H = synth::homography(picture.size(), kWidthMm, pose, camera);
            Corners c = synth::corners(picture.size(), H);
            cv::Rect2f box = cv::boundingRect(std::vector<cv::Point2f>(c.begin(), c.end()));
            if (box.width > float(kFrame.width) || box.height > float(kFrame.height))
                continue;
            double dx = -box.x + u(rng) * (kFrame.width - box.width);
            double dy = -box.y + u(rng) * (kFrame.height - box.height);
            H = cv::Matx33d(1, 0, dx, 0, 1, dy, 0, 0, 1) * H;
            placed = true;
        }
        cv::Mat frame = synth::background(kFrame, std::uint64_t(n) + 11);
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
    return double(seen) / kViews;
}

// Corner jitter (RMS px) of a still camera with sensor noise; -1 when the view is not held.
double still_jitter(const cv::Mat& picture, const TargetPtr& target) {
    constexpr int kFrames = 20, kSettle = 4;
    VirtualCamera::Options o;
    o.seed = 17;
    o.shake = 0;
    o.blur = 0;
    o.lighting = false;
    o.path = [](int) { return synth::PlanePose{15.0, 10.0, 5, {0, 0, 380}}; };
    VirtualCamera cam({{target->name, picture, 200}}, o);
    cam.open();
    FrameProcessor proc;
    proc.set_index(std::make_shared<const TargetIndex>(std::vector<TargetPtr>{target}));
    std::vector<Corners> seen;
    cv::Mat frame;
    for (int f = 0; f < kFrames; ++f) {
        cam.read(frame);
        auto r = proc.process(frame);
        if (f >= kSettle && !r.empty())
            seen.push_back(r[0].corners);
    }
    if (seen.size() < (kFrames - kSettle) / 2)
        return -1;
    return corner_jitter(seen);
}

// Share of keypoints whose descriptor has a near twin elsewhere in the picture: such a
// keypoint is ambiguous in every view.
double twin_share(const Target& t) {
    const cv::Mat& d = t.descriptors;
    int twins = 0;
    for (int i = 0; i < d.rows; ++i) {
        const auto* a = reinterpret_cast<const std::uint64_t*>(d.ptr(i));
        for (int j = 0; j < d.rows; ++j) {
            const auto* b = reinterpret_cast<const std::uint64_t*>(d.ptr(j));
            int dist = __builtin_popcountll(a[0] ^ b[0]) + __builtin_popcountll(a[1] ^ b[1]) +
                       __builtin_popcountll(a[2] ^ b[2]) + __builtin_popcountll(a[3] ^ b[3]);
            if (i != j && dist < kTwinDistance &&
                cv::norm(t.keypoints[std::size_t(i)] - t.keypoints[std::size_t(j)]) >= kTwinApart) {
                ++twins;
                break;
            }
        }
    }
    return d.rows ? double(twins) / d.rows : 0;
}

// Cells of a 4x4 grid over the picture that hold a fair share of its keypoints.
int feature_cells(const Target& t) {
    constexpr int kGrid = 4;
    if (t.keypoints.empty())
        return 0;
    int counts[kGrid * kGrid] = {};
    for (const auto& p : t.keypoints) {
        int gx = std::clamp(int(p.x * kGrid / float(t.reference.cols)), 0, kGrid - 1);
        int gy = std::clamp(int(p.y * kGrid / float(t.reference.rows)), 0, kGrid - 1);
        ++counts[gy * kGrid + gx];
    }
    // A quarter of an even share: a cell with less is all but empty.
    const double fair = double(t.keypoints.size()) / (kGrid * kGrid) / 4;
    return int(std::count_if(std::begin(counts), std::end(counts), [&](int c) { return c >= fair; }));
}

}  // namespace

Rating rate_picture(const cv::Mat& picture) {
    Rating r;
    if (picture.cols < kMinTargetSide || picture.rows < kMinTargetSide) {
        r.reasons.push_back("smaller than " + std::to_string(kMinTargetSide) + "x" +
                            std::to_string(kMinTargetSide) + " pixels");
        return r;
    }
    auto target = std::make_shared<const Target>(build_target(picture, "rated", kWidthMm));
    r.features = int(target->keypoints.size());
    r.survival = survival_in_views(picture, target);
    // Stars spread over the range that matters: below half the views a picture is unusable.
    const double thresholds[] = {0.25, 0.5, 0.7, 0.85, 0.95};
    for (double limit : thresholds)
        r.stars += r.survival >= limit;

    // What holds a picture back, each a star less: the views measure how often it is found;
    // these say where it will still fail in print (wrong light, a hand over its features, a
    // hotspot that shivers).
    cv::Scalar mean, sd;
    cv::meanStdDev(target->reference, mean, sd);
    if (r.features < kFewFeatures)
        r.reasons.push_back("too few features");
    if (sd[0] < kLowContrast)
        r.reasons.push_back("low contrast");
    if (twin_share(*target) > kRepetitive)
        r.reasons.push_back("repetitive texture");
    if (r.features > 0 && feature_cells(*target) < kMinFeatureCells)
        r.reasons.push_back("features clustered in a small part of the picture");
    if (r.stars > 0) {
        const double jitter = still_jitter(picture, target);
        if (jitter < 0 || jitter > kMaxStillJitter)
            r.reasons.push_back("texture does not hold still: hotspots would shiver");
    }
    r.stars = std::max(0, r.stars - int(r.reasons.size()));
    if (r.stars < 5 && r.reasons.empty())
        r.reasons.push_back("features do not survive strong tilt, blur or small size");
    return r;
}

}  // namespace ar
