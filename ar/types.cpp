/*
 * Gives the engine's small value types their log names, converts rotations between matrix and
 * quaternion form, and measures how much tracked corners shake. The functions share no state and
 * call nothing of one another, so they can be used in any order.
 */
#include "ar/types.h"

#include <cmath>

namespace ar {

std::string_view to_string(Status status) {
    switch (status) {
        case Status::NoPose:
            return "NO_POSE";
        case Status::Limited:
            return "LIMITED";
        case Status::Detected:
            return "DETECTED";
        case Status::Tracked:
            return "TRACKED";
        case Status::ExtendedTracked:
            return "EXTENDED_TRACKED";
    }
    // Reached only by a value outside the enumerators, such as one cast from a stored number.
    return "UNKNOWN";
}

std::string_view to_string(StatusDetail detail) {
    switch (detail) {
        case StatusDetail::None:
            return "NONE";
        case StatusDetail::Steady:
            return "STEADY";
        case StatusDetail::FastMotion:
            return "FAST_MOTION";
        case StatusDetail::FewFeatures:
            return "FEW_FEATURES";
        case StatusDetail::PartlyVisible:
            return "PARTLY_VISIBLE";
    }
    return "UNKNOWN";
}

// Expects a unit quaternion and does not normalise it; another length gives a matrix that is no
// rotation. A quarter turn about z, (0, 0, 0.707, 0.707), has z * w = 0.5 and so a first row of
// about (0, -1, 0).
cv::Matx33d rotation_of(const cv::Vec4d& q) {
    double x = q[0], y = q[1], z = q[2], w = q[3];
    return {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
            2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
            2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
}
// Each branch solves first for a component that is well away from zero, since s is four times that
// component and divides the others. A half turn about x, diag(1, -1, -1), has trace -1, takes the
// second branch with s = 4 and gives (1, 0, 0, 0).
cv::Vec4d quaternion_of(const cv::Matx33d& R) {
    cv::Vec4d q;
    double tr = R(0, 0) + R(1, 1) + R(2, 2);
    if (tr > 0) {
        double s = std::sqrt(tr + 1.0) * 2;
        q = {(R(2, 1) - R(1, 2)) / s, (R(0, 2) - R(2, 0)) / s, (R(1, 0) - R(0, 1)) / s, 0.25 * s};
    } else if (R(0, 0) > R(1, 1) && R(0, 0) > R(2, 2)) {
        double s = std::sqrt(1.0 + R(0, 0) - R(1, 1) - R(2, 2)) * 2;
        q = {0.25 * s, (R(0, 1) + R(1, 0)) / s, (R(0, 2) + R(2, 0)) / s, (R(2, 1) - R(1, 2)) / s};
    } else if (R(1, 1) > R(2, 2)) {
        double s = std::sqrt(1.0 + R(1, 1) - R(0, 0) - R(2, 2)) * 2;
        q = {(R(0, 1) + R(1, 0)) / s, 0.25 * s, (R(1, 2) + R(2, 1)) / s, (R(0, 2) - R(2, 0)) / s};
    } else {
        double s = std::sqrt(1.0 + R(2, 2) - R(0, 0) - R(1, 1)) * 2;
        q = {(R(0, 2) + R(2, 0)) / s, (R(1, 2) + R(2, 1)) / s, 0.25 * s, (R(1, 0) - R(0, 1)) / s};
    }
    // Takes out the length error left when R is not exactly orthonormal, as rotation_of needs unit
    // length.
    return q / cv::norm(q);
}

double corner_jitter(const std::vector<Corners>& frames) {
    // Without this the final division would be 0 / 0.
    if (frames.empty())
        return 0;
    double sum = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        cv::Point2d mean(0, 0);
        for (const auto& c : frames)
            mean += cv::Point2d(c[k]);
        mean /= double(frames.size());
        for (const auto& c : frames) {
            const cv::Point2d d = cv::Point2d(c[k]) - mean;
            sum += d.dot(d);
        }
    }
    // Averages over four corners per frame: two frames with every corner 2 px apart give
    // deviations of 1, a sum of 8 and a jitter of 1 px.
    return std::sqrt(sum / (4.0 * double(frames.size())));
}

}  // namespace ar
