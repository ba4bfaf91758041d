// The AR engine's benchmark: recognition recall and corner error on labelled synthetic frames,
// false detections on frames without a target, recognition and tracking times, memory, scaling
// with the number of targets, time to first pose, jitter, and a plain reference pipeline (ORB,
// brute-force matching against each target in turn, RANSAC) measured in the same run.
//
// Target pictures: pages composed from Debian's tuxpaint-stamps-default (GPL-2+), installed
// under /usr/share/tuxpaint/stamps, with generated text and shapes; generated pictures stand in
// when the package is missing. The widened set (photographs, paintings, patterns, text pages,
// shared artwork) is in wide.cpp. Run it through bench/ar/run, on one core.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ar/camera.h"
#include "ar/database.h"
#include "ar/opencv_pictures.h"
#include "ar/processor.h"
#include "ar/rate.h"
#include "ar/recognizer.h"
#include "ar/synth.h"
#include "bench/ar/common.h"
#include "bench/ar/webcam.h"
#include "bench/ar/wide.h"

namespace fs = std::filesystem;
using namespace ar;
using Clock = bench::CpuClock;  // one core's time, whatever else runs
using bench::fmt;
using bench::Reference;
using bench::row;
using bench::spearman;

namespace {

// Size of the frames rendered in this program. The first-pose stage also clips the camera's page
// outline against it, so the virtual camera's frames have to be of this size too.
const cv::Size kFrame(640, 480);

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

// The field name has to include its colon, as in "VmRSS:", and start the line. stol skips the
// blanks after it and stops before the unit. A missing field gives 0.
long rss_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    return 0;
}

// ---- pictures

std::vector<fs::path> stamp_files() {
    std::vector<fs::path> files;
    // With ec given, a missing folder makes the iterator start at its end instead of throwing, so
    // the list stays empty and the callers fall back or leave their stage out.
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator("/usr/share/tuxpaint/stamps", ec))
        if (e.path().extension() == ".png" && e.path().string().find("_mirror") == std::string::npos &&
            e.path().string().find("thumb") == std::string::npos)
            files.push_back(e.path());
    // Directory order is unspecified, while the stages pick stamps by fixed positions in this
    // list. Sorting gives the same pages on each run with the same package.
    std::sort(files.begin(), files.end());
    return files;
}

void paste(cv::Mat& page, const cv::Mat& stamp, cv::Rect at) {
    cv::Mat s;
    cv::resize(stamp, s, at.size(), 0, 0, cv::INTER_AREA);
    // The clip comes after the resize, so a stamp hanging over the right or bottom edge is cut
    // off, not squeezed. Reading s from (0, 0) relies on the rectangle starting inside the page,
    // as the callers' rectangles do.
    at &= cv::Rect(0, 0, page.cols, page.rows);
    for (int y = 0; y < at.height; ++y)
        for (int x = 0; x < at.width; ++x) {
            cv::Vec3b& p = page.at<cv::Vec3b>(at.y + y, at.x + x);
            // Four channels are blended by alpha: with alpha 51, or 0.2, a stamp value of 100 on
            // paper of 200 gives 20 + 160 = 180. Anything else is read as 8-bit BGR, so callers
            // convert 16-bit and gray stamps first.
            if (s.channels() == 4) {
                cv::Vec4b q = s.at<cv::Vec4b>(y, x);
                float a = q[3] / 255.f;
                for (int c = 0; c < 3; ++c)
                    p[c] = cv::saturate_cast<uchar>(q[c] * a + p[c] * (1 - a));
            } else {
                p = s.at<cv::Vec3b>(y, x);
            }
        }
}

// A picture-book page: stamps, a title and lines of text, a few shapes. `stamps` picks which.
cv::Mat compose_page(const std::vector<cv::Mat>& stamps, std::uint64_t seed,
                     std::vector<cv::Rect>* placed = nullptr) {
    // Everything on the page is drawn from this one generator, so a seed and a list of stamps fix
    // the picture. One more or one fewer draw anywhere shifts all that come after it and changes
    // every page.
    cv::RNG rng(seed * 2654435761u + 3);
    cv::Mat page(360, 480, CV_8UC3,
                 cv::Scalar(rng.uniform(215, 256), rng.uniform(215, 256), rng.uniform(215, 256)));
    for (int i = 0; i < 6; ++i) {
        cv::Point c(rng.uniform(0, 480), rng.uniform(0, 360));
        cv::circle(page, c, rng.uniform(8, 40),
                   cv::Scalar(rng.uniform(0, 255), rng.uniform(0, 255), rng.uniform(0, 255)),
                   rng.uniform(0, 2) ? cv::FILLED : 3, cv::LINE_AA);
    }
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        int side = rng.uniform(110, 190);
        double aspect = double(stamps[i].rows) / std::max(1, stamps[i].cols);
        // Height follows the stamp's own shape within 20 to 200 rows. A stamp 100 wide and 250
        // high at side 120 would be 300 high and is squashed to 200, while one 300 wide and 100
        // high becomes 40 high.
        cv::Size sz(side, std::max(20, int(side * aspect)));
        sz.height = std::min(sz.height, 200);
        // The width is below 190 and the height at most 200, so both ranges are open and the stamp
        // ends inside the page. Starting at row 40 leaves a strip for the title.
        cv::Rect at(rng.uniform(0, 480 - sz.width), rng.uniform(40, std::max(41, 360 - sz.height)), sz.width,
                    sz.height);
        paste(page, stamps[i], at);
        // One rectangle for each stamp, in the order of `stamps`. Later stamps may cover earlier
        // ones, so a rectangle tells where a stamp was put, not that all of it can still be seen.
        if (placed)
            placed->push_back(at & cv::Rect(0, 0, page.cols, page.rows));
    }
    // The array's size counts the closing null and uniform leaves out its upper bound, so indices
    // run from 0 to 31. The letters of the last six places occur twice and are drawn twice as
    // often.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzkavuni";
    for (int line = 0; line < 5; ++line) {
        std::string text;
        for (int w = 0; w < 4; ++w) {
            for (int k = rng.uniform(2, 7); k > 0; --k)
                text += letters[rng.uniform(0, int(sizeof letters) - 1)];
            text += ' ';
        }
        // Text goes on last and may run over the stamps, so a word picture cut out of the page can
        // carry some of it. The lowest baseline is 30 + 4 * 70 + 19 = 329, still inside the 360
        // rows.
        cv::putText(page, text, cv::Point(rng.uniform(5, 120), 30 + line * 70 + rng.uniform(0, 20)),
                    cv::FONT_HERSHEY_SIMPLEX, line == 0 ? 1.0 : 0.6,
                    cv::Scalar(rng.uniform(0, 90), rng.uniform(0, 90), rng.uniform(0, 90)), line == 0 ? 2 : 1,
                    cv::LINE_AA);
    }
    return page;
}

