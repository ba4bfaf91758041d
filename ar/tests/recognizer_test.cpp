#include "ar/recognizer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <opencv2/imgproc.hpp>
#include <random>
#include <set>

#include "ar/processor.h"
#include "ar/tests/test_pictures.h"
#include "ar/webcam_faults.h"

using namespace ar;

namespace {

double max_corner_error(const Corners& a, const Corners& b) {
    double e = 0;
    for (std::size_t i = 0; i < 4; ++i)
        e = std::max(e, double(cv::norm(a[i] - b[i])));
    return e;
}

struct Scene {
    std::vector<TargetPtr> targets;
    std::vector<cv::Mat> pictures;
};

Scene scene(int count) {
    Scene s;
    for (int i = 0; i < count; ++i) {
        s.pictures.push_back(test::picture(i + 1));
        s.targets.push_back(std::make_shared<const Target>(
            build_target(s.pictures.back(), std::string(1, 't').append(std::to_string(i)), 150)));
    }
    return s;
}

}  // namespace

TEST(Recognizer, FindsWarpedPicturesWithAccurateCorners) {
    Scene s = scene(4);
    TargetIndex index(s.targets);
    const cv::Size size(640, 480);
    const Intrinsics camera = Intrinsics::for_frame(size);
    struct Case {
        double tilt, turn, roll, width_fraction, blur, noise, gain;
    };
    const Case cases[] = {
        {0, 0, 0, 0.6, 0, 2, 1},    {40, 0, 15, 0.5, 0, 3, 1},    {0, 50, -30, 0.5, 0, 3, 0.8},
        {25, 25, 90, 0.3, 2, 4, 1}, {10, 0, 180, 0.9, 0, 2, 1.2}, {30, -20, 5, 0.5, 4, 6, 0.6},
    };
    int n = 0;
    for (const Case& c : cases) {
        synth::PlanePose pose{c.tilt, c.turn, c.roll, {0, 0, 0}};
        pose.position[2] = 150 * camera.fx / (size.width * c.width_fraction);
        int which = n % 4;
        cv::Matx33d H = synth::homography(s.pictures[std::size_t(which)].size(), 150, pose, camera);
        cv::Mat frame = synth::background(size, std::uint64_t(n) + 100);
        synth::draw_picture(frame, s.pictures[std::size_t(which)], H);
        synth::apply(frame, {c.blur, 30, 0, c.noise, c.gain, 0, 0}, std::uint64_t(n));
        cv::Mat gray;
        cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
        auto found = recognize(gray, index, {});
        ASSERT_EQ(found.size(), 1u) << "case " << n;
        EXPECT_EQ(found[0].target, which) << "case " << n;
        double err = max_corner_error(corners_of(*s.targets[std::size_t(which)], found[0].H),
                                      synth::corners(s.pictures[std::size_t(which)].size(), H));
        EXPECT_LT(err, 3.0) << "case " << n;
        ++n;
    }
}

