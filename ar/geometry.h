#pragma once
// Views of a target as quads in the frame (geometry.cpp): corners, plausibility, steps and the
// pose they give. Pure functions, any thread.
#include <opencv2/core.hpp>

#include "ar/database.h"
#include "ar/types.h"

namespace ar {

// Frame corners of the source picture's (0,0), (w,0), (w,h), (0,h).
Corners corners_of(const Target& target, const cv::Matx33d& H);

// How far (frame px) the worst corner of a target moves from one view to another.
double largest_step(const Target& target, const cv::Matx33d& from, const cv::Matx33d& to);

// Target pose in camera coordinates from its physical width (planar PnP on the four corners).
Pose pose_of(const Target& target, const Corners& corners, const Intrinsics& camera);

// False for quads that no real view of a flat picture produces (crossed, mirrored, slivers).
bool plausible_quad(const Corners& c, cv::Size frame);

}  // namespace ar
