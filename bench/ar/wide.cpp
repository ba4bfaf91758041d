/*
 * Measures recognition and tracking on a mixed set of pictures added to an index that already
 * holds the base pages. wide_pictures gathers installed images and drawn ones, and wide_stage
 * appends their targets after the base ones, so that a target's number leads back to its picture.
 * Each picture is then rated, shown in rendered views at two frame sizes, and held before a still
 * virtual camera. The results collect in one PictureFigures per picture and in tallies by width
 * and tilt band, which the closing tables compare with fixed goals. Random choices come from fixed
 * seeds.
 */
#include "bench/ar/wide.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "ar/camera.h"
#include "ar/processor.h"
#include "ar/rate.h"
#include "bench/ar/common.h"

namespace fs = std::filesystem;
using namespace ar;

namespace bench {
namespace {

const cv::Size kPicture(480, 360);

// The middle 4:3 part of a picture at the benchmark's picture size.
cv::Mat four_by_three(const cv::Mat& m) {
    // Integer arithmetic picks the side to trim. 1920x1080 gives 5760 > 4320, so the width becomes
    // 1440 starting at x = 240; 1000x1000 takes the other branch and keeps 750 rows starting at y
    // = 125.
    cv::Rect crop(0, 0, m.cols, m.rows);
    if (m.cols * 3 > m.rows * 4)
        crop = cv::Rect((m.cols - m.rows * 4 / 3) / 2, 0, m.rows * 4 / 3, m.rows);
    else
        crop = cv::Rect(0, (m.rows - m.cols * 3 / 4) / 2, m.cols, m.cols * 3 / 4);
    cv::Mat out;
    // INTER_AREA averages the source pixels when shrinking, which keeps large photographs from
    // turning into aliased detail.
    cv::resize(m(crop), out, kPicture, 0, 0, cv::INTER_AREA);
    return out;
}

// An unreadable file comes back as an empty Mat, which callers must test for. It has to skip the
// crop, because cv::resize throws on an empty source.
cv::Mat read_bgr(const fs::path& file) {
    cv::Mat m = cv::imread(file.string(), cv::IMREAD_COLOR);
    return m.empty() ? m : four_by_three(m);
}

// Rows of equal windows on a plain wall, with a door and a sign: the repetition that fools a
// matcher that counts features alone.
cv::Mat facade() {
    cv::Mat m(kPicture, CV_8UC3, cv::Scalar(150, 175, 205));
    cv::RNG rng(31);
    for (int y = 0; y < m.rows; y += 6)  // brick courses, faint
        cv::line(m, {0, y}, {m.cols, y}, cv::Scalar(140, 165, 195), 1);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 7; ++c) {
            // The grid stays inside the picture: the last column starts at 22 + 6 * 64 = 406 and
            // ends at 442, the last row starts at 260 and ends at 310.
            cv::Rect w(22 + c * 64, 20 + r * 80, 36, 50);
            // Leaves out the window at x = 214, y = 260, where the door is drawn afterwards.
            if (r == 3 && (c == 3))
                continue;
            cv::rectangle(m, w, cv::Scalar(245, 245, 245), cv::FILLED);
            // Moving the corner by 4 and taking 8 off the size insets the pane by 4 px on every
            // side, 28x42 inside the 36x50 frame. The two light bars that follow divide it into
            // four.
            cv::rectangle(m, w + cv::Point(4, 4) - cv::Size(8, 8), cv::Scalar(90, 60, 40), cv::FILLED);
            cv::line(m, {w.x + w.width / 2, w.y + 4}, {w.x + w.width / 2, w.y + w.height - 4},
                     cv::Scalar(245, 245, 245), 2);
            cv::line(m, {w.x + 4, w.y + w.height / 2}, {w.x + w.width - 4, w.y + w.height / 2},
                     cv::Scalar(245, 245, 245), 2);
        }
    // The door reaches the lower edge, 262 + 98 = 360, and ends at x = 266, short of the next
    // window at 278. A change to the window grid has to move the door and the sign with it.
    cv::rectangle(m, cv::Rect(214, 262, 52, 98), cv::Scalar(40, 70, 120), cv::FILLED);
    cv::putText(m, "BAKERY", {196, 254}, cv::FONT_HERSHEY_DUPLEX, 0.6, cv::Scalar(20, 20, 20), 1,
                cv::LINE_AA);
    return m;
}

// A page of dense small print: lines of words in a few sizes, little else.
cv::Mat text_page(std::uint64_t seed) {
    cv::Mat m(kPicture, CV_8UC3, cv::Scalar(225, 240, 248));
    cv::RNG rng(seed);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzkavuni";
    int y = 24;
    for (int line = 0; y < m.rows - 8; ++line) {
        const double size = line == 0 ? 0.9 : line % 5 == 0 ? 0.6 : 0.42;
        std::string text;
        // Whole words are added until the limit is reached, so a line may run past it by a few
        // letters. Large lines get the lower limit because their letters are wider.
        while (text.size() < (size > 0.5 ? 24u : 44u)) {
            // The upper bound of uniform is exclusive: words have 2 to 7 letters, and the index
            // stops at the last letter, since sizeof also counts the closing zero byte that must
            // not enter the text.
            for (int k = rng.uniform(2, 8); k > 0; --k)
                text += letters[rng.uniform(0, int(sizeof letters) - 1)];
            text += ' ';
        }
        cv::putText(m, text, {8 + rng.uniform(0, 12), y}, cv::FONT_HERSHEY_SIMPLEX, size,
                    cv::Scalar(30, 30, 30), size > 0.5 ? 2 : 1, cv::LINE_AA);
        y += size > 0.5 ? 30 : 17;
    }
    return m;
}

}  // namespace