// A webcam's frames: each case a fault as bad as a cheap webcam gets, with others beside it.
TEST(Recognizer, FindsPicturesInWebcamFrames) {
    using webcam::Fault;
    Scene s = scene(4);
    TargetIndex index(s.targets);
    const cv::Size size(640, 480);
    const Intrinsics camera = Intrinsics::for_frame(size);
    struct Case {
        double tilt, width_fraction;
        std::vector<std::pair<Fault, int>> faults;
    };
    const Case cases[] = {
        {20, 0.5, {{Fault::MotionBlur, 2}, {Fault::Noise, 1}, {Fault::Jpeg, 2}}},
        {35, 0.5, {{Fault::Defocus, 3}, {Fault::Noise, 2}}},
        {15, 0.6, {{Fault::LowLight, 3}, {Fault::Noise, 2}, {Fault::Jpeg, 3}}},
        {30, 0.5, {{Fault::Shading, 3}, {Fault::Glare, 2}, {Fault::Barrel, 3}}},
        {10, 0.4, {{Fault::MotionBlur, 1}, {Fault::Defocus, 1}, {Fault::Shading, 2}, {Fault::Jpeg, 1}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        synth::PlanePose pose{c.tilt, 10, 20.0 * n, {0, 0, 0}};
        pose.position[2] = 150 * camera.fx / (size.width * c.width_fraction);
        const int which = n % 4;
        const cv::Matx33d H = synth::homography(s.pictures[std::size_t(which)].size(), 150, pose, camera);
        cv::Mat frame = synth::background(size, std::uint64_t(n) + 300);
        synth::draw_picture(frame, s.pictures[std::size_t(which)], H);
        webcam::Faults faults;
        faults.blur_angle = 30 + 40 * n;
        faults.shading_from = {0.8, 0.6};
        for (auto [fault, strength] : c.faults)
            faults[fault] = strength;
        webcam::apply(frame, faults, std::uint64_t(n));
        cv::Mat gray;
        cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
        const auto found = recognize(gray, index, {});
        ASSERT_EQ(found.size(), 1u) << "case " << n;
        EXPECT_EQ(found[0].target, which) << "case " << n;
        const Corners truth =
            webcam::distorted(synth::corners(s.pictures[std::size_t(which)].size(), H), size, faults);
        EXPECT_LT(max_corner_error(corners_of(*s.targets[std::size_t(which)], found[0].H), truth), 5.0)
            << "case " << n;
        ++n;
    }
}

// Frames so dark and blurred that the usual FAST threshold leaves a few dozen to a few hundred
// keypoints in them, small views among them: with both levers on, the frame is searched again
// for fainter corners and the targets keep keypoints of their own at the coarse levels such
// views are seen at (without them, one of these views is found).
TEST(Recognizer, FindsPicturesInDarkAndBlurredFrames) {
    using webcam::Fault;
    const char* const files[] = {"mate/nature/Aqua.jpg", "mate/nature/RainDrops.jpg",
                                 "mate/nature/FreshFlower.jpg", "mate/nature/TwoWings.jpg",
                                 "mate/nature/Dune.jpg"};
    std::vector<cv::Mat> pictures;
    std::vector<TargetPtr> targets;
    for (const char* file : files) {
        pictures.push_back(test::backdrop(file));
        ASSERT_FALSE(pictures.back().empty()) << "mate-backgrounds is missing; run scripts/setup";
        targets.push_back(
            std::make_shared<const Target>(build_target(pictures.back(), file, 200, CoarseLevels::Add)));
    }
    for (int i = 0; i < 4; ++i)
        targets.push_back(std::make_shared<const Target>(build_target(
            test::picture(60 + i), std::string(1, 'p').append(std::to_string(i)), 200, CoarseLevels::Add)));
    TargetIndex index(targets);
    RecognizerParams params;
    params.faint_frames = FaintFrames::Search;
    const cv::Size size(640, 480);
    const Intrinsics camera = Intrinsics::for_frame(size);
    using Faults = std::vector<std::pair<Fault, int>>;
    const Faults blur_in_the_dark{{Fault::MotionBlur, 3}, {Fault::LowLight, 2}};
    const Faults out_of_focus_in_the_dark{{Fault::Defocus, 3}, {Fault::LowLight, 3}};
    const Faults shaken_out_of_focus{{Fault::MotionBlur, 3}, {Fault::Defocus, 2}};
    struct Case {
        int picture;
        double width_fraction, tilt;
        Faults faults;
        int seed;
    };
    const Case cases[] = {
        {0, 0.25, 15, out_of_focus_in_the_dark, 113}, {1, 0.25, 15, blur_in_the_dark, 129},
        {1, 0.25, 40, blur_in_the_dark, 130},         {2, 0.25, 15, blur_in_the_dark, 153},
        {2, 0.25, 15, out_of_focus_in_the_dark, 161}, {3, 0.45, 15, out_of_focus_in_the_dark, 187},
        {4, 0.25, 15, shaken_out_of_focus, 85},
    };
    int found_right = 0;
    for (const Case& c : cases) {
        synth::PlanePose pose{c.tilt, 10, 20.0 * c.seed, {0, 0, 0}};
        pose.position[2] = 200 * camera.fx / (size.width * c.width_fraction);
        const cv::Mat& picture = pictures[std::size_t(c.picture)];
        const cv::Matx33d H = synth::homography(picture.size(), 200, pose, camera);
        cv::Mat frame = synth::background(size, std::uint64_t(500 + c.seed));
        synth::draw_picture(frame, picture, H);
        webcam::Faults faults;
        faults.blur_angle = 30 + 40 * c.seed;
        for (auto [fault, strength] : c.faults)
            faults[fault] = strength;
        webcam::apply(frame, faults, std::uint64_t(7 + c.seed));
        cv::Mat gray;
        cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
        const Corners truth = synth::corners(picture.size(), H);
        for (const Detection& d : recognize(gray, index, {}, params)) {
            ASSERT_EQ(d.target, c.picture) << "seed " << c.seed;
            // 15 px of shake smear every corner: within 10 px is what the webcam benchmark counts.
            EXPECT_LT(max_corner_error(corners_of(*targets[std::size_t(c.picture)], d.H), truth), 10.0)
                << "seed " << c.seed;
            ++found_right;
        }
    }
    // Each view is at the edge of what can be found; most of them must be.
    EXPECT_GE(found_right, 5);
}

// Small, blurred or dim views that the first search of a frame misses: searched again for more
// and fainter corners, more of them are found, each in its place, and nothing else.
TEST(Recognizer, AFrameInWhichNothingWasFoundIsSearchedAgain) {
    using webcam::Fault;
    const char* const files[] = {"mate/nature/Aqua.jpg", "mate/nature/RainDrops.jpg",
                                 "mate/nature/FreshFlower.jpg", "mate/nature/TwoWings.jpg",
                                 "mate/nature/Dune.jpg"};
    std::vector<cv::Mat> pictures;
    std::vector<TargetPtr> targets;
    for (const char* file : files) {
        pictures.push_back(test::backdrop(file));
        ASSERT_FALSE(pictures.back().empty()) << "mate-backgrounds is missing; run scripts/setup";
        targets.push_back(std::make_shared<const Target>(build_target(pictures.back(), file, 200)));
    }
    TargetIndex index(targets);
    const cv::Size size(640, 480);
    const Intrinsics camera = Intrinsics::for_frame(size);
    using Faults = std::vector<std::pair<Fault, int>>;
    struct Case {
        int picture;
        double width_fraction, tilt;
        Faults faults;
    };
    const Case cases[] = {
        {0, 0.15, 20, {{Fault::MotionBlur, 3}}},
        {1, 0.15, 40, {{Fault::Defocus, 3}}},
        {2, 0.15, 20, {{Fault::LowLight, 3}, {Fault::MotionBlur, 2}}},
        {3, 0.2, 50, {{Fault::MotionBlur, 3}}},
        {4, 0.15, 30, {{Fault::Defocus, 3}}},
        {0, 0.2, 50, {{Fault::LowLight, 3}, {Fault::Defocus, 2}}},
        {1, 0.12, 10, {{Fault::MotionBlur, 2}}},
        {2, 0.2, 45, {{Fault::MotionBlur, 3}}},
        {3, 0.15, 30, {{Fault::Defocus, 3}}},
        {4, 0.12, 20, {{Fault::LowLight, 3}}},
        {0, 0.12, 30, {{Fault::Defocus, 2}}},
        {1, 0.2, 55, {{Fault::LowLight, 3}}},
    };
    int found[2] = {0, 0};
    int seed = 0;
    for (const Case& c : cases) {
        ++seed;
        synth::PlanePose pose{c.tilt, 10, 37.0 * seed, {0, 0, 0}};
        pose.position[2] = 200 * camera.fx / (size.width * c.width_fraction);
        const cv::Mat& picture = pictures[std::size_t(c.picture)];
        const cv::Matx33d H = synth::homography(picture.size(), 200, pose, camera);
        cv::Mat frame = synth::background(size, std::uint64_t(900 + seed));
        synth::draw_picture(frame, picture, H);
        webcam::Faults faults;
        faults.blur_angle = 20 + 50 * seed;
        for (auto [fault, strength] : c.faults)
            faults[fault] = strength;
        webcam::apply(frame, faults, std::uint64_t(3 + seed));
        cv::Mat gray;
        cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
        const Corners truth = synth::corners(picture.size(), H);
        for (int again = 0; again < 2; ++again) {
            RecognizerParams params;
            params.faint_frames = again ? FaintFrames::SearchUnfound : FaintFrames::Skip;
            for (const Detection& d : recognize(gray, index, {}, params)) {
                ASSERT_EQ(d.target, c.picture) << "view " << seed;
                EXPECT_LT(max_corner_error(corners_of(*targets[std::size_t(c.picture)], d.H), truth), 10.0)
                    << "view " << seed;
                ++found[again];
            }
        }
    }
    // The first search finds 3 of these views, the second 2 more.
    EXPECT_GE(found[1], found[0] + 2);
}

TEST(Recognizer, FindsAPageAndTheWordPicturesPrintedOnIt) {
    // A page with three word pictures printed on it: the page and every word are targets.
    cv::Mat page = test::picture(21, {600, 450});
    std::vector<cv::Mat> words{test::picture(22, {150, 150}), test::picture(23, {150, 120}),
                               test::picture(24, {130, 150})};
    const cv::Point at[] = {{30, 260}, {230, 290}, {430, 270}};
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i].copyTo(page(cv::Rect(at[i], words[i].size())));
    std::vector<TargetPtr> targets{std::make_shared<const Target>(build_target(page, "page", 200))};
    for (std::size_t i = 0; i < words.size(); ++i)
        targets.push_back(
            std::make_shared<const Target>(build_target(words[i], "word" + std::to_string(i), 50)));
    TargetIndex index(targets);

    const cv::Size size(640, 480);
    const Intrinsics camera = Intrinsics::for_frame(size);
    synth::PlanePose pose{20, -10, 4, {0, 0, 0}};
    pose.position[2] = 200 * camera.fx / (size.width * 0.9);
    cv::Matx33d H = synth::homography(page.size(), 200, pose, camera);
    cv::Mat frame = synth::background(size, 5);
    synth::draw_picture(frame, page, H);
    synth::apply(frame, {0, 0, 0, 3, 0.9, 0, 0.2}, 5);

    FrameProcessor processor;
    processor.set_index(std::make_shared<const TargetIndex>(targets));
    auto results = processor.process(frame);
    std::set<std::string> names;
    for (auto& r : results)
        names.insert(r.target->name);
    EXPECT_EQ(names, (std::set<std::string>{"page", "word0", "word1", "word2"}));
    for (auto& r : results) {
        if (r.target->name != "word1")
            continue;
        // word1's corners are the page's homography applied to where it is printed.
        cv::Matx33d placed = H * cv::Matx33d(1, 0, at[1].x, 0, 1, at[1].y, 0, 0, 1);
        EXPECT_LT(max_corner_error(r.corners, synth::corners(words[1].size(), placed)), 3.0);
    }
}

TEST(Recognizer, PlacesSmallWordPicturesByTheirPageFoundOrTracked) {
    // Word pictures too small in the frame for features of their own (about 60 px): the page's
    // view places them, both when the page is recognised and while it is tracked.
    cv::Mat page = test::picture(41, {600, 450});
    std::vector<cv::Mat> words{test::picture(42, {70, 70}), test::picture(43, {80, 60}),
                               test::picture(44, {64, 72})};
    const cv::Point at[] = {{60, 300}, {260, 330}, {470, 80}};
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i].copyTo(page(cv::Rect(at[i], words[i].size())));
    std::vector<TargetPtr> targets{std::make_shared<const Target>(build_target(page, "page", 200))};
    for (std::size_t i = 0; i < words.size(); ++i)
        targets.push_back(
            std::make_shared<const Target>(build_target(words[i], "word" + std::to_string(i), 20)));
    auto index = std::make_shared<const TargetIndex>(targets);
    ASSERT_EQ(index->printed_in(0).size(), words.size());
    for (int w = 1; w <= 3; ++w)
        EXPECT_TRUE(index->printed_in(w).empty());

    const cv::Size size(640, 480);
    const Intrinsics camera = Intrinsics::for_frame(size);
    synth::PlanePose pose{25, 10, -3, {0, 0, 0}};
    pose.position[2] = 200 * camera.fx / (size.width * 0.85);
    const cv::Matx33d H = synth::homography(page.size(), 200, pose, camera);
    auto view = [&](int seed, bool words_covered) {
        cv::Mat frame = synth::background(size, seed);
        synth::draw_picture(frame, page, H);
        for (std::size_t i = 0; words_covered && i < words.size(); ++i) {
            Corners c =
                synth::corners(words[i].size(), H * cv::Matx33d(1, 0, at[i].x, 0, 1, at[i].y, 0, 0, 1));
            std::vector<cv::Point> poly;
            for (auto& p : c)
                poly.emplace_back(cvRound(p.x), cvRound(p.y));
            cv::fillConvexPoly(frame, poly, cv::Scalar(200, 200, 200));
        }
        synth::apply(frame, {0, 0, 0, 3, 1.0, 0, 0.2}, seed);
        return frame;
    };
    auto check_words = [&](const std::vector<TargetResult>& results, const std::string& label) {
        std::set<std::string> names;
        for (auto& r : results) {
            names.insert(r.target->name);
            if (r.target->name == "page")
                continue;
            const std::size_t i = std::size_t(r.target->name.back() - '0');
            cv::Matx33d placed = H * cv::Matx33d(1, 0, at[i].x, 0, 1, at[i].y, 0, 0, 1);
            EXPECT_LT(max_corner_error(r.corners, synth::corners(words[i].size(), placed)), 2.0)
                << label << " " << r.target->name;
        }
        EXPECT_EQ(names, (std::set<std::string>{"page", "word0", "word1", "word2"})) << label;
    };

    FrameProcessor found;
    found.set_index(index);
    check_words(found.process(view(7, false)), "recognised");

    // The words come into view only once the page is tracked; they are found at the next
    // detection, within the detection interval.
    FrameProcessor tracked;
    tracked.set_index(index);
    auto first = tracked.process(view(8, true));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].target->name, "page");
    std::vector<TargetResult> last;
    for (int f = 0; f < ProcessorParams{}.detect_interval; ++f)
        last = tracked.process(view(9 + f, false));
    check_words(last, "tracked");
}

