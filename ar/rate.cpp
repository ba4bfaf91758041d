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
#include "ar/webcam_faults.h"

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

// Views like those a child's hands and a laptop's webcam produce, in the mix the webcam
// benchmark judges recognition on: a third each tilted 0-30, 30-45 and 45-60 degrees, crossed
// with a third each 10-35, 35-60 and 60-90 % of the frame wide, every webcam fault at each
// strength in its share of the views. Laid out so rather than drawn at random, the few dozen
// views a rating can afford measure the picture instead of the luck of the draw; a fixed seed:
// the same picture, the same stars. Besides the share of views recognised, the share within
// the views that are hard in one way, so that the reasons can say what costs the picture.
struct Survival {
    struct Share {
        int n = 0, seen = 0;
        void add(bool hit) { ++n, seen += hit; }
        double of() const { return n ? double(seen) / n : 1; }
    };
    Share all, small, near, blurred, steep, dim;
};

// A book's database holds about a hundred targets, and recognition among many is harder than
// alone: chance matches compete for the candidates and crowd the index's buckets. The rated
// picture is recognised among this many generated companions. Made once per process.
constexpr int kCompanions = 99;
// How much more often a picture is found among the generated companions than among a book's
// real pictures: about 0.07 in the middle of the range, on the benchmark's tuning pictures.
constexpr double kAmongCompanions = 0.07;
const std::vector<TargetPtr>& companions() {
    static const std::vector<TargetPtr> targets = [] {
        std::vector<TargetPtr> out;
        for (int i = 0; i < kCompanions; ++i)
            out.push_back(std::make_shared<const Target>(build_target(
                synth::textured_picture({480, 360}, std::uint64_t(i) + 9000), "companion", kWidthMm)));
        return out;
    }();
    return targets;
}

