#pragma once
// Synthetic views of flat pictures: the virtual camera, the tests and the benchmark render
// target pictures onto cluttered backgrounds under a known pose, so that every frame comes with
// its true corners. Deterministic for a given seed. Any thread.
#include <cstdint>
#include <opencv2/core.hpp>

#include "ar/types.h"

namespace ar::synth {

// Where a flat picture lies in front of the camera: rotations in degrees about the picture's
// own x (tilt away), y (turn) and z (in-plane) axes, then its centre at `position` (mm).
struct PlanePose {
    double rx = 0, ry = 0, rz = 0;
    cv::Vec3d position{0, 0, 400};
};

// Picture px -> frame px for a picture `width_mm` wide whose centre is offset by `offset_mm`
// within the plane.
cv::Matx33d homography(cv::Size picture, double width_mm, const PlanePose& pose, const Intrinsics& camera,
                       cv::Point2d offset_mm = {0, 0});

// Frame corners of a picture under a homography.
Corners corners(cv::Size picture, const cv::Matx33d& H);

// A cluttered desk-like background (BGR).
cv::Mat background(cv::Size size, std::uint64_t seed);

// A feature-rich generated picture (BGR): shapes, lines and letters; distinct per seed.
cv::Mat textured_picture(cv::Size size, std::uint64_t seed);

// The picture as `draw_picture` lays it down: BGR, transparent parts mixed onto white paper.
// Drawing it many times, mix it once and draw the mixed copy.
cv::Mat as_drawn(const cv::Mat& picture);

// Draws a BGR, BGRA or gray picture onto a BGR frame; transparent parts print as white paper.
void draw_picture(cv::Mat& frame, const cv::Mat& picture, const cv::Matx33d& H);

struct Effects {
    double blur_px = 0;      // length of a linear motion blur
    double blur_angle = 0;   // degrees
    double defocus = 0;      // Gaussian sigma
    double noise_sigma = 0;  // sensor noise, grey levels
    double gain = 1, offset = 0;
    double gradient = 0;  // lighting falloff across the frame, 0..1
};
void apply(cv::Mat& frame, const Effects& effects, std::uint64_t seed);

}  // namespace ar::synth
