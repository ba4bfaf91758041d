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
    cv::imwrite((dir / "b.png").string(), cv::Mat(48, 64, CV_8UC3, cv::Scalar(0, 0, 200)));
    cv::imwrite((dir / "a.jpg").string(), cv::Mat(48, 64, CV_8UC3, cv::Scalar(200, 0, 0)));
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
    EXPECT_TRUE(cam.set_focus_mode(FocusMode::ContinuousAuto));
    EXPECT_FALSE(cam.set_focus_mode(FocusMode::Fixed));
    EXPECT_FALSE(FolderSource("/nonexistent").set_focus_mode(FocusMode::ContinuousAuto));
}
