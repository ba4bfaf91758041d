#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/core/LoaderManager.h"
#include "app/core/vellixConstants.h"
#include "app/screens.h"
#include "app/store/DataService.h"
#include "build_info.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/paths.h"
#include "engine/sdl/picture_codec.h"
#include "engine/settings.h"
#include "engine/worker.h"
#include "testing/app_harness.h"
#include "testing/golden.h"
#include "testing/pump.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A start of the app with the real screens and package, driven frame by frame.
struct Start {
    testkit::TempDir tmp{"loader"};
    fs::path data = tmp.path();
    engine::ManualClock clock;
    std::unique_ptr<engine::Engine> engine;
    std::vector<std::string> texts;  // status texts in the order they appeared
    std::vector<float> fills;

    explicit Start(const fs::path& package = fs::path(KAVUNI_BINARY_DIR) / "package") {
        testkit::reset_app_state({data, package, data / "settings.json"});
        engine = std::make_unique<engine::Engine>(
            clock, engine::make_null_backend(engine::Trace::Off, engine::decode_image),
            fs::path(KAVUNI_BINARY_DIR) / "package" / "screens");
        app::register_screens(*engine);
        engine->open_screen(LoaderManager::SCREEN);
    }
    ~Start() {
        engine.reset();
        testkit::reset_app_state();
    }
    // Runs until the library screen is open (at most a minute of frames), noting what showed.
    bool reach_library() {
        const auto reached = [&] {
            if (auto* s = engine->screen(LoaderManager::SCREEN)) {
                const auto& t = s->find("contentLoadingText")->label->text;
                if (!t.empty() && (texts.empty() || texts.back() != t))
                    texts.push_back(t);
                fills.push_back(s->find("contentLoadingProgress")->picture->fill_fraction);
            }
            return engine->screen("AboutScene") != nullptr;
        };
        // The install runs as a job: it is given real time while it runs, and only then, so
        // the frames without one go by as fast as the loader's own pace.
        const auto frame = [&] {
            engine->run_frames(1);
            if (engine::running_jobs() > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        return testkit::pump_until(reached, frame,
                                   {.max_steps = 3600, .pause = std::chrono::milliseconds(0)});
    }
};

}  // namespace

TEST(Loader, ShowsItsStagesInstallsTheDataAndOpensTheLibrary) {
    engine::log::Capture log;
    Start start;
    ASSERT_TRUE(start.reach_library());
    EXPECT_EQ(start.texts,
              (std::vector<std::string>{"Preparing Files", "Extracting Book Contents", "Loading UI"}));
    ASSERT_FALSE(start.fills.empty());
    EXPECT_GE(start.fills.back(), 0.85f);  // the bar follows the real progress up to activation
    // The bar moves back once, where the real progress takes over from the simulated one; never
    // again, the install included.
    int drops = 0;
    for (size_t i = 1; i < start.fills.size(); ++i) {
        drops += start.fills[i] < start.fills[i - 1];
    }
    EXPECT_LE(drops, 1);
    EXPECT_TRUE(log.contains("progincrement"));
    EXPECT_TRUE(log.contains("opprogress"));
    EXPECT_TRUE(fs::exists(start.data / "vellixDatabase.db"));
    EXPECT_FALSE(vellixConstants::isAppStart);
    // The loader stays beneath the library; the bootstrap happened behind the bar, not in it.
    EXPECT_NE(start.engine->screen(LoaderManager::SCREEN), nullptr);
    start.engine->run_frames(2);
    EXPECT_FALSE(start.engine->screen("AboutScene")->find("loadingPanelObj")->active);
    // Nothing happens in the first three seconds but the bar waiting.
    EXPECT_GE(log.count("progincrement") + log.count("opprogress"), 10u);
}

TEST(Loader, AFailedBootstrapIsShownAndTheLibraryStillOpens) {
    testkit::TempDir empty{"empty-package"};
    engine::log::Capture log;
    {
        Start start(empty.path());
        ASSERT_TRUE(start.reach_library());
        ASSERT_FALSE(start.texts.empty());
        EXPECT_NE(start.texts.back().find("Could not prepare the books"), std::string::npos)
            << start.texts.back();
        EXPECT_TRUE(log.contains("Database bootstrap failed"));
        // The library tries once more and says so rather than showing an empty list silently.
        start.engine->run_frames(3);
        auto* panel = start.engine->screen("AboutScene")->find("loadingPanelObj");
        EXPECT_TRUE(panel->active);
        EXPECT_NE(panel->find("loadingText")->label->text.find("Could not prepare the books"),
                  std::string::npos);
    }
}

TEST(Loader, ADamagedDatabaseIsReplacedSaidSoAndTheLibraryOpens) {
    engine::log::Capture log;
    Start start;
    engine::write_file_atomic(start.data / "vellixDatabase.db",
                              std::string_view("not a database at all, only text"));
    ASSERT_TRUE(start.reach_library());
    ASSERT_FALSE(start.texts.empty());
    EXPECT_EQ(start.texts.back(), DataService::kRepairNotice);
    EXPECT_TRUE(log.contains("The database was damaged"));
    EXPECT_TRUE(fs::exists(start.data / "vellixDatabase.db.damaged"));
    start.engine->run_frames(3);
    EXPECT_FALSE(start.engine->screen("AboutScene")->find("loadingPanelObj")->active);
}

TEST(Loader, TheLibraryRunsTheBootstrapWhenTheLoaderDidNot) {
    Start start;
    start.engine->open_screen("AboutScene");  // as if the load had jumped past the bootstrap band
    start.engine->run_frames(1);
    auto* panel = start.engine->screen("AboutScene")->find("loadingPanelObj");
    EXPECT_TRUE(panel->active);
    EXPECT_EQ(panel->find("loadingText")->label->text, "Preparing Books...Please wait");
    // Then the list load asks the probe off the main thread and lists the shipped books.
    EXPECT_TRUE(testkit::pump(*start.engine, [&] { return !panel->active; }, {.max_steps = 5000}));
    EXPECT_FALSE(vellixConstants::isAppStart);
    EXPECT_TRUE(fs::exists(start.data / "vellixDatabase.db"));
}

// The loader as a user sees it while it extracts, drawn offscreen, against golden/loader.png.
// The bar and the status are set as the loading task would set them, so the picture does not
// depend on how far the library's load has come. Set KAVUNI_UPDATE_GOLDEN=1 to write it anew,
// then look at it.
TEST(Loader, LooksLikeItsGoldenImageWhileItExtracts) {
    engine::ManualClock clock;
    engine::Engine engine(clock, testkit::offscreen_backend(),
                          fs::path(KAVUNI_BINARY_DIR) / "package" / "screens");
    engine.open_screen(LoaderManager::SCREEN);  // its look only: no controller runs
    engine.step();
    engine::Screen* loader = engine.screen(LoaderManager::SCREEN);
    ASSERT_NE(loader, nullptr);
    loader->find("contentLoadingText")->set_text("Extracting Book Contents");
    loader->find("contentLoadingProgress")->set_fill(0.45f);
    engine.step();

    EXPECT_EQ(testkit::check_frame(engine, fs::path(KAVUNI_SOURCE_DIR) / "app/core/tests/golden/loader.png"),
              "");
}
