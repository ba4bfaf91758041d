/*
 * Checks the frame sources that feed the camera: which specs are accepted, when a source opens,
 * which frames it hands out in what order, and when it ends. The tests follow one path: write
 * small pictures or clips into a temporary folder, open a source on them, read until it refuses,
 * and compare what came out. The pacing test shares a hand-driven clock with the video source, so
 * frame skipping depends on simulated seconds and not on the speed of the machine.
 */
#include "ar/camera.h"

#include <gtest/gtest.h>

#include <fstream>
#include <opencv2/imgcodecs.hpp>

#include "ar/tests/test_pictures.h"

using namespace ar;

TEST(CameraSpec, PicksTheSourceOrSaysWhy) {
    auto dir = test::temp_dir("spec");
    cv::imwrite((dir / "page.png").string(), test::picture(1));
    struct Case {
        std::string spec;
        std::string describe;  // empty: refused
    };
    // A bare "webcam" is described with its default number, 0. Parsing takes the video and folder
    // paths here although the test creates neither, while a virtual camera's picture must exist
    // already at this point: page.png passes and missing.png is refused.
    const Case cases[] = {
        {"webcam:0", "webcam:0"},
        {"webcam", "webcam:0"},
        {"webcam:/dev/video2", "webcam:/dev/video2"},
        {"webcam:front", ""},
        {"video:/tmp/a.mp4", "video:/tmp/a.mp4"},
        {"folder:/tmp/frames", "folder:/tmp/frames"},
        {"virtual:" + (dir / "page.png").string(), "virtual"},
        {"virtual:" + (dir / "missing.png").string(), ""},
        {"virtual:", ""},
        {"video:", ""},
        {"phone:1", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        auto parsed = parse_camera_spec(c.spec);
        if (c.describe.empty()) {
            EXPECT_FALSE(parsed.source) << c.spec;
            EXPECT_FALSE(parsed.error.empty()) << c.spec;
        } else {
            ASSERT_TRUE(parsed.source) << c.spec << ": " << parsed.error;
            EXPECT_EQ(parsed.source->describe(), c.describe);
        }
    }
}

TEST(CameraSources, FolderPlaysPicturesInNameOrderOnce) {
    auto dir = test::temp_dir("folder");
    // The files differ in extension and are written in reverse name order, so neither creation
    // order nor grouping by type would give a.jpg before b.png.
    cv::imwrite((dir / "b.png").string(), cv::Mat(48, 64, CV_8UC3, cv::Scalar(0, 0, 200)));
    cv::imwrite((dir / "a.jpg").string(), cv::Mat(48, 64, CV_8UC3, cv::Scalar(200, 0, 0)));
    // Must be passed over: the third read below has to fail, not stumble on this file.
    std::ofstream(dir / "notes.txt") << "not a picture";
    FolderSource source(dir);
    ASSERT_TRUE(source.open());
    cv::Mat frame;
    ASSERT_TRUE(source.read(frame));
    EXPECT_EQ(source.current().filename(), "a.jpg");
    ASSERT_TRUE(source.read(frame));
    EXPECT_EQ(source.current().filename(), "b.png");
    EXPECT_FALSE(source.read(frame));
    EXPECT_FALSE(FolderSource(dir / "none").open());
    EXPECT_FALSE(VideoSource(dir / "none.mp4").open());
}

// A folder whose pictures all fail to read cannot be opened, as an empty one cannot, so the
// camera screen says so instead of staying blank; one readable picture among them is played.
TEST(CameraSources, AFolderWithoutAReadablePictureDoesNotOpen) {
    auto dir = test::temp_dir("unreadable");
    std::ofstream(dir / "a.png") << "not a picture";
    std::ofstream(dir / "b.jpg") << "";
    cv::imwrite((dir / "c.png").string(), cv::Mat(48, 64, CV_8UC3, cv::Scalar(0, 0, 200)));
    // The PNG signature (8 bytes) and header chunk (25 bytes) end at byte 33, so the header still
    // declares 64 x 48. Looking at the header alone would take this file for a readable picture.
    std::filesystem::resize_file(dir / "c.png", 40);  // cut inside its pixels
    EXPECT_FALSE(FolderSource(dir).open());
    cv::imwrite((dir / "d.png").string(), cv::Mat(48, 64, CV_8UC3, cv::Scalar(0, 200, 0)));
    FolderSource source(dir);
    ASSERT_TRUE(source.open());
    cv::Mat frame;
    ASSERT_TRUE(source.read(frame));
    EXPECT_EQ(source.current().filename(), "d.png");
}

TEST(CameraSources, VideoFilePlaysOnce) {
    auto dir = test::temp_dir("video");
    auto file = dir / "clip.avi";
    {
        // The enclosing braces end the writer's life before the clip is opened for reading; its
        // destructor is what finishes the file.
        cv::VideoWriter writer(file.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10,
                               {320, 240});
        ASSERT_TRUE(writer.isOpened());
        for (int i = 0; i < 3; ++i)
            writer.write(cv::Mat(240, 320, CV_8UC3, cv::Scalar(40 * i, 80, 120)));
    }
    VideoSource source(file);
    ASSERT_TRUE(source.open());
    cv::Mat frame;
    int frames = 0;
    while (source.read(frame)) {
        EXPECT_EQ(frame.size(), cv::Size(320, 240));
        ++frames;
    }
    EXPECT_EQ(frames, 3);
}

TEST(CameraSources, VirtualCameraKnowsWhereItsPicturesAre) {
    VirtualCamera::Options o;
    // The read loop below has no limit of its own, so this one is what ends it.
    o.frames = 3;
    VirtualCamera cam({{"page", test::picture(1), 150}, {"word", test::picture(2, {120, 120}), 50}}, o);
    ASSERT_TRUE(cam.open());
    cv::Mat frame;
    int frames = 0;
    while (cam.read(frame)) {
        ++frames;
        EXPECT_EQ(frame.size(), cv::Size(640, 480));
        ASSERT_EQ(cam.truth().size(), 2u);
        EXPECT_TRUE(cam.truth()[0].in_view);
        // The page lies left of the word picture on the table.
        EXPECT_LT(cam.truth()[0].corners[0].x, cam.truth()[1].corners[0].x);
    }
    EXPECT_EQ(frames, 3);
    // Support for a focus mode is told by the return value: the virtual camera takes continuous
    // focus but refuses a fixed one, and a folder refuses even the continuous mode.
    EXPECT_TRUE(cam.set_focus_mode(FocusMode::ContinuousAuto));
    EXPECT_FALSE(cam.set_focus_mode(FocusMode::Fixed));
    EXPECT_FALSE(FolderSource("/nonexistent").set_focus_mode(FocusMode::ContinuousAuto));
}

namespace {

// Time that moves only when a source waits for it or the test says so.
struct TestClock final : SourceClock {
    // In seconds. The start is not 0, so a source has to pace itself from its own first reading of
    // the clock.
    double t = 100;
    double now() override { return t; }
    // The maximum keeps time from running backwards when a slow reader is already past the due
    // time: at t = 100.2, a wait until 100.1 leaves 100.2.
    void sleep_until(double until) override { t = std::max(t, until); }
};

// A video whose frame i is filled with grey level 10 * i, so a frame tells its number.
std::filesystem::path numbered_video(const std::filesystem::path& dir, int frames, double fps) {
    auto file = dir / "numbered.avi";
    // The writer is local, so the file is complete by the time a caller gets its path.
    cv::VideoWriter writer(file.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps,
                           {64, 48});
    // Levels must stay below 255 to remain distinct: 12 frames reach 110, but from index 26 on
    // they would saturate and the numbers would collide.
    for (int i = 0; i < frames; ++i)
        writer.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(10 * i)));
    return file;
}

