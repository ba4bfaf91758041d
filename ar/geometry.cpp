// Views as quads in the frame: their corners, whether a real view could give them, how far
// they move, and the pose they put the target at.
#include "ar/geometry.h"

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "ar/recognizer_internal.h"

namespace ar {
namespace {

double cross(cv::Point2f a, cv::Point2f b) {
    return double(a.x) * b.y - double(a.y) * b.x;
}

}  // namespace

namespace detail {

// Shoelace sum over the corners in order, so the sign carries the winding: with y pointing down,
// corners running right and then down give a positive area, a mirrored quad a negative one.
double quad_area(const Corners& c) {
    double a = 0;
    for (int i = 0; i < 4; ++i)
        a += cross(c[i], c[(i + 1) % 4]);
    return a / 2;
}

// The square root turns the area ratio into a ratio of side lengths, and the loop stops at the
// coarsest level still no smaller than the view. A 400 x 400 reference seen over 10000 px gives
// scale 0.25 and, if the pyramid goes that deep, level 2.
int level_for(const Target& t, double area) {
    const double scale = std::sqrt(area / (double(t.reference.cols) * t.reference.rows));
    int level = 0;
    while (level + 1 < int(t.reference_pyramid.size()) && std::pow(2.0, level + 1) * scale <= 1.0)
        ++level;
    return level;
}

cv::Matx33d from_level(int level) {
    const double s = std::pow(2.0, level);
    // The shift keeps pixel centres aligned: at level 1, pixel 0 covers pixels 0 and 1 of level 0,
    // so its centre maps to 0.5.
    return {s, 0, (s - 1) / 2, 0, s, (s - 1) / 2, 0, 0, 1};
}

}  // namespace detail

Corners corners_of(const Target& t, const cv::Matx33d& H) {
    // H starts from reference px, so the source picture's size is first divided by ref_scale.
    const double w = t.image_width / t.ref_scale, h = t.image_height / t.ref_scale;
    std::vector<cv::Point2f> src{{0, 0}, {float(w), 0}, {float(w), float(h)}, {0, float(h)}}, dst;
    cv::perspectiveTransform(src, dst, cv::Mat(H));
    return {dst[0], dst[1], dst[2], dst[3]};
}

bool plausible_quad(const Corners& c, cv::Size frame) {
    for (int i = 0; i < 4; ++i) {
        cv::Point2f e0 = c[(i + 1) % 4] - c[i], e1 = c[(i + 2) % 4] - c[(i + 1) % 4];
        // All four turns must go the same way, which rejects crossed, concave and mirrored quads.
        if (cross(e0, e1) <= 0)
            return false;
        if (std::hypot(e0.x, e0.y) < 8)
            return false;
        // Corners may lie outside the frame, but not so far out as when the perspective nearly
        // degenerates.
        if (std::abs(c[i].x) > 8.0f * frame.width || std::abs(c[i].y) > 8.0f * frame.height)
            return false;
    }
    if (detail::quad_area(c) < 200)
        return false;
    for (int i = 0; i < 2; ++i) {
        // Opposite sides are compared, 0-1 with 2-3, then 1-2 with 3-0.
        double a = cv::norm(c[i + 1] - c[i]), b = cv::norm(c[(i + 3) % 4] - c[(i + 2) % 4]);
        if (std::max(a, b) > 8 * std::min(a, b))
            return false;
    }
    return true;
}

double largest_step(const Target& t, const cv::Matx33d& from, const cv::Matx33d& to) {
    const Corners a = corners_of(t, from), b = corners_of(t, to);
    double step = 0;
    for (std::size_t k = 0; k < 4; ++k)
        step = std::max(step, double(cv::norm(b[k] - a[k])));
    return step;
}

Pose pose_of(const Target& t, const Corners& c, const Intrinsics& camera) {
    const double w = t.width_mm, h = t.width_mm * t.image_height / t.image_width;
    // The origin is the picture's centre, and the order must match that of Corners. IPPE needs
    // these points coplanar.
    std::vector<cv::Point3d> object{
        {-w / 2, -h / 2, 0}, {w / 2, -h / 2, 0}, {w / 2, h / 2, 0}, {-w / 2, h / 2, 0}};
    std::vector<cv::Point2d> image(c.begin(), c.end());
    cv::Mat rvec, tvec;
    Pose pose;
    // On failure the caller gets a default-constructed Pose.
    if (!cv::solvePnP(object, image, camera.matrix(), cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_IPPE))
        return pose;
    cv::Matx33d R;
    cv::Rodrigues(rvec, R);
    pose.rotation = quaternion_of(R);
    pose.position = {tvec.at<double>(0), tvec.at<double>(1), tvec.at<double>(2)};
    return pose;
}

}  // namespace ar
