#pragma once
// Small value types shared by every part of the AR engine.
#include <array>
#include <opencv2/core.hpp>
#include <string_view>
#include <vector>

namespace ar {

// How well a target is seen. The numbers are stable: hosts store and compare them.
enum class Status { NoPose = 0, Limited = 1, Detected = 2, Tracked = 3, ExtendedTracked = 4 };

// Why a status is what it is; only meant for logs.
enum class StatusDetail { None, Steady, FastMotion, FewFeatures, PartlyVisible };

std::string_view to_string(Status status);        // "NO_POSE", "LIMITED", ...
std::string_view to_string(StatusDetail detail);  // "NONE", "STEADY", ...

// True for detected, tracked and extended tracked.
inline bool is_found(Status s) {
    return s == Status::Detected || s == Status::Tracked || s == Status::ExtendedTracked;
}

// A rigid pose in OpenCV's camera convention (x right, y down, z forward), millimetres.
struct Pose {
    cv::Vec4d rotation{0, 0, 0, 1};  // unit quaternion x, y, z, w
    cv::Vec3d position{0, 0, 0};
};

// Rotation matrix <-> unit quaternion (x, y, z, w).
cv::Matx33d rotation_of(const cv::Vec4d& q);
cv::Vec4d quaternion_of(const cv::Matx33d& R);

// Pinhole camera without distortion. A webcam's exact values are unknown; the default (focal
// length = frame width) is close enough for the pose of a page held in front of it.
struct Intrinsics {
    double fx = 640, fy = 640, cx = 320, cy = 240;
    static Intrinsics for_frame(cv::Size size) {
        return {double(size.width), double(size.width), size.width / 2.0, size.height / 2.0};
    }
    cv::Matx33d matrix() const { return {fx, 0, cx, 0, fy, cy, 0, 0, 1}; }
};

// Frame-pixel corners of a target picture's (0,0), (w,0), (w,h), (0,h).
using Corners = std::array<cv::Point2f, 4>;

// Jitter of a view held still: the RMS distance (px) of each corner from its mean position
// over the given frames. 0 for no frames.
double corner_jitter(const std::vector<Corners>& frames);

}  // namespace ar
