#include "ar/processor.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <set>

#include "ar/camera.h"
#include "ar/tests/test_pictures.h"

using namespace ar;

namespace {

// A word picture with few features of its own: one bold shape on white, different per seed.
cv::Mat plain_word(int seed, int side) {
    cv::Mat m(side, side, CV_8UC3, cv::Scalar(255, 255, 255));
    const cv::Scalar ink(40 + 9 * seed % 120, 90, 200 - 7 * seed % 150);
    const cv::Point c(side / 2, side / 2);
    if (seed / 3 % 3 == 0)
        cv::circle(m, c, side / 3, ink, cv::FILLED);
    else if (seed / 3 % 3 == 1)
        cv::rectangle(m, {side / 5, side / 4}, {side * 4 / 5, side * 3 / 4}, ink, cv::FILLED);
    else
        cv::fillConvexPoly(m,
                           std::vector<cv::Point>{
                               {side / 2, side / 6}, {side * 5 / 6, side * 5 / 6}, {side / 6, side * 5 / 6}},
                           ink);
    cv::putText(m, std::to_string(seed), {side / 3, side * 2 / 3}, cv::FONT_HERSHEY_SIMPLEX, side / 60.0,
                cv::Scalar(255, 255, 255), 2);
    return m;
}

struct PrintedPage {
    cv::Mat image;
    std::vector<cv::Rect> places;
    std::vector<TargetPtr> targets;  // the page, then its words
};

// A page of `words` word pictures in a grid under a band of print; every third word is plain.
PrintedPage page_of(int words, double page_mm) {
    PrintedPage p;
    const int columns = 5, side = 96, gap = 16;
    const int rows = (words + columns - 1) / columns;
    p.image =
        cv::Mat(140 + rows * (side + gap), columns * (side + gap) + gap, CV_8UC3, cv::Scalar(255, 255, 255));
    test::picture(90, {p.image.cols - 2 * gap, 100})
        .copyTo(p.image(cv::Rect(gap, gap, p.image.cols - 2 * gap, 100)));
    std::vector<cv::Mat> pictures;
    for (int i = 0; i < words; ++i) {
        cv::Mat w = i % 3 == 2 ? plain_word(i, side) : test::picture(100 + i, {side, side});
        cv::Rect at(gap + (i % columns) * (side + gap), 130 + (i / columns) * (side + gap), side, side);
        w.copyTo(p.image(at));
        p.places.push_back(at);
        pictures.push_back(w);
    }
    p.targets.push_back(std::make_shared<const Target>(build_target(p.image, "page", page_mm)));
    for (int i = 0; i < words; ++i)
        p.targets.push_back(std::make_shared<const Target>(build_target(
            pictures[std::size_t(i)], "word" + std::to_string(i), page_mm * side / p.image.cols)));
    return p;
}

double worst_corner(const Corners& a, const Corners& b) {
    double e = 0;
    for (std::size_t i = 0; i < 4; ++i)
        e = std::max(e, double(cv::norm(a[i] - b[i])));
    return e;
}

}  // namespace