// Positions matter here: target i becomes "page_i", and the databases of 10, 100 and 200 are the
// first pages of `targets`, so one number means the same page in each of them.
struct Pictures {
    std::vector<cv::Mat> targets, distractors;
    bool from_stamps = false;
};

Pictures make_pictures(int targets, int distractors) {
    Pictures p;
    auto files = stamp_files();
    // With fewer than 50 stamps every page is a generated texture; the two kinds are not mixed at
    // this level.
    p.from_stamps = files.size() >= 50;
    std::mt19937 rng(42);
    // Positions wrap round the list. 200 target pages take stamps 0 to 599 and 100 distractor
    // pages 600 to 699, so the two groups stay apart only with at least 700 files. A file that
    // cannot be read is replaced by a texture seeded with its position.
    auto stamp = [&](std::size_t i) {
        cv::Mat m = cv::imread(files[i % files.size()].string(), cv::IMREAD_UNCHANGED);
        if (m.empty())
            m = synth::textured_picture({200, 200}, i);
        // 16-bit stamps are scaled down to 8 bits, where 65535 / 256 rounds to 256 and saturates
        // at 255. Together with the gray conversion below this leaves the 8-bit colour images that
        // paste reads.
        if (m.depth() != CV_8U)
            m.convertTo(m, CV_8U, 1 / 256.0);
        if (m.channels() == 1)
            cv::cvtColor(m, m, cv::COLOR_GRAY2BGR);
        return m;
    };
    // Three stamps per target page from the first 3n stamps, one per distractor page from the
    // ones after them: no stamp is on both.
    for (int i = 0; i < targets + distractors; ++i) {
        if (!p.from_stamps) {
            (i < targets ? p.targets : p.distractors)
                .push_back(synth::textured_picture({480, 360}, std::uint64_t(i) + 500));
            continue;
        }
        std::vector<cv::Mat> s;
        if (i < targets)
            for (int k = 0; k < 3; ++k)
                s.push_back(stamp(std::size_t(i) * 3 + std::size_t(k)));
        else
            s.push_back(stamp(std::size_t(targets) * 3 + std::size_t(i - targets)));
        (i < targets ? p.targets : p.distractors).push_back(compose_page(s, std::uint64_t(i)));
    }
    return p;
}

// ---- labelled frames

struct FrameSpec {
    int target = -1;  // -1: no target in the frame
    double tilt = 0, width = 0;
    cv::Matx33d H;
    std::uint64_t seed = 0;
    synth::Effects effects;
    int distractor = -1;
    cv::Matx33d distractor_H;
};

FrameSpec random_view(std::mt19937& rng, cv::Size picture, double max_tilt, double min_width,
                      double max_width) {
    // Each call draws from the shared generator, so a frame depends on all the calls before it. If
    // the view was not placed, H, tilt and width keep their defaults, while effects and seed are
    // still taken over.
    const bench::View v = bench::random_view(rng, kFrame, picture, 0, max_tilt, min_width, max_width);
    FrameSpec f;
    if (v.placed)
        f.H = v.H, f.tilt = v.tilt, f.width = v.width;
    f.effects = v.effects;
    f.seed = v.seed;
    return f;
}

// The order is background, distractor, target, effects: the effects come last so that they act on
// the whole scene, picture and surroundings alike. The result is gray, the form recognize and the
// reference are given.
cv::Mat render(const FrameSpec& f, const Pictures& p) {
    cv::Mat frame = synth::background(kFrame, f.seed);
    if (f.distractor >= 0)
        synth::draw_picture(frame, p.distractors[std::size_t(f.distractor)], f.distractor_H);
    if (f.target >= 0)
        synth::draw_picture(frame, p.targets[std::size_t(f.target)], f.H);
    synth::apply(frame, f.effects, f.seed);
    cv::Mat gray;
    cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
    return gray;
}

// Corners are compared by position in the array, so a pose turned by a quarter scores badly even
// when the outlines coincide. One corner off by 8 px and three exact ones give 2. The stages take
// a mean below 10 px as a right pose.
double mean_corner_error(const Corners& a, const Corners& b) {
    double e = 0;
    for (std::size_t i = 0; i < 4; ++i)
        e += cv::norm(a[i] - b[i]);
    return e / 4;
}

}  // namespace