// Renders `picture` into a frame, `width` px wide, under a small tilt.
struct View {
    cv::Mat gray;
    Corners truth;
};
View view_of(const cv::Mat& picture, double width, double tilt, double roll, cv::Point2d at, int seed,
             cv::Size size = {640, 480}) {
    const Intrinsics camera = Intrinsics::for_frame(size);
    synth::PlanePose pose{tilt, tilt / 2, roll, {0, 0, 0}};
    pose.position = {at.x, at.y, 200 * camera.fx / width};
    const cv::Matx33d H = synth::homography(picture.size(), 200, pose, camera);
    cv::Mat frame = synth::background(size, std::uint64_t(seed));
    synth::draw_picture(frame, picture, H);
    synth::apply(frame, {0, 0, 0, 3, 0.9, 0, 0.1}, std::uint64_t(seed));
    View v;
    cv::cvtColor(frame, v.gray, cv::COLOR_BGR2GRAY);
    v.truth = synth::corners(picture.size(), H);
    return v;
}

TEST(Recognizer, PagesSharingHalfTheirArtworkAreNeverTakenForEachOther) {
    // Two pages of one book with the same photograph on their left half, a repeating pattern and
    // the photograph itself: in a frame of one page, the others explain the shared half as well
    // as the page does. A report must be the page in view, or nothing.
    cv::Mat photo = test::backdrop("mate/nature/LadyBird.jpg"),
            garden = test::backdrop("mate/nature/Garden.jpg"),
            flower = test::backdrop("mate/nature/YellowFlower.jpg"),
            grid = test::backdrop("gnome/grid-l.webp");
    ASSERT_FALSE(photo.empty() || garden.empty() || flower.empty() || grid.empty())
        << "mate-backgrounds or gnome-backgrounds is missing; run scripts/setup";
    const cv::Rect left(0, 0, 240, 360);
    cv::Mat a = garden.clone(), b = flower.clone();
    photo(left).copyTo(a(left));
    photo(left).copyTo(b(left));
    const std::vector<cv::Mat> pictures{a, b, photo, grid};
    std::vector<TargetPtr> targets;
    for (std::size_t i = 0; i < pictures.size(); ++i)
        targets.push_back(std::make_shared<const Target>(
            build_target(pictures[i], std::string(1, 't').append(std::to_string(i)), 200)));
    TargetIndex index(targets);
    struct Case {
        int shown;
        double width, tilt, roll;
    };
    const Case cases[] = {{0, 420, 10, 0},   {0, 250, 30, 20}, {0, 160, 20, -10}, {1, 420, 15, 5},
                          {1, 250, 35, -30}, {1, 160, 10, 90}, {3, 380, 20, 10},  {3, 200, 30, 45}};
    int n = 0, right = 0;
    for (const Case& c : cases) {
        View v = view_of(pictures[std::size_t(c.shown)], c.width, c.tilt, c.roll, {n % 2 ? 20.0 : -20.0, 0},
                         n + 50);
        for (const Detection& d : recognize(v.gray, index, {})) {
            EXPECT_EQ(d.target, c.shown) << "case " << n;
            EXPECT_LT(max_corner_error(corners_of(*targets[std::size_t(d.target)], d.H), v.truth), 10)
                << "case " << n;
            right += d.target == c.shown;
        }
        ++n;
    }
    // Nothing reported at all would pass the loop: most views must still be found.
    EXPECT_GE(right, 6);
}

