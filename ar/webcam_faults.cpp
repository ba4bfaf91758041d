#include "ar/webcam_faults.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace ar::webcam {
namespace {

// Strengths 1..3 of each fault; index 0 is the fault's absence. The strongest are what a
// webcam of a cheap laptop gives in a room lit for reading, not a broken camera.
constexpr double kBlurPx[kStrengths] = {0, 3, 8, 15};
constexpr double kDefocusSigma[kStrengths] = {0, 0.7, 1.3, 2.0};
// Sensor noise: read noise plus shot noise that grows with the square root of the signal,
// in grey levels before the gain; the gain of a dim exposure then lifts both.
constexpr double kReadNoise[kStrengths] = {0, 1.0, 1.5, 2.0};
constexpr double kShotNoise[kStrengths] = {0, 0.25, 0.45, 0.7};
constexpr double kGradient[kStrengths] = {0, 0.2, 0.4, 0.6};
constexpr double kShadowDepth[kStrengths] = {0, 0.2, 0.35, 0.5};
// A quarter of full exposure at the worst; the camera's auto gain makes up half the loss in
// stops, so the frame comes out darker and noisier rather than black.
constexpr double kExposure[kStrengths] = {1, 0.6, 0.4, 0.25};
constexpr int kJpegQuality[kStrengths] = {100, 95, 80, 60};
constexpr double kBarrelPx[kStrengths] = {0, 3, 6, 10};
// Peak of the highlight, as a share of full white, and the veil of stray light that a glossy
// page throws over the whole frame (grey levels): it lowers the contrast everywhere.
constexpr double kGlarePeak[kStrengths] = {0, 0.35, 0.6, 0.9};
constexpr double kGlareVeil[kStrengths] = {0, 6, 12, 18};
// How often each strength comes up in random faults.
constexpr double kShare[kStrengths] = {0.4, 0.3, 0.2, 0.1};
// The soft shadow's size, a share of the frame width (Gaussian sigma).
constexpr double kShadowSize = 0.22;

double half_diagonal(cv::Size s) {
    return 0.5 * std::hypot(double(s.width), double(s.height));
}

}  // namespace

const char* name_of(Fault fault) {
    switch (fault) {
        case Fault::MotionBlur:
            return "motion blur";
        case Fault::Defocus:
            return "defocus";
        case Fault::Noise:
            return "sensor noise";
        case Fault::Shading:
            return "gradient + shadow";
        case Fault::LowLight:
            return "low light";
        case Fault::Jpeg:
            return "jpeg";
        case Fault::Barrel:
            return "barrel distortion";
        case Fault::Glare:
            return "glossy highlight";
    }
    return "?";
}

Faults random_faults(std::mt19937& rng) {
    // Most webcam frames show a few faults mildly and now and then one badly.
    std::discrete_distribution<int> level(std::begin(kShare), std::end(kShare));
    std::uniform_real_distribution<double> u(0, 1);
    Faults f;
    for (auto& s : f.strength)
        s = level(rng);
    f.blur_angle = 180 * u(rng);
    const double a = 2 * CV_PI * u(rng);
    f.shading_from = {std::cos(a), std::sin(a)};
    f.shadow_at = {u(rng), u(rng)};
    f.glare_at = {0.2 + 0.6 * u(rng), 0.2 + 0.6 * u(rng)};
    f.glare_size = 0.08 + 0.12 * u(rng);
    return f;
}

std::vector<Faults> balanced_faults(int n, std::mt19937& rng) {
    std::vector<Faults> out;
    for (int i = 0; i < n; ++i)
        out.push_back(random_faults(rng));
    // Counts by largest remainder, so that they add up to n.
    int counts[kStrengths], given = 0;
    std::pair<double, int> rest[kStrengths];
    for (int s = 0; s < kStrengths; ++s) {
        counts[s] = int(kShare[s] * n);
        given += counts[s];
        rest[s] = {kShare[s] * n - counts[s], s};
    }
    std::sort(std::begin(rest), std::end(rest), [](auto& a, auto& b) { return a.first > b.first; });
    for (int k = 0; given < n; ++k, ++given)
        ++counts[rest[k % kStrengths].second];
    std::vector<int> column;
    for (int f = 0; f < kFaultCount; ++f) {
        column.clear();
        for (int s = 0; s < kStrengths; ++s)
            column.insert(column.end(), std::size_t(counts[s]), s);
        std::shuffle(column.begin(), column.end(), rng);
        for (int i = 0; i < n; ++i)
            out[std::size_t(i)].strength[std::size_t(f)] = column[std::size_t(i)];
    }
    return out;
}

