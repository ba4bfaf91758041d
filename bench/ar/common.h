#pragma once
// Random labelled views of a flat picture for the AR benchmark: a pose within a tilt range, a
// size within a range of the frame width, anywhere in the frame where it fits whole, and the
// blur, noise and light of a hand-held camera. Deterministic for a given generator state.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>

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

}  // namespace bench