// A page and the word pictures printed on it: 15 pages with 3 to 5 stamps each, from stamps no
// other page uses, every stamp as printed also a target of its own; all of them and the 100
// pages in one index. Each frame should give the page and every word picture on it.
struct WordStage {
    // seen and found count words per frame: a page with 4 word pictures shown in 4 views adds 16
    // to seen. The page itself is not among them, but frames_all needs it as well.
    int frames = 0, frames_all = 0, seen = 0, found = 0;
};
WordStage word_stage(const std::vector<TargetPtr>& base) {
    WordStage out;
    int& word_frames = out.frames;
    int& word_frames_all = out.frames_all;
    int& words_seen = out.seen;
    int& words_found = out.found;

    auto files = stamp_files();
    std::vector<TargetPtr> targets = base;
    struct Page {
        cv::Mat picture;
        int target = 0;
        std::vector<std::pair<int, cv::Rect>> words;  // target, where it is printed
    };
    std::vector<Page> pages;
    // The pages use stamps 0 to 699 and the rating stage goes up to 722, so with a long enough
    // list these stamps are on no other page.
    std::size_t next_stamp = 724;
    // A page takes at most 5 stamps, and it is begun only if 5 are left. All 15 pages use 5 * (3 +
    // 4 + 5) = 60, up to position 783; a shorter list gives fewer pages, and none at all leaves
    // the totals at 0.
    for (int k = 0; k < 15 && next_stamp + 5 <= files.size(); ++k) {
        std::vector<cv::Mat> stamps;
        for (int n = 3 + k % 3; n > 0; --n) {
            cv::Mat m = cv::imread(files[next_stamp++].string(), cv::IMREAD_UNCHANGED);
            if (m.depth() != CV_8U)
                m.convertTo(m, CV_8U, 1 / 256.0);
            if (m.channels() == 1)
                cv::cvtColor(m, m, cv::COLOR_GRAY2BGR);
            stamps.push_back(m);
        }
        Page page;
        std::vector<cv::Rect> placed;
        page.picture = compose_page(stamps, std::uint64_t(k) + 7000, &placed);
        // Read before the push, so it is the position the page is about to get. Detections name
        // their target by position in the index, which is built from this same list in this order.
        page.target = int(targets.size());
        targets.push_back(std::make_shared<const Target>(
            build_target(page.picture, "words_page_" + std::to_string(k), 200)));
        for (std::size_t w = 0; w < placed.size(); ++w) {
            if (placed[w].width < 40 || placed[w].height < 40)
                continue;  // a strip, not a word picture
            page.words.emplace_back(int(targets.size()), placed[w]);
            // The word picture is cut from the finished page, not taken from the stamp file, so it
            // carries the same scaling, text and overlaps that the camera sees.
            targets.push_back(std::make_shared<const Target>(build_target(
                page.picture(placed[w]).clone(), "word_" + std::to_string(k) + "_" + std::to_string(w), 60)));
        }
        pages.push_back(std::move(page));
    }
    const TargetIndex words_index(targets);
    std::mt19937 r3(4321);
    for (const Page& page : pages)
        for (int v = 0; v < 4; ++v) {
            FrameSpec f = random_view(r3, page.picture.size(), 40, 0.6, 1.0);
            cv::Mat frame = synth::background(kFrame, f.seed);
            synth::draw_picture(frame, page.picture, f.H);
            synth::apply(frame, f.effects, f.seed);
            cv::Mat gray;
            cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
            auto found = recognize(gray, words_index, {});
            // Looks through all the detections, since a page and its words should be reported
            // together. The right number alone is not enough: the corners have to be within 10 px
            // too.
            auto found_at = [&](int target, const Corners& truth) {
                for (auto& d : found)
                    if (d.target == target &&
                        mean_corner_error(corners_of(*targets[std::size_t(target)], d.H), truth) < 10)
                        return true;
                return false;
            };
            bool all = found_at(page.target, synth::corners(page.picture.size(), f.H));
            for (auto& [target, at] : page.words) {
                // The shift acts first and the page's view second. For a word printed at (100,
                // 60), its corner (0, 0) goes to page pixel (100, 60) and from there into the
                // frame.
                cv::Matx33d placed_H = f.H * cv::Matx33d(1, 0, at.x, 0, 1, at.y, 0, 0, 1);
                // Evaluated before it is joined to `all`, so the remaining words are still looked
                // up and counted after one has been missed.
                bool ok = found_at(target, synth::corners(at.size(), placed_H));
                ++words_seen;
                words_found += ok;
                all = all && ok;
            }
            ++word_frames;
            word_frames_all += all;
        }
    return out;
}

// A page printed with 30 word pictures in a 6x5 grid, all of them targets beside the page and
// the 100 pages: a hand-held camera over the page, the time of a frame and how many of the 31
// targets have a pose in it, over the frames after the first second.
struct WordPageTracking {
    double ms = 0;       // median per frame
    double tracked = 0;  // mean targets with a pose per frame, of 31
    double all = 0;      // share of frames with all 31
};
WordPageTracking word_page_tracking(const std::vector<TargetPtr>& base) {
    // 120 frames are processed and the first 30 are not scored, so the shares below are over 90
    // frames.
    constexpr int kColumns = 6, kRows = 5, kFrames = 120, kSettle = 30;
    constexpr double kPageMm = 240;
    auto files = stamp_files();
    cv::Mat page(360, 480, CV_8UC3, cv::Scalar(240, 245, 250));
    std::vector<TargetPtr> targets = base;
    // Cells of 72 by 64 with gaps of 6. The last column starts at 396 and ends at 468, the last
    // row starts at 286 and ends at 350, so no cell touches another or leaves the 480 by 360 page.
    std::vector<cv::Rect> cells;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
            cells.emplace_back(6 + c * 78, 6 + r * 70, 72, 64);
    // Without stamps the cells stay blank paper, yet they still become targets below. The position
    // wraps round when the list is shorter than 770.
    for (std::size_t w = 0; w < cells.size() && !files.empty(); ++w) {
        cv::Mat m = cv::imread(files[(740 + w) % files.size()].string(), cv::IMREAD_UNCHANGED);
        if (m.depth() != CV_8U)
            m.convertTo(m, CV_8U, 1 / 256.0);
        if (m.channels() == 1)
            cv::cvtColor(m, m, cv::COLOR_GRAY2BGR);
        paste(page, m, cells[w]);
    }
    targets.push_back(std::make_shared<const Target>(build_target(page, "word_page", kPageMm)));
    // Each word gets the width it has on the printed page: 240 * 72 / 480 = 36 mm. That keeps its
    // scale in step with the page's own 240 mm.
    for (std::size_t w = 0; w < cells.size(); ++w)
        targets.push_back(std::make_shared<const Target>(build_target(
            page(cells[w]).clone(), "word_" + std::to_string(w), kPageMm * cells[w].width / page.cols)));
    VirtualCamera::Options o;
    o.seed = 31;
    // The first angle swings between 9 and 15 degrees. One full swing takes about 126 frames, a
    // little more than the run.
    o.path = [](int f) { return synth::PlanePose{12 + 3 * std::sin(f * 0.05), -6, 3, {0, 0, 330}}; };
    VirtualCamera cam({{"word_page", page, kPageMm}}, o);
    cam.open();
    FrameProcessor proc;
    proc.set_index(std::make_shared<const TargetIndex>(targets));
    std::vector<double> t;
    int sum = 0, all = 0;
    cv::Mat frame, gray;
    for (int f = 0; f < kFrames; ++f) {
        cam.read(frame);
        cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
        // The clock starts after drawing and gray conversion, so only the processor's work is
        // measured.
        auto t0 = Clock::now();
        auto r = proc.process(gray);
        const double ms = ms_since(t0);
        // The settling frames are still processed, because following a target builds on the frames
        // before; only their figures are left out.
        if (f < kSettle)
            continue;
        t.push_back(ms);
        sum += int(r.size());
        // 31 results are needed, the 30 cells and the page.
        all += r.size() == cells.size() + 1;
    }
    WordPageTracking out;
    out.ms = percentile(t, 0.5);
    out.tracked = double(sum) / double(kFrames - kSettle);
    out.all = double(all) / double(kFrames - kSettle);
    return out;
}

