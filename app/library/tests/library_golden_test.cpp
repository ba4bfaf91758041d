// The library screen as a user sees it, offline on a fresh data folder: the shipped package's
// book listed with the default cover, that book selected, and an empty library asking for a
// network. Drawn by the offscreen backend and compared with the pictures in golden/; set
// KAVUNI_UPDATE_GOLDEN=1 to write them anew, then look at each.
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/catalogue/networkReachability.h"
#include "app/core/vellixConstants.h"
#include "app/library/aboutPageManagerScript.h"
#include "app/library/book_folder_panel.h"
#include "app/screens.h"
#include "build_info.h"
#include "engine/engine.h"
#include "engine/paths.h"
#include "engine/settings.h"
#include "testing/app_harness.h"
#include "testing/golden.h"
#include "testing/http_server.h"
#include "testing/pump.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using C = vellixConstants;

namespace {

const fs::path kPackage = fs::path(KAVUNI_BINARY_DIR) / "package";
const fs::path kGolden = fs::path(KAVUNI_SOURCE_DIR) / "app/library/tests/golden";
// Nothing listens there, so the library lists what it has without asking the catalogue.
const char* kOffline = "http://127.0.0.1:9";

class LibraryLook : public ::testing::Test {
protected:
    void SetUp() override {
        testkit::reset_app_state({m_dir.path() / "data", kPackage});
        fs::create_directories(engine::paths().data_dir);
        C::configure(kOffline);
        networkReachability::setProbeUrl(kOffline);
        m_engine =
            std::make_unique<engine::Engine>(m_clock, testkit::offscreen_backend(), kPackage / "screens");
        app::register_screens(*m_engine);
    }
    void TearDown() override {
        m_engine.reset();
        testkit::reset_app_state();
    }

    // Frames until `done`, with real time between them for the probe's job.
    bool pump(const std::function<bool()>& done) { return testkit::pump(*m_engine, done); }
    bool shows(const std::string& element, const std::string& text) {
        for (engine::Element* e : m_engine->find_active(element)) {
            if (e->label && e->label->text == text) {
                return true;
            }
        }
        return false;
    }
    void sql(const std::string& statement) {
        SQLite::Database((engine::paths().data_dir / C::DATABASE_AR).string(), SQLite::OPEN_READWRITE)
            .exec(statement);
    }
    void open() {
        m_engine->open_screen(C::SCENE_ABOUT);
        ASSERT_TRUE(pump([&] { return m_engine->screen(C::SCENE_ABOUT) != nullptr; }));
    }

    void expect_looks_like(const std::string& name) {
        m_engine->run_frames(2);
        EXPECT_EQ(testkit::check_frame(*m_engine, kGolden / (name + ".png")), "");
    }

    testkit::TempDir m_dir{"library-look"};
    engine::ManualClock m_clock;
    std::unique_ptr<engine::Engine> m_engine;
};

}  // namespace

TEST_F(LibraryLook, BooksListedAndOneSelected) {
    open();
    ASSERT_TRUE(pump([&] { return shows("optionLabel", vellixMessages::DOWNLOAD_TEXT); }));
    // Beside the shipped book: a downloaded one with an update, and a downloaded one.
    sql("INSERT INTO books (id, name, version, isDownloadedAllData, isNeedUpdate, download_size) VALUES "
        "('2', 'Animals at home', '1', '1', '1', '4 MB'), ('3', 'Fruit and vegetables', '1', '1', '0', '5 "
        "MB')");
    open();
    ASSERT_TRUE(pump([&] { return shows("optionLabel", vellixMessages::SELECTBOOK_TEXT); }));
    expect_looks_like("library_books");

    auto covers = m_engine->find_active("buttonCoverImage");
    ASSERT_EQ(covers.size(), 3u);
    ASSERT_TRUE(m_engine->tap(*covers[1]));
    ASSERT_TRUE(pump([&] { return shows("optionLabel", vellixMessages::EnterCAMERA_TEXT); }));
    expect_looks_like("library_selected");
}

