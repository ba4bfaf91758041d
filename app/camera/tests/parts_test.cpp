// The camera screen's small parts on their own: the unit-number rule, the pose conversion of the
// AR adapter, the projection and hit test of hotspots, the smoothing window, file URLs, and the
// order in which the hint line says why nothing is recognised.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <opencv2/imgcodecs.hpp>

#include "app/camera/SmoothCamera.h"
#include "app/camera/ar_elements.h"
#include "app/camera/camera_source.h"
#include "app/camera/hint_line.h"
#include "app/camera/hotspots.h"
#include "app/camera/unit_number.h"
#include "ar/tracker.h"
#include "testing/temp_dir.h"

using namespace camera;

TEST(UnitNumber, ThreePartsGiveTheDigitsOfTheThirdMoreGiveNoneFewerAreAnError) {
    struct Case {
        const char* name;
        std::optional<int> number;
        bool error;
    };
    const Case cases[] = {
        {"Kv_page_2", 2, false},
        {"A_B_p007", 7, false},
        {"A_B_u12x", 12, false},
        {"A_B_C_4", std::nullopt, false},
        {"a_b_c_d_e", std::nullopt, false},
        {"A_B", std::nullopt, true},
        {"cat", std::nullopt, true},
        {"A_B_p", std::nullopt, true},
        {"A_B_1.5", std::nullopt, true},
        {"A_B_99999999999", std::nullopt, true},
        {"A_B_", std::nullopt, true},
    };
    for (const auto& c : cases) {
        if (c.error) {
            EXPECT_THROW(unit_number_of(c.name), std::invalid_argument) << c.name;
        } else {
            EXPECT_EQ(unit_number_of(c.name), c.number) << c.name;
        }
    }
}

TEST(HintLine, TheMostUrgentThingIsSaidFirst) {
    using S = ar::SourceState;
    struct Case {
        bool no_camera;
        S source;
        const char* switch_hint;
        double searching_s;
        bool dark, shaking;
        std::string text;
    };
    const Case cases[] = {
        {true, S::Ended, kHintWordsMissing, 9, true, true, kHintNoCamera},
        {false, S::Ended, kHintWordsMissing, 9, true, true, kHintVideoEnded},
        {false, S::Stopped, kHintWordsMissing, 9, true, true, kHintCameraStopped},
        {false, S::Running, kHintWordsUnreadable, 9, true, true, kHintWordsUnreadable},
        {false, S::Running, "", 1, true, true, kHintMoreLight},
        {false, S::Running, "", 1, false, true, kHintHoldStill},
        {false, S::Running, "", 0.9, true, true, ""},
        {false, S::Running, "", 2.9, false, false, ""},
        {false, S::Running, "", 3, false, false, kHintShowAPage},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hint_text({c.no_camera, c.source, c.switch_hint, c.searching_s, c.dark, c.shaking}), c.text)
            << c.text << " after " << c.searching_s << " s";
}

TEST(ArElements, PosesTurnIntoTheAppsConventionOnceAndBack) {
    ar::Pose p;
    // 30 degrees about x, then a place 10 mm right, 20 mm down, 300 mm ahead.
    p.rotation = {std::sin(M_PI / 12), 0, 0, std::cos(M_PI / 12)};
    p.position = {10, 20, 300};
    Pose3 a = to_app(p);
    EXPECT_NEAR(a.position.x, 0.010, 1e-12);
    EXPECT_NEAR(a.position.y, -0.020, 1e-12);  // y up
    EXPECT_NEAR(a.position.z, 0.300, 1e-12);
    // A point below the axis (y down in the camera) tilted by the rotation stays mirrored.
    cv::Matx33d R = ar::rotation_of(p.rotation);
    cv::Vec3d v = R * cv::Vec3d(0, 1, 0);
    Vec3 w = rotate(a.rotation, {0, -1, 0});
    EXPECT_NEAR(w.x, v[0], 1e-12);
    EXPECT_NEAR(w.y, -v[1], 1e-12);
    EXPECT_NEAR(w.z, v[2], 1e-12);
    ar::Pose back = to_camera_convention(a);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(back.rotation[i], p.rotation[i], 1e-12);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(back.position[i], p.position[i], 1e-9);
}