// The benchmark's levers. An option it does not know is passed over, and one given last
// without its value is dropped, so that a script written for a later benchmark still runs.
struct BenchOptions {
    fs::path work = fs::temp_directory_path() / "kavuni-bench-ar";
    // A reference_every of 0 or less turns the reference pipeline off.
    int positives = 500, negatives = 500, reference_every = 10;
    std::string stop_after, only, skip;
    // --quick: fewer frames in every stage, for a check in a minute or two; the figures are
    // coarser but read the same way.
    bool quick = false, smoke = false;
    int measure_views = 0, tune_views = 0;
    CoarseLevels coarse = CoarseLevels::Skip;
    FaintFrames faint = FaintFrames::Skip;
};

BenchOptions parse_options(int argc, char** argv) {
    BenchOptions o;
    CLI::App cli{"", "kavuni-bench-ar"};
    // Called without a name, this removes the built-in --help, which is then passed over like any
    // other unknown option.
    cli.set_help_flag();
    cli.allow_extras();
    // These defaults reach only options added later, so this has to stay above them. A repeated
    // option then takes its last value instead of failing the parse.
    cli.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // Numbers are read as text and converted after the parse. As integers, a malformed value would
    // raise a ParseError, and the retry below would take it for a missing value and drop the last
    // argument.
    std::string work, frames, reference_every, measure_views, tune_views;
    auto* quick = cli.add_flag("--quick", o.quick);
    cli.add_flag("--smoke", o.smoke);  // with --only wide: that the stage runs (ctest)
    // Levers that are off by default, to measure them (ar/database.h, ar/recognizer.h):
    // targets with keypoints of their own at the coarse levels (every database of the run),
    // and frames with few keypoints searched again (the webcam stage).
    auto* coarse = cli.add_flag("--coarse-levels");
    auto* faint = cli.add_flag("--faint-frames");
    // and frames in which nothing was found searched again (the webcam stage).
    auto* unfound = cli.add_flag("--search-unfound");
    cli.add_option("--work", work);
    auto* frames_option = cli.add_option("--frames", frames);
    cli.add_option("--reference-every", reference_every);
    cli.add_option("--stop-after", o.stop_after);  // a stage name, for profiling
    // "webcam,wide": every stage but those (bench/ar/run runs them beside)
    cli.add_option("--skip", o.skip);
    cli.add_option("--only", o.only);  // "words", "wide" or "webcam": that stage alone, for quick runs
    cli.add_option("--measure-views", measure_views);  // webcam stage: views per measure-only picture
    cli.add_option("--tune-views", tune_views);        // webcam stage: views per tuning picture
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError&) {
        // With "--quick --frames" the first parse fails for want of a value, and the second sees
        // only "--quick". Only one argument is dropped; an error in the second parse goes on to
        // the caller.
        cli.parse(argc - 1, argv);  // the last option lacked its value
    }
    o.coarse = coarse->count() ? CoarseLevels::Add : CoarseLevels::Skip;
    // When both options are given, --faint-frames decides.
    o.faint = faint->count()     ? FaintFrames::Search
              : unfound->count() ? FaintFrames::SearchUnfound
                                 : FaintFrames::Skip;
    // --quick and --frames both set the frame count: the later one on the line wins.
    for (const CLI::Option* option : cli.parse_order()) {
        // "--quick --frames 300" ends with 300 and "--frames 300 --quick" with 150. Either way
        // o.quick stays set and still shortens the later stages that are handed it.
        if (option == quick) {
            o.positives = o.negatives = 150;
        } else if (option == frames_option) {
            o.positives = o.negatives = std::stoi(frames);
        }
    }
    // The text is empty when the option was not given, so the count is checked first and the
    // default stays in place.
    if (cli.count("--work"))
        o.work = work;
    if (cli.count("--reference-every"))
        o.reference_every = std::stoi(reference_every);
    if (cli.count("--measure-views"))
        o.measure_views = std::stoi(measure_views);
    if (cli.count("--tune-views"))
        o.tune_views = std::stoi(tune_views);
    return o;
}

