#include "ar/layout.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <optional>

#include "ar/links.h"

namespace ar {

namespace {

// A word is a picture printed on a page when it is clearly narrower (as the index links them).
constexpr double kWordShareOfPage = 0.75;
// Below this many page reference px a side, a printed word is too small to compare reliably.
constexpr int kMinPrintedSide = 12;
// Both are clean pictures: a word printed there agrees almost perfectly with the page.
constexpr double kPlacedNcc = 0.8;
// The half-size search: words at least twice this many px a side are searched there first;
// blurred by the halving, the true place agrees up to this much less; the full-size search
// around it spans this many px either way.
constexpr int kCoarseMinSide = 12;
constexpr double kCoarseLoss = 0.1;
constexpr int kRefinePx = 3;
// A word that agrees almost as well somewhere else on the page (two pictures alike) is not
// placed: its place would be a guess.
constexpr double kClearlyBest = 0.05;
// Neither the word nor the part of the page it is compared with may be blank paper (grey
// levels of spread), or any agreement is chance.
constexpr double kMinSpread = 2;

double spread(const cv::Mat& gray) {
    cv::Scalar mean, dev;
    cv::meanStdDev(gray, mean, dev);
    return dev[0];
}

// The offset of a peak between its neighbours, from a parabola through the three values.
double sub_pixel(float left, float centre, float right) {
    const double d = double(left) - 2.0 * centre + right;
    return d < 0 ? 0.5 * (left - right) / d : 0;
}

// The word's reference picture at its printed size and upright, on the page's reference
// picture; none where it is not printed.
std::optional<cv::Matx33d> find_upright(const Target& page, const Target& word) {
    const double page_w = page.image_width / page.ref_scale, word_w = word.image_width / word.ref_scale;
    if (page.width_mm <= 0 || word.width_mm <= 0 || word_w <= 0 || page.reference.empty() ||
        word.reference.empty())
        return std::nullopt;
    const double s = page_w / page.width_mm * word.width_mm / word_w;
    const cv::Size printed(int(std::lround(word.reference.cols * s)),
                           int(std::lround(word.reference.rows * s)));
    if (printed.width < kMinPrintedSide || printed.height < kMinPrintedSide ||
        printed.width > page.reference.cols || printed.height > page.reference.rows)
        return std::nullopt;
    cv::Mat templ;
    cv::resize(word.reference, templ, printed, 0, 0, cv::INTER_AREA);
    if (spread(templ) < kMinSpread)
        return std::nullopt;
    // The whole page is searched at half size, where it costs a quarter, then the best place is
    // refined at full size; a word printed small is searched at full size at once.
    const bool coarse = printed.width >= 2 * kCoarseMinSide && printed.height >= 2 * kCoarseMinSide;
    cv::Mat page_small, templ_small;
    if (coarse) {
        cv::resize(page.reference, page_small, {}, 0.5, 0.5, cv::INTER_AREA);
        cv::resize(templ, templ_small, {printed.width / 2, printed.height / 2}, 0, 0, cv::INTER_AREA);
    }
    const cv::Mat& searched = coarse ? page_small : page.reference;
    const cv::Mat& looked_for = coarse ? templ_small : templ;
    cv::Mat score;
    cv::matchTemplate(searched, looked_for, score, cv::TM_CCOEFF_NORMED);
    double best = 0;
    cv::Point at;
    cv::minMaxLoc(score, nullptr, &best, nullptr, &at);
    if (!(best >= kPlacedNcc - (coarse ? kCoarseLoss : 0)))
        return std::nullopt;
    cv::Mat elsewhere = score.clone();
    const cv::Rect near(at.x - looked_for.cols / 2, at.y - looked_for.rows / 2, looked_for.cols,
                        looked_for.rows);
    elsewhere(near & cv::Rect(0, 0, score.cols, score.rows)).setTo(-1);
    double second = -1;
    cv::minMaxLoc(elsewhere, nullptr, &second);
    if (second > best - kClearlyBest)
        return std::nullopt;
    cv::Point origin(0, 0);
    if (coarse) {
        const cv::Rect window = cv::Rect(2 * at.x - kRefinePx, 2 * at.y - kRefinePx,
                                         printed.width + 2 * kRefinePx, printed.height + 2 * kRefinePx) &
                                cv::Rect(0, 0, page.reference.cols, page.reference.rows);
        if (window.width < printed.width || window.height < printed.height)
            return std::nullopt;
        cv::matchTemplate(page.reference(window), templ, score, cv::TM_CCOEFF_NORMED);
        cv::minMaxLoc(score, nullptr, &best, nullptr, &at);
        origin = window.tl();
        if (!(best >= kPlacedNcc))
            return std::nullopt;
    }
    if (spread(page.reference(cv::Rect(origin + at, printed))) < kMinSpread)
        return std::nullopt;
    double x = origin.x + at.x, y = origin.y + at.y;
    if (at.x > 0 && at.x + 1 < score.cols)
        x += sub_pixel(score.at<float>(at.y, at.x - 1), score.at<float>(at), score.at<float>(at.y, at.x + 1));
    if (at.y > 0 && at.y + 1 < score.rows)
        y += sub_pixel(score.at<float>(at.y - 1, at.x), score.at<float>(at), score.at<float>(at.y + 1, at.x));
    // Pixel centres: word reference px u lies at template px (u + 0.5) * s - 0.5.
    const double sx = double(printed.width) / word.reference.cols,
                 sy = double(printed.height) / word.reference.rows;
    return cv::Matx33d(sx, 0, x + 0.5 * sx - 0.5, 0, sy, y + 0.5 * sy - 0.5, 0, 0, 1);
}

}  // namespace

PageLayout printed_layout(const TargetIndex& index) {
    const auto& targets = index.targets();
    PageLayout layout(targets.size());
    // Every page is compared with every word not linked to it, a unit switch after another:
    // outcomes are kept by the pictures' content (ar/links.h).
    std::vector<std::uint64_t> keys;
    keys.reserve(targets.size());
    for (const auto& t : targets)
        keys.push_back(content_key(*t));
    for (int p = 0; p < int(targets.size()); ++p) {
        const Target& page = *targets[std::size_t(p)];
        auto& places = layout[std::size_t(p)];
        for (const auto& linked : index.printed_in(p))
            places.push_back({linked.target, linked.H});
        for (int w = 0; w < int(targets.size()); ++w) {
            const Target& word = *targets[std::size_t(w)];
            if (w == p || word.width_mm >= kWordShareOfPage * page.width_mm)
                continue;
            if (std::any_of(places.begin(), places.end(),
                            [&](const PrintedPlace& q) { return q.target == w; }))
                continue;
            auto H = links::find(LinkKind::Upright, keys[std::size_t(p)], keys[std::size_t(w)]);
            if (!H) {
                H.emplace(find_upright(page, word));
                links::store(LinkKind::Upright, keys[std::size_t(p)], keys[std::size_t(w)], *H);
            }
            if (*H)
                places.push_back({w, **H});
        }
    }
    return layout;
}

}  // namespace ar
