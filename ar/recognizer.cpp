#include "ar/recognizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <optional>
#include <random>

#include "ar/features.h"
#include "ar/links.h"

namespace ar {
namespace {

inline int hamming(const std::uint64_t* a, const std::uint64_t* b) {
    return __builtin_popcountll(a[0] ^ b[0]) + __builtin_popcountll(a[1] ^ b[1]) +
           __builtin_popcountll(a[2] ^ b[2]) + __builtin_popcountll(a[3] ^ b[3]);
}

double cross(cv::Point2f a, cv::Point2f b) {
    return double(a.x) * b.y - double(a.y) * b.x;
}

double quad_area(const Corners& c) {
    double a = 0;
    for (int i = 0; i < 4; ++i)
        a += cross(c[i], c[(i + 1) % 4]);
    return a / 2;
}

// The reference pyramid level nearest a view of `area` frame px: warping from it neither
// aliases small views nor blurs large ones.
int level_for(const Target& t, double area) {
    const double scale = std::sqrt(area / (double(t.reference.cols) * t.reference.rows));
    int level = 0;
    while (level + 1 < int(t.reference_pyramid.size()) && std::pow(2.0, level + 1) * scale <= 1.0)
        ++level;
    return level;
}

// Reference px of level 0 for px of `level` (pyrDown keeps every other pixel centre).
cv::Matx33d from_level(int level) {
    const double s = std::pow(2.0, level);
    return {s, 0, (s - 1) / 2, 0, s, (s - 1) / 2, 0, 0, 1};
}

}  // namespace

TargetIndex::TargetIndex(std::vector<TargetPtr> targets) : m_targets(std::move(targets)) {
    for (const auto& target : m_targets) {
        m_first_row.push_back(std::uint32_t(m_rows.size()));
        const cv::Mat& d = target->descriptors;
        for (int k = 0; k < d.rows; ++k) {
            Row row;
            std::memcpy(row.w, d.ptr(k), 32);
            m_rows.push_back(row);
        }
    }
    m_first_row.push_back(std::uint32_t(m_rows.size()));
    const std::size_t rows = m_rows.size();
    // About four entries per bucket whatever the number of targets: the cost of a lookup stays
    // flat as the index grows.
    while (m_key_bits < 16 && (std::size_t(1) << m_key_bits) * 4 < rows)
        ++m_key_bits;
    // Key bits are the descriptor bits closest to an even split over these targets (the most
    // informative ones), dealt to the tables in a fixed shuffled order: the same targets give
    // the same index on every run.
    std::vector<int> ones(256, 0);
    for (std::size_t i = 0; i < rows; ++i)
        for (int b = 0; b < 256; ++b)
            ones[std::size_t(b)] += int((m_rows[i].w[b / 64] >> (b % 64)) & 1);
    std::vector<int> order(256);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return std::abs(2 * ones[std::size_t(a)] - int(rows)) <
               std::abs(2 * ones[std::size_t(b)] - int(rows));
    });
    order.resize(std::size_t(kTables * m_key_bits));
    std::mt19937 rng(20240611u);
    for (std::size_t i = order.size() - 1; i > 0; --i)
        std::swap(order[i], order[std::uniform_int_distribution<std::size_t>(0, i)(rng)]);
    m_bits.assign(order.begin(), order.end());
    const std::size_t n = rows;
    m_start.assign(kTables, std::vector<std::uint32_t>((1u << m_key_bits) + 1, 0));
    m_entries.assign(kTables, std::vector<std::uint32_t>(n));
    std::vector<std::uint32_t> keys(n);
    for (int table = 0; table < kTables; ++table) {
        auto& start = m_start[std::size_t(table)];
        for (std::size_t i = 0; i < n; ++i) {
            keys[i] = key(reinterpret_cast<const std::uint8_t*>(m_rows[i].w), table);
            ++start[keys[i] + 1];
        }
        for (std::size_t b = 1; b < start.size(); ++b)
            start[b] += start[b - 1];
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < n; ++i)
            m_entries[std::size_t(table)][fill[keys[i]]++] = std::uint32_t(i);
    }
    link_printed();
}