// The length of the list depends on what is installed, so callers must size their arrays from the
// result and not from a fixed count. The drawn pages need no files and are present in any case.
std::vector<WidePicture> wide_pictures() {
    std::vector<WidePicture> out;
    const fs::path mate = "/usr/share/backgrounds/mate", gnome = "/usr/share/backgrounds/gnome";
    const std::pair<const char*, const char*> files[] = {
        {"nature/Aqua.jpg", "photo"},
        {"nature/Blinds.jpg", "photo"},
        {"nature/Dune.jpg", "photo"},
        {"nature/FreshFlower.jpg", "photo"},
        {"nature/Garden.jpg", "photo"},
        {"nature/GreenMeadow.jpg", "photo"},
        {"nature/LadyBird.jpg", "photo"},
        {"nature/RainDrops.jpg", "photo"},
        {"nature/Storm.jpg", "photo"},
        {"nature/TwoWings.jpg", "photo"},
        {"nature/Wood.jpg", "photo"},
        {"nature/YellowFlower.jpg", "photo"},
        {"abstract/Elephants.jpg", "painting"},
        {"abstract/Flow.png", "painting"},
        {"abstract/Gulp.png", "painting"},
        {"abstract/Silk.png", "painting"},
        {"abstract/Spring.png", "painting"},
        {"abstract/Waves.png", "painting"},
        {"desktop/GreenTraditional.jpg", "painting"},
    };
    // A missing file is reported and left out, so no empty image gets into the list. The file's
    // stem becomes the picture's name, which still_camera later compares with the reported
    // target's name; new entries therefore need distinct stems.
    auto add = [&](const fs::path& file, const char* kind) {
        cv::Mat m = read_bgr(file);
        if (m.empty()) {
            std::fprintf(stderr, "bench: missing %s\n", file.c_str());
            return;
        }
        out.push_back({file.stem().string(), kind, m});
    };
    for (auto& [file, kind] : files)
        add(mate / file, kind);
    for (const char* name :
         {"grid-l", "truchet-l", "pixels-l", "symbolic-l", "licorice-l", "vnc-l", "wood-l"})
        add(gnome / (std::string(name) + ".webp"), "pattern");
    add(gnome / "adwaita-l.webp", "drawing");
    out.push_back({"facade", "facade", facade()});
    out.push_back({"text_page_1", "text", text_page(1)});
    out.push_back({"text_page_2", "text", text_page(2)});
    // Two pages of one book: the same photograph on the left half, different pictures beside it.
    const fs::path shared = mate / "nature/LadyBird.jpg", left = mate / "nature/Garden.jpg",
                   right = mate / "abstract/Spring.png";
    cv::Mat a = read_bgr(shared), b = read_bgr(left), c = read_bgr(right);
    // The pair is added only when all three files were read, as one page without its twin would
    // not test a shared half. The halves can be copied directly because read_bgr brings every
    // picture to kPicture.
    if (!a.empty() && !b.empty() && !c.empty()) {
        const cv::Rect half(0, 0, kPicture.width / 2, kPicture.height);
        const cv::Rect other(kPicture.width / 2, 0, kPicture.width / 2, kPicture.height);
        cv::Mat p1 = b.clone(), p2 = c.clone();
        a(half).copyTo(p1(half));
        a(half).copyTo(p2(half));
        // The print covers the right half of p1, so shared_a is the photograph beside text and
        // shared_b the same photograph beside the right half of the painting.
        text_page(7)(other).copyTo(p1(other));
        out.push_back({"shared_a", "shared", p1});
        out.push_back({"shared_b", "shared", p2});
    }
    return out;
}

