// Alignment of a target's reference picture with the frame, from a view's homography: the
// tracking points followed from the warped reference to the frame, and the view refitted.
#include "ar/align.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "ar/recognizer_internal.h"

namespace ar {
namespace {

// A view smaller than this (frame px) has too little picture to align.
constexpr int kMinSide = 16;
// Fewer pixels than this inside the view say nothing about agreement.
constexpr int kMinViewPixels = 200;
// Below this grey-level spread the view or the picture is blank: brightness cannot be
// matched and correlation means nothing.
constexpr double kMinSpread = 2;
// Tracking points this far inside the view's edge (px): their window sees only the picture.
constexpr int kInsideEdge = 6;
// Fewer points than this cannot fit a homography that means anything.
constexpr int kMinPoints = 8;
// Optical flow window, iterations and convergence (px): a window of a few texture cells,
// and sub-pixel steps.
constexpr int kFlowWindow = 15;
constexpr int kFlowIterations = 20;
constexpr double kFlowEpsilon = 0.02;
// A point that moved further than this per search level (px) has slipped to other texture.
constexpr float kMaxShiftPerLevel = 6;
// Refit of the aligned points: they sit within a pixel or two of the true homography.
constexpr double kRefitPx = 2.0;
constexpr int kRefitIterations = 500;
constexpr double kRefitConfidence = 0.995;
// Of the points tried, at least this share must agree with the refitted view.
constexpr int kAgreeingShare = 4;
// Below this side (in frame px) the half-size view has too few pixels for sub-pixel corners.
constexpr double kHalfFrom = 240;

// The frame's part that a view covers, with the reference warped into it.
struct ViewInFrame {
    cv::Rect roi;
    cv::Matx33d shift;  // frame px -> px of the part
    cv::Mat warped, mask, frame;
    cv::Scalar warped_mean, warped_spread, frame_mean, frame_spread;
};

// The view's part of the frame, or nothing when it is too small or blank there; sets
// `out.visible` on the way.
std::optional<ViewInFrame> view_in_frame(const cv::Mat& gray, const Target& t, const cv::Matx33d& H,
                                         Alignment& out) {
    const cv::Size fs = gray.size();
    Corners c = corners_of(t, H);
    if (!plausible_quad(c, fs))
        return std::nullopt;
    std::vector<cv::Point2f> quad(c.begin(), c.end()),
        frame_rect{{0, 0}, {float(fs.width), 0}, {float(fs.width), float(fs.height)}, {0, float(fs.height)}},
        inside;
    double area = std::abs(detail::quad_area(c));
    out.visible = cv::intersectConvexConvex(quad, frame_rect, inside) / area;
    ViewInFrame v;
    v.roi = cv::boundingRect(quad) & cv::Rect(0, 0, fs.width, fs.height);
    if (v.roi.width < kMinSide || v.roi.height < kMinSide)
        return std::nullopt;

    const int level = detail::level_for(t, area);
    const cv::Mat& ref = t.reference_pyramid[std::size_t(level)];
    v.shift = cv::Matx33d(1, 0, -v.roi.x, 0, 1, -v.roi.y, 0, 0, 1);
    cv::Matx33d M = v.shift * H * detail::from_level(level);
    v.mask = cv::Mat(v.roi.size(), CV_8UC1, cv::Scalar(0));
    cv::warpPerspective(ref, v.warped, M, v.roi.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
    std::vector<cv::Point> poly;
    for (auto& p : c)
        poly.emplace_back(cvRound(p.x) - v.roi.x, cvRound(p.y) - v.roi.y);
    cv::fillConvexPoly(v.mask, poly, cv::Scalar(255));
    cv::erode(v.mask, v.mask, cv::Mat(), cv::Point(-1, -1), 1);
    v.frame = gray(v.roi);
    if (cv::countNonZero(v.mask) < kMinViewPixels)
        return std::nullopt;
    cv::meanStdDev(v.warped, v.warped_mean, v.warped_spread, v.mask);
    cv::meanStdDev(v.frame, v.frame_mean, v.frame_spread, v.mask);
    if (v.warped_spread[0] < kMinSpread || v.frame_spread[0] < kMinSpread)
        return std::nullopt;
    return v;
}

double correlation(const ViewInFrame& v) {
    cv::Mat a, b;
    v.warped.convertTo(a, CV_32F, 1.0, -v.warped_mean[0]);
    v.frame.convertTo(b, CV_32F, 1.0, -v.frame_mean[0]);
    cv::Mat prod = a.mul(b);
    return cv::mean(prod, v.mask)[0] / (v.warped_spread[0] * v.frame_spread[0]);
}

// The warped reference with the frame's brightness (lighting changes should not move points),
// and the frame around it.
cv::Mat brightness_matched(const ViewInFrame& v) {
    const double mw = v.warped_mean[0], sw = v.warped_spread[0], mf = v.frame_mean[0], sf = v.frame_spread[0];
    cv::Mat normalized;
    v.warped.convertTo(normalized, CV_8U, sf / sw, mf - mw * sf / sw);
    v.frame.copyTo(normalized, ~v.mask);
    return normalized;
}

// Point pairs: reference px, and frame px (of the part, or of the whole frame once followed).
struct PointPairs {
    std::vector<cv::Point2f> ref, frame;
};

// The tracking points that the view puts well inside itself.
PointPairs points_inside(const Target& t, const cv::Matx33d& H, const ViewInFrame& v) {
    cv::Mat inner;
    cv::erode(v.mask, inner, cv::Mat(), cv::Point(-1, -1), kInsideEdge);
    PointPairs out;
    std::vector<cv::Point2f> projected;
    cv::perspectiveTransform(t.track_points, projected, cv::Mat(v.shift * H));
    for (std::size_t i = 0; i < projected.size(); ++i) {
        cv::Point p(cvRound(projected[i].x), cvRound(projected[i].y));
        if (p.x < 0 || p.y < 0 || p.x >= v.roi.width || p.y >= v.roi.height || !inner.at<uchar>(p))
            continue;
        out.ref.push_back(t.track_points[i]);
        out.frame.push_back(projected[i]);
    }
    return out;
}

// The points followed from the warped reference to the frame; those that slipped are dropped.
PointPairs follow(const cv::Mat& normalized, const ViewInFrame& v, const PointPairs& start,
                  int search_levels) {
    std::vector<cv::Point2f> moved;
    std::vector<uchar> status;
    std::vector<float> err;
    cv::calcOpticalFlowPyrLK(
        normalized, v.frame, start.frame, moved, status, err, cv::Size(kFlowWindow, kFlowWindow),
        search_levels,
        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, kFlowIterations, kFlowEpsilon));
    const float max_shift = kMaxShiftPerLevel * float(1 << search_levels);
    PointPairs out;
    for (std::size_t i = 0; i < moved.size(); ++i) {
        if (!status[i] || cv::norm(moved[i] - start.frame[i]) > max_shift)
            continue;
        out.ref.push_back(start.ref[i]);
        out.frame.push_back(moved[i] + cv::Point2f(float(v.roi.x), float(v.roi.y)));
    }
    return out;
}

}  // namespace

Alignment align_to_reference(const cv::Mat& gray, const Target& t, const cv::Matx33d& H, int search_levels,
                             Agreement agreement) {
    Alignment out;
    out.H = H;
    const auto view = view_in_frame(gray, t, H, out);
    if (!view)
        return out;
    if (agreement == Agreement::Measure)
        out.ncc = correlation(*view);
    const cv::Mat normalized = brightness_matched(*view);
    const PointPairs start = points_inside(t, H, *view);
    out.tried = int(start.ref.size());
    if (out.tried < kMinPoints)
        return out;
    const PointPairs followed = follow(normalized, *view, start, search_levels);
    if (int(followed.ref.size()) < kMinPoints)
        return out;
    std::vector<uchar> inl;
    cv::Mat H2 = cv::findHomography(followed.ref, followed.frame, cv::RANSAC, kRefitPx, inl, kRefitIterations,
                                    kRefitConfidence);
    if (H2.empty())
        return out;
    out.points = cv::countNonZero(inl);
    if (out.points < std::max(kMinPoints, out.tried / kAgreeingShare))
        return out;
    cv::Matx33d fitted(H2);
    if (!plausible_quad(corners_of(t, fitted), gray.size()))
        return out;
    out.H = fitted;
    out.ok = true;
    return out;
}

const cv::Mat& FrameImages::half() const {
    if (m_half.empty() && !m_gray.empty())
        cv::resize(m_gray, m_half, cv::Size(m_gray.cols / 2, m_gray.rows / 2), 0, 0, cv::INTER_AREA);
    return m_half;
}

Alignment align_to_reference(const FrameImages& frame, const Target& t, const cv::Matx33d& H,
                             int search_levels, Agreement agreement) {
    Corners c = corners_of(t, H);
    float minx = c[0].x, maxx = c[0].x, miny = c[0].y, maxy = c[0].y;
    for (const auto& p : c)
        minx = std::min(minx, p.x), maxx = std::max(maxx, p.x), miny = std::min(miny, p.y),
        maxy = std::max(maxy, p.y);
    if (std::min(maxx - minx, maxy - miny) < kHalfFrom || frame.gray().cols < 2 * kHalfFrom)
        return align_to_reference(frame.gray(), t, H, search_levels, agreement);
    // Half-size pixel centres: x' = (x + 0.5) / 2 - 0.5 (area averaging of pixel pairs).
    const cv::Matx33d down(0.5, 0, -0.25, 0, 0.5, -0.25, 0, 0, 1);
    const cv::Matx33d up(2, 0, 0.5, 0, 2, 0.5, 0, 0, 1);
    Alignment a = align_to_reference(frame.half(), t, down * H, std::max(0, search_levels - 1), agreement);
    a.H = up * a.H;
    return a;
}

}  // namespace ar