void TargetIndex::link_printed() {
    m_printed.assign(m_targets.size(), {});
    double widest = 0;
    for (const auto& t : m_targets)
        widest = std::max(widest, t->width_mm);
    double narrowest = widest;
    for (const auto& t : m_targets)
        narrowest = std::min(narrowest, t->width_mm);
    if (narrowest >= 0.75 * widest)
        return;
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
    // A unit switch brings the same pages with other words, and a unit seen before brings the same
    // words again: pairs already looked at are taken as they were found (ar/links.h), and only a
    // page with a word new to it is searched.
    std::vector<std::uint64_t> keys;
    keys.reserve(m_targets.size());
    for (const auto& t : m_targets)
        keys.push_back(content_key(*t));
    std::vector<Match> matches;
    std::vector<LinkOutcome> found(m_targets.size());
    std::vector<int> pending;
    for (int b = 0; b < int(m_targets.size()); ++b) {
        const Target& big = *m_targets[std::size_t(b)];
        if (big.width_mm <= narrowest || big.reference.empty())
            continue;
        pending.clear();
        for (int a = 0; a < int(m_targets.size()); ++a) {
            found[std::size_t(a)].reset();
            if (a == b || m_targets[std::size_t(a)]->width_mm >= big.width_mm)
                continue;
            if (auto known = links::find(LinkKind::Features, keys[std::size_t(b)], keys[std::size_t(a)]))
                found[std::size_t(a)] = *known;
            else
                pending.push_back(a);
        }
        const auto page = pending.empty() ? nullptr : links::page_features(big, keys[std::size_t(b)]);
        if (page && !page->descriptors.empty()) {
            match(page->descriptors, kLinkMaxDistance, kLinkRatio, matches);
            std::vector<std::vector<cv::Point2f>> src(m_targets.size()), dst(m_targets.size());
            for (const auto& m : matches) {
                const Target& small = *m_targets[std::size_t(m.target)];
                // A picture printed on a clean page is upright there: its tilted views only blur the fit.
                if (m.target == b || small.width_mm >= big.width_mm ||
                    std::size_t(m.keypoint) + small.view_keypoints >= small.keypoints.size())
                    continue;
                src[std::size_t(m.target)].push_back(small.keypoints[std::size_t(m.keypoint)]);
                dst[std::size_t(m.target)].push_back(page->points[std::size_t(m.query)]);
            }
            for (int a : pending) {
                const Target& small = *m_targets[std::size_t(a)];
                const auto& sp = src[std::size_t(a)];
                LinkOutcome outcome = [&]() -> LinkOutcome {
                    if (sp.size() < kMinLinkMatches)
                        return std::nullopt;
                    // Printed pictures keep their shape on the page: a turn, a scale and a shift,
                    // from a handful of matches; the pictures themselves then have to agree closely.
                    std::vector<uchar> inl;
                    cv::Mat A = cv::estimateAffinePartial2D(sp, dst[std::size_t(a)], inl, cv::RANSAC, kLinkPx,
                                                            kLinkIterations, kLinkConfidence);
                    if (A.empty() || cv::countNonZero(inl) < kMinLinkInliers)
                        return std::nullopt;
                    cv::Matx33d H(A.at<double>(0, 0), A.at<double>(0, 1), A.at<double>(0, 2),
                                  A.at<double>(1, 0), A.at<double>(1, 1), A.at<double>(1, 2), 0, 0, 1);
                    const Corners c = corners_of(small, H);
                    const float bw = float(big.reference.cols), bh = float(big.reference.rows);
                    bool inside = plausible_quad(c, big.reference.size());
                    for (const auto& p : c)
                        inside = inside && p.x >= -kOnPageMargin * bw && p.y >= -kOnPageMargin * bh &&
                                 p.x <= (1 + kOnPageMargin) * bw && p.y <= (1 + kOnPageMargin) * bh;
                    if (!inside)
                        return std::nullopt;
                    cv::Mat warped, mask(big.reference.size(), CV_8UC1, cv::Scalar(0));
                    cv::warpPerspective(small.reference, warped, cv::Mat(H), big.reference.size(),
                                        cv::INTER_AREA);
                    std::vector<cv::Point> poly;
                    for (const auto& p : c)
                        poly.emplace_back(cvRound(p.x), cvRound(p.y));
                    cv::fillConvexPoly(mask, poly, cv::Scalar(255));
                    cv::erode(mask, mask, cv::Mat(), cv::Point(-1, -1), kLinkEdge);
                    if (cv::countNonZero(mask) < kMinLinkPixels)
                        return std::nullopt;
                    cv::Scalar mw, sw, mb, sb;
                    cv::meanStdDev(warped, mw, sw, mask);
                    cv::meanStdDev(big.reference, mb, sb, mask);
                    if (sw[0] < kMinLinkSpread || sb[0] < kMinLinkSpread)
                        return std::nullopt;
                    cv::Mat x, y;
                    warped.convertTo(x, CV_32F, 1.0, -mw[0]);
                    big.reference.convertTo(y, CV_32F, 1.0, -mb[0]);
                    // The link only proposes a view; every frame still has to confirm it.
                    if (cv::mean(x.mul(y), mask)[0] / (sw[0] * sb[0]) < kLinkNcc)
                        return std::nullopt;
                    return H;
                }();
                links::store(LinkKind::Features, keys[std::size_t(b)], keys[std::size_t(a)], outcome);
                found[std::size_t(a)] = outcome;
            }
        }
        for (int a = 0; a < int(m_targets.size()); ++a)
            if (found[std::size_t(a)])
                m_printed[std::size_t(b)].push_back({a, *found[std::size_t(a)]});
    }
}

std::uint32_t TargetIndex::key(const std::uint8_t* d, int table) const {
    std::uint32_t k = 0;
    const std::uint16_t* bits = &m_bits[std::size_t(table) * std::size_t(m_key_bits)];
    for (int i = 0; i < m_key_bits; ++i)
        k |= std::uint32_t((d[bits[i] >> 3] >> (bits[i] & 7)) & 1) << i;
    return k;
}