int main(int argc, char** argv) {
    ar::use_opencv_pictures();
    const BenchOptions options = parse_options(argc, argv);
    const fs::path& work = options.work;
    const int positives = options.positives, negatives = options.negatives;
    const int reference_every = options.reference_every;
    const std::string &stop_after = options.stop_after, &only = options.only, &skip = options.skip;
    const bool quick = options.quick, smoke = options.smoke;
    const int measure_views = options.measure_views, tune_views = options.tune_views;
    const CoarseLevels coarse = options.coarse;
    const FaintFrames faint = options.faint;
    fs::create_directories(work);
    // Line buffering shows each row as soon as it is finished, even when the output goes to a file
    // or a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // OpenCV would otherwise spread work over several threads, and the figures are meant for one
    // core.
    cv::setNumThreads(1);
    auto t_start = Clock::now();

    const long rss_before = rss_kb("VmRSS:");
    // Later stages count on these numbers: pages 0 to 99 are the usual index, 100 to 115 go to the
    // webcam stage, 150 and up are used for rating, and all 200 make the largest database.
    Pictures pics = make_pictures(200, 100);
    std::printf("pictures: %zu target pages, %zu distractor pages, from %s\n", pics.targets.size(),
                pics.distractors.size(), pics.from_stamps ? "tuxpaint-stamps-default" : "generated textures");

    // Progress goes to stderr, here and after the later stages, so that stdout holds only the
    // figures.
    std::fprintf(stderr, "bench: %s done at %.0f s\n", "pictures", ms_since(t_start) / 1000);
    // Build databases of 10, 100 and 200 targets.
    std::vector<Target> built;
    std::vector<double> build_ms;
    for (std::size_t i = 0; i < pics.targets.size(); ++i) {
        auto t0 = Clock::now();
        built.push_back(build_target(pics.targets[i], "page_" + std::to_string(i), 200, coarse));
        build_ms.push_back(ms_since(t0));
    }
    // Writes the first n built targets and returns the path of the .xml file that load_database is
    // given. n must not exceed the number built. A failed save ends the run by an exception.
    auto save = [&](int n) {
        fs::path base = work / ("targets" + std::to_string(n));
        if (auto saved = save_database(base, std::vector<Target>(built.begin(), built.begin() + n)); !saved)
            throw std::runtime_error(saved.error());
        return base.string() + ".xml";
    };
    std::string db10 = save(10), db100 = save(100), db200 = save(200);
    // Has to wait until all three databases are saved. Clearing and shrinking let go of the built
    // targets, so that they are not held beside the loaded ones.
    built.clear();
    built.shrink_to_fit();
    auto t_load = Clock::now();
    auto loaded100 = load_database(db100);
    double load_ms = ms_since(t_load);
    auto loaded10 = load_database(db10);
    // The baseline comes after the two smaller databases are loaded and before the large one.
    // Moving any load or index across these two readings would change what the memory row
    // measures: the 200 targets and their index.
    const long rss_pics = rss_kb("VmRSS:");
    auto loaded200 = load_database(db200);
    auto index200 = std::make_shared<const TargetIndex>(loaded200->targets);
    const long rss_200 = rss_kb("VmRSS:");
    // Timed apart from the load, since the table shows the two costs in separate rows.
    auto t_index = Clock::now();
    auto index100 = std::make_shared<const TargetIndex>(loaded100->targets);
    const double index_ms = ms_since(t_index);
    auto index10 = std::make_shared<const TargetIndex>(loaded10->targets);
    (void)rss_before;

    std::fprintf(stderr, "bench: %s done at %.0f s\n", "databases", ms_since(t_start) / 1000);
    // Runs right after the databases are ready, because this stage needs only the 100-target
    // index. It ends the run without the table.
    if (only == "words") {
        const WordStage w = word_stage(index100->targets());
        std::printf("words %d of %d, frames with all %d of %d\n", w.found, w.seen, w.frames_all, w.frames);
        return 0;
    }
    const std::vector<cv::Mat> pages100(pics.targets.begin(), pics.targets.begin() + 100);
    if (only == "wide") {
        bench::wide_stage(index100->targets(), pages100, {quick, smoke});
        return 0;
    }
    // Pages no other stage indexes, for the webcam stage's own set.
    const std::vector<cv::Mat> webcam_pages(pics.targets.begin() + 100, pics.targets.begin() + 116);
    if (only == "webcam") {
        bench::webcam_stage(index100->targets(), pages100, pics.distractors, webcam_pages,
                            {quick, smoke, measure_views, tune_views, coarse, faint});
        return 0;
    }
    // Labelled frames: positives over the 100-target database, negatives with pages that are
    // not in it.
    std::mt19937 rng(1234);
    std::vector<FrameSpec> frames;
    for (int i = 0; i < positives; ++i) {
        // Pages take turns: 500 positives show each of the 100 pages five times.
        int t = i % 100;
        FrameSpec f = random_view(rng, pics.targets[std::size_t(t)].size(), 60, 0.1, 1.0);
        f.target = t;
        frames.push_back(f);
    }
    for (int i = 0; i < negatives; ++i) {
        int d = i % int(pics.distractors.size());
        FrameSpec f = random_view(rng, pics.distractors[std::size_t(d)].size(), 50, 0.3, 0.9);
        // Every third negative is background alone, 167 of 500, and the others show a page that is
        // not in the index. target stays -1 in both cases, which is how the loops below tell
        // negatives from positives.
        f.distractor = i % 3 == 0 ? -1 : d;
        f.distractor_H = f.H;
        frames.push_back(f);
    }

    int hits = 0, wrong = 0, false_frames = 0;
    std::vector<double> errors, times, pos_times, tilt_hits_60;
    int bucket_n[3] = {0, 0, 0}, bucket_hits[3] = {0, 0, 0};
    int ref_hits = 0, ref_false = 0, sub_hits = 0, sub_n = 0;
    std::vector<double> ref_errors, ref_times, sub_times, sub_errors;
    // Built from the same 100 pages in the same order as index100, so the number it returns can be
    // compared with f.target directly.
    Reference reference(std::vector<cv::Mat>(pics.targets.begin(), pics.targets.begin() + 100));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const FrameSpec& f = frames[i];
        cv::Mat gray = render(f, pics);
        auto t0 = Clock::now();
        auto found = recognize(gray, *index100, {});
        double ms = ms_since(t0);
        times.push_back(ms);
        bool hit = false;
        double err = 0;
        // On a negative, f.target is -1 and matches no detection, so two detections add 2 to
        // `wrong` but only one false frame. The right target with corners 10 px or more off is
        // neither a hit nor wrong; it only lowers the recall.
        for (auto& d : found) {
            if (d.target == f.target) {
                Corners truth = synth::corners(pics.targets[std::size_t(f.target)].size(), f.H);
                err = mean_corner_error(corners_of(*index100->targets()[std::size_t(d.target)], d.H), truth);
                if (err < 10)
                    hit = true;
            } else {
                ++wrong;
            }
        }
        // Only hits add to the errors, so the corner error describes right poses and the misses
        // show in the recall alone.
        if (f.target >= 0) {
            pos_times.push_back(ms);
            if (hit)
                ++hits, errors.push_back(err);
            // Width is tested first: a page at 0.2 of the frame width and 50 degrees of tilt
            // counts as small, not as tilted. The other two groups therefore hold only pages at
            // least a quarter of the frame wide.
            int b = f.width < 0.25 ? 0 : f.tilt > 45 ? 1 : 2;
            ++bucket_n[b];
            bucket_hits[b] += hit;
        } else if (!found.empty()) {
            ++false_frames;
        }
        // The reference runs on every tenth frame: it is slow.
        if (reference_every > 0 && int(i) % reference_every == 0) {
            cv::Matx33d H;
            auto r0 = Clock::now();
            int r = reference.detect(gray, H);
            double rms = ms_since(r0);
            if (f.target >= 0) {
                ref_times.push_back(rms);
                sub_times.push_back(ms);
                ++sub_n;
                if (hit)
                    ++sub_hits, sub_errors.push_back(err);
                // Held to the same rule as our own engine: the right page and a mean corner error
                // below 10 px.
                if (r == f.target) {
                    Corners truth = synth::corners(pics.targets[std::size_t(f.target)].size(), f.H);
                    Corners got = synth::corners(pics.targets[std::size_t(f.target)].size(), H);
                    double e = mean_corner_error(got, truth);
                    if (e < 10)
                        ++ref_hits, ref_errors.push_back(e);
                }
            } else if (r >= 0) {
                ++ref_false;
            }
        }
    }

    std::fprintf(stderr, "bench: %s done at %.0f s\n", "recognition", ms_since(t_start) / 1000);
    if (stop_after == "recognition") {
        std::printf(
            "recall %.3f (small %.3f), median %.2f ms, p95 %.2f ms, error %.2f px, false %d, wrong %d\n",
            double(hits) / positives, double(bucket_hits[0]) / std::max(1, bucket_n[0]),
            percentile(pos_times, 0.5), percentile(pos_times, 0.95), percentile(errors, 0.5), false_frames,
            wrong);
        return 0;
    }
    // Recognition time against 10, 100 and 200 targets, on frames of the first ten targets.
    auto time_with = [&](const TargetIndex& index) {
        std::vector<double> t;
        // The first ten pages are in all three indexes, so each one is timed on the same frames.
        // 500 positives contain 50 such frames and 150 contain 20, both below the cap of 60.
        for (std::size_t i = 0; i < frames.size() && t.size() < 60; ++i) {
            if (frames[i].target < 0 || frames[i].target >= 10)
                continue;
            cv::Mat gray = render(frames[i], pics);
            auto t0 = Clock::now();
            recognize(gray, index, {});
            t.push_back(ms_since(t0));
        }
        return percentile(t, 0.5);
    };
    double t10 = time_with(*index10), t100 = time_with(*index100), t200 = time_with(*index200);

    std::fprintf(stderr, "bench: %s done at %.0f s\n", "scaling", ms_since(t_start) / 1000);
    // Tracking: a hand-held virtual camera over 1 and over 5 pictures.
    auto tracking_ms = [&](int count, double& found_fraction) {
        std::vector<VirtualCamera::Picture> vp;
        for (int i = 0; i < count; ++i)
            vp.push_back(
                {"page_" + std::to_string(i), pics.targets[std::size_t(i)], count == 1 ? 200.0 : 100.0});
        VirtualCamera::Options o;
        o.seed = 77;
        o.per_row = 3;
        VirtualCamera cam(vp, o);
        cam.open();
        // Default settings: every fourth frame also looks for new targets, so the median is a
        // frame that only follows.
        FrameProcessor proc;
        proc.set_index(index100);
        std::vector<double> t;
        int frames_with_all = 0, n = 0;
        cv::Mat frame, gray;
        for (int f = 0; f < 150; ++f) {
            cam.read(frame);
            cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
            auto t0 = Clock::now();
            auto r = proc.process(gray);
            double ms = ms_since(t0);
            // Only targets followed from earlier frames count; one with status Detected does not
            // make the frame a tracking frame.
            int tracked = 0;
            for (auto& x : r)
                tracked += x.status != Status::Detected;
            if (f >= 10 && std::getenv("BENCH_DEBUG"))
                std::fprintf(stderr, "%d targets: frame %d, %d tracked, %zu results\n", count, f, tracked,
                             r.size());
            // The first 10 frames are for finding the pictures, which leaves 140 to score. A frame
            // gives a time only when every picture is followed, so a lost one lowers the held
            // share and not the median.
            if (f >= 10) {
                ++n;
                if (tracked == count)
                    ++frames_with_all, t.push_back(ms);
            }
        }
        found_fraction = double(frames_with_all) / n;
        return percentile(t, 0.5);
    };
    double held1 = 0, held5 = 0;
    double track1 = tracking_ms(1, held1), track5 = tracking_ms(5, held5);
    const WordPageTracking word_page = word_page_tracking(index100->targets());

    std::fprintf(stderr, "bench: %s done at %.0f s\n", "tracking", ms_since(t_start) / 1000);
    // Frames from entering the view to the first pose: the page slides in from the side.
    std::vector<double> first_pose;
    for (int s = 0; s < 20; ++s) {
        // Pages 0, 5, up to 95, all of them in index100.
        int t = s * 5;
        VirtualCamera::Options o;
        o.seed = std::uint64_t(s) + 500;
        o.path = [s](int f) {
            synth::PlanePose p{10.0 + s, -8.0, 2.0 * s, {0, 0, 420}};
            // The page starts 400 to the side, reaches the middle at frame 16 and goes on past it
            // until the 40 frames are over.
            p.position[0] = 400 - 25.0 * f;  // enters from the right, a few mm a frame
            return p;
        };
        VirtualCamera cam({{"p", pics.targets[std::size_t(t)], 200}}, o);
        cam.open();
        FrameProcessor proc;
        proc.set_index(index100);
        // The count starts at the first frame that shows at least 90 % of the page, and ends at
        // the first frame from then on whose pose has the page's true corners. A pose found
        // earlier, while the page was partly outside, counts only if it is still right then.
        cv::Mat frame;
        int entered = -1;
        for (int f = 0; f < 40; ++f) {
            cam.read(frame);
            const Corners& truth = cam.truth()[0].corners;
            std::vector<cv::Point2f> quad(truth.begin(), truth.end()), inside,
                rect{{0, 0},
                     {float(kFrame.width), 0},
                     {float(kFrame.width), float(kFrame.height)},
                     {0, float(kFrame.height)}};
            const double area = std::abs(cv::contourArea(quad));
            // The share of the page's outline that lies inside the frame: 54000 of 60000 square
            // pixels give 0.9 and count as entered. An outline without area gives 0, which avoids
            // a division by zero.
            const double seen = area > 0 ? cv::intersectConvexConvex(quad, rect, inside) / area : 0;
            if (seen >= 0.9 && entered < 0)
                entered = f;
            // Processing starts with the first frame, before the page counts as entered, so the
            // processor may already be following it by then.
            auto r = proc.process(frame);
            if (entered < 0)
                continue;
            if (!r.empty() && mean_corner_error(r[0].corners, truth) < 10) {
                // A right pose in the very frame of entering counts as 1.
                first_pose.push_back(f - entered + 1);
                break;
            }
            if (std::getenv("BENCH_DEBUG"))
                std::fprintf(stderr, "first pose %d, frame %d: %s\n", s, f,
                             r.empty()
                                 ? "nothing"
                                 : (fmt("%.1f px off, status ", mean_corner_error(r[0].corners, truth)) +
                                    std::to_string(int(r[0].status)))
                                       .c_str());
        }
        // A run without a right pose adds 99. That keeps one entry for each run and makes the
        // row's goal on the maximum fail.
        if (int(first_pose.size()) < s + 1)
            first_pose.push_back(99);
    }

    std::fprintf(stderr, "bench: %s done at %.0f s\n", "first pose", ms_since(t_start) / 1000);
    const WordStage words = word_stage(index100->targets());
    const int word_frames = words.frames, word_frames_all = words.frames_all, words_seen = words.seen,
              words_found = words.found;

    std::fprintf(stderr, "bench: %s done at %.0f s\n", "word pictures", ms_since(t_start) / 1000);
    if (stop_after == "words") {
        std::printf("words %d of %d, frames with all %d of %d\n", words_found, words_seen, word_frames_all,
                    word_frames);
        return 0;
    }
    // Jitter: a still camera (noise only) over three pages, corners tracked for 60 frames.
    std::vector<double> jitter;
    for (int s = 0; s < 3; ++s) {
        VirtualCamera::Options o;
        o.seed = std::uint64_t(s) + 900;
        o.shake = 0;
        o.blur = 0;
        o.lighting = false;
        o.path = [s](int) { return synth::PlanePose{15.0, 10.0 * s, 5, {0, 0, 380}}; };
        VirtualCamera cam({{"p", pics.targets[std::size_t(s)], 200}}, o);
        cam.open();
        FrameProcessor proc;
        proc.set_index(index100);
        cv::Mat frame;
        std::vector<Corners> seen;
        for (int f = 0; f < 60; ++f) {
            cam.read(frame);
            auto r = proc.process(frame);
            // The first 5 frames are left out while the pose settles.
            if (!r.empty() && f >= 5)
                seen.push_back(r[0].corners);
        }
        // With fewer than 10 poses the page adds no figure. If that happens on all three, the row
        // shows 99 and fails.
        if (seen.size() < 10)
            continue;
        jitter.push_back(corner_jitter(seen));
    }

    std::fprintf(stderr, "bench: %s done at %.0f s\n", "jitter", ms_since(t_start) / 1000);
    // Tracking under growing tilt: the page turns slowly from 0 to 85 degrees.
    double held_to = 0;
    {
        VirtualCamera::Options o;
        o.seed = 1500;
        // Half a degree for each frame, so frame 170 is at 85 degrees.
        o.path = [](int f) { return synth::PlanePose{0.5 * f, 0, 0, {0, 0, 330}}; };
        VirtualCamera cam({{"p", pics.targets[7], 200}}, o);
        cam.open();
        FrameProcessor proc;
        proc.set_index(index100);
        cv::Mat frame;
        for (int f = 0; f <= 170; ++f) {
            cam.read(frame);
            auto r = proc.process(frame);
            // Misses are forgiven up to frame 10, while the page is being found; after that the
            // first one ends the run. If frame 156 is the last right one, the figure is 78
            // degrees.
            if (!r.empty() && mean_corner_error(r[0].corners, cam.truth()[0].corners) < 10)
                held_to = 0.5 * f;
            else if (f > 10)
                break;
        }
    }

    std::fprintf(stderr, "bench: %s done at %.0f s\n", "tilt", ms_since(t_start) / 1000);
    // Stars against measured recall: 24 pictures of mixed quality.
    std::vector<double> stars, recall_of;
    {
        std::vector<cv::Mat> mixed;
        auto files = stamp_files();
        for (int i = 0; i < 24; ++i) {
            cv::Mat m;
            // Eight pictures of each kind when stamps are installed. Without them the second kind
            // falls through to the faint one.
            if (i % 3 == 0) {
                m = pics.targets[std::size_t(150 + i)];  // rich page
            } else if (i % 3 == 1 && !files.empty()) {   // a single plain stamp on paper
                cv::Mat s =
                    cv::imread(files[std::size_t(700 + i) % files.size()].string(), cv::IMREAD_UNCHANGED);
                if (s.depth() != CV_8U)
                    s.convertTo(s, CV_8U, 1 / 256.0);
                if (s.channels() == 1)
                    cv::cvtColor(s, s, cv::COLOR_GRAY2BGR);
                m = cv::Mat(360, 480, CV_8UC3, cv::Scalar(245, 245, 245));
                // The stamp is stretched to a square whatever its own shape.
                paste(m, s, cv::Rect(90, 30, 300, 300));
            } else {  // a page printed faintly, from a little to very faint
                // Contrast shrinks around light paper: at factor 0.06 the values 0 to 255 become
                // 200 to 215. The eight faint pages get eight different factors, from 0.06 up to
                // 0.27, where the brightest values saturate at 255.
                pics.targets[std::size_t(150 + i)].convertTo(m, -1, 0.06 + 0.03 * (i % 8), 200);
            }
            mixed.push_back(m);
        }
        const std::vector<Rating> ratings = bench::rate_pictures(mixed);
        for (std::size_t i = 0; i < mixed.size(); ++i) {
            stars.push_back(ratings[i].stars);
            auto target = std::make_shared<const Target>(build_target(mixed[i], "m", 200));
            // The index holds this picture alone, so the first detection can only be of it and its
            // number need not be checked.
            TargetIndex one({target});
            // Each picture has its own seed and so its own 24 views, the same ones on every run.
            std::mt19937 r2(std::uint32_t(i) + 99);
            int ok = 0;
            const int n = 24;
            for (int k = 0; k < n; ++k) {
                FrameSpec f = random_view(r2, mixed[i].size(), 60, 0.1, 1.0);
                cv::Mat frame = synth::background(kFrame, f.seed);
                synth::draw_picture(frame, mixed[i], f.H);
                synth::apply(frame, f.effects, f.seed);
                cv::Mat gray;
                cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
                auto found = recognize(gray, one, {});
                if (!found.empty() && mean_corner_error(corners_of(*target, found[0].H),
                                                        synth::corners(mixed[i].size(), f.H)) < 10)
                    ++ok;
            }
            recall_of.push_back(double(ok) / n);
        }
    }
    // The two lists run in step, with one entry pushed to each for every picture. Spearman
    // compares ranks, so stars and recall need not share a scale.
    const double rho = spearman(stars, recall_of);
    for (std::size_t i = 0; i < stars.size(); ++i)
        std::fprintf(stderr, "rated picture %zu: %.0f stars, recall %.2f\n", i, stars[i], recall_of[i]);

    std::fprintf(stderr, "bench: %s done at %.0f s\n", "rating", ms_since(t_start) / 1000);
    // ---- the table
    const double recall = double(hits) / positives;
    // With the reference turned off sub_n is 0, and the floor of 1 makes these shares 0 instead of
    // dividing by zero.
    const double ref_recall = double(ref_hits) / std::max(1, sub_n);
    const double sub_recall = double(sub_hits) / std::max(1, sub_n);
    const double speedup = percentile(ref_times, 0.5) / percentile(sub_times, 0.5);
    std::printf(
        "\nAR engine, %d frames with a target (tilt <= 60 deg, 10-100%% of the frame width, blur, noise, "
        "light)"
        " and %d without; one core\n\n",
        positives, negatives);
    std::printf("%-44s %-26s %-22s %s\n", "figure", "measured", "goal", "");
    row("recognition recall", fmt("%.1f %%", 100 * recall), ">= 98 %", recall >= 0.98);
    // Rows marked "(info)" have no goal, so they are passed as met.
    row("  recall, target < 25 % of frame width",
        fmt("%.1f %%", 100.0 * bucket_hits[0] / std::max(1, bucket_n[0])), "(info)", true);
    row("  recall, wider, tilt > 45 deg", fmt("%.1f %%", 100.0 * bucket_hits[1] / std::max(1, bucket_n[1])),
        "(info)", true);
    row("  recall, wider, tilt <= 45 deg", fmt("%.1f %%", 100.0 * bucket_hits[2] / std::max(1, bucket_n[2])),
        "(info)", true);
    row("corner error median / p95 (px)",
        fmt("%.2f", percentile(errors, 0.5)) + " / " + fmt("%.2f", percentile(errors, 0.95)), "median <= 1.5",
        percentile(errors, 0.5) <= 1.5);
    row("false detections, frames without target",
        fmt("%.0f", false_frames) + " of " + std::to_string(negatives), "0", false_frames == 0);
    row("wrong target reported (all frames)", fmt("%.0f", wrong), "0", wrong == 0);
    row("recognition time median / p95 (ms, 100 t.)",
        fmt("%.2f", percentile(pos_times, 0.5)) + " / " + fmt("%.2f", percentile(pos_times, 0.95)),
        "median <= 10", percentile(pos_times, 0.5) <= 10);
    row("recognition time 10 / 100 / 200 targets",
        fmt("%.2f", t10) + " / " + fmt("%.2f", t100) + " / " + fmt("%.2f", t200), "200/10 <= 1.5x",
        t200 <= 1.5 * t10);
    row("  growth 10 -> 200 targets", fmt("%.2fx", t200 / t10), "<= 1.5x", t200 <= 1.5 * t10);
    row("tracking time, 1 target (ms/frame)", fmt("%.2f", track1) + fmt(" (held %.0f %%)", 100 * held1),
        "<= 2 per target", track1 <= 2);
    // The time comes only from frames that follow all five pictures, so it could look good while
    // most frames lose one. The goal therefore also asks for a held share above 0.9.
    row("tracking time, 5 targets (ms/frame)", fmt("%.2f", track5) + fmt(" (held %.0f %%)", 100 * held5),
        "<= 10", track5 <= 10 && held5 > 0.9);
    row("  per target with 5", fmt("%.2f", track5 / 5), "<= 2", track5 / 5 <= 2 && held5 > 0.9);
    // Here the median includes frames that lost targets, and the goal asks for all 31 in more than
    // 90 % of them.
    row("tracking time, page + 30 word pictures",
        fmt("%.2f", word_page.ms) + fmt(" (%.1f of 31 held", word_page.tracked) +
            fmt(", all %.0f %%)", 100 * word_page.all),
        "<= 4, all held", word_page.ms <= 4 && word_page.all > 0.9);
    row("tracking holds up to tilt (deg)", fmt("%.1f", held_to), ">= 75", held_to >= 75);
    // Percentile 1.0 is the maximum, and the goal is set on it: a single slow or missed page fails
    // the row.
    row("frames to first pose median / max",
        fmt("%.0f", percentile(first_pose, 0.5)) + " / " + fmt("%.0f", percentile(first_pose, 1.0)), "<= 3",
        percentile(first_pose, 1.0) <= 3);
    // The test for words_seen keeps a run without enough stamps from passing with 0 of 0.
    row("word pictures found on their pages (3-5 each)",
        fmt("%.1f %%", 100.0 * words_found / std::max(1, words_seen)) + " of " + std::to_string(words_seen),
        ">= 98 %", words_found >= 0.98 * words_seen && words_seen > 0);
    row("  frames with the page and all its words",
        fmt("%.1f %%", 100.0 * word_frames_all / std::max(1, word_frames)) + " of " +
            std::to_string(word_frames),
        "(info)", true);
    // The worst of the pages is shown, not the median.
    row("corner jitter, still camera (RMS px)", fmt("%.3f", jitter.empty() ? 99 : percentile(jitter, 1.0)),
        "<= 0.3", !jitter.empty() && percentile(jitter, 1.0) <= 0.3);
    row("memory, 200 targets loaded + index (MB)", fmt("%.1f", (rss_200 - rss_pics) / 1024.0), "<= 50",
        (rss_200 - rss_pics) / 1024.0 <= 50);
    // VmHWM is the highest resident size so far. It is read before the wide and webcam stages
    // below, so their memory is not in it.
    row("peak memory of the whole run (MB)", fmt("%.1f", rss_kb("VmHWM:") / 1024.0), "(info)", true);
    // The median is shown, but the goal is checked against the slowest target.
    row("build time per target median (ms)", fmt("%.1f", percentile(build_ms, 0.5)), "<= 1000",
        percentile(build_ms, 1.0) <= 1000);
    row("load time, 100-target database (ms)", fmt("%.1f", load_ms), "milliseconds", load_ms < 500);
    row("  then its index (ms)", fmt("%.1f", index_ms), "(info)", true);
    row("rate stars vs recall (Spearman, 24 pict.)", fmt("%.2f", rho), ">= 0.5", rho >= 0.5);
    std::printf(
        "\nreference pipeline (ORB 1000, brute-force Hamming + ratio test per target, RANSAC), on every "
        "%dth frame (%d with a target):\n",
        reference_every, sub_n);
    row("reference recall / ours on the same frames",
        fmt("%.1f %%", 100 * ref_recall) + " / " + fmt("%.1f %%", 100 * sub_recall), "ours >= reference",
        sub_recall >= ref_recall);
    row("reference corner error median (px) / ours",
        fmt("%.2f", percentile(ref_errors, 0.5)) + " / " + fmt("%.2f", percentile(sub_errors, 0.5)),
        "ours <= reference", percentile(sub_errors, 0.5) <= percentile(ref_errors, 0.5));
    row("reference time median (ms) / ours",
        fmt("%.1f", percentile(ref_times, 0.5)) + " / " + fmt("%.2f", percentile(sub_times, 0.5)), "", true);
    row("speed-up over the reference", fmt("%.1fx", speedup), ">= 5x", speedup >= 5);
    // The number of negatives the reference saw: with the defaults, 1000 / 10 - 50 = 50.
    row("reference false detections",
        fmt("%.0f", ref_false) + " of " +
            std::to_string(int(frames.size()) / std::max(1, reference_every) - sub_n),
        "(info)", true);
    // A plain search in the text, so "webcam,wide" leaves out both stages in either order.
    if (skip.find("wide") == std::string::npos)
        bench::wide_stage(index100->targets(), pages100, {quick, smoke});
    if (skip.find("webcam") == std::string::npos)
        bench::webcam_stage(index100->targets(), pages100, pics.distractors, webcam_pages,
                            {quick, smoke, measure_views, tune_views, coarse, faint});
    std::printf("\nbench time: %.0f s of one core\n", ms_since(t_start) / 1000);
    return 0;
}