namespace {

using Clock = bench::CpuClock;  // one core's time, whatever else runs
double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Takes a copy because nth_element reorders it. With an even count it returns the upper of the
// middle two, 3 for {1, 2, 3, 4}; an empty list gives 0.
double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

constexpr int kWidthBands = 4, kTiltBands = 3;
const char* const kWidthNames[kWidthBands] = {"< 15 %", "15-25 %", "25-50 %", "> 50 %"};
const char* const kTiltNames[kTiltBands] = {"< 30 deg", "30-45 deg", "45-60 deg"};
// Band b runs from entry b up to entry b + 1, so these edges have one entry more than there are
// bands. They must agree with the printed names, and the goal rows rely on the bands' order too.
const double kWidthFrom[kWidthBands + 1] = {0.08, 0.15, 0.25, 0.5, 0.95};
const double kTiltFrom[kTiltBands + 1] = {0, 30, 45, 60};

// A lower edge belongs to the band above it: 0.25 gives band 2. Spans below the first edge or
// above the last still land in band 0 or 3, so the result is always a valid index.
int width_band(double span) {
    int b = 0;
    while (b + 1 < kWidthBands && span >= kWidthFrom[b + 1])
        ++b;
    return b;
}

// An empty tally has recall 0 and not a division by zero, so a goal of the form ">=" is not met
// when nothing was counted.
struct Tally {
    int n = 0, hits = 0;
    void add(bool hit) { ++n, hits += hit; }
    double recall() const { return n ? double(hits) / n : 0; }
    std::string text() const { return fmt("%.1f %%", 100 * recall()) + " of " + std::to_string(n); }
};

// The effects go on after the picture is drawn, so they cover picture and background alike, and
// grey conversion comes last because recognize is given a grey frame. Background and effects share
// the view's seed, which makes a frame repeatable from its View.
cv::Mat render(cv::Size frame, const cv::Mat& picture, const View& v) {
    cv::Mat bgr = synth::background(frame, v.seed);
    synth::draw_picture(bgr, picture, v.H);
    synth::apply(bgr, v.effects, v.seed);
    cv::Mat gray;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    return gray;
}

// One entry per picture, in the order of the picture list. A jitter of -1 is a mark and not a
// measurement: sorting and the worst-case row replace it by 99, and the table prints "not held".
struct PictureFigures {
    std::string name, kind;
    int stars = 0;
    int wrong_detect = 0;   // reported in a frame of another picture, or corners > 10 px off
    int wrong_tracked = 0;  // a pose of the still camera more than 10 px off
    Tally recall;
    double jitter = -1;  // RMS px; -1: never held
    double held = 0;     // fraction of still frames with a pose
};

// Corner jitter of a still camera on one picture, and poses more than 10 px off.
void still_camera(const WidePicture& p, const std::shared_ptr<const TargetIndex>& index, int frames,
                  PictureFigures& out) {
    VirtualCamera::Options o;
    o.seed = 900;
    o.shake = 0;
    o.blur = 0;
    o.lighting = false;
    // The path ignores the frame number, so the true corners stay put and any movement in the
    // reported ones comes from the processor or from the camera's remaining image differences.
    o.path = [](int) { return synth::PlanePose{15.0, 10.0, 5, {0, 0, 380}}; };
    VirtualCamera cam({{p.name, p.image, 200}}, o);
    cam.open();
    // A new processor for each picture, so no tracking state is carried over from the one before.
    FrameProcessor proc;
    proc.set_index(index);
    cv::Mat frame;
    std::vector<Corners> seen;
    int counted = 0;
    for (int f = 0; f < frames; ++f) {
        cam.read(frame);
        auto r = proc.process(frame);
        // The first five frames are processed but not judged, which gives the processor time to
        // find the picture. Of 45, 25 or 8 frames, 40, 20 or 3 are counted.
        if (f < 5)
            continue;
        ++counted;
        for (auto& x : r) {
            // The name is tested first, since comparing corners means something only for the
            // picture in view. The camera shows one picture, hence truth()[0].
            if (x.target->name != p.name || max_corner_error(x.corners, cam.truth()[0].corners) > 10)
                ++out.wrong_tracked;
            else
                seen.push_back(x.corners);
        }
    }
    // Poses judged wrong are not in seen, so they do not raise held.
    out.held = counted ? double(seen.size()) / counted : 0;
    // Too few poses to measure a spread; jitter keeps its -1.
    if (seen.size() < 5)
        return;
    out.jitter = corner_jitter(seen);
}

}  // namespace