int number_of(const cv::Mat& frame) {
    // Rounding absorbs compression error of less than 5 levels: a mean of 68 or 72 still gives
    // frame 7.
    return int(std::lround(cv::mean(frame)[0] / 10));
}

}  // namespace

TEST(CameraSources, AVideoKeepsToItsFrameRateAndASlowReaderMissesFrames) {
    auto dir = test::temp_dir("paced");
    auto file = numbered_video(dir, 12, 30);
    struct Case {
        double work_s;  // the reader's time per frame
        AtEnd at_end;
        int reads;                 // frames read before stopping (or the end)
        std::vector<int> numbers;  // of the frames read
        bool ended;
    };
    // At 30 frames a second, 1/15 s of work spans two frames, so every second one is seen, and
    // 1/10 s spans three. At 1/60 s the reader is faster than the video and the source has to
    // wait, losing nothing. The 20 reads exceed the 12 frames, so the Stop cases finish by a
    // failed read; the looping case is cut off after 9 and goes from frame 10 back to 0.
    const Case cases[] = {
        {1.0 / 60, AtEnd::Stop, 20, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, true},
        {1.0 / 15, AtEnd::Stop, 20, {0, 2, 4, 6, 8, 10}, true},
        {1.0 / 10, AtEnd::Stop, 20, {0, 3, 6, 9}, true},
        {1.0 / 15, AtEnd::Loop, 9, {0, 2, 4, 6, 8, 10, 0, 2, 4}, false},
    };
    for (const Case& c : cases) {
        // Each case gets a new clock, shared with the source: the source moves it by waiting, the
        // test by pretending to work.
        auto clock = std::make_shared<TestClock>();
        VideoSource source(file, c.at_end, Pacing::RealTime, clock);
        ASSERT_TRUE(source.open());
        std::vector<int> numbers;
        cv::Mat frame;
        for (int i = 0; i < c.reads && source.read(frame); ++i) {
            numbers.push_back(number_of(frame));
            // Stands for the time spent on the frame; without it the source would never find
            // itself late and no frame would be skipped.
            clock->t += c.work_s;
        }
        EXPECT_EQ(numbers, c.numbers) << c.work_s;
        EXPECT_EQ(source.ended(), c.ended) << c.work_s;
        if (c.ended) {
            // Played again from its first frame.
            ASSERT_TRUE(source.restart());
            ASSERT_TRUE(source.read(frame));
            EXPECT_EQ(number_of(frame), 0);
        }
    }
    // The ",loop" suffix must be split off the path when parsing and put back by describe(), so
    // that the description is itself a valid spec.
    auto looping = parse_camera_spec("video:" + file.string() + ",loop");
    ASSERT_TRUE(looping.source);
    EXPECT_EQ(looping.source->describe(), "video:" + file.string() + ",loop");
}
