// TargetIndex::link_printed: which targets are printed inside which (word pictures on their
// pages), found from the clean pictures when the index is built.
#include <algorithm>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "ar/index.h"
#include "ar/links.h"
#include "ar/recognizer.h"

namespace ar {
namespace {

// Pages are found by their words only when some targets are clearly narrower than others.
constexpr double kWordsNarrowerThan = 0.75;
// Matches of a clean picture against a clean picture: strict distance, the usual ratio.
constexpr int kLinkMaxDistance = 64;
constexpr float kLinkRatio = 0.8f;
// A turn, a scale and a shift are fixed by a handful of matches.
constexpr std::size_t kMinLinkMatches = 5;
constexpr int kMinLinkInliers = 4;
constexpr double kLinkPx = 3.0;
constexpr int kLinkIterations = 500;
constexpr double kLinkConfidence = 0.995;
// A printed picture lies on the page, give or take this share of its sides.
constexpr float kOnPageMargin = 0.05f;
// Both are clean pictures: a picture printed there agrees almost perfectly, away from its
// edge (px), over enough pixels, and neither is blank.
constexpr double kLinkNcc = 0.8;
constexpr int kLinkEdge = 2;
constexpr int kMinLinkPixels = 200;
constexpr double kMinLinkSpread = 2;

// Per target: its matched keypoints (its reference px) and where they lie on the page.
struct PagePairs {
    std::vector<std::vector<cv::Point2f>> src, dst;
};

PagePairs matched_on_page(const TargetIndex& index, int page_target, const PageFeatures& page) {
    const auto& targets = index.targets();
    const Target& big = *targets[std::size_t(page_target)];
    std::vector<TargetIndex::Match> matches;
    index.match(page.descriptors, kLinkMaxDistance, kLinkRatio, matches);
    PagePairs pairs{std::vector<std::vector<cv::Point2f>>(targets.size()),
                    std::vector<std::vector<cv::Point2f>>(targets.size())};
    for (const auto& m : matches) {
        const Target& small = *targets[std::size_t(m.target)];
        // A picture printed on a clean page is upright there: its tilted views only blur the fit.
        if (m.target == page_target || small.width_mm >= big.width_mm ||
            std::size_t(m.keypoint) + small.view_keypoints >= small.keypoints.size())
            continue;
        pairs.src[std::size_t(m.target)].push_back(small.keypoints[std::size_t(m.keypoint)]);
        pairs.dst[std::size_t(m.target)].push_back(page.points[std::size_t(m.query)]);
    }
    return pairs;
}

// Printed pictures keep their shape on the page: a turn, a scale and a shift, from a handful of
// matches.
std::optional<cv::Matx33d> fit_on_page(const std::vector<cv::Point2f>& src,
                                       const std::vector<cv::Point2f>& dst) {
    if (src.size() < kMinLinkMatches)
        return std::nullopt;
    std::vector<uchar> inl;
    cv::Mat A =
        cv::estimateAffinePartial2D(src, dst, inl, cv::RANSAC, kLinkPx, kLinkIterations, kLinkConfidence);
    if (A.empty() || cv::countNonZero(inl) < kMinLinkInliers)
        return std::nullopt;
    return cv::Matx33d(A.at<double>(0, 0), A.at<double>(0, 1), A.at<double>(0, 2), A.at<double>(1, 0),
                       A.at<double>(1, 1), A.at<double>(1, 2), 0, 0, 1);
}

bool lies_on_page(const Corners& c, const Target& big) {
    const float bw = float(big.reference.cols), bh = float(big.reference.rows);
    bool inside = plausible_quad(c, big.reference.size());
    for (const auto& p : c)
        inside = inside && p.x >= -kOnPageMargin * bw && p.y >= -kOnPageMargin * bh &&
                 p.x <= (1 + kOnPageMargin) * bw && p.y <= (1 + kOnPageMargin) * bh;
    return inside;
}

// The two clean pictures agree closely where the small one is placed.
bool agrees_with_page(const Target& small, const Target& big, const cv::Matx33d& H, const Corners& c) {
    cv::Mat warped, mask(big.reference.size(), CV_8UC1, cv::Scalar(0));
    cv::warpPerspective(small.reference, warped, cv::Mat(H), big.reference.size(), cv::INTER_AREA);
    std::vector<cv::Point> poly;
    for (const auto& p : c)
        poly.emplace_back(cvRound(p.x), cvRound(p.y));
    cv::fillConvexPoly(mask, poly, cv::Scalar(255));
    cv::erode(mask, mask, cv::Mat(), cv::Point(-1, -1), kLinkEdge);
    if (cv::countNonZero(mask) < kMinLinkPixels)
        return false;
    cv::Scalar mw, sw, mb, sb;
    cv::meanStdDev(warped, mw, sw, mask);
    cv::meanStdDev(big.reference, mb, sb, mask);
    if (sw[0] < kMinLinkSpread || sb[0] < kMinLinkSpread)
        return false;
    cv::Mat x, y;
    warped.convertTo(x, CV_32F, 1.0, -mw[0]);
    big.reference.convertTo(y, CV_32F, 1.0, -mb[0]);
    // The link only proposes a view; every frame still has to confirm it.
    return !(cv::mean(x.mul(y), mask)[0] / (sw[0] * sb[0]) < kLinkNcc);
}

// Where the small picture is printed on the big one, from their matched points; nothing when
// it is not.
LinkOutcome printed_place(const Target& small, const Target& big, const std::vector<cv::Point2f>& src,
                          const std::vector<cv::Point2f>& dst) {
    const auto H = fit_on_page(src, dst);
    if (!H)
        return std::nullopt;
    const Corners c = corners_of(small, *H);
    if (!lies_on_page(c, big) || !agrees_with_page(small, big, *H, c))
        return std::nullopt;
    return *H;
}

// The targets printed on one page. A unit switch brings the same pages with other words, and a
// unit seen before brings the same words again: pairs already looked at are taken as they were
// found (ar/links.h), and only a page with a word new to it is searched.
std::vector<TargetIndex::Printed> printed_on(const TargetIndex& index, int b,
                                             const std::vector<std::uint64_t>& keys) {
    const auto& targets = index.targets();
    const Target& big = *targets[std::size_t(b)];
    std::vector<LinkOutcome> found(targets.size());
    std::vector<int> pending;
    for (int a = 0; a < int(targets.size()); ++a) {
        if (a == b || targets[std::size_t(a)]->width_mm >= big.width_mm)
            continue;
        if (auto known = links::find(LinkKind::Features, keys[std::size_t(b)], keys[std::size_t(a)]))
            found[std::size_t(a)] = *known;
        else
            pending.push_back(a);
    }
    const auto page = pending.empty() ? nullptr : links::page_features(big, keys[std::size_t(b)]);
    if (page && !page->descriptors.empty()) {
        const PagePairs pairs = matched_on_page(index, b, *page);
        for (int a : pending) {
            const LinkOutcome outcome = printed_place(*targets[std::size_t(a)], big,
                                                      pairs.src[std::size_t(a)], pairs.dst[std::size_t(a)]);
            links::store(LinkKind::Features, keys[std::size_t(b)], keys[std::size_t(a)], outcome);
            found[std::size_t(a)] = outcome;
        }
    }
    std::vector<TargetIndex::Printed> printed;
    for (int a = 0; a < int(targets.size()); ++a)
        if (found[std::size_t(a)])
            printed.push_back({a, *found[std::size_t(a)]});
    return printed;
}

}  // namespace

void TargetIndex::link_printed() {
    m_printed.assign(m_targets.size(), {});
    double widest = 0;
    for (const auto& t : m_targets)
        widest = std::max(widest, t->width_mm);
    double narrowest = widest;
    for (const auto& t : m_targets)
        narrowest = std::min(narrowest, t->width_mm);
    if (narrowest >= kWordsNarrowerThan * widest)
        return;
    std::vector<std::uint64_t> keys;
    keys.reserve(m_targets.size());
    for (const auto& t : m_targets)
        keys.push_back(content_key(*t));
    for (int b = 0; b < int(m_targets.size()); ++b) {
        const Target& big = *m_targets[std::size_t(b)];
        if (big.width_mm > narrowest && !big.reference.empty())
            m_printed[std::size_t(b)] = printed_on(*this, b, keys);
    }
}

}  // namespace ar