void TargetIndex::match(const cv::Mat& query, int max_distance, float ratio, std::vector<Match>& out) const {
    out.clear();
    if (m_rows.empty())
        return;
    // A keypoint may belong to several targets (a word picture printed on a page), so each
    // target near the best one gets its own ratio test; targets far behind the best are noise.
    constexpr int kMargin = 8;
    constexpr std::uint32_t kMaxBucket = 24;
    // Every step of a lookup waits on memory (bucket bounds, bucket, rows, each a likely cache
    // miss), so query rows go through the steps in batches: the fetches of a whole batch are
    // under way together instead of one after another.
    constexpr int kBatch = 16;
    std::uint32_t keys[kBatch][kTables];
    std::uint32_t from[kBatch][kTables], to[kBatch][kTables];
    thread_local std::vector<std::uint32_t> candidates;
    thread_local std::vector<int> distance;
    std::uint32_t begin[kBatch + 1];
    for (int r0 = 0; r0 < query.rows; r0 += kBatch) {
        const int n = std::min(kBatch, query.rows - r0);
        for (int b = 0; b < n; ++b)
            for (int table = 0; table < kTables; ++table) {
                keys[b][table] = key(query.ptr(r0 + b), table);
                __builtin_prefetch(&m_start[std::size_t(table)][keys[b][table]]);
            }
        for (int b = 0; b < n; ++b)
            for (int table = 0; table < kTables; ++table) {
                const auto& start = m_start[std::size_t(table)];
                const std::uint32_t k = keys[b][table];
                from[b][table] = start[k];
                to[b][table] = start[k + 1];
                // A crowded bucket holds the bland patterns every picture has; it says little
                // and costs much.
                if (to[b][table] - from[b][table] > kMaxBucket)
                    to[b][table] = from[b][table];
                else if (to[b][table] > from[b][table])
                    __builtin_prefetch(&m_entries[std::size_t(table)][from[b][table]]);
            }
        candidates.clear();
        for (int b = 0; b < n; ++b) {
            begin[b] = std::uint32_t(candidates.size());
            for (int table = 0; table < kTables; ++table) {
                const std::uint32_t* e = m_entries[std::size_t(table)].data();
                for (std::uint32_t i = from[b][table]; i < to[b][table]; ++i) {
                    __builtin_prefetch(&m_rows[e[i]]);
                    candidates.push_back(e[i]);
                }
            }
        }
        begin[n] = std::uint32_t(candidates.size());
        for (int b = 0; b < n; ++b) {
            const int r = r0 + b;
            auto first = candidates.begin() + begin[b], last = candidates.begin() + begin[b + 1];
            if (first == last)
                continue;
            std::sort(first, last);
            last = std::unique(first, last);
            const std::size_t count = std::size_t(last - first);
            const std::uint32_t* cand = &*first;
            std::uint64_t w[4];
            std::memcpy(w, query.ptr(r), 32);
            distance.resize(count);
            int best = 257;
            for (std::size_t i = 0; i < count; ++i) {
                distance[i] = hamming(w, m_rows[cand[i]].w);
                best = std::min(best, distance[i]);
            }
            if (best > max_distance)
                continue;
            // Rows are ordered by target, so each target's candidates are contiguous. The
            // second nearest must lie elsewhere in the picture: the same corner found at the
            // next pyramid level is no ambiguity.
            int t = 0;
            for (std::size_t i = 0; i < count;) {
                while (m_first_row[std::size_t(t) + 1] <= cand[i])
                    ++t;
                const std::uint32_t first_row = m_first_row[std::size_t(t)],
                                    end_row = m_first_row[std::size_t(t) + 1];
                std::size_t end = i;
                std::size_t at = i;
                for (; end < count && cand[end] < end_row; ++end)
                    if (distance[end] < distance[at])
                        at = end;
                const int d1 = distance[at];
                const std::size_t i0 = i;
                i = end;
                if (d1 > max_distance || d1 > best + kMargin)
                    continue;
                int d2 = 257;
                const auto& kps = m_targets[std::size_t(t)]->keypoints;
                const cv::Point2f p1 = kps[cand[at] - first_row];
                for (std::size_t j = i0; j < end; ++j) {
                    if (j == at || distance[j] >= d2)
                        continue;
                    cv::Point2f d = kps[cand[j] - first_row] - p1;
                    if (d.x * d.x + d.y * d.y > 64)
                        d2 = distance[j];
                }
                if (float(d1) < ratio * float(d2))
                    out.push_back({r, t, int(cand[at] - first_row), d1});
            }
        }
    }
}

Corners corners_of(const Target& t, const cv::Matx33d& H) {
    const double w = t.image_width / t.ref_scale, h = t.image_height / t.ref_scale;
    std::vector<cv::Point2f> src{{0, 0}, {float(w), 0}, {float(w), float(h)}, {0, float(h)}}, dst;
    cv::perspectiveTransform(src, dst, cv::Mat(H));
    return {dst[0], dst[1], dst[2], dst[3]};
}

bool plausible_quad(const Corners& c, cv::Size frame) {
    for (int i = 0; i < 4; ++i) {
        cv::Point2f e0 = c[(i + 1) % 4] - c[i], e1 = c[(i + 2) % 4] - c[(i + 1) % 4];
        if (cross(e0, e1) <= 0)
            return false;
        if (std::hypot(e0.x, e0.y) < 8)
            return false;
        if (std::abs(c[i].x) > 8.0f * frame.width || std::abs(c[i].y) > 8.0f * frame.height)
            return false;
    }
    if (quad_area(c) < 200)
        return false;
    for (int i = 0; i < 2; ++i) {
        double a = cv::norm(c[i + 1] - c[i]), b = cv::norm(c[(i + 3) % 4] - c[(i + 2) % 4]);
        if (std::max(a, b) > 8 * std::min(a, b))
            return false;
    }
    return true;
}

