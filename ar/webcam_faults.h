#pragma once
// The faults of a cheap webcam, applied to a rendered frame so that synthetic views look like
// what a child's laptop camera sends: light falling unevenly and a glossy page, a lens that
// bends straight lines a little, defocus and hand shake, too little light with the noise that
// comes with it, and JPEG compression. Each fault has strengths 0 (absent) to 3 (as bad as a
// webcam gets in a lit room), so that a benchmark can tell which fault costs recall and how
// much. Deterministic for a given seed. Any thread.
#include <array>
#include <cstdint>
#include <opencv2/core.hpp>
#include <random>
#include <vector>

#include "ar/types.h"

namespace ar::webcam {

enum class Fault {
    MotionBlur,  // hand shake along one direction, 3 / 8 / 15 px
    Defocus,     // out of focus, Gaussian sigma 0.7 / 1.3 / 2 px
    Noise,       // sensor noise, larger in the dark parts and at low exposure
    Shading,     // a lighting gradient across the frame and a soft shadow
    LowLight,    // exposure 0.6 / 0.4 / 0.25 of full, partly made up by gain
    Jpeg,        // compression at quality 95 / 80 / 60
    Barrel,      // lens distortion, 3 / 6 / 10 px at the frame's corners
    Glare,       // a glossy highlight on the page
};
inline constexpr int kFaultCount = 8;
inline constexpr int kStrengths = 4;  // 0 absent, 1..3 growing
const char* name_of(Fault fault);

struct Faults {
    std::array<int, kFaultCount> strength{};  // per Fault, 0..3
    double blur_angle = 0;                    // degrees, direction of the shake
    cv::Point2d shading_from{0, 0};           // unit vector: the light falls off along it
    cv::Point2d shadow_at{0.5, 0.5};          // centre of the shadow, fraction of the frame
    cv::Point2d glare_at{0.5, 0.5};           // centre of the highlight, fraction of the frame
    double glare_size = 0.15;                 // radius, fraction of the frame width

    int& operator[](Fault f) { return strength[std::size_t(f)]; }
    int operator[](Fault f) const { return strength[std::size_t(f)]; }
};

// Every fault at a random strength: 0 four times in ten, 1 three, 2 two and 3 once; random
// directions and places.
Faults random_faults(std::mt19937& rng);

// `n` sets of faults in which each fault's strengths come up as often as in random faults, to
// the nearest view, and in a shuffled order of their own: a few dozen views then see every
// strength of every fault in its share, where random ones would leave some out by chance.
std::vector<Faults> balanced_faults(int n, std::mt19937& rng);

// Applies the faults to a BGR frame in the order light meets them: the scene's light
// (shading, glare), the lens (barrel, defocus), the shaking hand, the sensor (exposure, noise,
// gain) and the encoder.
void apply(cv::Mat& bgr, const Faults& faults, std::uint64_t seed);

// Where a point of the undistorted frame lands once the lens has bent it (Barrel), for the
// true corners of a view.
cv::Point2f distorted(cv::Point2f p, cv::Size frame, const Faults& faults);
Corners distorted(const Corners& c, cv::Size frame, const Faults& faults);

}  // namespace ar::webcam