// The frame pose of a target's reference px that puts its corners at `corners`.
cv::Matx33d pose_at(const Target& t, const Corners& corners) {
    const float w = float(t.image_width / t.ref_scale), h = float(t.image_height / t.ref_scale);
    const cv::Point2f from[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    return cv::Matx33d(cv::getPerspectiveTransform(from, corners.data()));
}

TEST(Recognizer, TheWholePictureMovesAPoseThatOnlyItsDetailedPartSupports) {
    // A photograph whose detail fills its left part, over a smooth, bright right side: a pose
    // fitted to the detail alone can put the right corners tens of px off, and every cell there
    // is flat at either pose. Correlating the whole picture moves such a pose; the true one stays.
    const cv::Mat garden = test::backdrop("mate/nature/Garden.jpg");
    ASSERT_FALSE(garden.empty()) << "mate-backgrounds is missing; run scripts/setup";
    const Target target = build_target(garden, "garden", 200);
    struct Case {
        double width, tilt, roll;
        cv::Point2d at;
    };
    // The last view has its left edge beyond the frame's: only the part in the frame is compared.
    const Case views[] = {
        {420, 15, 5, {0, 0}}, {360, 30, -10, {0, 0}}, {280, 10, 20, {0, 0}}, {420, 20, 0, {-70, 0}}};
    // Right corners moved along the picture's top edge (outwards, inwards) and down.
    const cv::Point2f moves[] = {{35, 0}, {-35, 0}, {0, 35}};
    int n = 0;
    for (const Case& c : views) {
        const View v = view_of(garden, c.width, c.tilt, c.roll, c.at, 120 + n);
        const cv::Matx33d truth = pose_at(target, v.truth);
        const auto settled = whole_picture_pose(v.gray, target, truth);
        ASSERT_TRUE(settled) << "view " << n;
        EXPECT_LT(largest_step(target, truth, *settled), 5) << "view " << n;
        for (const cv::Point2f& m : moves) {
            cv::Point2f along = v.truth[1] - v.truth[0];
            along *= 1.0f / float(cv::norm(along));
            const cv::Point2f shift = m.x * along + m.y * cv::Point2f(-along.y, along.x);
            Corners off = v.truth;
            off[1] += shift, off[2] += shift;
            const cv::Matx33d wrong = pose_at(target, off);
            // Either the whole picture moves it well away, or it does not correlate there at all.
            const auto back = whole_picture_pose(v.gray, target, wrong);
            EXPECT_TRUE(!back || largest_step(target, wrong, *back) > 25) << "view " << n << " move " << m;
        }
        ++n;
    }
}

TEST(Recognizer, AHighlightLeavesTheCellsAgreeingAndOtherArtworkStillDisagrees) {
    // A glossy page under a lamp: the highlight whitens a patch of the picture and lays a bright
    // ramp over what is around it. The cells it covers must still agree at the true pose, and a
    // picture that is not in view must still disagree there, highlight or not.
    using webcam::Fault;
    const cv::Mat shown = test::picture(31), other = test::picture(32);
    const Target target = build_target(shown, "shown", 150), wrong = build_target(other, "other", 150);
    struct Case {
        int glare;
        cv::Point2d at;
    };
    const Case cases[] = {{0, {0.5, 0.5}}, {2, {0.45, 0.5}}, {3, {0.55, 0.45}}, {3, {0.35, 0.6}}};
    int n = 0;
    for (const Case& c : cases) {
        View v = view_of(shown, 420, 15, 10, {0, 0}, 140 + n);
        cv::Mat bgr;
        cv::cvtColor(v.gray, bgr, cv::COLOR_GRAY2BGR);
        webcam::Faults faults;
        faults[Fault::Glare] = c.glare;
        faults.glare_at = c.at;
        faults.glare_size = 0.18;
        webcam::apply(bgr, faults, std::uint64_t(n));
        cv::cvtColor(bgr, v.gray, cv::COLOR_BGR2GRAY);
        const CellAgreement right = agreement_by_cell(v.gray, target, pose_at(target, v.truth));
        EXPECT_GE(right.fraction(), 0.9) << "case " << n;
        EXPECT_TRUE(c.glare > 0 || right.lenient == 0) << "case " << n;
        EXPECT_LT(agreement_by_cell(v.gray, wrong, pose_at(wrong, v.truth)).fraction(), 0.5) << "case " << n;
        ++n;
    }
}

TEST(Recognizer, FindsASmallStandAlonePicture) {
    // A photograph about 100 px wide in a 640x480 frame, among other targets.
    cv::Mat photo = test::backdrop("mate/nature/YellowFlower.jpg");
    ASSERT_FALSE(photo.empty()) << "mate-backgrounds is missing; run scripts/setup";
    std::vector<TargetPtr> targets{std::make_shared<const Target>(build_target(photo, "flower", 200))};
    for (int i = 0; i < 4; ++i)
        targets.push_back(std::make_shared<const Target>(
            build_target(test::picture(60 + i), std::string(1, 'p').append(std::to_string(i)), 200)));
    TargetIndex index(targets);
    const cv::Point2d at[] = {{0, 0}, {-300, -150}, {350, 200}, {-250, 250}};
    int found = 0;
    for (int k = 0; k < 4; ++k) {
        View v = view_of(photo, 100, 15, 30.0 * k, at[k], 70 + k);
        for (const Detection& d : recognize(v.gray, index, {})) {
            ASSERT_EQ(d.target, 0) << "view " << k;
            EXPECT_LT(max_corner_error(corners_of(*targets[0], d.H), v.truth), 3.0) << "view " << k;
            ++found;
        }
    }
    EXPECT_GE(found, 3);
}

TEST(Recognizer, VerifiesTheCandidateWhoseMatchesAgreeBeforeOneWithMoreOfThem) {
    // A small photograph beside a large print of another picture cut in pieces and shuffled: the
    // pieces give the other picture many more matches, pointing all over the print, while the
    // photograph's fewer matches point at one place. Verifying one candidate a frame, that has
    // to be the photograph.
    cv::Mat photo = test::backdrop("mate/nature/YellowFlower.jpg");
    ASSERT_FALSE(photo.empty()) << "mate-backgrounds is missing; run scripts/setup";
    const cv::Mat other = test::picture(7, {480, 360});
    cv::Mat pieces(other.size(), other.type());
    std::vector<cv::Rect> tiles;
    for (int y = 0; y < other.rows; y += 60)
        for (int x = 0; x < other.cols; x += 60)
            tiles.emplace_back(x, y, 60, 60);
    std::vector<std::size_t> order(tiles.size());
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    for (std::size_t i = 0; i < tiles.size(); ++i)
        other(tiles[order[i]]).copyTo(pieces(tiles[i]));
    std::vector<TargetPtr> targets{std::make_shared<const Target>(build_target(photo, "flower", 200)),
                                   std::make_shared<const Target>(build_target(other, "other", 200))};
    TargetIndex index(targets);
    RecognizerParams one;
    one.max_candidates = 1;
    const cv::Point2d at[] = {{460, 40}, {460, 300}, {450, 180}};
    for (int k = 0; k < 3; ++k) {
        cv::Mat frame = synth::background({640, 480}, std::uint64_t(k) + 30);
        synth::draw_picture(frame, pieces, cv::Matx33d(0.9, 0, 10, 0, 0.9, 40 + 20 * k, 0, 0, 1));
        const double s = 170.0 / photo.cols;
        const cv::Matx33d H(s, 0, at[k].x, 0, s, at[k].y, 0, 0, 1);
        synth::draw_picture(frame, photo, H);
        synth::apply(frame, {0, 0, 0, 3, 1, 0, 0}, std::uint64_t(k));
        cv::Mat gray;
        cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
        const auto found = recognize(gray, index, {}, one);
        ASSERT_EQ(found.size(), 1u) << "view " << k;
        EXPECT_EQ(found[0].target, 0) << "view " << k;
        EXPECT_LT(max_corner_error(corners_of(*targets[0], found[0].H), synth::corners(photo.size(), H)), 3.0)
            << "view " << k;
    }
}

TEST(Recognizer, FindsLargeAndSmallPicturesInAWideFrame) {
    // 1280x720 frames are searched in their half-size copy; a small view still gets the closer
    // look at full size.
    cv::Mat photo = test::backdrop("mate/nature/Garden.jpg");
    ASSERT_FALSE(photo.empty()) << "mate-backgrounds is missing; run scripts/setup";
    std::vector<TargetPtr> targets{
        std::make_shared<const Target>(build_target(photo, "garden", 200)),
        std::make_shared<const Target>(build_target(test::picture(80), "other", 200))};
    TargetIndex index(targets);
    for (double width : {700.0, 300.0, 150.0}) {
        View v = view_of(photo, width, 20, 10, {40, -20}, 90, {1280, 720});
        auto found = recognize(v.gray, index, {});
        ASSERT_EQ(found.size(), 1u) << width;
        EXPECT_EQ(found[0].target, 0) << width;
        EXPECT_LT(max_corner_error(corners_of(*targets[0], found[0].H), v.truth), 3.0) << width;
    }
}

TEST(Recognizer, FramesWithoutATargetFindNothing) {
    Scene s = scene(6);
    TargetIndex index(s.targets);
    for (int n = 0; n < 6; ++n) {
        // Clutter, and pictures that look like pages but are not in the database.
        cv::Mat frame = synth::background({640, 480}, std::uint64_t(n) + 300);
        if (n % 2) {
            cv::Mat other = test::picture(1000 + n);
            synth::PlanePose pose{15, 10, 0, {0, 0, 420}};
            synth::draw_picture(
                frame, other, synth::homography(other.size(), 150, pose, Intrinsics::for_frame({640, 480})));
        }
        cv::Mat gray;
        cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
        EXPECT_TRUE(recognize(gray, index, {}).empty()) << n;
    }
    EXPECT_TRUE(recognize(cv::Mat(480, 640, CV_8UC1, cv::Scalar(128)), index, {}).empty());
    TargetIndex empty({});
    EXPECT_TRUE(recognize(cv::Mat(480, 640, CV_8UC1, cv::Scalar(128)), empty, {}).empty());
}

// The index answers every query row for each target it comes near, and only with that
// target's own nearest keypoint: queries are the targets' own descriptors with a few bits
// flipped, in batches that do not divide evenly, with a target that has no keypoints at all
// between the others.
TEST(Recognizer, IndexFindsEachTargetsOwnKeypointForItsDescriptors) {
    Target blank = build_target(cv::Mat(64, 64, CV_8UC1, cv::Scalar(200)), "blank", 100);
    ASSERT_EQ(blank.descriptors.rows, 0);
    Scene s = scene(3);
    std::vector<TargetPtr> targets{s.targets[0], std::make_shared<const Target>(blank), s.targets[1],
                                   s.targets[2]};
    TargetIndex index(targets);
    EXPECT_EQ(index.descriptor_count(),
              std::size_t(s.targets[0]->descriptors.rows + s.targets[1]->descriptors.rows +
                          s.targets[2]->descriptors.rows));
    struct Case {
        int target, flipped, rows;
    };
    const Case cases[] = {{0, 0, 1}, {2, 0, 37}, {3, 3, 16}, {0, 6, 50}, {3, 0, 200}};
    for (const Case& c : cases) {
        const cv::Mat& own = targets[std::size_t(c.target)]->descriptors;
        ASSERT_GE(own.rows, c.rows);
        cv::Mat query = own.rowRange(0, c.rows).clone();
        for (int r = 0; r < query.rows; ++r)
            for (int b = 0; b < c.flipped; ++b) {
                const int bit = (r * 37 + b * 101) % 256;
                query.at<std::uint8_t>(r, bit / 8) ^= std::uint8_t(1 << (bit % 8));
            }
        std::vector<TargetIndex::Match> found;
        index.match(query, 72, 0.8f, found);
        std::vector<int> own_rows;
        for (const auto& m : found) {
            ASSERT_GE(m.query, 0);
            ASSERT_LT(m.query, c.rows);
            EXPECT_NE(m.target, 1) << "the blank target has no keypoints";
            if (m.target == c.target && m.keypoint == m.query && m.distance <= c.flipped)
                own_rows.push_back(m.query);
        }
        // Every row is its own keypoint's near twin; the ratio test drops a few whose picture
        // repeats the same corner elsewhere, and a bucket crowded by the picture's tilted views
        // hides a few more.
        EXPECT_GE(own_rows.size(), std::size_t(c.rows * 8 / 10)) << c.target << " " << c.flipped;
        EXPECT_TRUE(std::is_sorted(own_rows.begin(), own_rows.end()));
    }
}
