// The description and data files as the builder has always written them: a database written
// now must be the same bytes, and the stored pair must still load, whatever codec is inside.
#include <gtest/gtest.h>

#include <fstream>

#include "ar/database.h"
#include "ar/tests/test_pictures.h"

namespace fs = std::filesystem;
using namespace ar;

namespace {

// Small hand-made targets: every attribute the description holds, names that need escaping,
// with and without view keypoints, and a 16 x 16 reference so that the pair loads.
Target golden_target(std::string name, double width_mm, int image_width, std::size_t views, int seed) {
    Target t;
    t.name = std::move(name);
    t.width_mm = width_mm;
    t.image_width = image_width;
    t.image_height = image_width * 3 / 4;
    t.ref_scale = image_width / 16.0;
    t.reference = cv::Mat(16, 16, CV_8UC1);
    for (int y = 0; y < t.reference.rows; ++y)
        for (int x = 0; x < t.reference.cols; ++x)
            t.reference.at<std::uint8_t>(y, x) = std::uint8_t((x * 13 + y * 7 + seed * 31) & 255);
    for (int k = 0; k < 4; ++k) {
        t.keypoints.emplace_back(float(k * 3 + seed), float(k * 2));
        t.octaves.push_back(std::uint8_t(k));
        t.angles.push_back(std::uint8_t(k * 60 + seed));
    }
    t.descriptors = cv::Mat(4, 32, CV_8UC1);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 32; ++c)
            t.descriptors.at<std::uint8_t>(r, c) = std::uint8_t(r * 32 + c + seed);
    t.view_keypoints = views;
    t.track_points = {{1.5f, 2.5f}, {10.25f, 8.0f}};
    return t;
}

std::vector<Target> golden_targets() {
    return {golden_target("Book_p_u7", 150, 400, 2, 1), golden_target("cat & \"dog\" <x>", 99.5, 64, 0, 2),
            golden_target("it's", 12.3456, 48, 4, 3)};
}

const fs::path kGolden = fs::path(KAVUNI_AR_TEST_DATA) / "golden_targets";

}  // namespace

TEST(DatabaseGolden, WritesTheSameBytesAsEver) {
    const fs::path base = test::temp_dir("golden") / "golden_targets";
    ASSERT_TRUE(save_database(base, golden_targets()));
    EXPECT_EQ(test::read_bytes(base.string() + ".xml"), test::read_bytes(kGolden.string() + ".xml"));
    EXPECT_EQ(test::read_bytes(base.string() + ".dat"), test::read_bytes(kGolden.string() + ".dat"));
}

TEST(DatabaseGolden, TheStoredPairStillLoads) {
    auto loaded = load_database(kGolden.string() + ".xml");
    ASSERT_TRUE(loaded) << loaded.error();
    const auto expected = golden_targets();
    ASSERT_EQ(loaded->targets.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Target& t = *loaded->targets[i];
        EXPECT_EQ(t.name, expected[i].name);
        EXPECT_NEAR(t.width_mm, expected[i].width_mm, 1e-9);
        EXPECT_EQ(t.image_width, expected[i].image_width);
        EXPECT_EQ(t.image_height, expected[i].image_height);
        EXPECT_EQ(t.view_keypoints, expected[i].view_keypoints);
        EXPECT_EQ(t.keypoints, expected[i].keypoints);
        EXPECT_EQ(t.track_points, expected[i].track_points);
    }
    EXPECT_TRUE(check_database_shape(kGolden.string() + ".xml", kGolden.string() + ".dat"));
}
