// Whether a view agrees with its picture over the whole visible target, not only where its
// features fit: cell by cell, and by correlating the whole picture with the frame.
#include "ar/agreement.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "ar/recognizer_internal.h"

namespace ar {
namespace {

// ---- Cells

// A 4x4 grid: cells large enough for a stable correlation at the small pyramid levels,
// and a half-picture of shared artwork still leaves eight of them that disagree.
constexpr int kGrid = 4;
// Below this spread of grey levels a cell is flat paper or sky: correlation means nothing.
constexpr double kMinCellContrast = 6;
// A flat cell seen through sensor noise, blur and uneven light stays below this spread;
// print or a photograph there goes well above it.
constexpr double kFlatInFrame = 14;
// Pixels along the picture's edge (level px) that the comparison leaves out.
constexpr int kEdge = 2;
// A cell mostly outside the frame says too little.
constexpr double kMinCellVisible = 0.6;
// Correlation of a true cell stays well above this under blur, noise and uneven light;
// a cell of other artwork stays near zero.
constexpr double kCellAgrees = 0.3;
// Cells of a picture this wide (px) still hold its artwork; a finer level costs more and
// tells no more.
constexpr int kMaxJudgedWidth = 240;
// Grey levels from here up are clipped: a highlight has washed out whatever is printed there.
// A cell with less than half its pixels left says nothing, and is left out of the count, up
// to a quarter of the cells: a highlight over more of the picture hides too much of it.
constexpr int kClipped = 250;
constexpr int kMostLeftOut = 4;  // one cell in this many

// ---- The whole picture

// A copy this wide (px) keeps the picture's main shapes and edges over its whole area, and
// a call to about 2.6 ms, a quarter of a frame's budget, so only views that need it get one.
constexpr int kWholeWidth = 120;
// The refinement starts a few px from where it ends: ten steps settle it. Twice as many
// changed no view's outcome and cost a seventh more a call.
constexpr int kIterations = 10;
constexpr double kConverged = 1e-4;
// Light falling unevenly and a highlight add smooth ramps that would pull a correlation of
// plain grey levels: both sides are compared once what is broader than this scale (px of
// the copy, Gaussian sigma) is taken out; the smoothing before the gradients (px, odd).
constexpr double kRampScale = 3;
constexpr int kSmoothing = 5;
// The band along the view's edge (px of the copy) that the ramp removal and the smoothing
// spread the picture's own edge over.
constexpr int kOffTheEdge = 6;
// Frame px around the view: room for the refinement to move the corners.
constexpr int kMinRoom = 8;
constexpr int kRoomShare = 8;
// The frame's part must be at least this many px on each side to be compared.
constexpr int kMinPartSide = 16;

// The pyramid level for a view of `area` frame px, coarsened until it is at most `max_width`
// px wide.
int level_at_most(const Target& t, double area, int max_width) {
    int level = detail::level_for(t, area);
    while (level + 1 < int(t.reference_pyramid.size()) &&
           t.reference_pyramid[std::size_t(level)].cols > max_width)
        ++level;
    return level;
}

// A cell of the picture against the frame's, each with its best-fitting plane of brightness
// taken out, and the frame's clipped pixels left out: a highlight adds a smooth ramp and whites
// out what it covers, and neither says that the artwork differs.
struct Detrended {
    int pixels = 0;           // pixels compared
    double ncc = 0;           // correlation of what the planes leave
    double frame_spread = 0;  // grey-level spread of the frame's cell about its plane
};
Detrended detrended(const cv::Mat& ref, const cv::Mat& frame, const cv::Mat& mask, int clipped) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0, sa = 0, sb = 0, sax = 0, say = 0, sbx = 0,
           sby = 0, saa = 0, sbb = 0, sab = 0;
    for (int y = 0; y < ref.rows; ++y) {
        const uchar* r = ref.ptr(y);
        const uchar* f = frame.ptr(y);
        const uchar* m = mask.ptr(y);
        for (int x = 0; x < ref.cols; ++x) {
            if (!m[x] || f[x] >= clipped)
                continue;
            const double a = r[x], b = f[x];
            n += 1, sx += x, sy += y, sxx += double(x) * x, sxy += double(x) * y, syy += double(y) * y;
            sa += a, sb += b, sax += a * x, say += a * y, sbx += b * x, sby += b * y;
            saa += a * a, sbb += b * b, sab += a * b;
        }
    }
    Detrended out;
    out.pixels = int(n);
    if (n < 16)
        return out;
    const double cxx = sxx - sx * sx / n, cxy = sxy - sx * sy / n, cyy = syy - sy * sy / n;
    const double det = cxx * cyy - cxy * cxy;
    if (det <= 0)
        return out;
    const double ax = sax - sa * sx / n, ay = say - sa * sy / n, bx = sbx - sb * sx / n,
                 by = sby - sb * sy / n;
    // u' C^-1 v for the 2x2 covariance of the pixel positions.
    auto through_plane = [&](double ux, double uy, double vx, double vy) {
        return (ux * (cyy * vx - cxy * vy) + uy * (cxx * vy - cxy * vx)) / det;
    };
    const double raa = saa - sa * sa / n - through_plane(ax, ay, ax, ay);
    const double rbb = sbb - sb * sb / n - through_plane(bx, by, bx, by);
    const double rab = sab - sa * sb / n - through_plane(ax, ay, bx, by);
    out.frame_spread = std::sqrt(std::max(0.0, rbb) / n);
    if (raa > 0 && rbb > 0)
        out.ncc = rab / std::sqrt(raa * rbb);
    return out;
}

// The frame warped back onto the picture at the level the cells are judged at, and which of
// its pixels the frame saw (the picture's outermost ones never count: they blend with whatever
// lies around it in the frame).
struct BackOnPicture {
    const cv::Mat* ref = nullptr;
    cv::Mat back, seen;
};

BackOnPicture back_on_picture(const cv::Mat& gray, const Target& t, const cv::Matx33d& H) {
    const Corners c = corners_of(t, H);
    const int level = level_at_most(t, std::abs(detail::quad_area(c)), kMaxJudgedWidth);
    BackOnPicture out;
    out.ref = &t.reference_pyramid[std::size_t(level)];
    const cv::Matx33d M = H * detail::from_level(level);
    cv::warpPerspective(gray, out.back, cv::Mat(M), out.ref->size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                        cv::BORDER_CONSTANT);
    const bool inside = std::all_of(c.begin(), c.end(), [&](const cv::Point2f& p) {
        return p.x >= 0 && p.y >= 0 && p.x <= float(gray.cols - 1) && p.y <= float(gray.rows - 1);
    });
    if (inside)  // the common case: the whole picture is in the frame
        out.seen = cv::Mat(out.ref->size(), CV_8UC1, cv::Scalar(255));
    else
        cv::warpPerspective(cv::Mat(gray.size(), CV_8UC1, cv::Scalar(255)), out.seen, cv::Mat(M),
                            out.ref->size(), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT);
    cv::rectangle(out.seen, cv::Rect(0, 0, out.seen.cols, out.seen.rows), cv::Scalar(0), 2 * kEdge);
    return out;
}

// Judges one cell into `out`; `washed` counts the cells too washed out to say anything.
void judge_cell(const BackOnPicture& b, const cv::Rect& cell, CellAgreement& out, int& washed) {
    const cv::Mat& ref = *b.ref;
    const cv::Mat mask = b.seen(cell);
    const int visible = cv::countNonZero(mask);
    if (visible < kMinCellVisible * cell.area() * (1 - 4.0 * kEdge * kGrid / std::min(ref.cols, ref.rows)))
        return;
    // A cell that disagrees, looked at again with a highlight allowed for: it agrees when
    // `agrees` holds once the ramp and the clipped pixels are out, and is left out when too
    // little of it is left.
    auto allowing_for_highlight = [&](auto agrees) {
        const Detrended d = detrended(ref(cell), b.back(cell), mask, kClipped);
        if (d.pixels < visible / 2) {
            ++washed;
        } else if (agrees(d)) {
            ++out.agreeing;
            ++out.lenient;
        }
    };
    cv::Scalar mr, sr, mb, sb;
    cv::meanStdDev(ref(cell), mr, sr, mask);
    cv::meanStdDev(b.back(cell), mb, sb, mask);
    ++out.cells;
    if (sr[0] < kMinCellContrast) {
        // Flat paper or sky in the picture: the frame must be about as flat there, or
        // something else is printed where this picture has nothing.
        if (sb[0] < kFlatInFrame)
            ++out.agreeing;
        else
            allowing_for_highlight([](const Detrended& d) { return d.frame_spread < kFlatInFrame; });
        return;
    }
    double ncc = 0;
    if (sb[0] >= 1) {
        cv::Mat x, y;
        ref(cell).convertTo(x, CV_32F, 1.0, -mr[0]);
        b.back(cell).convertTo(y, CV_32F, 1.0, -mb[0]);
        ncc = cv::mean(x.mul(y), mask)[0] / (sr[0] * sb[0]);
    }
    if (ncc >= kCellAgrees)
        ++out.agreeing;
    else
        allowing_for_highlight([](const Detrended& d) { return d.ncc >= kCellAgrees; });
}

// The frame's part around a view at about the scale of the picture's copy, and the map from
// frame px to its px; nothing when the part is too small.
struct FramePart {
    cv::Mat input;
    cv::Matx33d to_input;
};

std::optional<FramePart> frame_part(const cv::Mat& gray, const std::vector<cv::Point2f>& quad,
                                    const cv::Mat& ref, double area) {
    const cv::Rect box = cv::boundingRect(quad);
    const int room = std::max(kMinRoom, std::max(box.width, box.height) / kRoomShare);
    const cv::Rect roi = cv::Rect(box.x - room, box.y - room, box.width + 2 * room, box.height + 2 * room) &
                         cv::Rect(0, 0, gray.cols, gray.rows);
    if (roi.width < kMinPartSide || roi.height < kMinPartSide)
        return std::nullopt;
    // Every pixel of the copy then sees one of the part.
    const double s = std::min(1.0, std::sqrt(double(ref.cols) * ref.rows / area));
    FramePart out;
    if (s < 1)
        cv::resize(gray(roi), out.input,
                   cv::Size(std::max(kMinPartSide, cvRound(roi.width * s)),
                            std::max(kMinPartSide, cvRound(roi.height * s))),
                   0, 0, cv::INTER_AREA);
    else
        out.input = gray(roi);
    const double sx = double(out.input.cols) / roi.width, sy = double(out.input.rows) / roi.height;
    // Frame px to px of the part (centres of area-averaged pixels).
    out.to_input = cv::Matx33d(sx, 0, 0.5 * sx - 0.5, 0, sy, 0.5 * sy - 0.5, 0, 0, 1) *
                   cv::Matx33d(1, 0, -roi.x, 0, 1, -roi.y, 0, 0, 1);
    return out;
}

cv::Mat without_ramps(const cv::Mat& gray) {
    cv::Mat out, smooth;
    gray.convertTo(out, CV_32F);
    cv::GaussianBlur(out, smooth, cv::Size(), kRampScale);
    out -= smooth;
    return out;
}

// The picture's own edge against the desk is an edge that the picture lacks: it would pull the
// view towards itself, so the frame is compared only inside the view, off that edge.
cv::Mat inside_view(const FramePart& part, const std::vector<cv::Point2f>& quad) {
    cv::Mat inside(part.input.size(), CV_8UC1, cv::Scalar(0));
    std::vector<cv::Point2f> at;
    cv::perspectiveTransform(quad, at, cv::Mat(part.to_input));
    std::vector<cv::Point> poly;
    for (const auto& p : at)
        poly.emplace_back(cvRound(p.x), cvRound(p.y));
    cv::fillConvexPoly(inside, poly, cv::Scalar(255));
    cv::erode(inside, inside, cv::Mat(), cv::Point(-1, -1), kOffTheEdge);
    return inside;
}

}  // namespace