Alignment align_to_reference(const cv::Mat& gray, const Target& t, const cv::Matx33d& H, int search_levels,
                             Agreement agreement) {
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
    Alignment out;
    out.H = H;
    const cv::Size fs = gray.size();
    Corners c = corners_of(t, H);
    if (!plausible_quad(c, fs))
        return out;
    std::vector<cv::Point2f> quad(c.begin(), c.end()),
        frame_rect{{0, 0}, {float(fs.width), 0}, {float(fs.width), float(fs.height)}, {0, float(fs.height)}},
        inside;
    double area = std::abs(quad_area(c));
    out.visible = cv::intersectConvexConvex(quad, frame_rect, inside) / area;
    cv::Rect roi = cv::boundingRect(quad) & cv::Rect(0, 0, fs.width, fs.height);
    if (roi.width < kMinSide || roi.height < kMinSide)
        return out;

    const int level = level_for(t, area);
    const cv::Mat& ref = t.reference_pyramid[std::size_t(level)];
    cv::Matx33d shift(1, 0, -roi.x, 0, 1, -roi.y, 0, 0, 1);
    cv::Matx33d M = shift * H * from_level(level);

    cv::Mat warped, mask(roi.size(), CV_8UC1, cv::Scalar(0));
    cv::warpPerspective(ref, warped, M, roi.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
    std::vector<cv::Point> poly;
    for (auto& p : c)
        poly.emplace_back(cvRound(p.x) - roi.x, cvRound(p.y) - roi.y);
    cv::fillConvexPoly(mask, poly, cv::Scalar(255));
    cv::erode(mask, mask, cv::Mat(), cv::Point(-1, -1), 1);
    cv::Mat froi = gray(roi);
    cv::Scalar mw, sw, mf, sf;
    if (cv::countNonZero(mask) < kMinViewPixels)
        return out;
    cv::meanStdDev(warped, mw, sw, mask);
    cv::meanStdDev(froi, mf, sf, mask);
    if (sw[0] < kMinSpread || sf[0] < kMinSpread)
        return out;
    if (agreement == Agreement::Measure) {
        cv::Mat a, b;
        warped.convertTo(a, CV_32F, 1.0, -mw[0]);
        froi.convertTo(b, CV_32F, 1.0, -mf[0]);
        cv::Mat prod = a.mul(b);
        out.ncc = cv::mean(prod, mask)[0] / (sw[0] * sf[0]);
    }
    // Match the reference's brightness to the frame's: lighting changes should not move points.
    cv::Mat normalized;
    warped.convertTo(normalized, CV_8U, sf[0] / sw[0], mf[0] - mw[0] * sf[0] / sw[0]);
    froi.copyTo(normalized, ~mask);

    cv::Mat inner;
    cv::erode(mask, inner, cv::Mat(), cv::Point(-1, -1), kInsideEdge);
    std::vector<cv::Point2f> ref_pts, start;
    std::vector<cv::Point2f> projected;
    cv::perspectiveTransform(t.track_points, projected, cv::Mat(shift * H));
    for (std::size_t i = 0; i < projected.size(); ++i) {
        cv::Point p(cvRound(projected[i].x), cvRound(projected[i].y));
        if (p.x < 0 || p.y < 0 || p.x >= roi.width || p.y >= roi.height || !inner.at<uchar>(p))
            continue;
        ref_pts.push_back(t.track_points[i]);
        start.push_back(projected[i]);
    }
    out.tried = int(ref_pts.size());
    if (out.tried < kMinPoints)
        return out;
    std::vector<cv::Point2f> moved;
    std::vector<uchar> status;
    std::vector<float> err;
    cv::calcOpticalFlowPyrLK(
        normalized, froi, start, moved, status, err, cv::Size(kFlowWindow, kFlowWindow), search_levels,
        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, kFlowIterations, kFlowEpsilon));
    const float max_shift = kMaxShiftPerLevel * float(1 << search_levels);
    std::vector<cv::Point2f> src, dst;
    for (std::size_t i = 0; i < moved.size(); ++i) {
        if (!status[i] || cv::norm(moved[i] - start[i]) > max_shift)
            continue;
        src.push_back(ref_pts[i]);
        dst.push_back(moved[i] + cv::Point2f(float(roi.x), float(roi.y)));
    }
    if (int(src.size()) < kMinPoints)
        return out;
    std::vector<uchar> inl;
    cv::Mat H2 = cv::findHomography(src, dst, cv::RANSAC, kRefitPx, inl, kRefitIterations, kRefitConfidence);
    if (H2.empty())
        return out;
    out.points = cv::countNonZero(inl);
    if (out.points < std::max(kMinPoints, out.tried / kAgreeingShare))
        return out;
    cv::Matx33d fitted(H2);
    if (!plausible_quad(corners_of(t, fitted), fs))
        return out;
    out.H = fitted;
    out.ok = true;
    return out;
}

namespace {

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

}  // namespace

CellAgreement agreement_by_cell(const cv::Mat& gray, const Target& t, const cv::Matx33d& H) {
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
    CellAgreement out;
    int washed = 0;
    const Corners c = corners_of(t, H);
    int level = level_for(t, std::abs(quad_area(c)));
    while (level + 1 < int(t.reference_pyramid.size()) &&
           t.reference_pyramid[std::size_t(level)].cols > kMaxJudgedWidth)
        ++level;
    const cv::Mat& ref = t.reference_pyramid[std::size_t(level)];
    const cv::Matx33d M = H * from_level(level);
    cv::Mat back, seen;
    cv::warpPerspective(gray, back, cv::Mat(M), ref.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                        cv::BORDER_CONSTANT);
    const bool inside = std::all_of(c.begin(), c.end(), [&](const cv::Point2f& p) {
        return p.x >= 0 && p.y >= 0 && p.x <= float(gray.cols - 1) && p.y <= float(gray.rows - 1);
    });
    if (inside)  // the common case: the whole picture is in the frame
        seen = cv::Mat(ref.size(), CV_8UC1, cv::Scalar(255));
    else
        cv::warpPerspective(cv::Mat(gray.size(), CV_8UC1, cv::Scalar(255)), seen, cv::Mat(M), ref.size(),
                            cv::INTER_NEAREST | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT);
    // The picture's outermost pixels blend with whatever lies around it in the frame.
    cv::rectangle(seen, cv::Rect(0, 0, seen.cols, seen.rows), cv::Scalar(0), 2 * kEdge);
    for (int gy = 0; gy < kGrid; ++gy)
        for (int gx = 0; gx < kGrid; ++gx) {
            const cv::Rect cell(gx * ref.cols / kGrid, gy * ref.rows / kGrid, ref.cols / kGrid,
                                ref.rows / kGrid);
            if (cell.width < 4 || cell.height < 4)
                continue;
            const cv::Mat mask = seen(cell);
            const int visible = cv::countNonZero(mask);
            if (visible <
                kMinCellVisible * cell.area() * (1 - 4.0 * kEdge * kGrid / std::min(ref.cols, ref.rows)))
                continue;
            // A cell that disagrees, looked at again with a highlight allowed for: it agrees when
            // `agrees` holds once the ramp and the clipped pixels are out, and is left out when
            // too little of it is left.
            auto allowing_for_highlight = [&](auto agrees) {
                const Detrended d = detrended(ref(cell), back(cell), mask, kClipped);
                if (d.pixels < visible / 2) {
                    ++washed;
                } else if (agrees(d)) {
                    ++out.agreeing;
                    ++out.lenient;
                }
            };
            cv::Scalar mr, sr, mb, sb;
            cv::meanStdDev(ref(cell), mr, sr, mask);
            cv::meanStdDev(back(cell), mb, sb, mask);
            ++out.cells;
            if (sr[0] < kMinCellContrast) {
                // Flat paper or sky in the picture: the frame must be about as flat there, or
                // something else is printed where this picture has nothing.
                if (sb[0] < kFlatInFrame)
                    ++out.agreeing;
                else
                    allowing_for_highlight([](const Detrended& d) { return d.frame_spread < kFlatInFrame; });
                continue;
            }
            double ncc = 0;
            if (sb[0] >= 1) {
                cv::Mat a, b;
                ref(cell).convertTo(a, CV_32F, 1.0, -mr[0]);
                back(cell).convertTo(b, CV_32F, 1.0, -mb[0]);
                ncc = cv::mean(a.mul(b), mask)[0] / (sr[0] * sb[0]);
            }
            if (ncc >= kCellAgrees)
                ++out.agreeing;
            else
                allowing_for_highlight([](const Detrended& d) { return d.ncc >= kCellAgrees; });
        }
    const int left_out = std::min(washed, out.cells / kMostLeftOut);
    out.cells -= left_out;
    out.lenient += left_out;
    return out;
}