TEST(ArElements, TargetElementsLiveBelowTheRootAndGoWithTheirChildren) {
    engine::Element root("ARWorld");
    ArElements elements(root);
    auto id = elements.create_element(ar::kDefaultElementName);
    elements.rename(id, "u2_owl");
    ASSERT_NE(elements.element(id), nullptr);
    elements.element(id)->add_child(std::make_unique<engine::Element>("AudioHotspot"));
    EXPECT_EQ(root.find("u2_owl"), elements.element(id));
    EXPECT_FALSE(elements.world_pose(id));
    elements.set_element_pose(id, {});
    EXPECT_TRUE(elements.world_pose(id));
    elements.destroy_element(id);
    EXPECT_EQ(elements.element(id), nullptr);
    root.sweep();
    EXPECT_EQ(root.find("u2_owl"), nullptr);
    EXPECT_EQ(root.find("AudioHotspot"), nullptr);
}

TEST(Hotspots, ProjectThroughTheCameraAndTheNearestUnderTheTapWins) {
    Lens lens{640, 640, 320, 240};
    // The camera image of 640 x 480 fits a view of 800 x 1000 at 1.25 times, centred.
    ViewMapping view = ViewMapping::fit(640, 480, {0, 200, 800, 1000});
    EXPECT_DOUBLE_EQ(view.scale, 1.25);
    EXPECT_DOUBLE_EQ(view.offset_y, 400);
    Pose3 camera;  // at the origin, looking along z
    auto ahead = project_hotspot(camera, {0, 0, 0.5}, 0.05, lens, view);
    ASSERT_TRUE(ahead);
    // 50 mm at 500 mm: 64 image px, 80 screen px, centred on the view's centre.
    EXPECT_NEAR(ahead->rect.w, 80, 1e-3);
    EXPECT_NEAR(ahead->rect.x + ahead->rect.w / 2, 400, 1e-3);
    EXPECT_NEAR(ahead->rect.y + ahead->rect.h / 2, 700, 1e-3);
    auto above = project_hotspot(camera, {0, 0.1, 0.5}, 0.05, lens, view);
    ASSERT_TRUE(above);
    EXPECT_LT(above->rect.y, ahead->rect.y);  // up in the world is up on the screen
    EXPECT_FALSE(project_hotspot(camera, {0, 0, -0.5}, 0.05, lens, view));  // behind

    auto nearer = project_hotspot(camera, {0, 0, 0.4}, 0.05, lens, view);
    std::vector<std::optional<Projected>> all{ahead, std::nullopt, nearer};
    EXPECT_EQ(nearest_hit(all, {400, 700}), 2);
    EXPECT_EQ(nearest_hit(all, {400 + 45, 700}), 2);  // only the nearer, larger one reaches there
    EXPECT_EQ(nearest_hit(all, {10, 10}), -1);
}

namespace {

// A rig whose raw pose the test sets, as the AR engine would before each update.
struct Rig {
    Pose3 raw, applied;
    bool applied_set = false;
    CameraRig rig() {
        return {[this] { return raw; },
                [this](const Pose3& p) {
                    applied = p;
                    applied_set = true;
                },
                {}};
    }
};

Quat about_y(double deg) {
    double h = deg * M_PI / 360;
    return {0, std::sin(h), 0, std::cos(h)};
}

}  // namespace

TEST(SmoothCamera, AveragesTheWindowInOneHemisphereAndNormalises) {
    engine::Element root;
    ar::MemoryElements elements;
    ar::CameraTracker engine(elements, nullptr);
    Rig r;
    SmoothCamera smooth(engine, r.rig());
    smooth.tracking = true;
    smooth.start();

    r.raw = {about_y(10), {0.1, 0, 0}};
    smooth.OnTrackablesUpdated();
    smooth.late_update();
    EXPECT_NEAR(r.applied.position.x, 0.1, 1e-12);  // one sample: the sample itself
    EXPECT_NEAR(r.applied.rotation.y, about_y(10).y, 1e-12);

    // The same orientation with the opposite sign counts as itself, not as its cancellation.
    Quat q = about_y(30);
    r.raw = {{-q.x, -q.y, -q.z, -q.w}, {0.3, 0, 0}};
    smooth.OnTrackablesUpdated();
    smooth.late_update();
    EXPECT_NEAR(r.applied.position.x, 0.2, 1e-12);  // the mean of the last two
    double n = std::sqrt(dot(r.applied.rotation, r.applied.rotation));
    EXPECT_NEAR(n, 1, 1e-12);
    EXPECT_NEAR(std::abs(r.applied.rotation.y), about_y(20).y, 1e-3);

    r.raw = {about_y(50), {0.5, 0, 0}};
    smooth.OnTrackablesUpdated();  // the window of 2 slides
    smooth.late_update();
    EXPECT_NEAR(r.applied.position.x, 0.4, 1e-12);
}