Survival survival_in_views(const cv::Mat& picture, const TargetPtr& target) {
    // Eight views in each of the nine bands: a rating's estimate is good to about +-0.06, where
    // 36 views left +-0.08 and ranked pictures of close recall by chance. More views gained
    // nothing measurable.
    constexpr int kBands = 3, kPerBand = 8, kViews = kBands * kBands * kPerBand;
    constexpr double kTiltFrom[kBands + 1] = {0, 30, 45, 60}, kWidthFrom[kBands + 1] = {0.1, 0.35, 0.6, 0.9};
    // Hard views: narrower than this share of the frame, blurred or dim at strength 2 or
    // more, tilted more than this (degrees).
    constexpr double kSmall = 0.35, kSteep = 45;
    constexpr int kHard = 2;
    std::vector<TargetPtr> targets = companions();
    targets.push_back(target);
    const TargetIndex index(targets);
    const int rated = int(targets.size()) - 1;
    const Intrinsics camera = Intrinsics::for_frame(kFrame);
    std::mt19937 rng(4242);
    std::uniform_real_distribution<double> u(0, 1);
    const std::vector<webcam::Faults> all_faults = webcam::balanced_faults(kViews, rng);
    Survival out;
    for (int n = 0; n < kViews; ++n) {
        cv::Matx33d H;
        bool placed = false;
        double tilt = 0, span = 0;
        // Every band of width meets every band of tilt equally often.
        const int wb = n % kBands, tb = (n / kBands + n) % kBands;
        for (int attempt = 0; attempt < 50 && !placed; ++attempt) {
            tilt = kTiltFrom[tb] + (kTiltFrom[tb + 1] - kTiltFrom[tb]) * u(rng);
            const double dir = 2 * CV_PI * u(rng);
            synth::PlanePose pose{tilt * std::cos(dir), tilt * std::sin(dir), 360 * u(rng), {0, 0, 0}};
            const double width = kWidthFrom[wb] + (kWidthFrom[wb + 1] - kWidthFrom[wb]) * u(rng);
            pose.position[2] = kWidthMm * camera.fx / (kFrame.width * width);
            H = synth::homography(picture.size(), kWidthMm, pose, camera);
            Corners c = synth::corners(picture.size(), H);
            cv::Rect2f box = cv::boundingRect(std::vector<cv::Point2f>(c.begin(), c.end()));
            if (box.width > float(kFrame.width) || box.height > float(kFrame.height))
                continue;
            double dx = -box.x + u(rng) * (kFrame.width - box.width);
            double dy = -box.y + u(rng) * (kFrame.height - box.height);
            H = cv::Matx33d(1, 0, dx, 0, 1, dy, 0, 0, 1) * H;
            span = box.width / kFrame.width;
            placed = true;
        }
        const webcam::Faults& faults = all_faults[std::size_t(n)];
        if (!placed)
            continue;
        cv::Mat frame = synth::background(kFrame, std::uint64_t(n) + 11);
        synth::draw_picture(frame, picture, H);
        webcam::apply(frame, faults, std::uint64_t(n));
        cv::Mat gray;
        cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
        bool hit = false;
        const Corners truth = webcam::distorted(synth::corners(picture.size(), H), kFrame, faults);
        for (const Detection& d : recognize(gray, index, {})) {
            if (d.target != rated)
                continue;
            const Corners got = corners_of(*target, d.H);
            double err = 0;
            for (std::size_t i = 0; i < 4; ++i)
                err = std::max(err, double(cv::norm(truth[i] - got[i])));
            hit = hit || err <= 10;
        }
        out.all.add(hit);
        (span < kSmall ? out.small : out.near).add(hit);
        if (faults[webcam::Fault::MotionBlur] >= kHard || faults[webcam::Fault::Defocus] >= kHard)
            out.blurred.add(hit);
        if (tilt > kSteep)
            out.steep.add(hit);
        if (faults[webcam::Fault::LowLight] >= kHard || faults[webcam::Fault::Noise] >= kHard)
            out.dim.add(hit);
    }
    return out;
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
    // Mixed onto paper once, not in each of the views.
    const cv::Mat drawn = synth::as_drawn(picture);
    const Survival survival = survival_in_views(drawn, target);
    r.survival = survival.all.of();
    r.found_share = std::clamp(r.survival - kAmongCompanions, 0.0, 1.0);
    r.page_found_share = std::clamp(survival.near.of() - kAmongCompanions, 0.0, 1.0);
    // The stars are the share of webcam views recognised. Among generated companions a picture
    // is found a little more often than among a book's real pictures (kAmongCompanions), so the
    // marks sit that much higher: 3
    // stars from 0.7, where a picture below 0.6 recall in a book must stay at 2 at most; 4 from
    // 0.8, and 5 from 0.88, which a picture found nine times in ten always reaches.
    const double thresholds[] = {0.2, 0.45, 0.7, 0.8, 0.88};
    for (double limit : thresholds)
        r.stars += r.survival >= limit;

    // What to change, from the views it failed: a kind of hard view it loses clearly more
    // often than the others names the fault; then the picture's own traits that explain it.
    constexpr double kWeakShare = 0.7, kClearlyWorse = 0.15;
    const std::pair<const Survival::Share*, const char*> kinds[] = {
        {&survival.small, "too little detail at small size"},
        {&survival.blurred, "detail lost in blur"},
        {&survival.steep, "detail lost under strong tilt"},
        {&survival.dim, "too little contrast for dim light and sensor noise"},
    };
    for (const auto& [share, reason] : kinds)
        if (share->of() < kWeakShare && share->of() <= r.survival - kClearlyWorse)
            r.reasons.push_back(reason);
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
    // Jitter is the one fault the views do not count: a picture found every time may still
    // hold its hotspots unsteadily, which costs a star.
    if (r.stars > 0) {
        const double jitter = still_jitter(drawn, target);
        if (jitter < 0 || jitter > kMaxStillJitter) {
            r.reasons.push_back("texture does not hold still: hotspots would shiver");
            r.stars = std::max(0, r.stars - 1);
        }
    }
    if (r.stars < 5 && r.reasons.empty())
        r.reasons.push_back("features do not survive the webcam's blur, noise and light");
    return r;
}

}  // namespace ar