cv::Point2f distorted(cv::Point2f p, cv::Size frame, const Faults& faults) {
    const double R = half_diagonal(frame), k = kBarrelPx[faults[Fault::Barrel]] / R;
    const cv::Point2d c(frame.width / 2.0, frame.height / 2.0), d = cv::Point2d(p) - c;
    const double r2 = (d.x * d.x + d.y * d.y) / (R * R);
    const cv::Point2d out = c + d * (1 - k * r2);
    return {float(out.x), float(out.y)};
}

Corners distorted(const Corners& c, cv::Size frame, const Faults& faults) {
    Corners out;
    for (std::size_t i = 0; i < c.size(); ++i)
        out[i] = distorted(c[i], frame, faults);
    return out;
}

namespace {

// The scene's light: falloff along one direction, a soft shadow, a glossy highlight.
void light_the_scene(cv::Mat& f, const Faults& faults) {
    const cv::Size size = f.size();
    const int shading = faults[Fault::Shading], glare = faults[Fault::Glare];
    // Both fields are smooth: computed on a grid a quarter the size, then enlarged.
    const cv::Size small((size.width + 3) / 4, (size.height + 3) / 4);
    cv::Mat light(small, CV_32FC1), added(small, CV_32FC1);
    const double w = small.width, h = small.height;
    const double shadow_sigma = kShadowSize * w, glare_sigma = faults.glare_size * w;
    const cv::Point2d shadow(faults.shadow_at.x * w, faults.shadow_at.y * h);
    const cv::Point2d spot(faults.glare_at.x * w, faults.glare_at.y * h);
    // The gradient runs from 1 on the lit side to 1 - strength on the far side.
    const double span = std::abs(faults.shading_from.x) * w + std::abs(faults.shading_from.y) * h;
    const double lo = std::min(0.0, faults.shading_from.x * w) + std::min(0.0, faults.shading_from.y * h);
    for (int y = 0; y < small.height; ++y) {
        float* l = light.ptr<float>(y);
        float* a = added.ptr<float>(y);
        for (int x = 0; x < small.width; ++x) {
            const double t =
                span > 0 ? (faults.shading_from.x * x + faults.shading_from.y * y - lo) / span : 0;
            const double ds = (x - shadow.x) * (x - shadow.x) + (y - shadow.y) * (y - shadow.y);
            const double dg = (x - spot.x) * (x - spot.x) + (y - spot.y) * (y - spot.y);
            l[x] = float((1 - kGradient[shading] * t) *
                         (1 - kShadowDepth[shading] * std::exp(-ds / (2 * shadow_sigma * shadow_sigma))));
            a[x] = float(255 * kGlarePeak[glare] * std::exp(-dg / (2 * glare_sigma * glare_sigma)) +
                         kGlareVeil[glare]);
        }
    }
    cv::resize(light, light, size, 0, 0, cv::INTER_LINEAR);
    cv::resize(added, added, size, 0, 0, cv::INTER_LINEAR);
    cv::Mat l3, a3;
    cv::merge(std::vector<cv::Mat>{light, light, light}, l3);
    cv::merge(std::vector<cv::Mat>{added, added, added}, a3);
    f = f.mul(l3) + a3;
    cv::min(f, cv::Scalar::all(255), f);
}

// The lens: barrel distortion pulls the frame's outer parts towards its centre.
void bend_by_the_lens(cv::Mat& f, const Faults& faults) {
    const cv::Size size = f.size();
    // The maps depend only on the frame size and the strength: made once per thread.
    thread_local cv::Size map_size;
    thread_local cv::Mat maps[kStrengths][2];
    if (map_size != size) {
        map_size = size;
        for (auto& m : maps)
            m[0] = m[1] = cv::Mat();
    }
    cv::Mat& mx = maps[faults[Fault::Barrel]][0];
    cv::Mat& my = maps[faults[Fault::Barrel]][1];
    const double R = half_diagonal(size), k = kBarrelPx[faults[Fault::Barrel]] / R;
    const double cx = size.width / 2.0, cy = size.height / 2.0;
    if (mx.empty()) {
        mx.create(size, CV_32FC1), my.create(size, CV_32FC1);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                const double dx = x - cx, dy = y - cy, rd = std::hypot(dx, dy) / R;
                // The undistorted radius ru with ru (1 - k ru^2) = rd, by fixed-point steps.
                double ru = rd;
                for (int i = 0; i < 4; ++i)
                    ru = rd / (1 - k * ru * ru);
                const double s = rd > 0 ? ru / rd : 1;
                mx.at<float>(y, x) = float(cx + dx * s);
                my.at<float>(y, x) = float(cy + dy * s);
            }
    }
    cv::Mat bent;
    cv::remap(f, bent, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    f = bent;
}

// The shaking hand: a short line of motion blur.
void shake(cv::Mat& f, const Faults& faults, double len) {
    const int side = int(std::ceil(len)) | 1;
    cv::Mat kernel(side, side, CV_32F, cv::Scalar(0));
    const double a = faults.blur_angle * CV_PI / 180;
    const cv::Point2d c(side / 2.0, side / 2.0), d(std::cos(a) * len / 2, std::sin(a) * len / 2);
    cv::line(kernel, c - d, c + d, cv::Scalar(1), 1, cv::LINE_AA);
    const double sum = cv::sum(kernel)[0];
    if (sum > 0)
        cv::filter2D(f, f, -1, kernel / sum);
}

// The sensor: a shorter exposure, noise on the signal it got, then the gain.
void expose(cv::Mat& f, const Faults& faults, std::uint64_t seed) {
    const double exposure = kExposure[faults[Fault::LowLight]], gain = 1 / std::sqrt(exposure);
    f *= exposure;
    if (const int n = faults[Fault::Noise]; n > 0) {
        cv::Mat signal, sigma, normal(f.size(), CV_32FC3);
        cv::max(f, cv::Scalar::all(0), signal);
        cv::sqrt(signal, sigma);
        sigma.convertTo(sigma, CV_32FC3, kShotNoise[n], kReadNoise[n]);
        cv::RNG rng(seed * 6364136223846793005ull + 1442695040888963407ull);
        rng.fill(normal, cv::RNG::NORMAL, 0, 1);
        f += normal.mul(sigma);
    }
    f *= gain;
}

}  // namespace

void apply(cv::Mat& bgr, const Faults& faults, std::uint64_t seed) {
    CV_Assert(bgr.type() == CV_8UC3);
    cv::Mat f;
    bgr.convertTo(f, CV_32FC3);
    if (faults[Fault::Shading] > 0 || faults[Fault::Glare] > 0)
        light_the_scene(f, faults);
    if (faults[Fault::Barrel] > 0)
        bend_by_the_lens(f, faults);
    if (faults[Fault::Defocus] > 0)
        cv::GaussianBlur(f, f, cv::Size(0, 0), kDefocusSigma[faults[Fault::Defocus]]);
    if (const double len = kBlurPx[faults[Fault::MotionBlur]]; len > 0)
        shake(f, faults, len);
    expose(f, faults, seed);
    f.convertTo(bgr, CV_8UC3);
    // The encoder.
    if (const int q = faults[Fault::Jpeg]; q > 0) {
        std::vector<std::uint8_t> bytes;
        cv::imencode(".jpg", bgr, bytes, {cv::IMWRITE_JPEG_QUALITY, kJpegQuality[q]});
        bgr = cv::imdecode(bytes, cv::IMREAD_COLOR);
    }
}

}  // namespace ar::webcam
