// From a frame's matches to the candidate targets worth verifying: matches that agree on a
// turn, then on where the picture lies; and the closer look at a small candidate.
#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "ar/features.h"
#include "ar/recognizer_internal.h"

namespace ar::detail {
namespace {

// A flat picture turns as a whole, so its true matches agree on how much the keypoints turned;
// chance matches spread over every angle. Turns are binned; a target keeps the matches within
// kTurnSpread bins of its dominant turn (about 56 degrees: perspective bends keypoint angles).
constexpr int kTurnBins = 16;
constexpr int kTurnSpread = 2;
// A target with at least this many matches of one turn in one neighbourhood is a weak
// candidate: too few to verify, enough to deserve a closer look.
constexpr int kWeakVotes = 4;
// ORB's scale step between pyramid levels (features.h).
constexpr float kLevelScale = 1.2f;
// A bland picture collects as many chance matches as a true view that is small, tilted or
// faint has true ones, and spread that wide they still crowd into one neighbourhood. True
// matches also agree far more closely than that, which chance ones rarely do: the tight
// cluster (this share of the neighbourhood) ranks the candidates, the wide one gathers the
// matches for the homography.
constexpr float kAgreeing = 0.25f;
// The region sizes (px of the image searched) that closer looks cover: they are for small
// views, and bounded so that a frame's cost stays within budget.
constexpr float kMinCloserSide = 96;
constexpr float kMaxCloserSide = 320;
// Features of the enlarged region; their matches against the one target.
constexpr int kCloserFeatures = 500;
constexpr float kCloserMaxDistance = 64;
constexpr float kCloserRatio = 0.8f;

using Kept = std::vector<std::vector<const TargetIndex::Match*>>;

bool skipped(const std::vector<bool>& skip, int target) {
    return std::size_t(target) < skip.size() && skip[std::size_t(target)];
}

// Orientation check: each target keeps the matches of its dominant turn.
Kept keep_dominant_turn(const TargetIndex& index, const Features& f,
                        const std::vector<TargetIndex::Match>& matches, const std::vector<bool>& skip) {
    const std::size_t n = index.targets().size();
    auto turn_of = [&](const TargetIndex::Match& m) {
        const Target& t = *index.targets()[std::size_t(m.target)];
        int frame_angle = int(std::lround(f.keypoints[std::size_t(m.query)].angle * 256.0 / 360.0));
        return ((frame_angle - int(t.angles[std::size_t(m.keypoint)])) & 255) * kTurnBins / 256;
    };
    std::vector<std::array<int, kTurnBins>> turns(n);
    for (auto& h : turns)
        h.fill(0);
    for (const auto& m : matches)
        if (!skipped(skip, m.target))
            ++turns[std::size_t(m.target)][std::size_t(turn_of(m))];
    std::vector<int> peak(n, 0);
    for (std::size_t t = 0; t < n; ++t) {
        int best = -1;
        for (int b = 0; b < kTurnBins; ++b) {
            int votes = 0;
            for (int k = -kTurnSpread; k <= kTurnSpread; ++k)
                votes += turns[t][std::size_t((b + k + kTurnBins) % kTurnBins)];
            if (votes > best)
                best = votes, peak[t] = b;
        }
    }
    Kept kept(n);
    for (const auto& m : matches) {
        if (skipped(skip, m.target))
            continue;
        int off = (turn_of(m) - peak[std::size_t(m.target)] + kTurnBins) % kTurnBins;
        if (off > kTurnSpread && off < kTurnBins - kTurnSpread)
            continue;
        kept[std::size_t(m.target)].push_back(&m);
    }
    return kept;
}

// Where each match, with its keypoints' scale and turn, puts the picture's centre in the frame,
// and the scale it gives.
struct Votes {
    std::vector<cv::Point2f> centres;
    std::vector<float> scales;
};

Votes centre_votes(const Target& target, const Features& f,
                   const std::vector<const TargetIndex::Match*>& kept) {
    const cv::Point2f ref_centre(target.reference.cols / 2.0f, target.reference.rows / 2.0f);
    Votes v;
    for (const auto* m : kept) {
        const cv::KeyPoint& k = f.keypoints[std::size_t(m->query)];
        float scale =
            f.scale * std::pow(kLevelScale, float(k.octave - int(target.octaves[std::size_t(m->keypoint)])));
        float turn =
            (k.angle - float(target.angles[std::size_t(m->keypoint)]) * 360.0f / 256.0f) * float(CV_PI) / 180;
        cv::Point2f d = ref_centre - target.keypoints[std::size_t(m->keypoint)];
        v.centres.push_back(k.pt + scale * cv::Point2f(std::cos(turn) * d.x - std::sin(turn) * d.y,
                                                       std::sin(turn) * d.x + std::cos(turn) * d.y));
        v.scales.push_back(scale);
    }
    return v;
}

// Position check: true matches agree on the centre, chance ones scatter; only the matches of
// the busiest neighbourhood go on to the (costlier) homography.
std::optional<Candidate> busiest_neighbourhood(const Target& target, int t, const Features& f,
                                               const std::vector<const TargetIndex::Match*>& kept,
                                               int min_matches) {
    const Votes votes = centre_votes(target, f, kept);
    const auto& centres = votes.centres;
    std::vector<float> sorted = votes.scales;
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    const float size =
        sorted[sorted.size() / 2] * float(std::hypot(target.reference.cols, target.reference.rows));
    // A neighbourhood of about a third of the picture's size in the frame: perspective and
    // keypoint scale errors scatter true votes that far; bounded for tiny and huge views.
    const float cell = std::clamp(0.3f * size, 24.0f, 240.0f);
    std::size_t best = 0;
    std::size_t tightest = 0;
    int best_votes = -1, agreeing = 0;
    for (std::size_t i = 0; i < centres.size(); ++i) {
        int near = 0, close = 0;
        for (auto& c : centres) {
            const float dx = std::abs(c.x - centres[i].x), dy = std::abs(c.y - centres[i].y);
            near += dx <= 1.5f * cell && dy <= 1.5f * cell;
            close += dx <= kAgreeing * cell && dy <= kAgreeing * cell;
        }
        if (near > best_votes)
            best_votes = near, best = i;
        if (close > agreeing)
            agreeing = close, tightest = i;
    }
    if (best_votes < min_matches)
        return std::nullopt;
    Candidate c;
    c.target = t;
    c.agreeing = agreeing;
    c.agreed_at = centres[tightest];
    c.reach = cell;
    c.centre = centres[best];
    c.size = size;
    for (std::size_t i = 0; i < centres.size(); ++i) {
        if (std::abs(centres[i].x - centres[best].x) > 2.5f * cell ||
            std::abs(centres[i].y - centres[best].y) > 2.5f * cell)
            continue;
        c.ref.push_back(target.keypoints[std::size_t(kept[i]->keypoint)]);
        c.frame.push_back(f.keypoints[std::size_t(kept[i]->query)].pt);
    }
    return c;
}

// Two pictures whose matches agree on one place explain the same part of the frame (shared
// artwork): the one that agrees less is not verified beside the other, since it could be
// reported alone in a view of the other one that is too small to verify. A picture printed on
// the other one is its own target and stays. At most `max_candidates` stay.
void drop_explained(const TargetIndex& index, std::vector<Candidate>& strong, int max_candidates) {
    std::size_t slots = 0;
    for (std::size_t j = 0; j < strong.size() && int(slots) < max_candidates; ++j) {
        const Candidate& c = strong[j];
        bool explained = false;
        for (std::size_t i = 0; i < slots && !explained; ++i) {
            const Candidate& b = strong[i];
            const float reach = std::min(b.reach, c.reach);
            explained = std::abs(b.agreed_at.x - c.agreed_at.x) <= reach &&
                        std::abs(b.agreed_at.y - c.agreed_at.y) <= reach &&
                        !printed_inside(index, b.target, c.target) &&
                        !printed_inside(index, c.target, b.target);
        }
        if (explained)
            continue;
        if (slots != j)
            strong[slots] = std::move(strong[j]);
        ++slots;
    }
    strong.resize(slots);
}

}  // namespace

bool printed_inside(const TargetIndex& index, int small, int big) {
    for (const auto& p : index.printed_in(big))
        if (p.target == small)
            return true;
    return false;
}

Candidates candidates_of(const TargetIndex& index, const Features& f, const std::vector<bool>& skip,
                         const RecognizerParams& params) {
    thread_local std::vector<TargetIndex::Match> matches;
    index.match(f.descriptors, params.max_distance, params.ratio, matches);
    const auto kept = keep_dominant_turn(index, f, matches, skip);
    Candidates out;
    for (std::size_t t = 0; t < kept.size(); ++t) {
        if (int(kept[t].size()) < kWeakVotes)
            continue;
        auto c = busiest_neighbourhood(*index.targets()[t], int(t), f, kept[t], kWeakVotes);
        if (!c)
            continue;
        (int(c->ref.size()) >= params.min_matches && int(kept[t].size()) >= params.min_matches ? out.strong
                                                                                               : out.weak)
            .push_back(std::move(*c));
    }
    for (auto* list : {&out.strong, &out.weak})
        std::sort(list->begin(), list->end(), [](const Candidate& a, const Candidate& b) {
            return a.agreeing != b.agreeing ? a.agreeing > b.agreeing : a.ref.size() > b.ref.size();
        });
    drop_explained(index, out.strong, params.max_candidates);
    return out;
}

std::optional<Candidate> look_closer(const cv::Mat& gray, float searched, const Target& target,
                                     const Candidate& c) {
    // The region around the voted centre: half the picture's diagonal each way covers any
    // turn, and a quarter more the error of the vote.
    const float reach = std::max(0.75f * c.size, searched * kMinCloserSide / 2.0f);
    cv::Rect roi(cvRound(c.centre.x - reach), cvRound(c.centre.y - reach), cvRound(2 * reach),
                 cvRound(2 * reach));
    roi &= cv::Rect(0, 0, gray.cols, gray.rows);
    const float limit = searched * kMaxCloserSide;
    if (roi.width < 16 || roi.height < 16 || float(roi.width) > limit || float(roi.height) > limit)
        return std::nullopt;
    const float enlarge = 2 / searched;
    cv::Mat twice = gray(roi);
    if (enlarge > 1)
        cv::resize(gray(roi), twice, cv::Size(), enlarge, enlarge, cv::INTER_LINEAR);
    thread_local cv::Ptr<cv::ORB> orb = closer_orb(kCloserFeatures);
    std::vector<cv::KeyPoint> kps;
    cv::Mat desc;
    orb->detectAndCompute(twice, cv::noArray(), kps, desc);
    if (desc.rows < kWeakVotes || target.descriptors.empty())
        return std::nullopt;
    thread_local cv::BFMatcher matcher(cv::NORM_HAMMING);
    std::vector<std::vector<cv::DMatch>> knn;
    matcher.knnMatch(desc, target.descriptors, knn, 2);
    Candidate closer;
    closer.target = c.target;
    closer.centre = c.centre;
    closer.size = c.size;
    for (const auto& m : knn) {
        if (m.size() < 2 || m[0].distance > kCloserMaxDistance ||
            m[0].distance >= kCloserRatio * m[1].distance)
            continue;
        const cv::Point2f p = kps[std::size_t(m[0].queryIdx)].pt;
        // Back to frame px: centres of the enlarged pixels.
        closer.frame.push_back(
            {(p.x + 0.5f) / enlarge - 0.5f + float(roi.x), (p.y + 0.5f) / enlarge - 0.5f + float(roi.y)});
        closer.ref.push_back(target.keypoints[std::size_t(m[0].trainIdx)]);
    }
    return closer;
}

}  // namespace ar::detail