TEST(Processor, EveryWordOfAPageIsPlacedByItWithoutACap) {
    // A page of 20 word pictures, some with too few features to be recognised alone, filmed by
    // a hand-held camera: from the frame the page is found in, every word is reported where it
    // is printed, in every frame.
    const double page_mm = 200;
    PrintedPage page = page_of(20, page_mm);
    auto index = std::make_shared<const TargetIndex>(page.targets);
    FrameProcessor processor;
    processor.set_index(index);
    ASSERT_EQ(processor.layout()[0].size(), 20u);

    VirtualCamera::Options o;
    o.noise = 2;
    o.path = [](int f) {
        return synth::PlanePose{10 * std::sin(f * 0.1), 6 * std::sin(f * 0.07), 4, {0, 0, 300}};
    };
    VirtualCamera cam({{"page", page.image, page_mm}}, o);
    ASSERT_TRUE(cam.open());
    const std::vector<cv::Point2f> page_px{{0, 0},
                                           {float(page.image.cols), 0},
                                           {float(page.image.cols), float(page.image.rows)},
                                           {0, float(page.image.rows)}};
    int found_at = -1;
    cv::Mat frame;
    for (int f = 0; f < 60 && cam.read(frame); ++f) {
        auto results = processor.process(frame);
        if (found_at < 0 && !results.empty())
            found_at = f;
        if (found_at < 0)
            continue;
        const auto& truth = cam.truth().front().corners;
        const cv::Matx33d H =
            cv::getPerspectiveTransform(page_px, std::vector<cv::Point2f>(truth.begin(), truth.end()));
        std::set<std::string> words;
        for (const auto& r : results) {
            if (r.target->name == "page")
                continue;
            words.insert(r.target->name);
            const cv::Rect at = page.places[std::size_t(std::stoi(r.target->name.substr(4)))];
            const Corners expected =
                synth::corners(at.size(), H * cv::Matx33d(1, 0, at.x, 0, 1, at.y, 0, 0, 1));
            EXPECT_LT(worst_corner(r.corners, expected), 3.0) << "frame " << f << " " << r.target->name;
            EXPECT_TRUE(is_found(r.status)) << r.target->name;
        }
        EXPECT_EQ(words.size(), 20u) << "frame " << f;
    }
    EXPECT_GE(found_at, 0);
    EXPECT_LE(found_at, 5);
}

TEST(Processor, APageSlidingFastIntoViewIsPosedWithinThreeFrames) {
    // The page enters from the side at a few mm a frame, so every frame is blurred along the
    // motion; the count starts once 90 % of the page is in view, and a pose counts when its
    // corners are the page's. The index also holds soft photographs and a fine pattern, which
    // under this blur still take longer (see the benchmark's first-pose figures).
    std::vector<cv::Mat> pictures;
    for (const char* f : {"mate/nature/LadyBird.jpg", "mate/nature/Garden.jpg", "mate/abstract/Flow.png",
                          "gnome/truchet-l.webp"})
        pictures.push_back(test::backdrop(f));
    for (int seed = 1; seed <= 4; ++seed)
        pictures.push_back(test::picture(seed));
    std::vector<TargetPtr> targets;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        ASSERT_FALSE(pictures[i].empty())
            << "mate-backgrounds or gnome-backgrounds is missing; run scripts/setup";
        targets.push_back(std::make_shared<const Target>(
            build_target(pictures[i], std::string(1, 'p').append(std::to_string(i)), 200)));
    }
    auto index = std::make_shared<const TargetIndex>(targets);
    for (int s : {1, 4, 5, 6, 7}) {
        VirtualCamera::Options o;
        o.seed = std::uint64_t(s) + 900;
        o.path = [s](int f) {
            synth::PlanePose p{10.0 + 2 * s, -8.0, 3.0 * s, {0, 0, 420}};
            p.position[0] = 400 - 25.0 * f;
            return p;
        };
        VirtualCamera cam({{"p", pictures[std::size_t(s)], 200}}, o);
        ASSERT_TRUE(cam.open());
        FrameProcessor proc;
        proc.set_index(index);
        cv::Mat frame;
        int entered = -1, posed = -1;
        for (int f = 0; f < 30 && posed < 0; ++f) {
            ASSERT_TRUE(cam.read(frame));
            const Corners& truth = cam.truth()[0].corners;
            std::vector<cv::Point2f> quad(truth.begin(), truth.end()), inside,
                rect{{0, 0}, {640, 0}, {640, 480}, {0, 480}};
            const double area = std::abs(cv::contourArea(quad));
            if (entered < 0 && area > 0 && cv::intersectConvexConvex(quad, rect, inside) >= 0.9 * area)
                entered = f;
            const auto results = proc.process(frame);
            if (entered >= 0 && !results.empty() && results[0].target == targets[std::size_t(s)] &&
                worst_corner(results[0].corners, truth) < 10)
                posed = f;
        }
        ASSERT_GE(entered, 0) << "picture " << s;
        ASSERT_GE(posed, 0) << "picture " << s;
        EXPECT_LE(posed - entered + 1, 3) << "picture " << s;
    }
}