void wide_stage(const std::vector<TargetPtr>& base, const std::vector<cv::Mat>& pages,
                const WideOptions& options) {
    const auto t_start = Clock::now();
    std::vector<WidePicture> pictures = wide_pictures();
    std::vector<TargetPtr> targets = base;
    // Target first + i is pictures[i]; anything below first is a base page. The scoring below
    // depends on this order, so nothing may be inserted or sorted between here and there.
    const std::size_t first = targets.size();
    for (auto& p : pictures)
        targets.push_back(std::make_shared<const Target>(build_target(p.image, p.name, 200)));
    auto index = std::make_shared<const TargetIndex>(targets);

    const int views = options.smoke ? 1 : options.quick ? 8 : 16;  // per picture and frame size
    const cv::Size sizes[] = {{640, 480}, {1280, 720}};
    // Sized before the loop because a wrong report may be charged to a picture whose turn has not
    // come. The loop fills in fields without resetting the entry, so such early counts survive.
    std::vector<PictureFigures> figures(pictures.size());
    // Per frame size, width and tilt band; [1] only the pictures rated 3 stars or more, the ones
    // a book maker would print.
    Tally grid[2][kWidthBands][kTiltBands], rated_grid[kWidthBands][kTiltBands];
    std::vector<double> times[2];
    std::mt19937 rng(777);
    double spent[3] = {0, 0, 0};  // rating (wall), views, still camera (ms)
    // Before anything is timed: the ratings run on several cores at once.
    const auto t_rate = std::chrono::steady_clock::now();
    std::vector<cv::Mat> images;
    for (const auto& p : pictures)
        images.push_back(p.image);
    // A smoke run skips the rating but still needs one default Rating per picture, as ratings[i]
    // is read for each.
    const std::vector<Rating> ratings =
        options.smoke ? std::vector<Rating>(pictures.size()) : rate_pictures(images);
    spent[0] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t_rate).count();
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        PictureFigures& fig = figures[i];
        fig.name = pictures[i].name;
        fig.kind = pictures[i].kind;
        fig.stars = ratings[i].stars;
        auto t_views = Clock::now();
        for (int s = 0; s < 2; ++s)
            for (int v = 0; v < views; ++v) {
                // The first 12 views meet every pair of width and tilt band once: v = 0 to 3 give
                // tilts 0, 1, 2, 0, v = 4 to 7 give 2, 0, 1, 2. A quick run's 8 views cover 8
                // different pairs; 16 views repeat the first four.
                const int wb = v % kWidthBands, tb = (v / kWidthBands + v) % kTiltBands;
                View view = random_view(rng, sizes[s], kPicture, kTiltFrom[tb], kTiltFrom[tb + 1],
                                        kWidthFrom[wb], kWidthFrom[wb + 1]);
                // A view that could not be placed counts neither as a hit nor as a miss, so a
                // tally may hold fewer views than were asked for.
                if (!view.placed)
                    continue;
                cv::Mat gray = render(sizes[s], pictures[i].image, view);
                // Only recognize lies between the two clock readings; rendering and the diagnostic
                // printing stay out of the times.
                auto t0 = Clock::now();
                auto found = recognize(gray, *index, {});
                times[s].push_back(ms_since(t0));
                const Corners truth = synth::corners(kPicture, view.H);
                bool hit = false;
                for (const Detection& d : found) {
                    const Target& t = *targets[std::size_t(d.target)];
                    if (std::getenv("BENCH_CELLS")) {
                        const bool right = std::size_t(d.target) == first + i &&
                                           max_corner_error(corners_of(t, d.H), truth) <= 10;
                        const CellAgreement a = agreement_by_cell(gray, t, d.H);
                        std::fprintf(stderr,
                                     "cells %s %.3f %d %.3f %d %s in %s err %.1f span %.2f tilt %.0f\n",
                                     right ? "ok" : "bad", a.fraction(), a.cells, d.ncc, d.inliers,
                                     t.name.c_str(), fig.name.c_str(),
                                     max_corner_error(corners_of(t, d.H), truth), view.span, view.tilt);
                    }
                    // A hit needs both the right picture and all corners within 10 px. The right
                    // picture in the wrong place falls through and counts as wrong, and one frame
                    // can score a hit and wrong reports together.
                    if (std::size_t(d.target) == first + i &&
                        max_corner_error(corners_of(t, d.H), truth) <= 10) {
                        hit = true;
                        continue;
                    }
                    // Counted against the picture reported: that one's hotspot would show.
                    if (std::size_t(d.target) >= first)
                        ++figures[std::size_t(d.target) - first].wrong_detect;
                    else
                        ++fig.wrong_detect;  // a page of the base set, in a frame of this picture
                    if (std::getenv("BENCH_DEBUG"))
                        std::fprintf(stderr, "wrong: %s in a frame of %s (%dx%d, span %.2f, tilt %.0f)\n",
                                     t.name.c_str(), fig.name.c_str(), sizes[s].width, sizes[s].height,
                                     view.span, view.tilt);
                }
                fig.recall.add(hit);
                // The width band follows the span the view really has, the tilt band the one that
                // was requested.
                grid[s][width_band(view.span)][tb].add(hit);
                if (fig.stars >= 3)
                    rated_grid[width_band(view.span)][tb].add(hit);
            }
        spent[1] += ms_since(t_views);
        auto t_still = Clock::now();
        still_camera(pictures[i], index, options.smoke ? 8 : options.quick ? 25 : 45, fig);
        spent[2] += ms_since(t_still);
    }

    // Recognition time at 1280x720 with the 100 pages alone, as at 640x480.
    auto index100 = std::make_shared<const TargetIndex>(base);
    std::vector<double> hd_times;
    // The test for empty pages runs before the body, which protects the modulo by pages.size().
    // Pages are reused in turn when there are fewer than views.
    for (int k = 0; k < (options.smoke ? 2 : options.quick ? 30 : 60) && !pages.empty(); ++k) {
        View view = random_view(rng, sizes[1], pages[std::size_t(k) % pages.size()].size(), 0, 60, 0.1, 0.9);
        if (!view.placed)
            continue;
        cv::Mat gray = render(sizes[1], pages[std::size_t(k) % pages.size()], view);
        auto t0 = Clock::now();
        recognize(gray, *index100, {});
        hd_times.push_back(ms_since(t0));
    }

    // ---- tables
    std::printf(
        "\nwidened set: %zu pictures beside the 100 pages in one index, %d views each at 640x480 and "
        "at 1280x720\n\n",
        pictures.size(), views);
    std::printf("recall by width (of the frame) and tilt, 640x480 + 1280x720:\n%-12s", "");
    for (auto* t : kTiltNames)
        std::printf(" %-20s", t);
    std::printf("\n");
    Tally width_total[kWidthBands], tilt_total[kTiltBands], wide_upright, mid_upright, wide_steep;
    for (int w = 0; w < kWidthBands; ++w) {
        std::printf("%-12s", kWidthNames[w]);
        for (int t = 0; t < kTiltBands; ++t) {
            Tally cell;
            for (int s = 0; s < 2; ++s) {
                cell.n += grid[s][w][t].n, cell.hits += grid[s][w][t].hits;
            }
            std::printf(" %-20s", cell.text().c_str());
            width_total[w].n += cell.n, width_total[w].hits += cell.hits;
            tilt_total[t].n += cell.n, tilt_total[t].hits += cell.hits;
            // Bands 2 and 3 are widths from 25 %, tilts 0 and 1 end at 45 degrees: w = 3, t = 1
            // goes to wide_upright, w = 1, t = 2 to none. Goals draw on rated_grid, while the
            // printed cells use all pictures.
            Tally* goal = w >= 2 && t < 2    ? &wide_upright
                          : w == 1 && t < 2  ? &mid_upright
                          : w >= 2 && t == 2 ? &wide_steep
                                             : nullptr;
            if (goal)
                goal->n += rated_grid[w][t].n, goal->hits += rated_grid[w][t].hits;
        }
        std::printf("\n");
    }
    std::printf("\n%-44s %-26s %-22s %s\n", "figure", "measured", "goal", "");
    for (int w = 0; w < kWidthBands; ++w)
        row((std::string("  recall, width ") + kWidthNames[w]).c_str(), width_total[w].text(), "(info)",
            true);
    for (int t = 0; t < kTiltBands; ++t)
        row((std::string("  recall, tilt ") + kTiltNames[t]).c_str(), tilt_total[t].text(), "(info)", true);
    row("recall 3+ stars, width > 25 %, tilt <= 45", wide_upright.text(), ">= 98 %",
        wide_upright.recall() >= 0.98);
    row("recall 3+ stars, width 15-25 %, tilt <= 45", mid_upright.text(), ">= 90 %",
        mid_upright.recall() >= 0.90);
    row("recall 3+ stars, width > 25 %, tilt 45-60", wide_steep.text(), ">= 90 %",
        wide_steep.recall() >= 0.90);
    int wrong = 0, wrong_tracked = 0;
    for (auto& f : figures)
        wrong += f.wrong_detect, wrong_tracked += f.wrong_tracked;
    row("wrong reports, recognition (all frames)", std::to_string(wrong), "0", wrong == 0);
    row("wrong poses, still camera (all frames)", std::to_string(wrong_tracked), "0", wrong_tracked == 0);
    row("recognition median, 640x480 (ms, 130 t.)", fmt("%.2f", median(times[0])), "(info)", true);
    row("recognition median, 1280x720 (ms, 130 t.)", fmt("%.2f", median(times[1])), "(info)", true);
    // The same pictures and views at both sizes, so the ratio is what the larger frame costs.
    const double hd_ratio = median(times[1]) / std::max(1e-9, median(times[0]));
    row("  a 1280x720 frame against a 640x480 one", fmt("%.2fx", hd_ratio), "<= 1.5x", hd_ratio <= 1.5);
    row("recognition median, 1280x720 (ms, 100 t.)", fmt("%.2f", median(hd_times)), "<= 15",
        median(hd_times) <= 15);
    double worst_rated = 0;
    for (auto& f : figures)
        if (f.stars >= 3)
            worst_rated = std::max(worst_rated, f.jitter < 0 ? 99.0 : f.jitter);
    row("jitter, worst picture of 3+ stars (RMS px)", fmt("%.3f", worst_rated), "<= 0.3", worst_rated <= 0.3);

    // Sorts a copy, leaving figures aligned with pictures.
    std::vector<PictureFigures> sorted = figures;
    std::sort(sorted.begin(), sorted.end(), [](const PictureFigures& a, const PictureFigures& b) {
        const double ja = a.jitter < 0 ? 99 : a.jitter, jb = b.jitter < 0 ? 99 : b.jitter;
        return ja > jb;
    });
    std::printf(
        "\nper picture, worst jitter first (still camera; wrong = reports of this picture that "
        "were wrong)\n%-20s %-9s %-6s %-12s %-8s %-8s %-8s\n",
        "picture", "kind", "stars", "jitter px", "held", "recall", "wrong");
    // The last column shows wrong recognitions plus wrong still-camera poses. The strings made by
    // fmt live until the printf call ends, so their c_str pointers may be passed here but not
    // stored.
    for (auto& f : sorted)
        std::printf("%-20s %-9s %-6d %-12s %-8s %-8s %d + %d\n", f.name.c_str(), f.kind.c_str(), f.stars,
                    f.jitter < 0 ? "not held" : fmt("%.3f", f.jitter).c_str(),
                    fmt("%.0f %%", 100 * f.held).c_str(), fmt("%.0f %%", 100 * f.recall.recall()).c_str(),
                    f.wrong_detect, f.wrong_tracked);
    // The rating is in wall time and the other figures come from Clock, so the parts need not add
    // up to the total.
    std::printf("\nwidened stage: %.0f s (rating %.0f s, views %.0f s, still camera %.0f s)\n",
                ms_since(t_start) / 1000, spent[0] / 1000, spent[1] / 1000, spent[2] / 1000);
}

}  // namespace bench