std::optional<cv::Matx33d> whole_picture_pose(const cv::Mat& gray, const Target& t, const cv::Matx33d& H) {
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
    const Corners c = corners_of(t, H);
    const double area = std::abs(quad_area(c));
    if (!plausible_quad(c, gray.size()))
        return std::nullopt;
    int level = level_for(t, area);
    while (level + 1 < int(t.reference_pyramid.size()) &&
           t.reference_pyramid[std::size_t(level)].cols > kWholeWidth)
        ++level;
    const cv::Mat& ref = t.reference_pyramid[std::size_t(level)];
    std::vector<cv::Point2f> quad(c.begin(), c.end());
    const cv::Rect box = cv::boundingRect(quad);
    const int room = std::max(kMinRoom, std::max(box.width, box.height) / kRoomShare);
    const cv::Rect roi = cv::Rect(box.x - room, box.y - room, box.width + 2 * room, box.height + 2 * room) &
                         cv::Rect(0, 0, gray.cols, gray.rows);
    if (roi.width < 16 || roi.height < 16)
        return std::nullopt;
    // The frame's part at about the copy's scale: every pixel of the copy then sees one.
    const double s = std::min(1.0, std::sqrt(double(ref.cols) * ref.rows / area));
    cv::Mat input;
    if (s < 1)
        cv::resize(gray(roi), input,
                   cv::Size(std::max(16, cvRound(roi.width * s)), std::max(16, cvRound(roi.height * s))), 0,
                   0, cv::INTER_AREA);
    else
        input = gray(roi);
    const double sx = double(input.cols) / roi.width, sy = double(input.rows) / roi.height;
    // Frame px to px of the part (centres of area-averaged pixels).
    const cv::Matx33d to_input = cv::Matx33d(sx, 0, 0.5 * sx - 0.5, 0, sy, 0.5 * sy - 0.5, 0, 0, 1) *
                                 cv::Matx33d(1, 0, -roi.x, 0, 1, -roi.y, 0, 0, 1);
    cv::Matx33d start = to_input * H * from_level(level);
    start *= 1.0 / start(2, 2);
    cv::Mat picture, frame, smooth;
    ref.convertTo(picture, CV_32F);
    cv::GaussianBlur(picture, smooth, cv::Size(), kRampScale);
    picture -= smooth;
    input.convertTo(frame, CV_32F);
    cv::GaussianBlur(frame, smooth, cv::Size(), kRampScale);
    frame -= smooth;
    cv::Mat warp;
    cv::Mat(start).convertTo(warp, CV_32F);
    // The picture's own edge against the desk is an edge that the picture lacks: it would pull
    // the view towards itself, so the frame is compared only inside the view, off that edge.
    cv::Mat inside(input.size(), CV_8UC1, cv::Scalar(0));
    std::vector<cv::Point2f> at;
    cv::perspectiveTransform(quad, at, cv::Mat(to_input));
    std::vector<cv::Point> poly;
    for (const auto& p : at)
        poly.emplace_back(cvRound(p.x), cvRound(p.y));
    cv::fillConvexPoly(inside, poly, cv::Scalar(255));
    cv::erode(inside, inside, cv::Mat(), cv::Point(-1, -1), kOffTheEdge);
    try {
        cv::findTransformECC(
            picture, frame, warp, cv::MOTION_HOMOGRAPHY,
            cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, kIterations, kConverged),
            inside, kSmoothing);
    } catch (const cv::Exception&) {
        // The picture and the frame do not correlate enough to refine (OpenCV reports it so).
        return std::nullopt;
    }
    cv::Matx33d refined;
    warp.convertTo(cv::Mat(3, 3, CV_64F, refined.val), CV_64F);
    cv::Matx33d out = to_input.inv() * refined * from_level(level).inv();
    return out * (1.0 / out(2, 2));
}

const cv::Mat& FrameImages::half() const {
    if (m_half.empty() && !m_gray.empty())
        cv::resize(m_gray, m_half, cv::Size(m_gray.cols / 2, m_gray.rows / 2), 0, 0, cv::INTER_AREA);
    return m_half;
}

Alignment align_to_reference(const FrameImages& frame, const Target& t, const cv::Matx33d& H,
                             int search_levels, Agreement agreement) {
    // Below this side (in frame px) the half-size view has too few pixels for sub-pixel corners.
    constexpr double kHalfFrom = 240;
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
            // The page's pose already places it within a pixel or two; the alignment must
            // still agree closely, as for a view found from few features, and most of the
            // picture must be in the frame.
            constexpr double kPrintedNcc = 0.5, kPrintedVisible = 0.5;
            Alignment a = align_to_reference(images, target, placed, 1, Agreement::Measure);
            if (!a.ok || a.ncc < std::max(kPrintedNcc, params.min_ncc) || a.visible < kPrintedVisible)
                continue;
            done[std::size_t(p.target)] = true;
            found.push_back({p.target, a.H, a.points, a.ncc});
        }
    return found;
}

