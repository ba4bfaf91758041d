#pragma once
// Random labelled views of a flat picture for the AR benchmark: a pose within a tilt range, a
// size within a range of the frame width, anywhere in the frame where it fits whole, and the
// blur, noise and light of a hand-held camera. Deterministic for a given generator state.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <numeric>
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ar/rate.h"
#include "ar/synth.h"

namespace bench {

// The CPU time of the calling thread: figures of one core that do not grow when other work
// on the machine takes the core away for a while.
struct CpuClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<CpuClock>;
    static constexpr bool is_steady = true;
    static time_point now() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return time_point(duration(rep(ts.tv_sec) * 1000000000 + ts.tv_nsec));
    }
};

// Rates the pictures on every core the process may use (bench/ar/run gives each stage a few
// besides its timing core): a rating is no timed figure, and on one core the ratings were most
// of a quick run. Call it while nothing is timed: its threads share the caches.
inline std::vector<ar::Rating> rate_pictures(const std::vector<cv::Mat>& pictures) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    std::vector<ar::Rating> out(pictures.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < std::min<int>(cores, int(pictures.size())); ++w)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < pictures.size();)
                out[i] = ar::rate_picture(pictures[i]);
        });
    for (auto& w : workers)
        w.join();
    return out;
}

struct View {
    bool placed = false;  // false when no pose of that tilt and size fits the frame
    cv::Matx33d H;        // picture px -> frame px
    double tilt = 0;      // degrees
    double width = 0;     // asked-for width, fraction of the frame width
    double span = 0;      // width of the picture's bounding box in the frame, fraction
    std::uint64_t seed = 0;
    ar::synth::Effects effects;
};

inline View random_view(std::mt19937& rng, cv::Size frame, cv::Size picture, double min_tilt, double max_tilt,
                        double min_width, double max_width) {
    std::uniform_real_distribution<double> u(0, 1);
    View v;
    const ar::Intrinsics camera = ar::Intrinsics::for_frame(frame);
    constexpr double kWidthMm = 200;
    for (int attempt = 0; attempt < 50; ++attempt) {
        double tilt = min_tilt + (max_tilt - min_tilt) * u(rng), dir = 2 * CV_PI * u(rng);
        ar::synth::PlanePose pose{tilt * std::cos(dir), tilt * std::sin(dir), 360 * u(rng), {0, 0, 0}};
        double width = min_width + (max_width - min_width) * u(rng);
        pose.position[2] = kWidthMm * camera.fx / (frame.width * width);
        cv::Matx33d H = ar::synth::homography(picture, kWidthMm, pose, camera);
        ar::Corners c = ar::synth::corners(picture, H);
        float minx = 1e9f, maxx = -1e9f, miny = 1e9f, maxy = -1e9f;
        for (auto& p : c)
            minx = std::min(minx, p.x), maxx = std::max(maxx, p.x), miny = std::min(miny, p.y),
            maxy = std::max(maxy, p.y);
        if (maxx - minx > float(frame.width) || maxy - miny > float(frame.height))
            continue;
        double dx = -minx + u(rng) * (frame.width - (maxx - minx)),
               dy = -miny + u(rng) * (frame.height - (maxy - miny));
        v.H = cv::Matx33d(1, 0, dx, 0, 1, dy, 0, 0, 1) * H;
        v.tilt = tilt;
        v.width = width;
        v.span = (maxx - minx) / frame.width;
        v.placed = true;
        break;
    }
    v.effects.blur_px = u(rng) < 0.5 ? 0 : 4 * u(rng);
    v.effects.blur_angle = 180 * u(rng);
    v.effects.defocus = u(rng) < 0.7 ? 0 : 1.2 * u(rng);
    v.effects.noise_sigma = 2 + 6 * u(rng);
    v.effects.gain = 0.5 + 0.8 * u(rng);
    v.effects.gradient = 0.4 * u(rng);
    v.seed = rng();
    return v;
}

inline double max_corner_error(const ar::Corners& a, const ar::Corners& b) {
    double e = 0;
    for (std::size_t i = 0; i < 4; ++i)
        e = std::max(e, double(cv::norm(a[i] - b[i])));
    return e;
}

