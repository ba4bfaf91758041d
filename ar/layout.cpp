#include "ar/layout.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <optional>

namespace ar {

namespace {

// A word is a picture printed on a page when it is clearly narrower (as the index links them).
constexpr double kWordShareOfPage = 0.75;
// Below this many page reference px a side, a printed word is too small to compare reliably.
constexpr int kMinPrintedSide = 12;
// Both are clean pictures: a word printed there agrees almost perfectly with the page.
constexpr double kPlacedNcc = 0.8;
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
    cv::Mat score;
    cv::matchTemplate(page.reference, templ, score, cv::TM_CCOEFF_NORMED);
    double best = 0;
    cv::Point at;
    cv::minMaxLoc(score, nullptr, &best, nullptr, &at);
    if (!(best >= kPlacedNcc) || spread(page.reference(cv::Rect(at, printed))) < kMinSpread)
        return std::nullopt;
    cv::Mat elsewhere = score.clone();
    const cv::Rect near(at.x - printed.width / 2, at.y - printed.height / 2, printed.width, printed.height);
    elsewhere(near & cv::Rect(0, 0, score.cols, score.rows)).setTo(-1);
    double second = -1;
    cv::minMaxLoc(elsewhere, nullptr, &second);
    if (second > best - kClearlyBest)
        return std::nullopt;
    double x = at.x, y = at.y;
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
            if (auto H = find_upright(page, word))
                places.push_back({w, *H});
        }
    }
    return layout;
}

}  // namespace ar
