// Recognition of a frame: its features, the candidates they give, each verified, a closer look
// when nothing was found, competing views dropped, and the targets printed inside those found.
#include <opencv2/imgproc.hpp>

#include "ar/recognizer_internal.h"

namespace ar {
namespace {

using detail::Candidate;

// Closer looks per frame: each costs about as much as the frame's own features.
constexpr int kCloserLooks = 2;
// A view narrower than this (diagonal, px of the image searched) gets a closer look when its
// first verification fails: the search's features are too coarse for it.
constexpr float kSmallView = 200;
// Two views of different targets that cover this share of the smaller one compete for the
// same part of the frame (unless one is printed inside the other).
constexpr double kCompetingOverlap = 0.5;
// The winner of two competing views must agree in clearly more cells; otherwise both
// explain the frame about equally well and neither is reported.
constexpr double kClearlyBetter = 0.1;
// A printed target placed by its page's pose must align about as closely as a view found from
// few features, with most of it in the frame.
constexpr double kPrintedNcc = 0.5, kPrintedVisible = 0.5;

// The views found so far, with the share of cells each agreed in.
struct Found {
    std::vector<Detection> views;
    std::vector<double> agreement;
    bool add(const std::optional<detail::Confirmed>& c) {
        if (!c)
            return false;
        views.push_back(c->view);
        agreement.push_back(c->cells);
        return true;
    }
};

double overlap_of_smaller(const Corners& a, const Corners& b) {
    std::vector<cv::Point2f> pa(a.begin(), a.end()), pb(b.begin(), b.end()), both;
    const double area_a = std::abs(cv::contourArea(pa)), area_b = std::abs(cv::contourArea(pb));
    if (area_a <= 0 || area_b <= 0)
        return 0;
    return cv::intersectConvexConvex(pa, pb, both) / std::min(area_a, area_b);
}

// Of two views that claim the same part of the frame, the one that agrees in clearly more
// cells stays; when neither does, both go: a report must be right or absent.
void drop_competing(const TargetIndex& index, Found& found) {
    auto& views = found.views;
    const auto& agreement = found.agreement;
    std::vector<bool> drop(views.size(), false);
    for (std::size_t i = 0; i < views.size(); ++i)
        for (std::size_t j = i + 1; j < views.size(); ++j) {
            const int a = views[i].target, b = views[j].target;
            if (detail::printed_inside(index, a, b) || detail::printed_inside(index, b, a))
                continue;
            const Corners ca = corners_of(*index.targets()[std::size_t(a)], views[i].H);
            const Corners cb = corners_of(*index.targets()[std::size_t(b)], views[j].H);
            if (overlap_of_smaller(ca, cb) < kCompetingOverlap)
                continue;
            if (agreement[i] >= agreement[j] + kClearlyBetter)
                drop[j] = true;
            else if (agreement[j] >= agreement[i] + kClearlyBetter)
                drop[i] = true;
            else
                drop[i] = drop[j] = true;
        }
    std::size_t k = 0;
    for (std::size_t i = 0; i < views.size(); ++i)
        if (!drop[i])
            views[k++] = views[i];
    views.resize(k);
}

// The candidates that failed or were too weak to verify and are small enough for a closer look.
std::vector<const Candidate*> worth_a_closer_look(const detail::Candidates& candidates,
                                                  const std::vector<bool>& strong_failed, float searched) {
    std::vector<const Candidate*> closer;
    for (std::size_t i = 0; i < candidates.strong.size(); ++i)
        if (strong_failed[i] && candidates.strong[i].size < searched * kSmallView)
            closer.push_back(&candidates.strong[i]);
    // A weak candidate that would be large in the frame is chance: a true large view has many
    // matches.
    for (const Candidate& c : candidates.weak)
        if (c.size < searched * kSmallView)
            closer.push_back(&c);
    return closer;
}

// Targets printed inside those found (word pictures on a page) need not have features of their
// own in this frame: the enclosing view places them.
void add_printed(const FrameImages& images, const TargetIndex& index, const std::vector<bool>& skip,
                 const RecognizerParams& params, std::vector<Detection>& found) {
    std::vector<std::pair<int, cv::Matx33d>> views;
    std::vector<bool> seen(index.targets().size(), false);
    for (std::size_t i = 0; i < seen.size() && i < skip.size(); ++i)
        seen[i] = skip[i];
    for (const Detection& d : found)
        views.emplace_back(d.target, d.H), seen[std::size_t(d.target)] = true;
    for (const Detection& d : find_printed(images, index, views, seen, params))
        found.push_back(d);
}

// A frame in which nothing was found, searched again for more and fainter corners.
void search_again(const FrameImages& images, const TargetIndex& index, const std::vector<bool>& skip,
                  const RecognizerParams& params, Found& found) {
    const detail::Features features = detail::unfound_frame_features(images, params.frame_features);
    if (features.descriptors.empty())
        return;
    for (const Candidate& c : detail::candidates_of(index, features, skip, params).strong)
        found.add(
            detail::confirm(images, features.scale, *index.targets()[std::size_t(c.target)], c, params));
}

}  // namespace

std::vector<Detection> recognize(const cv::Mat& gray, const TargetIndex& index, const std::vector<bool>& skip,
                                 const RecognizerParams& params) {
    return recognize(FrameImages(gray), index, skip, params);
}

std::vector<Detection> recognize(const FrameImages& images, const TargetIndex& index,
                                 const std::vector<bool>& skip, const RecognizerParams& params) {
    const cv::Mat& gray = images.gray();
    if (index.targets().empty() || gray.empty())
        return {};
    const detail::Features features =
        detail::frame_features(images, params.frame_features, params.faint_frames);
    if (features.descriptors.empty())
        return {};
    auto confirm = [&](const Candidate& c) {
        const Target& target = *index.targets()[std::size_t(c.target)];
        return detail::confirm(images, features.scale, target, c, params);
    };
    const detail::Candidates candidates = detail::candidates_of(index, features, skip, params);
    Found found;
    std::vector<bool> failed;
    for (const Candidate& c : candidates.strong)
        failed.push_back(!found.add(confirm(c)));
    // The closer look is for frames in which the first one found nothing.
    if (found.views.empty()) {
        const auto closer = worth_a_closer_look(candidates, failed, features.scale);
        for (std::size_t i = 0; i < closer.size() && int(i) < kCloserLooks; ++i) {
            const Candidate& c = *closer[i];
            if (auto more =
                    detail::look_closer(gray, features.scale, *index.targets()[std::size_t(c.target)], c);
                more && int(more->ref.size()) >= params.min_matches)
                found.add(confirm(*more));
        }
    }
    if (found.views.empty() && params.faint_frames == FaintFrames::SearchUnfound)
        search_again(images, index, skip, params, found);
    drop_competing(index, found);
    add_printed(images, index, skip, params, found.views);
    return found.views;
}

std::vector<Detection> find_printed(const FrameImages& images, const TargetIndex& index,
                                    const std::vector<std::pair<int, cv::Matx33d>>& views,
                                    const std::vector<bool>& skip, const RecognizerParams& params) {
    std::vector<Detection> found;
    std::vector<bool> done(index.targets().size(), false);
    for (std::size_t i = 0; i < done.size() && i < skip.size(); ++i)
        done[i] = skip[i];
    for (const auto& [outer, H] : views)
        done[std::size_t(outer)] = true;
    for (const auto& [outer, H] : views)
        for (const auto& p : index.printed_in(outer)) {
            if (done[std::size_t(p.target)])
                continue;
            const Target& target = *index.targets()[std::size_t(p.target)];
            cv::Matx33d placed = H * p.H;
            placed *= 1.0 / placed(2, 2);
            if (!plausible_quad(corners_of(target, placed), images.gray().size()))
                continue;
            Alignment a = align_to_reference(images, target, placed, 1, Agreement::Measure);
            if (!a.ok || a.ncc < std::max(kPrintedNcc, params.min_ncc) || a.visible < kPrintedVisible)
                continue;
            done[std::size_t(p.target)] = true;
            found.push_back({p.target, a.H, a.points, a.ncc});
        }
    return found;
}

}  // namespace ar
