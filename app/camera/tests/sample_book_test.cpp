// The sample book as the app ships it, through the whole camera screen: its published rows,
// target databases and sounds in a fresh data folder, the virtual camera holding each printed
// page in front of the screen, and a tap at every printed word's true centre.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/camera/tests/camera_fixture.h"
#include "app/core/vellixConstants.h"
#include "app/store/DataService.h"
#include "build_info.h"
#include "engine/files.h"
#include "engine/settings.h"

using namespace camera_test;
using VC = vellixConstants;

namespace {

namespace fs = std::filesystem;
const fs::path kSample = fs::path(KAVUNI_BINARY_DIR) / "sample";

// The sample's print layout (tools/content/sample_main.cpp): an A4 page at 300 dpi, two columns
// and four rows of 560 px word pictures below a 450 px title.
cv::Rect2d printed_place(int word) {
    const double cell_w = 2480 / 2.0, cell_h = (3508 - 450 - 80) / 4.0;
    const int col = word % 2, row = word / 2;
    return {col * cell_w + cell_w / 2 - 280, 450 + row * cell_h, 560, 560};
}

struct SampleWord {
    std::string target, sound_file;
};

// Installs the book as a download leaves it; returns its words per unit, in page order.
std::map<std::string, std::vector<SampleWord>> install_sample(const fs::path& data) {
    DataService ds(VC::DATABASE_AR);
    auto detail =
        nlohmann::json::parse(*engine::read_file(kSample / "content/KavuniMediaPlayer/book/1.json"));
    const std::string files = "http://127.0.0.1:9/files/1/";
    ds.InsertBooksData("1", "Sample", files + "cover.png", "sample", files + "b1_pages", "1", "1", "", "0",
                       "", "");
    for (auto& u : detail["units"])
        ds.InsertUnitsData(u["id"], u["num"], u["kv_name"], u["eng_name"], "1", u["recog"], 1);
    std::map<std::string, std::vector<SampleWord>> words;
    for (auto& w : detail["words"]) {
        ds.InsertWordsData(w["id"], w["kv"], w["en"], w["img"], w["sound"], "1", w["unit"], w["ar_only"],
                           w["target"], 1);
        words[w["unit"]].push_back(
            {w["target"], fs::path(w["sound"].get<std::string>()).filename().string()});
    }
    fs::create_directories(data / "Vellix_1");
    for (auto& e : fs::directory_iterator(kSample / "content/files/1")) {
        const auto ext = e.path().extension();
        fs::copy_file(e.path(),
                      (ext == ".xml" || ext == ".dat" ? data : data / "Vellix_1") / e.path().filename(),
                      fs::copy_options::overwrite_existing);
    }
    engine::settings().set_string(VC::SELECTED_BOOKID_KEY, "1");
    return words;
}

}  // namespace

class SampleBook : public CameraTest {};

TEST_F(SampleBook, EveryPrintedWordOfEveryPageGetsItsSpeakerAndATapAtItsCentrePlaysIt) {
    auto words = install_sample(m_data);
    ASSERT_EQ(words.size(), 3u);
    for (int unit = 1; unit <= 3; ++unit) {
        SCOPED_TRACE("page " + std::to_string(unit));
        const auto& printed = words[std::to_string(unit)];
        ASSERT_EQ(printed.size(), 8u);
        cv::Mat page =
            cv::imread((kSample / "source/pages" / ("page_" + std::to_string(unit) + ".png")).string());
        ASSERT_FALSE(page.empty());
        const double scale = 0.25;  // ample for a 640 x 480 view
        cv::resize(page, page, {}, scale, scale, cv::INTER_AREA);
        ar::VirtualCamera::Options o;
        o.shake = 0.3;
        o.path = [](int) { return ar::synth::PlanePose{6, -4, 2, {0, 0, 330}}; };
        auto owned = std::make_unique<ar::VirtualCamera>(
            std::vector<ar::VirtualCamera::Picture>{{"page", page, 210}}, o);
        ar::VirtualCamera* cam = owned.get();
        engine::settings().set_string(VC::SELECTED_UNITID_KEY, "-1");
        open(std::move(owned));

        auto shown_all = [&] { return screen().visible_hotspots().size() == printed.size(); };
        ASSERT_TRUE(run_until(shown_all, 300));
        for (std::size_t i = 0; i < printed.size(); ++i) {
            // The word's true centre on the screen, from the camera's true view of the page.
            const auto& truth = cam->truth().front().corners;
            const cv::Matx33d H =
                cv::getPerspectiveTransform(std::vector<cv::Point2f>{{0, 0},
                                                                     {float(page.cols), 0},
                                                                     {float(page.cols), float(page.rows)},
                                                                     {0, float(page.rows)}},
                                            std::vector<cv::Point2f>(truth.begin(), truth.end()));
            const cv::Rect2d at = printed_place(int(i));
            const cv::Vec3d c =
                H * cv::Vec3d((at.x + at.width / 2) * scale, (at.y + at.height / 2) * scale, 1);
            const auto& played = m_engine->audio().played();
            const std::size_t before = played.size();
            m_engine->post_input(engine::InputEvent::tap(screen().frame_to_screen(c[0] / c[2], c[1] / c[2])));
            ASSERT_TRUE(run_until([&] { return played.size() > before; }, 30)) << printed[i].target;
            EXPECT_NE(played.back().find("/Vellix_1/" + printed[i].sound_file), std::string::npos)
                << printed[i].target;
        }
    }
}
