// Verification of a candidate: its homography, its alignment with the reference picture, a pose
// that stays where it is, and a whole picture that agrees with the frame.
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "ar/recognizer_internal.h"

namespace ar::detail {
namespace {

// Homography inlier distance (frame px): loose enough for keypoints found at coarse levels.
constexpr double kRansacPx = 5.0;
// Most candidates are chance: the fast robust estimator (early model rejection, local
// optimisation) spends a fraction of classic RANSAC's time on them, and it is seeded, so a
// frame gives the same answer on every run. On a small set that is half inliers but just
// short of the bar, classic RANSAC gets the last few (small word pictures).
constexpr int kRansacIterations = 200;
constexpr double kRansacConfidence = 0.995;
// A view whose aligned picture agrees this well needs no second look.
constexpr double kSettledNcc = 0.5;
// With few inliers the picture must agree closely: few matches alone prove little.
constexpr int kFewInliersMargin = 5;
// Glare and shading lower the correlation of a true view below `min_ncc`; down to this one the
// view is left to the whole picture to judge.
constexpr double kLowNcc = 0.25;
// Inliers short of the usual bar that a view may have when the whole picture confirms it.
constexpr int kFewerInliers = 2;
// Share of the visible cells of a picture that must agree with the frame. Views the whole
// picture explains agree in all cells but a rare one; a view that shares half its artwork with
// another page, or a pattern aligned one period off, leaves several cells that disagree.
constexpr double kMinAgreeingCells = 0.9;
// Glare, a shadow's edge or strong blur can spoil two or three cells of a true view: down to
// this share the view is still judged, by the whole picture as well. Artwork shared with
// another page, or a pattern one period off, leaves about half the cells disagreeing.
constexpr double kLooseAgreeingCells = 0.8;
// A settled pose moves less than this (frame px, at the worst corner) when aligned again,
// within this many more alignments, each step at most this share of the one before (a pose
// that converges; one that drifts along a pattern does not shrink its steps).
constexpr double kSettledPosePx = 5;
constexpr int kSettleSteps = 2;
constexpr double kConverging = 0.5;
// A pose that keeps moving but never by more than this (frame px, at the worst corner) wanders
// about its place rather than drifting away from it.
constexpr double kWanderPx = 15;
// Share of the picture that the hull of a view's inliers must cover for them to pin down its
// corners; below it the corners are extrapolated from one part of the picture. It is the
// view's own share that counts, not the picture's detail: a tilted or partly hidden view of a
// detailed picture can match only one corner of it. Views 12 px or more off the truth had
// inliers over at most 0.39 of their picture, all but two under a third (one 14 px off over
// 0.336, one 48 px off over 0.31); true views spread over up to all of it, more than four in
// ten over a third.
constexpr double kCoveredShare = 0.34;
// How far (frame px, at the worst corner) the whole picture may move a view that it is asked to
// confirm. A true view moves a few px, rarely over 12; views the whole picture moved 13-22 px
// were that far off the truth, and would put hotspots beside their words.
constexpr double kWholePicturePx = 15;

// A verified view, and whether it passed only by allowances that the whole picture must confirm.
struct Verified {
    Detection view;
    bool lenient = false;
    double covered = 0;  // share of the picture inside the hull of the view's inliers
};

// Share of the picture inside the hull of the points that a view's pose was fitted to.
double covered_share(const Target& t, const std::vector<cv::Point2f>& ref,
                     const std::vector<uchar>& inliers) {
    std::vector<cv::Point2f> fitted, hull;
    for (std::size_t i = 0; i < ref.size() && i < inliers.size(); ++i)
        if (inliers[i])
            fitted.push_back(ref[i]);
    if (fitted.size() < 3 || t.reference.empty())
        return 0;
    cv::convexHull(fitted, hull);
    return cv::contourArea(hull) / (double(t.reference.cols) * t.reference.rows);
}

// The candidate's homography and its inlier mask: the fast estimator, then classic RANSAC for a
// small set just short of the bar.
std::pair<cv::Mat, int> fit_homography(const Candidate& c, const RecognizerParams& params,
                                       std::vector<uchar>& inl) {
    cv::Mat H = cv::findHomography(c.ref, c.frame, cv::USAC_FAST, kRansacPx, inl, kRansacIterations,
                                   kRansacConfidence);
    int inliers = H.empty() ? 0 : cv::countNonZero(inl);
    if (inliers < params.min_inliers && inliers >= params.min_inliers - 2 &&
        2 * inliers >= int(c.ref.size())) {
        H = cv::findHomography(c.ref, c.frame, cv::RANSAC, kRansacPx, inl, kRansacIterations,
                               kRansacConfidence);
        inliers = H.empty() ? 0 : cv::countNonZero(inl);
    }
    return {H, inliers};
}

// Homography of a candidate and the view it gives once aligned with the reference picture;
// nothing when the evidence does not hold.
std::optional<Verified> verify(const FrameImages& images, float searched, const Target& target,
                               const Candidate& c, const RecognizerParams& params) {
    const int levels = searched > 1 ? 2 : 1;
    std::vector<uchar> inl;
    const auto [H, inliers] = fit_homography(c, params, inl);
    if (H.empty() || inliers < params.min_inliers - kFewerInliers ||
        !plausible_quad(corners_of(target, cv::Matx33d(H)), images.gray().size()))
        return std::nullopt;
    // Align first, then judge the agreement on the aligned pose: a homography from a few
    // inliers can be off by enough to make a true view look unlike its picture.
    // One pass usually settles it: when the picture already agrees at the RANSAC pose, its
    // aligned pose is kept without a second look.
    const cv::Matx33d h(H);
    Alignment first = align_to_reference(images, target, h, levels, Agreement::Measure);
    const double covered = covered_share(target, c.ref, inl);
    if (first.ok && first.ncc >= kSettledNcc)
        return Verified{{c.target, first.H, inliers, first.ncc}, inliers < params.min_inliers, covered};
    if (!first.ok && inliers < 2 * params.min_inliers)
        return std::nullopt;
    Alignment a =
        align_to_reference(images.gray(), target, first.ok ? first.H : h, levels, Agreement::Measure);
    if (!a.ok && first.ok) {
        a.ok = true;
        a.H = first.H;
        a.points = first.points;
    }
    if (a.ncc < kLowNcc || (!a.ok && inliers < 2 * params.min_inliers))
        return std::nullopt;
    if (inliers < params.min_inliers + kFewInliersMargin && (!a.ok || a.ncc < kSettledNcc))
        return std::nullopt;
    return Verified{{c.target, a.ok ? a.H : h, inliers, a.ncc},
                    inliers < params.min_inliers || a.ncc < params.min_ncc,
                    covered};
}

// The cells' verdicts on a view, remembering whether any of them needed an allowance: one short
// of the usual bar leaves the view to the whole picture to judge.
struct CellJudge {
    const cv::Mat& gray;
    const Target& target;
    bool lenient;
    double share_at(const cv::Matx33d& H) {
        const CellAgreement a = agreement_by_cell(gray, target, H);
        const double share = a.fraction();
        lenient = lenient || a.lenient > 0 || share < kMinAgreeingCells;
        return share;
    }
};

// The pose must be settled: aligned once more at full size from where it is, it stays. One that
// moves has a second alignment about as good, and neither is reported. (A view too blurred to
// align again proves nothing either way; the cells have judged it.) In a blurred frame the
// alignment converges slowly, so a pose that moved gets a few more steps: one that comes to
// rest is reported where it rests, once the cells have judged it there too. Under fast motion
// it may not come to rest but wander a few pixels about the true pose from one pass to the
// next: a pose whose every step stays within kWanderPx is taken where the last pass put it,
// once the cells agree there. One that drifts along a pattern, or was further off, moves more
// and is not reported. False when the pose does not settle; `H` is where it settled.
bool settle(const cv::Mat& gray, const Target& target, cv::Matx33d& H, CellJudge& cells) {
    double moved = 0, widest = 0;
    for (int step = 0;; ++step) {
        const Alignment again = align_to_reference(gray, target, H, 1, Agreement::Skip);
        const double now = again.ok ? largest_step(target, H, again.H) : 0;
        if (!again.ok || now <= kSettledPosePx)
            return step == 0 || cells.share_at(H) >= kLooseAgreeingCells;
        widest = std::max(widest, now);
        // A pose that converges moves less at every step; one that drifts does not.
        if (step == kSettleSteps || (step > 0 && now > kConverging * moved)) {
            if (widest > kWanderPx || cells.share_at(again.H) < kLooseAgreeingCells)
                return false;
            H = again.H;
            return true;
        }
        moved = now;
        H = again.H;
    }
}

}  // namespace

std::optional<Confirmed> confirm(const FrameImages& images, float searched, const Target& target,
                                 const Candidate& c, const RecognizerParams& params) {
    const cv::Mat& gray = images.gray();
    const std::optional<Verified> verified = verify(images, searched, target, c, params);
    if (!verified)
        return std::nullopt;
    Detection d = verified->view;
    // The whole visible picture must agree, not just where the matched features are.
    CellJudge cells{gray, target, verified->lenient};
    const double share = cells.share_at(d.H);
    if (share < kLooseAgreeingCells)
        return std::nullopt;
    if (!settle(gray, target, d.H, cells))
        return std::nullopt;
    // Where this view's features leave its corners to extrapolation, or the cells agreed only
    // once a highlight was allowed for, the whole picture must put the view where the features
    // did.
    if (cells.lenient || verified->covered < kCoveredShare) {
        const auto whole = whole_picture_pose(gray, target, d.H);
        if (!whole || largest_step(target, d.H, *whole) > kWholePicturePx)
            return std::nullopt;
    }
    return Confirmed{d, share};
}

}  // namespace ar::detail