TEST_F(LibraryLook, AnEmptyLibraryOfflineAsksForANetwork) {
    open();
    ASSERT_TRUE(pump([&] { return shows("optionLabel", vellixMessages::DOWNLOAD_TEXT); }));
    sql("DELETE FROM books");
    open();
    ASSERT_TRUE(pump([&] { return shows("sceneLoadingText", vellixMessages::MESSAGE_NO_NETWORK); }));
    expect_looks_like("library_empty");
}

TEST_F(LibraryLook, KeepsTheDisplayAwakeUntilTheListIsBuiltAndItsLogoOpensTheSite) {
    m_engine->open_screen(C::SCENE_ABOUT);
    m_engine->run_frames(1);
    ASSERT_NE(m_engine->screen(C::SCENE_ABOUT), nullptr);
    EXPECT_FALSE(m_engine->screen_sleep_allowed());
    ASSERT_TRUE(pump([&] { return shows("optionLabel", vellixMessages::DOWNLOAD_TEXT); }));
    EXPECT_TRUE(m_engine->screen_sleep_allowed());

    // The globe opens the site the catalogue names, never the book server's own address;
    // without one it says so, and when no browser starts (this backend has none) it says that.
    auto logo = m_engine->find_active("logoBar");
    ASSERT_EQ(logo.size(), 1u);
    ASSERT_TRUE(m_engine->tap(*logo[0]));
    EXPECT_TRUE(m_engine->opened_urls().empty());
    EXPECT_TRUE(shows("sceneLoadingText", aboutPageManagerScript::MESSAGE_NO_SITE));
    auto* library = dynamic_cast<aboutPageManagerScript*>(m_engine->screen(C::SCENE_ABOUT)->controller());
    ASSERT_NE(library, nullptr);
    library->parseAllBooksApiData(R"({"books": [], "site": "https://language.example/kavuni"})", true);
    ASSERT_TRUE(m_engine->tap(*logo[0]));
    EXPECT_EQ(m_engine->opened_urls(), std::vector<std::string>{"https://language.example/kavuni"});
    EXPECT_TRUE(shows("sceneLoadingText", aboutPageManagerScript::MESSAGE_NO_BROWSER));
}

// With no book server set and no book downloaded the library says so and offers the panel;
// the panel takes an address, checks it against a real server and keeps it when saved, and
// the library then uses it.
TEST_F(LibraryLook, WithNoBookServerItSaysSoAndThePanelSetsOne) {
    C::configure("");
    open();
    ASSERT_TRUE(pump([&] { return shows("noServerText", "No book server is set"); }));
    EXPECT_TRUE(m_engine->find_active("BookRow").empty()) << "the shipped book is not offered for download";
    expect_looks_like("library_no_server");

    // The books folder as an adult chose it: the default depends on the machine's home folder.
    engine::settings().set_string(BookFolderPanel::BOOKS_FOLDER_KEY, "/media/stick/Kavuni books");
    ASSERT_TRUE(m_engine->tap(*m_engine->find_active("btnNoServerSettings").at(0)));
    m_engine->run_frames(1);
    engine::Element* address = m_engine->find_active("serverAddress").at(0);
    EXPECT_EQ(m_engine->focused_field(), address);
    m_engine->post_input(engine::InputEvent::typed("https://books.school.example"));
    m_engine->run_frames(1);
    expect_looks_like("server_panel");

    // Back closes the panel; the settings button in the header opens it again.
    m_engine->post_input(engine::InputEvent::key_down(engine::Key::Back));
    m_engine->run_frames(1);
    EXPECT_TRUE(m_engine->find_active("serverPanel").empty());
    ASSERT_TRUE(m_engine->tap(*m_engine->find_active("btnSettings").at(0)));
    m_engine->run_frames(1);
    ASSERT_FALSE(m_engine->find_active("serverPanel").empty());

    testkit::HttpServer server;
    server.answer("/", testkit::Answer{.status = 200, .body = "Kavuni content"});
    address->set_text(server.url("/"));
    ASSERT_TRUE(m_engine->tap(*m_engine->find_active("btnServerCheck").at(0)));
    ASSERT_TRUE(pump([&] { return shows("serverCheckText", "The book server answers."); }));
    ASSERT_TRUE(m_engine->tap(*m_engine->find_active("btnServerSave").at(0)));
    m_engine->run_frames(1);
    EXPECT_EQ(engine::settings().get_string("BookServerUrl"), server.url(""));
    EXPECT_TRUE(m_engine->find_active("serverPanel").empty());
    // The catalogue is asked at the saved address, and the stored book is listed again.
    ASSERT_TRUE(pump([&] { return shows("optionLabel", vellixMessages::DOWNLOAD_TEXT); }));
    EXPECT_TRUE(m_engine->find_active("noServerPanel").empty());
    bool asked = false;
    for (const auto& r : server.requests()) {
        asked = asked || r.path == "/KavuniMediaPlayer/api.php";
    }
    EXPECT_TRUE(asked);
}

// The settings panel also chooses how many times the listening screens say each word.
TEST_F(LibraryLook, TheSettingsPanelChoosesHowManyTimesEachWordIsSaid) {
    auto lit = [&] {
        std::vector<int> out;
        for (int n = 1; n <= 3; ++n) {
            engine::Element* b = m_engine->find_active("btnSayTimes" + std::to_string(n)).at(0);
            if (b->picture->tint == C::UI_COLOR) {
                out.push_back(n);
            }
        }
        return out;
    };
    // What is stored, and the choice it shows: a value beyond the choices reads as the nearest.
    const std::pair<int, int> stored[] = {{0, 1}, {2, 2}, {3, 3}, {7, 3}, {-1, 1}};
    for (auto [value, shown] : stored) {
        engine::settings().set_int("SAY_TIMES", value);
        open();
        m_engine->run_frames(2);  // a library already open is replaced by the new one
        ASSERT_TRUE(m_engine->tap(*m_engine->find_active("btnSettings").at(0)));
        m_engine->run_frames(1);
        EXPECT_EQ(lit(), std::vector<int>{shown}) << value;
    }
    ASSERT_TRUE(m_engine->tap(*m_engine->find_active("btnSayTimes3").at(0)));
    EXPECT_EQ(engine::settings().get_int("SAY_TIMES"), 3);
    EXPECT_EQ(lit(), std::vector<int>{3});
    ASSERT_TRUE(m_engine->tap(*m_engine->find_active("btnSayTimes2").at(0)));
    EXPECT_EQ(engine::settings().get_int("SAY_TIMES"), 2);
    EXPECT_EQ(lit(), std::vector<int>{2});
}

// The speed is chosen in the settings too, and the study screens start at it.
TEST_F(LibraryLook, TheSettingsSoundSectionChoosesTheSpeed) {
    open();
    ASSERT_TRUE(m_engine->tap(*m_engine->find_active("btnSettings").at(0)));
    m_engine->run_frames(1);
    EXPECT_EQ(m_engine->find_active("serverTitle").at(0)->label->text, "Settings");
    for (const char* section : {"serverSectionTitle", "soundTitle", "speedTitle", "sayTimesTitle"}) {
        EXPECT_EQ(m_engine->find_active(section).size(), 1u) << section;
    }
    auto lit = [&] {
        std::vector<int> out;
        for (int percent : {100, 75, 50}) {
            engine::Element* b = m_engine->find_active("btnSettingsSpeed" + std::to_string(percent)).at(0);
            if (b->picture->tint == C::UI_COLOR) {
                out.push_back(percent);
            }
        }
        return out;
    };
    EXPECT_EQ(lit(), std::vector<int>{100});
    for (int percent : {50, 75, 100}) {
        ASSERT_TRUE(
            m_engine->tap(*m_engine->find_active("btnSettingsSpeed" + std::to_string(percent)).at(0)));
        EXPECT_EQ(engine::settings().get_int("AUDIO_SPEED"), percent);
        EXPECT_DOUBLE_EQ(m_engine->audio().speed(), percent / 100.0);
        EXPECT_EQ(lit(), std::vector<int>{percent});
    }
}