// One line of the benchmark's tables: figure, measured value, goal, and whether it is met.
inline void row(const char* name, const std::string& value, const char* goal, bool met) {
    std::printf("%-44s %-26s %-22s %s\n", name, value.c_str(), goal, met ? "met" : "MISSED");
}

inline std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// The reference pipeline: ORB, brute force against each target in turn, RANSAC.

struct Reference {
    cv::Ptr<cv::ORB> orb = cv::ORB::create(1000);
    cv::BFMatcher matcher{cv::NORM_HAMMING};
    struct T {
        std::vector<cv::Point2f> pts;
        cv::Mat desc;
        double scale;
    };
    std::vector<T> targets;
    explicit Reference(const std::vector<cv::Mat>& pictures) {
        for (auto& p : pictures) {
            cv::Mat g;
            cv::cvtColor(p, g, cv::COLOR_BGR2GRAY);
            std::vector<cv::KeyPoint> k;
            T t;
            orb->detectAndCompute(g, cv::noArray(), k, t.desc);
            for (auto& kp : k)
                t.pts.push_back(kp.pt);
            t.scale = 1;
            targets.push_back(std::move(t));
        }
    }
    // Best target by inliers, or -1.
    int detect(const cv::Mat& gray, cv::Matx33d& H_out) {
        std::vector<cv::KeyPoint> k;
        cv::Mat d;
        orb->detectAndCompute(gray, cv::noArray(), k, d);
        int best = -1, best_inliers = 0;
        if (d.empty())
            return -1;
        for (std::size_t t = 0; t < targets.size(); ++t) {
            if (targets[t].desc.empty())
                continue;
            std::vector<std::vector<cv::DMatch>> m;
            matcher.knnMatch(d, targets[t].desc, m, 2);
            std::vector<cv::Point2f> a, b;
            for (auto& mm : m)
                if (mm.size() == 2 && mm[0].distance < 0.75f * mm[1].distance) {
                    a.push_back(targets[t].pts[std::size_t(mm[0].trainIdx)]);
                    b.push_back(k[std::size_t(mm[0].queryIdx)].pt);
                }
            if (a.size() < 10)
                continue;
            std::vector<uchar> inl;
            cv::Mat H = cv::findHomography(a, b, cv::RANSAC, 5.0, inl);
            int n = H.empty() ? 0 : cv::countNonZero(inl);
            if (n >= 12 && n > best_inliers)
                best = int(t), best_inliers = n, H_out = cv::Matx33d(H);
        }
        return best;
    }
};

// Rank correlation of two lists of the same length, ties at their mean rank.
inline double spearman(const std::vector<double>& a, const std::vector<double>& b) {
    auto ranks = [](const std::vector<double>& v) {
        std::vector<std::size_t> idx(v.size());
        std::iota(idx.begin(), idx.end(), 0);
        std::sort(idx.begin(), idx.end(), [&](std::size_t x, std::size_t y) { return v[x] < v[y]; });
        std::vector<double> r(v.size());
        for (std::size_t i = 0; i < idx.size();) {
            std::size_t j = i;
            while (j + 1 < idx.size() && v[idx[j + 1]] == v[idx[i]])
                ++j;
            for (std::size_t k = i; k <= j; ++k)
                r[idx[k]] = (double(i) + double(j)) / 2;
            i = j + 1;
        }
        return r;
    };
    auto ra = ranks(a), rb = ranks(b);
    double ma = std::accumulate(ra.begin(), ra.end(), 0.0) / double(ra.size());
    double mb = std::accumulate(rb.begin(), rb.end(), 0.0) / double(rb.size());
    double num = 0, da = 0, db = 0;
    for (std::size_t i = 0; i < ra.size(); ++i)
        num += (ra[i] - ma) * (rb[i] - mb), da += (ra[i] - ma) * (ra[i] - ma),
            db += (rb[i] - mb) * (rb[i] - mb);
    return da > 0 && db > 0 ? num / std::sqrt(da * db) : 0;
}

}  // namespace bench