CellAgreement agreement_by_cell(const cv::Mat& gray, const Target& t, const cv::Matx33d& H) {
    CellAgreement out;
    int washed = 0;
    const BackOnPicture b = back_on_picture(gray, t, H);
    const cv::Mat& ref = *b.ref;
    for (int gy = 0; gy < kGrid; ++gy)
        for (int gx = 0; gx < kGrid; ++gx) {
            const cv::Rect cell(gx * ref.cols / kGrid, gy * ref.rows / kGrid, ref.cols / kGrid,
                                ref.rows / kGrid);
            if (cell.width >= 4 && cell.height >= 4)
                judge_cell(b, cell, out, washed);
        }
    const int left_out = std::min(washed, out.cells / kMostLeftOut);
    out.cells -= left_out;
    out.lenient += left_out;
    return out;
}

std::optional<cv::Matx33d> whole_picture_pose(const cv::Mat& gray, const Target& t, const cv::Matx33d& H) {
    const Corners c = corners_of(t, H);
    const double area = std::abs(detail::quad_area(c));
    if (!plausible_quad(c, gray.size()))
        return std::nullopt;
    const int level = level_at_most(t, area, kWholeWidth);
    const cv::Mat& ref = t.reference_pyramid[std::size_t(level)];
    const std::vector<cv::Point2f> quad(c.begin(), c.end());
    const auto part = frame_part(gray, quad, ref, area);
    if (!part)
        return std::nullopt;
    cv::Matx33d start = part->to_input * H * detail::from_level(level);
    start *= 1.0 / start(2, 2);
    const cv::Mat picture = without_ramps(ref), frame = without_ramps(part->input);
    cv::Mat warp;
    cv::Mat(start).convertTo(warp, CV_32F);
    try {
        cv::findTransformECC(
            picture, frame, warp, cv::MOTION_HOMOGRAPHY,
            cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, kIterations, kConverged),
            inside_view(*part, quad), kSmoothing);
    } catch (const cv::Exception&) {
        // The picture and the frame do not correlate enough to refine (OpenCV reports it so).
        return std::nullopt;
    }
    cv::Matx33d refined;
    warp.convertTo(cv::Mat(3, 3, CV_64F, refined.val), CV_64F);
    cv::Matx33d out = part->to_input.inv() * refined * detail::from_level(level).inv();
    return out * (1.0 / out(2, 2));
}

}  // namespace ar
