/*
 * Measures how often the recognizer finds printed pictures in rendered webcam frames, and how well
 * the star rating predicts that. Pictures are loaded and cropped to one size, built into an index
 * of up to 100 targets, then drawn on a background in random poses with camera faults and handed
 * to the recognizer, with an ORB reference run on a sample of the same frames. The pictures, their
 * targets, the reference's targets and the results share one numbering, which decides what counts
 * as the right target. Frames without a known picture follow, then the untimed rating, and the
 * tables are printed from the tallies last.
 */
#include "bench/ar/webcam.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "ar/features.h"
#include "ar/rate.h"
#include "ar/recognizer.h"
#include "ar/synth.h"
#include "ar/webcam_faults.h"
#include "bench/ar/common.h"

namespace fs = std::filesystem;
using namespace ar;

namespace bench {
namespace {

// Both sizes are 4:3. The poses and true corners are computed for a picture of exactly kPicture,
// so an image of another size would not match its own ground truth.
const cv::Size kPicture(480, 360);
const cv::Size kFrame(640, 480);
constexpr std::size_t kTargets = 100;

// Cuts the largest centred 4:3 part and scales it, so nothing is stretched. A 1920x1080 image is
// too wide (5760 > 4320) and keeps 1440x1080 from x = 240; a 480x480 one keeps 480x360 from y =
// 60. INTER_AREA averages the pixels when shrinking, which avoids aliasing in fine patterns.
cv::Mat four_by_three(const cv::Mat& m) {
    cv::Rect crop(0, 0, m.cols, m.rows);
    if (m.cols * 3 > m.rows * 4)
        crop = cv::Rect((m.cols - m.rows * 4 / 3) / 2, 0, m.rows * 4 / 3, m.rows);
    else
        crop = cv::Rect(0, (m.rows - m.cols * 3 / 4) / 2, m.cols, m.cols * 3 / 4);
    cv::Mat out;
    cv::resize(m(crop), out, kPicture, 0, 0, cv::INTER_AREA);
    return out;
}

// A picture as it prints: transparent parts white, 8-bit BGR, 4:3.
cv::Mat read_printed(const fs::path& file) {
    // IMREAD_UNCHANGED keeps the alpha channel and 16-bit depth, which the steps below need to
    // see. A file that cannot be read gives an empty Mat, passed on for the caller to test.
    cv::Mat m = cv::imread(file.string(), cv::IMREAD_UNCHANGED);
    if (m.empty())
        return m;
    // The factor is meant for 16-bit input: 65535 / 256 rounds to 256 and saturates to 255, so
    // full white stays white.
    if (m.depth() != CV_8U)
        m.convertTo(m, CV_8U, 1 / 256.0);
    // Must run before the conversion from BGRA, which just drops alpha and would bring out
    // whatever colour lies under the transparent parts.
    m = on_white_paper(m);
    if (m.channels() == 1)
        cv::cvtColor(m, m, cv::COLOR_GRAY2BGR);
    if (m.channels() == 4)
        cv::cvtColor(m, m, cv::COLOR_BGRA2BGR);
    return four_by_three(m);
}

using Clock = CpuClock;
// Counts CPU time of the calling thread alone, so t0 has to come from the same thread, and time
// spent waiting or in other threads does not show.
double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Takes its own copy because nth_element reorders the values. With an even count it returns the
// upper of the middle two, so {1, 2, 3, 4} gives 3; an empty list gives 0, which prints like a
// measured zero.
double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Hits out of views. With no views recall() is 0 but text() is "-", so an empty cell can be told
// from a total failure; 45 hits in 60 views print as "0.75 /60".
struct Tally {
    int n = 0, hits = 0;
    void add(bool hit) { ++n, hits += hit; }
    double recall() const { return n ? double(hits) / n : 0; }
    std::string text() const { return n ? fmt("%.2f", recall()) + fmt(" /%-4.0f", n) : "-"; }
};

constexpr int kBands = 3;
const char* const kTiltNames[kBands] = {"tilt 0-30", "tilt 30-45", "tilt 45-60"};
// Band edges, one more than there are bands: band b runs from edge b up to, but not including,
// edge b + 1. They both steer the poses asked for and sort the views into the tables.
const double kTiltFrom[kBands + 1] = {0, 30, 45, 60};
const char* const kWidthNames[kBands] = {"width < 35 %", "width 35-60 %", "width > 60 %"};
const double kWidthFrom[kBands + 1] = {0.1, 0.35, 0.6, 0.9};

// Clamps at both ends: values under the first edge land in band 0 and values past the last edge in
// the last band, so the result is a valid array index for any input. A tilt of 45 falls in band 2,
// a span of 0.95 in the widest band.
int band_of(double value, const double (&from)[kBands + 1]) {
    int b = 0;
    while (b + 1 < kBands && value >= from[b + 1])
        ++b;
    return b;
}

// A picture seen by a webcam: the picture on a desk, then the camera's faults. Gray, as the
// recognizer takes it.
cv::Mat render(const cv::Mat& picture, const View& v, const webcam::Faults& faults) {
    // The view's one seed drives both the background and the random part of the faults, so a frame
    // can be rendered again from its View and Faults alone. The faults go on after the picture is
    // drawn, so they affect picture and desk alike.
    cv::Mat bgr = synth::background(kFrame, v.seed);
    synth::draw_picture(bgr, picture, v.H);
    webcam::apply(bgr, faults, v.seed);
    cv::Mat gray;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    return gray;
}

// Everything known about one picture: tallies filled in the view loop, then the rating copied in
// afterwards. Stars stay at -1 for a picture that was not rated, and the tables use that to leave
// it out.
struct PictureResult {
    Tally recall, upright, steep, small;
    Tally halves[2];  // even and odd views: how well the recall repeats itself
    int stars = -1;
    double survival = 0;          // share of rate's own views recognised
    double found_share = 0;       // the share of webcam views rate expects it found in
    double page_found_share = 0;  // the same, of views at least 35 % of the frame wide
    std::vector<std::string> reasons;
};

// Figures of one set of pictures.
struct SetFigures {
    // Each view carries every fault at some strength, so it is counted once in each fault's row,
    // and the rows are different cuts of the same views.
    Tally by_fault[webcam::kFaultCount][webcam::kStrengths];
    Tally by_tilt[kBands], by_width[kBands], upright, steep, small, all;
    std::vector<double> ms;
};

}  // namespace

// Order matters: a picture's position becomes its target number, and the views are drawn from one
// random sequence in this order. Adding, removing or moving an entry therefore changes the views
// of the pictures after it.
std::vector<WebcamPicture> webcam_pictures(const std::vector<cv::Mat>& pages) {
    std::vector<WebcamPicture> out;
    auto add = [&](const fs::path& file, const char* kind, bool measure_only) {
        cv::Mat m = read_printed(file);
        if (m.empty()) {
            // A missing file is reported and skipped, so the stage still runs on a machine without
            // all the picture packages, with fewer pictures and different views for those that
            // follow.
            std::fprintf(stderr, "bench: missing %s\n", file.c_str());
            return;
        }
        out.push_back({file.stem().string(), kind, m, measure_only});
    };
    // Seen by earlier rounds of tuning: tuning set only.
    const fs::path mate = "/usr/share/backgrounds/mate", gnome = "/usr/share/backgrounds/gnome";
    for (const char* f :
         {"nature/Aqua.jpg", "nature/Blinds.jpg", "nature/Dune.jpg", "nature/FreshFlower.jpg",
          "nature/Garden.jpg", "nature/GreenMeadow.jpg", "nature/LadyBird.jpg", "nature/RainDrops.jpg",
          "nature/Storm.jpg", "nature/TwoWings.jpg", "nature/Wood.jpg", "nature/YellowFlower.jpg"})
        add(mate / f, "photo", false);
    for (const char* f :
         {"abstract/Elephants.jpg", "abstract/Flow.png", "abstract/Gulp.png", "abstract/Silk.png",
          "abstract/Spring.png", "abstract/Waves.png", "desktop/GreenTraditional.jpg"})
        add(mate / f, "painting", false);
    for (const char* name :
         {"grid-l", "truchet-l", "pixels-l", "symbolic-l", "licorice-l", "vnc-l", "wood-l"})
        add(gnome / (std::string(name) + ".webp"), "pattern", false);
    // Split by their place in name order: every second one is measured only.
    const fs::path tux = "/usr/share/tuxpaint";
    // The counter advances in the call's arguments, whether or not the file exists, so a missing
    // picture does not move the others between the sets. Here burnt_bark (0) is for tuning, cliff
    // (1) measured only, corn_maze (2) for tuning again.
    int k = 0;
    for (const char* f :
         {"burnt_bark", "cliff", "corn_maze", "jellyfish", "lighthouse", "mossy_bark", "mossy_log",
          "mudstone", "ocean_splash", "ocean_waves", "redwoods_above", "rocks", "sheep", "spiders_web",
          "sun_behind_clouds", "sun_behind_leaves", "trees_above", "trees_at_dusk", "wool_mill_machine"})
        add(tux / "templates" / (std::string(f) + ".jpg"), "photo", k++ % 2 == 1);
    k = 0;
    for (const char* f : {"carcassone", "chicken", "frog", "hat", "jetplane", "nagasaki", "pansy", "reef",
                          "rocket", "shipwreck", "skyline-sf-dusk", "street", "tux_farmer", "worldmap"})
        add(tux / "starters" / (std::string(f) + ".png"), "drawing", k++ % 2 == 1);
    // Pages go in as they are, without the crop and resize the files get, so the caller has to
    // pass them as BGR images of kPicture's size.
    for (std::size_t i = 0; i < pages.size(); ++i)
        out.push_back({"page_" + std::to_string(i), "page", pages[i], i % 2 == 1});
    return out;
}

void webcam_stage(const std::vector<TargetPtr>& base, const std::vector<cv::Mat>& base_pictures,
                  const std::vector<cv::Mat>& distractors, const std::vector<cv::Mat>& pages,
                  const WebcamOptions& options) {
    const auto t_start = Clock::now();
    std::vector<WebcamPicture> pictures = webcam_pictures(pages);
    // Keeps the start of the list, so when there are too many pictures it is the pages at the end
    // that drop out.
    if (pictures.size() > kTargets)
        pictures.resize(kTargets);
    // The index: these pictures, then benchmark pages up to 100 targets.
    std::vector<TargetPtr> targets;
    // Filled in step with targets, so that number i means the same picture to the recognizer and
    // to the reference.
    std::vector<cv::Mat> reference_pictures;
    for (auto& p : pictures) {
        targets.push_back(
            std::make_shared<const Target>(build_target(p.image, p.name, 200, options.coarse_levels)));
        reference_pictures.push_back(p.image);
    }
    // The fillers come after the pictures and so leave their numbers alone. They only make the
    // search harder; no views of them are rendered. Fewer than kTargets result if base runs out.
    for (std::size_t i = 0; targets.size() < kTargets && i < base.size() && i < base_pictures.size(); ++i) {
        targets.push_back(base[i]);
        reference_pictures.push_back(base_pictures[i]);
    }
    const TargetIndex index(targets);
    RecognizerParams params;
    params.faint_frames = options.faint_frames;
    // A smoke run never calls the reference, so it is given no pictures and skips extracting their
    // features.
    Reference reference(options.smoke ? std::vector<cv::Mat>{} : reference_pictures);

    // More views of the measure-only pictures: their per-picture recall ranks the stars, and
    // with 36 views it ranked against itself at only 0.84 (two halves, stepped up), so that
    // no rating could be judged above that noise. 144 views repeat at 0.91-0.94.
    const int views_tune = options.smoke            ? 1
                           : options.tune_views > 0 ? options.tune_views
                           : options.quick          ? 6
                                                    : 15;
    const int views_measure = options.smoke               ? 1
                              : options.measure_views > 0 ? options.measure_views
                              : options.quick             ? 48
                                                          : 144;
    // The reference is slow: it runs on every n-th view, of no more views a picture than the
    // speed-up needs, so that more views for the stars cost only our own recognition.
    const int reference_every = options.smoke ? 0 : options.quick ? 6 : 4;
    const int reference_tune = options.quick ? 6 : 15, reference_measure = options.quick ? 18 : 36;
    const int negatives = options.smoke ? 2 : options.quick ? 60 : 200;

    SetFigures sets[2];  // [0] tuning, [1] measure-only
    std::vector<PictureResult> results(pictures.size());
    int wrong_target = 0, wrong_pose = 0, false_reports = 0;
    std::vector<double> ref_ms, ours_ms_same, features_ms;
    std::vector<double> keypoints_found, keypoints_missed;  // measure-only views
    Tally ref_recall, ours_same;
    // The fixed seed makes runs with the same options and pictures see the same views. Changing a
    // view count shifts the sequence, so different modes do not share views beyond the first
    // picture that differs.
    std::mt19937 rng(2718);
    int view_count = 0;
    double render_ms = 0;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        SetFigures& set = sets[pictures[i].measure_only ? 1 : 0];
        const int views = pictures[i].measure_only ? views_measure : views_tune;
        for (int v = 0; v < views; ++v) {
            // Pairs each width band with each tilt band once in every nine views. For v = 0, 1, 2
            // the pairs (width, tilt) are (0,0), (1,1), (2,2); for 3, 4, 5 they are (0,1), (1,2),
            // (2,0); for 6, 7, 8 they are (0,2), (1,0), (2,1).
            const int wb = v % kBands, tb = (v / kBands + v) % kBands;
            const View view = random_view(rng, kFrame, kPicture, kTiltFrom[tb], kTiltFrom[tb + 1],
                                          kWidthFrom[wb], kWidthFrom[wb + 1]);
            const webcam::Faults faults = webcam::random_faults(rng);
            if (!view.placed)
                continue;
            auto t_render = Clock::now();
            const cv::Mat gray = render(pictures[i].image, view, faults);
            render_ms += ms_since(t_render);
            // The true corners go through the same lens distortion as the frame; otherwise a
            // correct detection in a strongly bent frame would be counted as off.
            const Corners truth = webcam::distorted(synth::corners(kPicture, view.H), kFrame, faults);
            // Only the recognize call may stand between these two clock readings, since the result
            // feeds the median and the speed-up.
            auto t0 = Clock::now();
            const auto found = recognize(gray, index, {}, params);
            const double ms = ms_since(t0);
            set.ms.push_back(ms);
            bool hit = false;
            for (const Detection& d : found) {
                const double err = max_corner_error(corners_of(*targets[std::size_t(d.target)], d.H), truth);
                // A report falls in one of four cases: another target is always wrong, up to 10 px
                // is a hit, over 25 px is a wrong pose, and between the two, say 18 px, it is only
                // a miss. One frame can hold several reports, and any single good one makes the
                // view a hit.
                if (std::size_t(d.target) != i) {
                    ++wrong_target;
                    if (std::getenv("BENCH_DEBUG"))
                        std::fprintf(stderr, "webcam wrong: %s in a view of %s\n",
                                     targets[std::size_t(d.target)]->name.c_str(), pictures[i].name.c_str());
                } else if (err <= 10) {
                    hit = true;
                } else if (err > 25) {
                    ++wrong_pose;  // corners this far off put hotspots on the wrong words
                    if (std::getenv("BENCH_DEBUG"))
                        std::fprintf(stderr,
                                     "webcam wrong pose: %s, %.0f px off (tilt %.0f, span %.2f, barrel %d)\n",
                                     pictures[i].name.c_str(), err, view.tilt, view.span,
                                     faults[webcam::Fault::Barrel]);
                    // BENCH_DUMP=DIR: the frame with the true (green) and reported (red) corners.
                    if (const char* dir = std::getenv("BENCH_DUMP")) {
                        cv::Mat shown;
                        cv::cvtColor(gray, shown, cv::COLOR_GRAY2BGR);
                        const Corners got = corners_of(*targets[std::size_t(d.target)], d.H);
                        for (int k = 0; k < 4; ++k) {
                            cv::line(shown, truth[std::size_t(k)], truth[std::size_t((k + 1) % 4)],
                                     {0, 255, 0});
                            cv::line(shown, got[std::size_t(k)], got[std::size_t((k + 1) % 4)], {0, 0, 255});
                        }
                        cv::imwrite(
                            std::string(dir) + "/" + pictures[i].name + "_" + std::to_string(v) + ".png",
                            shown);
                    }
                }
            }
            results[i].recall.add(hit);
            // This extra detection runs after the timing has been taken and so does not add to ms.
            if (pictures[i].measure_only && !options.smoke) {
                // What a miss had to work with: the frame's own ORB keypoints (1000 at most).
                thread_local cv::Ptr<cv::ORB> orb = ar::detail::frame_orb(RecognizerParams{}.frame_features);
                std::vector<cv::KeyPoint> k;
                orb->detect(gray, k);
                (hit ? keypoints_found : keypoints_missed).push_back(double(k.size()));
            }
            // Nine pairs of bands is an odd cycle, so over 18 views the even and the odd ones each
            // see all nine pairs once. The halves then differ by chance and not by difficulty, as
            // long as the views are placed.
            results[i].halves[v % 2].add(hit);
            for (int f = 0; f < webcam::kFaultCount; ++f)
                set.by_fault[f][faults.strength[std::size_t(f)]].add(hit);
            set.by_tilt[band_of(view.tilt, kTiltFrom)].add(hit);
            // Sorted by the width the picture really takes up in the frame, not the one asked for:
            // tilt and rotation change the bounding box, so a view may land in a neighbouring
            // band.
            set.by_width[band_of(view.span, kWidthFrom)].add(hit);
            (view.tilt <= 45 ? set.upright : set.steep).add(hit);
            (view.tilt <= 45 ? results[i].upright : results[i].steep).add(hit);
            if (view.span < 0.35)
                set.small.add(hit), results[i].small.add(hit);
            set.all.add(hit);
            // The test for reference_every > 0 also protects the modulo below, as it is 0 in a
            // smoke run.
            const bool reference_view =
                reference_every > 0 && v < (pictures[i].measure_only ? reference_measure : reference_tune);
            // Reads view_count without advancing it; the reference's test below does that, so both
            // pick the same frame. The count runs on across pictures: with every 4th view and 15
            // per picture, the first picture gives views 0, 4, 8 and 12 and the second starts at
            // view 1, its count being 16.
            if (reference_view && view_count % reference_every == 0) {
                // What bounds our time: the frame's own features, which every frame pays.
                thread_local cv::Ptr<cv::ORB> orb = ar::detail::frame_orb(RecognizerParams{}.frame_features);
                std::vector<cv::KeyPoint> k;
                cv::Mat desc;
                auto f0 = Clock::now();
                orb->detectAndCompute(gray, cv::noArray(), k, desc);
                features_ms.push_back(ms_since(f0));
            }
            if (reference_view && view_count++ % reference_every == 0) {
                cv::Matx33d H;
                auto r0 = Clock::now();
                const int r = reference.detect(gray, H);
                ref_ms.push_back(ms_since(r0));
                // Our time and hit are kept again for just these frames, so the speed-up and the
                // recall comparison set like against like.
                ours_ms_same.push_back(ms);
                ours_same.add(hit);
                // The target test comes first because H is only filled in when the reference found
                // something. The 10 px limit is the one our own hits have to meet.
                ref_recall.add(r == int(i) && max_corner_error(synth::corners(kPicture, H), truth) <= 10);
            }
        }
    }
    // Frames without a target: pictures in no index, under the same faults.
    for (int n = 0; n < negatives && !distractors.empty(); ++n) {
        // The distractors are used in turn and over again if there are fewer than negatives. The
        // pose is drawn for each one's own size, as they are not cropped to kPicture.
        const cv::Mat& picture = distractors[std::size_t(n) % distractors.size()];
        const View view = random_view(rng, kFrame, picture.size(), 0, 60, 0.2, 0.9);
        const webcam::Faults faults = webcam::random_faults(rng);
        if (!view.placed)
            continue;
        const cv::Mat gray = render(picture, view, faults);
        // Adds every report, so one frame can count more than once.
        false_reports += int(recognize(gray, index, {}, params).size());
    }
    // Rated on several cores at once, after the timed views: wall time.
    const auto t_rate = std::chrono::steady_clock::now();
    if (!options.smoke) {
        // A quick run rates only the pictures the stars are judged on.
        std::vector<std::size_t> rated;
        // Ratings come back in the order of images, and rated holds the picture number for each,
        // which matters when a quick run leaves gaps.
        std::vector<cv::Mat> images;
        for (std::size_t i = 0; i < pictures.size(); ++i)
            if (!options.quick || pictures[i].measure_only)
                rated.push_back(i), images.push_back(pictures[i].image);
        const std::vector<Rating> ratings = rate_pictures(images);
        for (std::size_t k = 0; k < rated.size(); ++k) {
            const std::size_t i = rated[k];
            const Rating& r = ratings[k];
            results[i].stars = r.stars;
            results[i].survival = r.survival;
            results[i].found_share = r.found_share;
            results[i].page_found_share = r.page_found_share;
            results[i].reasons = r.reasons;
        }
    }
    const double rate_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t_rate).count();

    // ---- tables
    int tuning = 0;
    for (auto& p : pictures)
        tuning += !p.measure_only;
    std::printf(
        "\nwebcam stage: %zu pictures (%d tuning, %zu measure-only) among %zu targets, 640x480, every view "
        "with every webcam fault at a random strength 0-3\n",
        pictures.size(), tuning, pictures.size() - std::size_t(tuning), targets.size());
    std::printf("\nrecall by fault and strength, measure-only | tuning (recall /views):\n%-18s", "");
    for (int s = 0; s < webcam::kStrengths; ++s)
        std::printf(" %-12s", ("strength " + std::to_string(s)).c_str());
    std::printf(" |\n");
    for (int f = 0; f < webcam::kFaultCount; ++f) {
        std::printf("%-18s", webcam::name_of(webcam::Fault(f)));
        // Measure-only first, to match the heading; the set number then also picks the separator
        // or the line's end.
        for (int set : {1, 0}) {
            for (int s = 0; s < webcam::kStrengths; ++s)
                std::printf(" %-12s", sets[set].by_fault[f][s].text().c_str());
            std::printf(set ? " |" : "\n");
        }
    }
    std::printf("\nrecall by band, measure-only | tuning:\n");
    for (int b = 0; b < kBands; ++b)
        std::printf("%-18s %-12s | %-12s    %-18s %-12s | %-12s\n", kTiltNames[b],
                    sets[1].by_tilt[b].text().c_str(), sets[0].by_tilt[b].text().c_str(), kWidthNames[b],
                    sets[1].by_width[b].text().c_str(), sets[0].by_width[b].text().c_str());
    std::printf("%-18s %-12s | %-12s\n", "all views", sets[1].all.text().c_str(), sets[0].all.text().c_str());

    // Stars against measured recall.
    std::vector<double> stars, recall, shares;
    int low_rated_high = 0, high_rated_low = 0;
    // The publisher's bar: a page expected in fewer than 60 % of views is refused.
    int passed_low = 0, refused_high = 0, below_bar = 0;
    int near_passed_low = 0, near_refused_high = 0, near_below_bar = 0;  // as pages, views >= 35 % wide
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        // Unrated pictures are skipped here too, so in a smoke run these lists stay empty and the
        // figures from them are 0.
        if (!pictures[i].measure_only || results[i].stars < 0)
            continue;
        stars.push_back(results[i].stars);
        shares.push_back(results[i].survival);
        recall.push_back(results[i].recall.recall());
        low_rated_high += results[i].recall.recall() < 0.6 && results[i].stars > 2;
        high_rated_low += results[i].recall.recall() >= 0.9 && results[i].stars < 4;
        // Compares the measured side of the bar with the expected side. Measured 0.55 and expected
        // 0.70 is passed_low, a page that would print but work badly; measured 0.70 and expected
        // 0.55 is refused_high.
        const bool low = results[i].recall.recall() < 0.6, expected_low = results[i].found_share < 0.6;
        below_bar += low;
        passed_low += low && !expected_low;
        refused_high += !low && expected_low;
        const Tally& all = results[i].recall;
        const Tally& small = results[i].small;
        // The larger views are what is left after taking out the small ones. With 90 hits in 144
        // views, 20 of them in 50 small views, it is 70 of 94, or 0.74. A picture with no larger
        // views counts as not low.
        const int near_n = all.n - small.n;
        const bool near_low = near_n > 0 && double(all.hits - small.hits) / near_n < 0.6,
                   near_expected_low = results[i].page_found_share < 0.6;
        near_below_bar += near_low;
        near_passed_low += near_low && !near_expected_low;
        near_refused_high += !near_low && near_expected_low;
    }
    const double rho = stars.size() > 2 ? spearman(stars, recall) : 0;
    // What any rating could reach here: the measured recall ranked against itself, on two
    // halves of the views (stepped up to the whole by Spearman-Brown). Pictures whose recalls
    // lie closer together than the views can tell apart rank by chance.
    std::vector<double> even, odd;
    for (std::size_t i = 0; i < pictures.size(); ++i)
        if (pictures[i].measure_only)
            even.push_back(results[i].halves[0].recall()), odd.push_back(results[i].halves[1].recall());
    const double half_rho = even.size() > 2 ? spearman(even, odd) : 0;
    // A correlation of 0.6 between halves steps up to 1.2 / 1.6 = 0.75 for all views. The guard
    // avoids dividing by zero at -1.
    const double repeat_rho = half_rho > -1 ? 2 * half_rho / (1 + half_rho) : 0;
    // The score the stars are cut from, before the cut and the jitter's star.
    const double share_rho = shares.size() > 2 ? spearman(shares, recall) : 0;
    std::vector<double> tuning_stars, tuning_recall, tuning_shares;
    // Views of the measure-only pictures of 3 stars or more: the ones a book maker would print.
    Tally rated_upright, rated_steep, rated_small;
    // Adds up hits and views instead of averaging recalls, so each view weighs the same. The
    // pointers are needed because the pairs would otherwise hold copies of the tallies.
    for (std::size_t i = 0; i < pictures.size(); ++i)
        if (pictures[i].measure_only && results[i].stars >= 3)
            for (auto [from, to] :
                 {std::pair{&results[i].upright, &rated_upright}, std::pair{&results[i].steep, &rated_steep},
                  std::pair{&results[i].small, &rated_small}})
                to->n += from->n, to->hits += from->hits;
    // A quick run does not rate the tuning pictures, so these lists stay empty and their rows
    // print "-".
    for (std::size_t i = 0; i < pictures.size(); ++i)
        if (!pictures[i].measure_only && results[i].stars >= 0)
            tuning_stars.push_back(results[i].stars), tuning_recall.push_back(results[i].recall.recall()),
                tuning_shares.push_back(results[i].survival);
    const double tuning_rho = tuning_stars.size() > 2 ? spearman(tuning_stars, tuning_recall) : 0;
    const double tuning_share_rho = tuning_shares.size() > 2 ? spearman(tuning_shares, tuning_recall) : 0;

    const SetFigures& m = sets[1];
    // The lower limit keeps the division defined when no frame went to the reference; both medians
    // are then 0 and the speed-up shows as 0.0x.
    const double ours = median(m.ms), speedup = median(ref_ms) / std::max(1e-9, median(ours_ms_same));
    std::printf("\n%-44s %-26s %-22s %s\n", "figure (measure-only set unless said)", "measured", "goal", "");
    row("recall, tilt <= 45 deg", m.upright.text(), ">= 0.90", m.upright.recall() >= 0.90);
    row("recall, tilt 45-60 deg", m.steep.text(), ">= 0.80", m.steep.recall() >= 0.80);
    row("recall, width < 35 % of the frame", m.small.text(), ">= 0.80", m.small.recall() >= 0.80);
    // Rows marked "(info)" pass true because they have no goal, so the "met" they print carries no
    // verdict.
    row("  the same, pictures of 3+ stars: tilt <= 45", rated_upright.text(), "(info)", true);
    row("  the same, pictures of 3+ stars: tilt 45-60", rated_steep.text(), "(info)", true);
    row("  the same, pictures of 3+ stars: width < 35 %", rated_small.text(), "(info)", true);
    row("  recall, all views (tuning set)", sets[0].all.text(), "(info)", true);
    row("  frame keypoints, missed / found views (median)",
        fmt("%.0f", median(keypoints_missed)) + fmt(" / %.0f", median(keypoints_found)), "(info)", true);
    row("  missed views with fewer than 400 keypoints",
        std::to_string(std::count_if(keypoints_missed.begin(), keypoints_missed.end(),
                                     [](double n) { return n < 400; })) +
            " of " + std::to_string(keypoints_missed.size()),
        "(info)", true);
    row("wrong target reported (all views, both sets)", std::to_string(wrong_target), "0", wrong_target == 0);
    row("wrong pose of the right target (> 25 px)", std::to_string(wrong_pose), "0", wrong_pose == 0);
    row("reports in frames without a target",
        std::to_string(false_reports) + " in " + std::to_string(negatives), "0", false_reports == 0);
    row("recognition median, 100 targets (ms)",
        fmt("%.2f", ours) + fmt(" (p95 %.2f)",
                                [&] {
                                    // Sorts a copy, as m is a const reference to the set. The
                                    // index rounds down and stays inside the list: 200 times give
                                    // index 190, a single one index 0.
                                    std::vector<double> v = m.ms;
                                    std::sort(v.begin(), v.end());
                                    return v.empty() ? 0.0 : v[v.size() * 95 / 100];
                                }()),
        "<= 10", ours <= 10);
    row("  of which the frame's ORB features (ms)", fmt("%.2f", median(features_ms)), "(info)", true);
    row("speed-up over the ORB reference, same frames", fmt("%.1fx", speedup), ">= 25x", speedup >= 25);
    row("  reference median (ms) / ours", fmt("%.1f", median(ref_ms)) + fmt(" / %.2f", median(ours_ms_same)),
        "(info)", true);
    row("  reference recall / ours, same frames", ref_recall.text() + " / " + ours_same.text(), "(info)",
        true);
    row("rate: stars vs recall (Spearman)", fmt("%.2f", rho) + fmt(" of %.0f", double(stars.size())),
        ">= 0.85", rho >= 0.85);
    row("  rate: stars vs recall, tuning set", tuning_stars.empty() ? "-" : fmt("%.2f", tuning_rho), "(info)",
        true);
    row("  recall vs itself, two halves of views", fmt("%.2f", repeat_rho) + fmt(" (halves %.2f)", half_rho),
        "(info)", true);
    row("  rate: its share vs recall (Spearman)", fmt("%.2f", share_rho), "(info)", true);
    row("  rate: its share vs recall, tuning set",
        tuning_shares.empty() ? "-" : fmt("%.2f", tuning_share_rho), "(info)", true);
    row("rate: recall < 0.6 with more than 2 stars", std::to_string(low_rated_high), "0",
        low_rated_high == 0);
    row("rate: recall >= 0.9 with fewer than 4 stars", std::to_string(high_rated_low), "0",
        high_rated_low == 0);
    row("rate: recall < 0.6 yet expected >= 0.6 (would print)",
        std::to_string(passed_low) + fmt(" of %.0f", double(below_bar)), "(info)", true);
    // Out of the rated pictures at or above the bar, which is all rated ones less below_bar.
    row("rate: recall >= 0.6 yet expected < 0.6 (would refuse)",
        std::to_string(refused_high) + fmt(" of %.0f", double(stars.size()) - below_bar), "(info)", true);
    row("  the same as a page (views >= 35 % wide): would print",
        std::to_string(near_passed_low) + fmt(" of %.0f", double(near_below_bar)), "(info)", true);
    row("  the same as a page (views >= 35 % wide): would refuse",
        std::to_string(near_refused_high) + fmt(" of %.0f", double(stars.size()) - near_below_bar), "(info)",
        true);

    std::printf(
        "\nper picture (recall on its views; stars, rate's own share of views recognised, and reasons)\n"
        "%-20s %-9s %-8s %-12s %-6s %-6s %s\n",
        "picture", "kind", "set", "recall", "stars", "rate's", "reasons");
    std::vector<std::size_t> order(pictures.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Sorts numbers, not pictures, so results and pictures still line up. The weakest recall comes
    // first, and pictures with equal recall keep their list order, which keeps the output
    // repeatable.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return results[a].recall.recall() < results[b].recall.recall();
    });
    for (std::size_t i : order) {
        std::string reasons;
        for (auto& r : results[i].reasons)
            reasons += (reasons.empty() ? "" : "; ") + r;
        std::printf("%-20s %-9s %-8s %-12s %-6s %-6s %s\n", pictures[i].name.c_str(),
                    pictures[i].kind.c_str(), pictures[i].measure_only ? "measure" : "tuning",
                    results[i].recall.text().c_str(),
                    results[i].stars < 0 ? "-" : std::to_string(results[i].stars).c_str(),
                    results[i].stars < 0 ? "-" : fmt("%.2f", results[i].survival).c_str(), reasons.c_str());
    }
    // The total and the rendering are CPU time of this thread, while the rating is wall time spent
    // mostly in worker threads, so the rating is not a part of the total.
    std::printf("\nwebcam stage: %.0f s (rendering %.0f s, rating %.0f s)\n", ms_since(t_start) / 1000,
                render_ms / 1000, rate_s);
}

}  // namespace bench