TEST(SmoothCamera, AWindowBelowOneIsOneAndAZeroSumKeepsTheRawRotation) {
    ar::MemoryElements elements;
    ar::CameraTracker engine(elements, nullptr);
    Rig r;
    SmoothCamera smooth(engine, r.rig());
    smooth.tracking = true;
    smooth.smoothingFrames = 0;
    smooth.start();
    r.raw = {about_y(10), {0.1, 0, 0}};
    smooth.OnTrackablesUpdated();
    r.raw = {about_y(40), {0.7, 0, 0}};
    smooth.OnTrackablesUpdated();
    smooth.late_update();
    EXPECT_NEAR(r.applied.position.x, 0.7, 1e-12);

    r.raw = {{0, 0, 0, 0}, {0.2, 0, 0}};  // a degenerate sample
    smooth.OnTrackablesUpdated();
    smooth.late_update();
    EXPECT_EQ(r.applied.rotation.w, 0);
    EXPECT_NEAR(r.applied.position.x, 0.2, 1e-12);

    SmoothCamera idle(engine, r.rig());  // tracking off: the camera keeps the engine's pose
    idle.start();
    r.applied_set = false;
    idle.OnTrackablesUpdated();
    idle.late_update();
    EXPECT_FALSE(r.applied_set);
}

// The camera's pictures decode with the app's decoder into what the AR engine expects: BGR for
// colour, BGRA as stored, the colours in OpenCV's order; what is no picture is refused.
TEST(CameraPictures, DecodeWithTheAppsDecoderIntoOpenCvsOrder) {
    testkit::TempDir dir("camera-pictures");
    cv::Mat bgra(6, 8, CV_8UC4, cv::Scalar(200, 100, 50, 128));  // blue 200, green 100, red 50
    ASSERT_TRUE(cv::imwrite((dir.path() / "clear.png").string(), bgra));
    ASSERT_TRUE(
        cv::imwrite((dir.path() / "solid.jpg").string(), cv::Mat(6, 8, CV_8UC3, cv::Scalar(200, 100, 50))));
    std::ofstream(dir.path() / "text.png") << "no picture";
    struct Case {
        const char* file;
        int flags;
        int channels;  // 0: refused
        int tolerance;
    };
    const Case cases[] = {
        {"clear.png", cv::IMREAD_COLOR, 3, 0},  {"clear.png", cv::IMREAD_UNCHANGED, 4, 0},
        {"solid.jpg", cv::IMREAD_COLOR, 3, 12}, {"solid.jpg", cv::IMREAD_UNCHANGED, 4, 12},
        {"text.png", cv::IMREAD_COLOR, 0, 0},   {"missing.png", cv::IMREAD_COLOR, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.flags));
        auto image = decode_for_camera(dir.path() / c.file, c.flags);
        ASSERT_EQ(bool(image), c.channels > 0);
        if (!image)
            continue;
        ASSERT_EQ(image->channels(), c.channels);
        EXPECT_EQ(image->size(), cv::Size(8, 6));
        const auto* px = image->ptr<std::uint8_t>(3, 4);
        EXPECT_NEAR(px[0], 200, c.tolerance);
        EXPECT_NEAR(px[1], 100, c.tolerance);
        EXPECT_NEAR(px[2], 50, c.tolerance);
        if (c.channels == 4) {
            EXPECT_EQ(px[3], std::string(c.file) == "clear.png" ? 128 : 255);
        }
    }
}