namespace {

// A flat picture turns as a whole, so its true matches agree on how much the keypoints turned;
// chance matches spread over every angle. Turns are binned; a target keeps the matches within
// kTurnSpread bins of its dominant turn (about 56 degrees: perspective bends keypoint angles).
constexpr int kTurnBins = 16;
constexpr int kTurnSpread = 2;
// Homography inlier distance (frame px): loose enough for keypoints found at coarse levels.
constexpr double kRansacPx = 5.0;
// A view whose aligned picture agrees this well needs no second look.
constexpr double kSettledNcc = 0.5;
// With few inliers the picture must agree closely: few matches alone prove little.
constexpr int kFewInliersMargin = 5;
// Glare and shading lower the correlation of a true view below `min_ncc`; down to this one the
// view is left to the whole picture to judge.
constexpr double kLowNcc = 0.25;
// Share of the visible cells of a picture that must agree with the frame. Views the whole
// picture explains agree in all cells but a rare one; a view that shares half its artwork with
// another page, or a pattern aligned one period off, leaves several cells that disagree.
constexpr double kMinAgreeingCells = 0.9;
// Glare, a shadow's edge or strong blur can spoil two or three cells of a true view: down to
// this share the view is still judged, by the whole picture as well. Artwork shared with
// another page, or a pattern one period off, leaves about half the cells disagreeing.
constexpr double kLooseAgreeingCells = 0.8;
// Inliers short of the usual bar that a view may have when the whole picture confirms it.
constexpr int kFewerInliers = 2;
// A settled pose moves less than this (frame px, at the worst corner) when aligned again,
// within this many more alignments, each step at most this share of the one before (a pose
// that converges; one that drifts along a pattern does not shrink its steps).
constexpr double kSettledPosePx = 5;
constexpr int kSettleSteps = 2;
constexpr double kConverging = 0.5;
// A pose that keeps moving but never by more than this (frame px, at the worst corner) wanders
// about its place rather than drifting away from it.
constexpr double kWanderPx = 15;
// Two views of different targets that cover this share of the smaller one compete for the
// same part of the frame (unless one is printed inside the other).
constexpr double kCompetingOverlap = 0.5;
// The winner of two competing views must agree in clearly more cells; otherwise both
// explain the frame about equally well and neither is reported.
constexpr double kClearlyBetter = 0.1;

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

// A target with at least this many matches of one turn in one neighbourhood is a weak
// candidate: too few to verify, enough to deserve a closer look.
constexpr int kWeakVotes = 4;
// Closer looks per frame, and the region sizes (px of the image searched) they cover: they
// are for small views, and bounded so that a frame's cost stays within budget.
constexpr int kCloserLooks = 2;
constexpr float kMinCloserSide = 96;
constexpr float kMaxCloserSide = 320;
// Features of the enlarged region; their matches against the one target.
constexpr int kCloserFeatures = 500;
constexpr float kCloserMaxDistance = 64;
constexpr float kCloserRatio = 0.8f;
// A view narrower than this (diagonal, px of the image searched) gets a closer look when its
// first verification fails: the search's features are too coarse for it.
constexpr float kSmallView = 200;

// Frames wider than this are searched in their half-size copy: a quarter of the pixels to
// scan, and views large enough to need no more; small views get the closer look, which works
// on the full frame.
constexpr int kMaxSearchWidth = 960;

struct Features {
    std::vector<cv::KeyPoint> keypoints;  // frame px
    cv::Mat descriptors;
    float scale = 1;  // frame px per px of the image the keypoints were taken from
};

// A frame with fewer keypoints than this share of its budget is dark or blurred (one that is
// found fills the budget): its corners are faint, and it is searched again for them.
constexpr double kFewKeypoints = 0.4;

Features frame_features(const FrameImages& images, int count, FaintFrames faint_frames) {
    thread_local cv::Ptr<cv::ORB> orb, faint;
    thread_local int orb_features = 0;
    if (!orb || orb_features != count) {
        orb = detail::frame_orb(count);
        faint = detail::faint_frame_orb(count);
        orb_features = count;
    }
    Features f;
    const bool half = images.gray().cols > kMaxSearchWidth;
    const cv::Mat& searched = half ? images.half() : images.gray();
    orb->detectAndCompute(searched, cv::noArray(), f.keypoints, f.descriptors);
    // Only such frames pay for the second search (about as much as the first): fainter corners
    // in a frame full of them would be noise and cost every frame.
    if (faint_frames == FaintFrames::Search && double(f.keypoints.size()) < kFewKeypoints * count)
        faint->detectAndCompute(searched, cv::noArray(), f.keypoints, f.descriptors);
    if (!half)
        return f;
    f.scale = 2;
    // Half-size pixel centres back to frame px (see FrameImages).
    for (auto& k : f.keypoints)
        k.pt = k.pt * 2.0f + cv::Point2f(0.5f, 0.5f);
    return f;
}

// Matched point pairs of one candidate target, and where its matches put it in the frame.
struct Candidate {
    int target = -1;
    std::vector<cv::Point2f> ref, frame;
    cv::Point2f centre;  // frame px
    float size = 0;      // diagonal in the frame, px
    // Matches whose centre lies in the tightest cluster (a quarter of the neighbourhood's
    // width): how the candidates are ranked.
    int agreeing = 0;
    cv::Point2f agreed_at;  // where that cluster puts the centre, frame px
    float reach = 0;        // how far apart true matches put it, frame px
};

bool skipped(const std::vector<bool>& skip, int target) {
    return std::size_t(target) < skip.size() && skip[std::size_t(target)];
}

// Orientation check: each target keeps the matches of its dominant turn.
std::vector<std::vector<const TargetIndex::Match*>> keep_dominant_turn(
    const TargetIndex& index, const Features& f, const std::vector<TargetIndex::Match>& matches,
    const std::vector<bool>& skip) {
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
    std::vector<std::vector<const TargetIndex::Match*>> kept(n);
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

// Position check: each match, with its keypoints' scale and turn, says where the picture's
// centre lies in the frame. True matches agree, chance ones scatter; only the matches of the
// busiest neighbourhood go on to the (costlier) homography.
std::optional<Candidate> busiest_neighbourhood(const Target& target, int t, const Features& f,
                                               const std::vector<const TargetIndex::Match*>& kept,
                                               int min_matches) {
    // ORB's scale step between pyramid levels (features.h).
    constexpr float kLevelScale = 1.2f;
    const cv::Point2f ref_centre(target.reference.cols / 2.0f, target.reference.rows / 2.0f);
    std::vector<cv::Point2f> centres;
    std::vector<float> scales;
    for (const auto* m : kept) {
        const cv::KeyPoint& k = f.keypoints[std::size_t(m->query)];
        float scale =
            f.scale * std::pow(kLevelScale, float(k.octave - int(target.octaves[std::size_t(m->keypoint)])));
        float turn =
            (k.angle - float(target.angles[std::size_t(m->keypoint)]) * 360.0f / 256.0f) * float(CV_PI) / 180;
        cv::Point2f v = ref_centre - target.keypoints[std::size_t(m->keypoint)];
        centres.push_back(k.pt + scale * cv::Point2f(std::cos(turn) * v.x - std::sin(turn) * v.y,
                                                     std::sin(turn) * v.x + std::cos(turn) * v.y));
        scales.push_back(scale);
    }
    std::vector<float> sorted = scales;
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    const float size =
        sorted[sorted.size() / 2] * float(std::hypot(target.reference.cols, target.reference.rows));
    // A neighbourhood of about a third of the picture's size in the frame: perspective and
    // keypoint scale errors scatter true votes that far; bounded for tiny and huge views.
    const float cell = std::clamp(0.3f * size, 24.0f, 240.0f);
    // A bland picture collects as many chance matches as a true view that is small, tilted or
    // faint has true ones, and spread that wide they still crowd into one neighbourhood. True
    // matches also agree far more closely than that, which chance ones rarely do: the tight
    // cluster ranks the candidates, the wide one gathers the matches for the homography.
    constexpr float kAgreeing = 0.25f;
    std::size_t best = 0;
    std::size_t tightest = 0;
    int best_votes = -1, agreeing = 0;
    for (std::size_t i = 0; i < centres.size(); ++i) {
        int votes = 0, close = 0;
        for (auto& c : centres) {
            const float dx = std::abs(c.x - centres[i].x), dy = std::abs(c.y - centres[i].y);
            votes += dx <= 1.5f * cell && dy <= 1.5f * cell;
            close += dx <= kAgreeing * cell && dy <= kAgreeing * cell;
        }
        if (votes > best_votes)
            best_votes = votes, best = i;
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

struct Candidates {
    std::vector<Candidate> strong;  // enough matches to verify, most closely agreeing first
    std::vector<Candidate> weak;    // a small cluster of matches: worth a second look
};

bool printed_inside(const TargetIndex& index, int small, int big);

// The candidates worth verifying.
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
    // Two pictures whose matches agree on one place explain the same part of the frame (shared
    // artwork): the one that agrees less is not verified beside the other, since it could be
    // reported alone in a view of the other one that is too small to verify. A picture printed
    // on the other one is its own target and stays.
    std::size_t slots = 0;
    for (std::size_t j = 0; j < out.strong.size() && int(slots) < params.max_candidates; ++j) {
        const Candidate& c = out.strong[j];
        bool explained = false;
        for (std::size_t i = 0; i < slots && !explained; ++i) {
            const Candidate& b = out.strong[i];
            const float reach = std::min(b.reach, c.reach);
            explained = std::abs(b.agreed_at.x - c.agreed_at.x) <= reach &&
                        std::abs(b.agreed_at.y - c.agreed_at.y) <= reach &&
                        !printed_inside(index, b.target, c.target) &&
                        !printed_inside(index, c.target, b.target);
        }
        if (explained)
            continue;
        if (slots != j)
            out.strong[slots] = std::move(out.strong[j]);
        ++slots;
    }
    out.strong.resize(slots);
    return out;
}

// A second, focused look at a candidate that is small in the frame or has too few matches:
// the region its matches point at, at twice the size it was searched at (the full frame when
// that was searched at half size), gives the features that the search's pyramid has no room
// for, matched against this one target. `searched` is frame px per px of the search.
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
    thread_local cv::Ptr<cv::ORB> orb = detail::closer_orb(kCloserFeatures);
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

// Homography of a candidate and the view it gives once aligned with the reference picture;
// nothing when the evidence does not hold.
// `searched`: frame px per px of the image the matches were found in; a coarser search leaves
// the homography further off, and the alignment looks further for it.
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

std::optional<Verified> verify(const FrameImages& images, float searched, const Target& target,
                               const Candidate& c, const RecognizerParams& params) {
    const int levels = searched > 1 ? 2 : 1;
    // Most candidates are chance: the fast robust estimator (early model rejection, local
    // optimisation) spends a fraction of classic RANSAC's time on them, and it is seeded,
    // so a frame gives the same answer on every run. On a small set that is half inliers
    // but just short of the bar, classic RANSAC gets the last few (small word pictures).
    constexpr int kRansacIterations = 200;
    constexpr double kRansacConfidence = 0.995;
    std::vector<uchar> inl;
    cv::Mat H = cv::findHomography(c.ref, c.frame, cv::USAC_FAST, kRansacPx, inl, kRansacIterations,
                                   kRansacConfidence);
    int inliers = H.empty() ? 0 : cv::countNonZero(inl);
    if (inliers < params.min_inliers && inliers >= params.min_inliers - 2 &&
        2 * inliers >= int(c.ref.size())) {
        H = cv::findHomography(c.ref, c.frame, cv::RANSAC, kRansacPx, inl, kRansacIterations,
                               kRansacConfidence);
        inliers = H.empty() ? 0 : cv::countNonZero(inl);
    }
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

double overlap_of_smaller(const Corners& a, const Corners& b) {
    std::vector<cv::Point2f> pa(a.begin(), a.end()), pb(b.begin(), b.end()), both;
    const double area_a = std::abs(cv::contourArea(pa)), area_b = std::abs(cv::contourArea(pb));
    if (area_a <= 0 || area_b <= 0)
        return 0;
    return cv::intersectConvexConvex(pa, pb, both) / std::min(area_a, area_b);
}

bool printed_inside(const TargetIndex& index, int small, int big) {
    for (const auto& p : index.printed_in(big))
        if (p.target == small)
            return true;
    return false;
}

// Of two views that claim the same part of the frame, the one that agrees in clearly more
// cells stays; when neither does, both go: a report must be right or absent.
void drop_competing(const TargetIndex& index, std::vector<Detection>& found, std::vector<double>& agreement) {
    std::vector<bool> drop(found.size(), false);
    for (std::size_t i = 0; i < found.size(); ++i)
        for (std::size_t j = i + 1; j < found.size(); ++j) {
            const int a = found[i].target, b = found[j].target;
            if (printed_inside(index, a, b) || printed_inside(index, b, a))
                continue;
            const Corners ca = corners_of(*index.targets()[std::size_t(a)], found[i].H);
            const Corners cb = corners_of(*index.targets()[std::size_t(b)], found[j].H);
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
    for (std::size_t i = 0; i < found.size(); ++i)
        if (!drop[i])
            found[k++] = found[i];
    found.resize(k);
}

}  // namespace

std::vector<Detection> recognize(const cv::Mat& gray, const TargetIndex& index, const std::vector<bool>& skip,
                                 const RecognizerParams& params) {
    return recognize(FrameImages(gray), index, skip, params);
}

std::vector<Detection> recognize(const FrameImages& images, const TargetIndex& index,
                                 const std::vector<bool>& skip, const RecognizerParams& params) {
    std::vector<Detection> found;
    const cv::Mat& gray = images.gray();
    if (index.targets().empty() || gray.empty())
        return found;
    const Features features = frame_features(images, params.frame_features, params.faint_frames);
    if (features.descriptors.empty())
        return found;
    std::vector<double> agreement;
    auto accept = [&](const Candidate& c) {
        const Target& target = *index.targets()[std::size_t(c.target)];
        const std::optional<Verified> verified = verify(images, features.scale, target, c, params);
        if (!verified)
            return false;
        Detection d = verified->view;
        // The whole visible picture must agree, not just where the matched features are.
        bool lenient = verified->lenient;
        // The share of cells that agree; one short of the usual bar leaves the view to the
        // whole picture to judge.
        auto cells_at = [&](const cv::Matx33d& H) {
            const CellAgreement a = agreement_by_cell(gray, target, H);
            const double share = a.fraction();
            lenient = lenient || a.lenient > 0 || share < kMinAgreeingCells;
            return share;
        };
        const double cells = cells_at(d.H);
        if (cells < kLooseAgreeingCells)
            return false;
        // The pose must be settled: aligned once more at full size from where it is, it stays.
        // One that moves has a second alignment about as good, and neither is reported. (A
        // view too blurred to align again proves nothing either way; the cells have judged it.)
        // In a blurred frame the alignment converges slowly, so a pose that moved gets a few
        // more steps: one that comes to rest is reported where it rests, once the cells have
        // judged it there too. Under fast motion it may not come to rest but wander a few
        // pixels about the true pose from one pass to the next: a pose whose every step stays
        // within kWanderPx is taken where the last pass put it, once the cells agree there. One
        // that drifts along a pattern, or was further off, moves more and is not reported.
        double moved = 0, widest = 0;
        for (int step = 0;; ++step) {
            const Alignment again = align_to_reference(gray, target, d.H, 1, Agreement::Skip);
            const double now = again.ok ? largest_step(target, d.H, again.H) : 0;
            if (!again.ok || now <= kSettledPosePx) {
                if (step > 0 && cells_at(d.H) < kLooseAgreeingCells)
                    return false;
                break;
            }
            widest = std::max(widest, now);
            // A pose that converges moves less at every step; one that drifts does not.
            if (step == kSettleSteps || (step > 0 && now > kConverging * moved)) {
                if (widest > kWanderPx || cells_at(again.H) < kLooseAgreeingCells)
                    return false;
                d.H = again.H;
                break;
            }
            moved = now;
            d.H = again.H;
        }
        // Where this view's features leave its corners to extrapolation, or the cells agreed only
        // once a highlight was allowed for, the whole picture must put the view where the
        // features did.
        if (lenient || verified->covered < kCoveredShare) {
            const auto whole = whole_picture_pose(gray, target, d.H);
            if (!whole || largest_step(target, d.H, *whole) > kWholePicturePx)
                return false;
        }
        found.push_back(d);
        agreement.push_back(cells);
        return true;
    };
    Candidates candidates = candidates_of(index, features, skip, params);
    std::vector<const Candidate*> closer;
    for (const Candidate& c : candidates.strong)
        if (!accept(c) && c.size < features.scale * kSmallView)
            closer.push_back(&c);
    // A weak candidate that would be large in the frame is chance: a true large view has many
    // matches.
    for (const Candidate& c : candidates.weak)
        if (c.size < features.scale * kSmallView)
            closer.push_back(&c);
    // The closer look is for frames in which the first one found nothing: it costs about as
    // much as the frame's own features.
    if (!found.empty())
        closer.clear();
    int looks = 0;
    for (const Candidate* c : closer) {
        if (looks >= kCloserLooks)
            break;
        ++looks;
        if (auto more = look_closer(gray, features.scale, *index.targets()[std::size_t(c->target)], *c);
            more && int(more->ref.size()) >= params.min_matches)
            accept(*more);
    }
    drop_competing(index, found, agreement);
    // Targets printed inside those found (word pictures on a page) need not have features of
    // their own in this frame: the enclosing view places them.
    std::vector<std::pair<int, cv::Matx33d>> views;
    std::vector<bool> seen(index.targets().size(), false);
    for (std::size_t i = 0; i < seen.size() && i < skip.size(); ++i)
        seen[i] = skip[i];
    for (const Detection& d : found)
        views.emplace_back(d.target, d.H), seen[std::size_t(d.target)] = true;
    for (const Detection& d : find_printed(images, index, views, seen, params))
        found.push_back(d);
    return found;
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
    std::vector<cv::Point3d> object{
        {-w / 2, -h / 2, 0}, {w / 2, -h / 2, 0}, {w / 2, h / 2, 0}, {-w / 2, h / 2, 0}};
    std::vector<cv::Point2d> image(c.begin(), c.end());
    cv::Mat rvec, tvec;
    Pose pose;
    if (!cv::solvePnP(object, image, camera.matrix(), cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_IPPE))
        return pose;
    cv::Matx33d R;
    cv::Rodrigues(rvec, R);
    pose.rotation = quaternion_of(R);
    pose.position = {tvec.at<double>(0), tvec.at<double>(1), tvec.at<double>(2)};
    return pose;
}

}  // namespace ar
