// The camera screen end to end inside one process: a real database and data folder, target
// databases built from the book's printed pages, the virtual camera filming a page, the AR
// engine recognising it, and the screen's header, hotspots, taps and unit switches.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "app/camera/camera_source.h"
#include "app/camera/hint_line.h"
#include "app/camera/hotspots.h"
#include "app/camera/tests/camera_fixture.h"
#include "app/core/vellixConstants.h"
#include "app/progress/progress.h"
#include "app/store/DataService.h"
#include "ar/camera.h"
#include "ar/log.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/script.h"
#include "engine/settings.h"
#include "testing/app_harness.h"
#include "testing/pump.h"

using namespace camera_test;
using VC = vellixConstants;

namespace {

namespace fs = std::filesystem;

// An unreadable file reads as an empty string, on which nlohmann's parse throws, so a script that
// wrote no dump fails its test there.
std::string store_text(const fs::path& file) {
    auto bytes = engine::read_file(file);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

using camera::centre;

}  // namespace

// Adds to the shared fixture a lookup of one hotspot by its target and a wait for the header. Both
// look at the screen as it is at the moment of the call, so most tests put them inside run_until
// and let frames pass until the AR engine has caught up.
class CameraScreen : public CameraTest {
protected:
    // Takes a fresh copy of the visible hotspots and points into it; null when the target has
    // none. The next call replaces the copy and leaves earlier pointers dangling, so use a result
    // at once or copy its rect before asking for another target.
    const cameraManager::ShownHotspot* shown(const std::string& target) {
        m_shown = screen().visible_hotspots();
        for (auto& h : m_shown)
            if (h.target == target)
                return &h;
        return nullptr;
    }
    // The header is two labels joined by " | ", so with no unit selected it reads " | " alone.
    // False when the text has not come up within max_frames.
    bool until_header(const std::string& text, int max_frames = 300) {
        return run_until([&] { return header() == text; }, max_frames);
    }
    // Keeps alive the hotspots that the pointers from shown point to.
    std::vector<cameraManager::ShownHotspot> m_shown;
};

TEST_F(CameraScreen, APageOfUnit2SelectsUnit2AndPutsItsWordsUnderHotspots) {
    open(filming(m_book->page(2)));
    ASSERT_TRUE(until_header("2. Vuli | Pond"));
    EXPECT_EQ(VC::SELECTED_UNITS->id, "2");
    EXPECT_EQ(engine::settings().get_string(VC::SELECTED_UNITID_KEY), "2");
    for (int k = 1; k <= 3; ++k)
        EXPECT_TRUE(m_log.contains("dataSetName:Kv_pages_" + std::to_string(k)));
    EXPECT_EQ(screen().units_of_book().size(), 3u);

    ASSERT_TRUE(until_hotspots_of(2));
    ASSERT_TRUE(run_until([&] { return shown("u2_frog") && shown("u2_owl"); }));
    EXPECT_EQ(shown("u2_frog")->audioPath, m_book->sound_url("u2_frog"));
    EXPECT_EQ(shown("u2_owl")->audioPath, m_book->sound_url("u2_owl"));

    // After the switch every page set, and unit 2's words, are recognised.
    const auto& pages = screen().page_data_sets();
    ASSERT_EQ(pages.size(), 3u);
    for (auto* set : pages)
        EXPECT_TRUE(set->active());
    ASSERT_NE(screen().word_data_set(), nullptr);
    EXPECT_TRUE(screen().word_data_set()->active());
    EXPECT_TRUE(screen().camera_tracker()->object_tracker()->started());

    // A word target whose name reads like a page of unit 3 never switches the unit.
    ASSERT_TRUE(run_until([&] { return shown("Kv_word_3") != nullptr; }));
    m_engine->run_frames(30);
    EXPECT_EQ(VC::SELECTED_UNITS->id, "2");
    EXPECT_EQ(header(), "2. Vuli | Pond");

    // Every speaker shown is tinted, the last one found too.
    size_t tinted = 0;
    for (auto* b : m_engine->screen("CameraScene")->root().find_by_tag("audioBtnBackground")) {
        if (!b->active_in_tree())
            continue;
        const auto& t = b->picture->tint;
        EXPECT_TRUE(t.r == VC::UI_COLOR.r && t.g == VC::UI_COLOR.g && t.b == VC::UI_COLOR.b)
            << b->parent()->parent()->name;
        ++tinted;
    }
    EXPECT_EQ(tinted, screen().visible_hotspots().size());
}

TEST_F(CameraScreen, TapsPlayTheWordUnderTheTapAndNothingBesideIt) {
    open(filming(m_book->page(2), 0.2));
    ASSERT_TRUE(until_hotspots_of(2));
    ASSERT_TRUE(run_until([&] { return shown("u2_owl") != nullptr; }));

    engine::Rect owl = shown("u2_owl")->rect;
    m_engine->post_input(engine::InputEvent::tap(centre(owl)));  // as a finger would
    const auto& played = m_engine->audio().played();
    ASSERT_TRUE(run_until([&] { return !played.empty(); }, 30));
    EXPECT_EQ(played, std::vector<std::string>{m_book->sound_url("u2_owl")});

    EXPECT_FALSE(screen().tap_at({owl.x + owl.w / 2, owl.y + owl.h + 150}));  // below the words
    m_engine->run_frames(10);
    EXPECT_EQ(played.size(), 1u);

    // Two quick taps: only the newer one is heard.
    engine::Rect frog = shown("u2_frog")->rect;
    screen().tap_at(centre(owl));
    screen().tap_at(centre(frog));
    m_engine->run_frames(10);
    EXPECT_EQ(played, (std::vector<std::string>{m_book->sound_url("u2_owl"), m_book->sound_url("u2_frog")}));
}

TEST_F(CameraScreen, TheSpeedButtonSharesTheWordCardsSettingAndSlowsTheWords) {
    // The setting is a percentage: 50 shows as 0.5× and gives the audio a speed of 0.5. It is set
    // before the screen opens, so the screen has to read it at its start.
    engine::settings().set_int("AUDIO_SPEED", 50);  // chosen on another screen
    open(filming(m_book->page(2), 0.2));
    ASSERT_TRUE(until_hotspots_of(2));
    ASSERT_TRUE(run_until([&] { return shown("u2_owl") != nullptr; }));
    auto speed_label = [&] { return m_engine->find_active("txtSpeed").at(0)->label->text; };
    EXPECT_EQ(speed_label(), "0.5×");
    EXPECT_EQ(m_engine->audio().speed(), 0.5);

    // The static_cast relies on the harness having given the engine a RecordingAudio. Its started
    // list holds the sounds handed to the device, whose lengths can be compared without playing
    // them aloud.
    auto& device = static_cast<engine::RecordingAudio&>(m_engine->audio().device());
    screen().tap_at(centre(shown("u2_owl")->rect));
    ASSERT_TRUE(run_until([&] { return device.started.size() == 1; }, 60));
    const double slow = device.started[0]->seconds();

    // From 0.5× the button goes to 1×. The label, the audio's speed and the stored setting must
    // change together, or the word cards would show another speed than the camera screen.
    ASSERT_TRUE(m_engine->tap(*m_engine->find_active("btnSpeed").at(0)));
    EXPECT_EQ(speed_label(), "1×");
    EXPECT_TRUE(m_log.contains("audio: speed 1"));
    EXPECT_EQ(engine::settings().get_int("AUDIO_SPEED"), 100);
    screen().tap_at(centre(shown("u2_owl")->rect));
    ASSERT_TRUE(run_until([&] { return device.started.size() == 2; }, 60));
    // Half speed doubles the length: a word of 1 s at speed 1 lasts 2 s at 0.5, a ratio of 2. The
    // 0.04 leaves two percent for rounding in the stretched sound.
    EXPECT_NEAR(slow / device.started[1]->seconds(), 2.0, 0.04);
}

TEST_F(CameraScreen, AMissingSoundFileIsLoggedAndPlaysNothing) {
    std::filesystem::remove(m_data / "Vellix_7" / "u2_owl%20sound.mp3");
    open(filming(m_book->page(2), 0.2));
    ASSERT_TRUE(until_hotspots_of(2));
    ASSERT_TRUE(run_until([&] { return shown("u2_owl") != nullptr; }));
    screen().tap_at(centre(shown("u2_owl")->rect));
    ASSERT_TRUE(run_until([&] { return m_log.contains("Exception on Sound Play : "); }, 30));
    EXPECT_TRUE(m_engine->audio().played().empty());
}

TEST_F(CameraScreen, MovingToAPageOfUnit3SwitchesTheSetsAndLosingThePageKeepsTheUnit) {
    open(filming(m_book->page(2)));
    ASSERT_TRUE(until_hotspots_of(2));

    // Swaps the source under the running screen, so the selected unit and the loaded sets carry
    // over, as when the child turns to another page.
    ASSERT_TRUE(screen().camera_source()->replace(filming(m_book->page(3))));
    ASSERT_TRUE(until_header("3. Meko | Bush"));
    EXPECT_EQ(VC::PREVIOUS_SELECTED_UNITS->id, "2");
    ASSERT_TRUE(until_hotspots_of(3));
    for (auto* set : screen().page_data_sets())
        EXPECT_TRUE(set->active());
    // Unit 3's words took the place of unit 2's. A leftover set or element would let a word of the
    // old unit still be found and tapped.
    EXPECT_FALSE(screen().word_data_set()->contains("u2_frog"));
    EXPECT_EQ(element("ARWorld").find("u2_frog"), nullptr);  // unit 2's word elements are gone
    EXPECT_NE(element("ARWorld").find("u3_koala"), nullptr);

    // Out of view: the hotspots hide, the unit stays; in view again: they come back.
    ASSERT_TRUE(screen().camera_source()->replace(empty_view()));
    ASSERT_TRUE(run_until([&] { return screen().visible_hotspots().empty(); }, 60));
    EXPECT_EQ(header(), "3. Meko | Bush");
    // Taken while the page is out of view and compared after it has returned: an equal count
    // proves that seeing the same unit again loads no data set a second time.
    size_t loads = m_log.count("dataSetName:");
    ASSERT_TRUE(screen().camera_source()->replace(filming(m_book->page(3))));
    ASSERT_TRUE(until_hotspots_of(3));
    EXPECT_EQ(VC::SELECTED_UNITS->id, "3");
    EXPECT_EQ(m_log.count("dataSetName:"), loads);
}

TEST_F(CameraScreen, PreviousAndNextStepThroughTheBooksUnitsAndStopAtItsEnds) {
    // With no page in view, the buttons are the one thing that can change the unit here.
    open(empty_view());
    ASSERT_TRUE(run_until([&] { return !screen().units_of_book().empty(); }, 30));
    m_engine->tap(element("btnNext"));  // no unit selected yet: nothing happens
    m_engine->run_frames(2);
    EXPECT_EQ(header(), " | ");

    // Index 1 is unit 2, the middle one of three, so there is a step to take in both directions.
    VC::SELECTED_UNITS = screen().units_of_book()[1];
    struct Step {
        const char* button;
        const char* header;
        const char* stored;
    };
    // From unit 2, next goes to 3 and a second next stays there; previous goes to 2, then 1, and
    // stays at 1. Repeating the step at each end shows that the list does not wrap around.
    const Step steps[] = {{"btnNext", "3. Meko | Bush", "3"},
                          {"btnNext", "3. Meko | Bush", "3"},
                          {"btnPrevious", "2. Vuli | Pond", "2"},
                          {"btnPrevious", "1. Tana | Home", "1"},
                          {"btnPrevious", "1. Tana | Home", "1"}};
    for (const auto& s : steps) {
        m_engine->tap(element(s.button));
        m_engine->run_frames(2);
        EXPECT_EQ(header(), s.header) << s.button;
        EXPECT_EQ(engine::settings().get_string(VC::SELECTED_UNITID_KEY), s.stored) << s.button;
    }
    // The stepping loads the unit's words without any page in view.
    ASSERT_TRUE(run_until([&] {
        // The pointer is tested first because there may be no word set yet while the frames run.
        auto* set = screen().word_data_set();
        return set && set->active() && set->contains("u1_hen");
    }));
}

TEST_F(CameraScreen, AMissingWordDatabaseSaysSoAndTheTrackerStillRecognisesPages) {
    // Removed before the screen opens, so the page of unit 2 is still recognised and the loading
    // of its words is what fails.
    m_book->remove_word_database(2);
    open(filming(m_book->page(2)));
    ASSERT_TRUE(until_header("2. Vuli | Pond"));
    ASSERT_TRUE(run_until([&] { return m_log.contains("Dataset does not exist"); }));
    // The hint has to follow the log line within five frames, so that the child is not left
    // waiting without a reason on the screen.
    ASSERT_TRUE(run_until([&] { return element("hintText").active_in_tree(); }, 5));
    EXPECT_EQ(element("hintText").label->text, camera::kHintWordsMissing);
    EXPECT_TRUE(screen().camera_tracker()->object_tracker()->started());
    // The loading sign must go away after a failed load too, or the screen would look busy for
    // good.
    EXPECT_FALSE(element("loadingObj").active);

    // Unit 3 still has its words. Moving to its page shows that the failure did not stop later
    // loads, and that the hint belongs to the failed unit and clears with the next one.
    ASSERT_TRUE(screen().camera_source()->replace(filming(m_book->page(3))));
    ASSERT_TRUE(until_header("3. Meko | Bush"));
    ASSERT_TRUE(until_hotspots_of(3));
    EXPECT_FALSE(element("hintText").active_in_tree());
}

TEST_F(CameraScreen, ARestoredUnitIsShownAtOnceAndItsWordsLoadAfterTheConfiguration) {
    // Stored before the screen opens, as an earlier visit would have left it.
    engine::settings().set_string(VC::SELECTED_UNITID_KEY, "3");
    open(empty_view());
    // Checked straight after opening and with no page in view, so the name can come from nothing
    // but the stored id. The word set needs the AR engine and is waited for below.
    EXPECT_EQ(header(), "3. Meko | Bush");
    ASSERT_TRUE(run_until([&] {
        auto* set = screen().word_data_set();
        return set && set->active() && set->contains("u3_koala");
    }));
    // Configured once: one page set per unit, and no unit listed twice.
    EXPECT_EQ(screen().page_data_sets().size(), 3u);
    EXPECT_EQ(screen().units_of_book().size(), 3u);
}

TEST_F(CameraScreen, ClosingTheScreenUnregistersFromTheArEngine) {
    open(filming(m_book->page(2)));
    ASSERT_TRUE(until_hotspots_of(2));
    // A stub is enough as the destination: what matters is that leaving takes the camera screen
    // down.
    m_engine->register_screen("AboutScene", testkit::stub_screen());
    m_engine->tap(element("btnAboutScene_"));
    ASSERT_TRUE(run_until([&] { return m_engine->screen("AboutScene") != nullptr; }, 10));
    EXPECT_EQ(m_engine->screen("CameraScene"), nullptr);
    EXPECT_TRUE(m_log.contains("*****************DESTROYED AND UNREGISTERED"));
    EXPECT_FALSE(VC::isFromCameraScene);
}

TEST_F(CameraScreen, TheVirtualCameraAloneFilmsTheSelectedBooksPages) {
    VC::SELECTED_BOOK = std::make_shared<books>();
    VC::SELECTED_BOOK->id = "7";
    // book_pages adds _1, _2 and so on to this value and loads the database of each resulting
    // name, so its last part has to match the fixture's page sets.
    VC::SELECTED_BOOK->recog = "http://127.0.0.1:9/files/Kv_pages";
    auto choice = camera::choose_camera("virtual");
    ASSERT_TRUE(choice.source) << choice.description;
    open(std::move(choice.source));
    // Which unit comes up is left open; that a page was filmed and recognised at all is the point.
    // The unit list is checked too, because the header depends on it.
    ASSERT_TRUE(run_until([&] { return !screen().units_of_book().empty() && header() != " | "; }));
    EXPECT_NE(VC::SELECTED_UNITS->id, std::nullopt);

    // A refused SPEC comes back as a choice without a source, not as an exception, and its
    // description then carries the reason.
    EXPECT_FALSE(camera::choose_camera("webcam:nope").source);
    EXPECT_TRUE(camera::choose_camera("virtual:" + (m_data / "missing.png").string()).source == nullptr);
}

TEST_F(CameraScreen, ScriptsSwitchTheCameraTapHotspotsAndDumpThem) {
    open(filming(m_book->page(2)));
    ASSERT_TRUE(until_hotspots_of(2));
    fs::path page3 = m_data / "Kv_page_3.png";
    ASSERT_TRUE(cv::imwrite(page3.string(), m_book->page(3).image));
    fs::path dump = m_data / "dump.json";
    auto script = engine::parse_script("camera \"virtual:" + page3.string() +
                                       "\"\n"
                                       "wait-text txtUnitKv \"3. Meko\" 20\n"
                                       "wait 2\n"
                                       "tap-hotspot 1\n"
                                       "tap-at 5 700\n"
                                       "dump \"" +
                                       dump.string() + "\"\nquit\n");
    ASSERT_TRUE(script) << script.error();
    m_engine->tasks().spawn(engine::run_script(*m_engine, std::move(*script), engine::ScriptEnd::Quit));
    ASSERT_TRUE(run_until([&] { return m_engine->quitting(); }, 2000));
    EXPECT_FALSE(m_log.contains("Script failed"));

    auto j = nlohmann::json::parse(store_text(dump));
    const auto& spots = j.at(0).at("spots");
    ASSERT_FALSE(spots.empty());
    std::string first = spots.at(0).at("audioPath");
    EXPECT_EQ(first.rfind("file://", 0), 0u);
    EXPECT_EQ(spots.at(0).at("rect").size(), 4u);
    // The hotspot's; the tap at the edge hit none. The log line is the one that scripted runs
    // of the app are checked by, so it is asserted as well as the sound.
    EXPECT_EQ(m_engine->audio().played(), std::vector<std::string>{first});
    EXPECT_EQ(m_log.count("audio: play "), 1u);
    EXPECT_TRUE(m_log.contains("audio: play " + first));
}

// A hotspot under a panel cannot be tapped by a finger, so the script verb fails and says why.
TEST_F(CameraScreen, TappingAHotspotUnderAPanelFailsTheScript) {
    open(filming(m_book->page(2)));
    ASSERT_TRUE(until_hotspots_of(2));
    struct Case {
        bool panel;
        bool played;
    };
    for (auto c : {Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(c.panel);
        element("infoImagePanel").active = c.panel;
        m_log.clear();
        const std::size_t played_before = m_engine->audio().played().size();
        auto script = engine::parse_script("tap-hotspot 1\n");
        ASSERT_TRUE(script) << script.error();
        m_engine->tasks().spawn(
            engine::run_script(*m_engine, std::move(*script), engine::ScriptEnd::StayOpen));
        m_engine->run_frames(5);
        EXPECT_EQ(m_log.contains("Script failed"), c.panel);
        EXPECT_EQ(m_log.contains("is covered by"), c.panel);
        EXPECT_EQ(m_engine->audio().played().size() - played_before, c.played ? 1u : 0u);
    }
}

// As the app runs it, with the AR engine's worker thread: `camera SPEC` after the first source
// ended or could not be started films the new source and finds its page.
TEST_F(CameraScreen, TheCameraSwitchesAfterItsSourceEndedOrFailed) {
    const fs::path video = m_data / "clip.avi";
    {
        cv::VideoWriter writer(video.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                               10, {320, 240});
        ASSERT_TRUE(writer.isOpened());
        for (int i = 0; i < 3; ++i)
            writer.write(cv::Mat(240, 320, CV_8UC3, cv::Scalar(40 * i, 80, 120)));
    }
    const fs::path empty = m_data / "no pictures";
    fs::create_directories(empty);
    const fs::path looping = m_data / "looping links";
    fs::create_directories(looping);
    fs::create_symlink("b.png", looping / "a.png");
    fs::create_symlink("a.png", looping / "b.png");
    const fs::path page3 = m_data / "Kv_page_3.png";
    ASSERT_TRUE(cv::imwrite(page3.string(), m_book->page(3).image));
    struct Case {
        std::string first;
        std::string ended;  // the log line that says the first source is over
        std::string hint;   // what the screen says then
    };
    const Case cases[] = {
        {"video:" + video.string(), "the camera source has ended", camera::kHintVideoEnded},
        {"folder:" + empty.string(), "the camera could not be started", camera::kHintNoCamera},
        {"folder:" + looping.string(), "the camera could not be started", camera::kHintNoCamera}};
    // Frames with a little real time between them, for the worker thread.
    auto paced = [&](const std::function<bool()>& done) {
        return testkit::pump(*m_engine, done, {.max_steps = 3000, .pause = std::chrono::milliseconds(2)});
    };
    ar::set_log_sink([](std::string_view line) { engine::log::write(line); });  // as the app does
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        m_log.clear();
        open(ar::parse_camera_spec(c.first).source, ar::Threading::Worker);
        ASSERT_TRUE(paced([&] { return m_log.contains(c.ended); }));
        EXPECT_TRUE(paced([&] {
            return element("hintText").active && element("hintText").label->text == c.hint;
        })) << element("hintText").label->text;
        auto switched = screen().script_command("camera", {"virtual:" + page3.string()});
        ASSERT_TRUE(switched) << switched.error();
        EXPECT_EQ(*switched, engine::ScreenController::Taken::Yes);
        EXPECT_TRUE(paced([&] { return element("txtUnitKv").label->text == "3. Meko"; })) << header();
        EXPECT_FALSE(element("hintText").active) << element("hintText").label->text;
    }
    ar::set_log_sink({});
}

TEST_F(CameraScreen, TheBottomBarAndPickAUnitOpenTheStudyScreens) {
    open(empty_view());
    for (const char* name : {"AudioGuideScene", "AudioWordsScene", "AboutScene"})
        m_engine->register_screen(name, testkit::stub_screen());
    struct Case {
        const char* button;
        bool unit_selected;
        const char* opens;
        bool from_camera;
    };
    const Case cases[] = {{"btnSelectUnit", false, "AudioGuideScene", true},
                          {"btnAudioGuide_", false, "AudioGuideScene", false},
                          {"btnAudioGuide_", true, "AudioWordsScene", false}};
    for (const auto& c : cases) {
        // The round before left the camera screen for another one, so it has to be opened again
        // before its buttons can be found.
        if (!m_engine->screen("CameraScene")) {
            m_engine->open_screen("CameraScene");
            ASSERT_TRUE(run_until([&] { return m_engine->screen("CameraScene") != nullptr; }, 10));
        }
        // A fresh units object has no id, which stands for no unit selected. It also drops what
        // the previous round chose.
        VC::SELECTED_UNITS = std::make_shared<units>();
        if (c.unit_selected)
            VC::SELECTED_UNITS->id = "2";
        // Set to the opposite of what is expected, so a button that leaves the flag untouched
        // fails the test.
        VC::isFromCameraScene = !c.from_camera;
        m_engine->tap(element(c.button));
        ASSERT_TRUE(run_until([&] { return m_engine->screen(c.opens) != nullptr; }, 10)) << c.button;
        EXPECT_EQ(VC::isFromCameraScene, c.from_camera) << c.button;
    }
}

TEST_F(CameraScreen, MessagesAndTheRecordingPanelLeaveThePageInView) {
    // A printed page's title is at its top, its last row of words at its bottom: the hint line
    // and the play-again button stay in the lower third of the camera view, and the recording
    // panel and its message outside the view, over the row of buttons below it.
    open(empty_view());
    const engine::Rect view = element("cameraView").screen_rect();
    for (const char* name : {"hintText", "btnPlayAgain"}) {
        const engine::Rect r = element(name).screen_rect();
        EXPECT_GE(r.y, view.y + view.h * 2 / 3) << name;
        EXPECT_LE(r.y + r.h, view.y + view.h) << name;
    }
    for (const char* name : {"recordPanel", "recordMessage"}) {
        engine::Element& panel = element(name);
        panel.active = true;
        m_engine->run_frames(1);
        EXPECT_TRUE(panel.screen_rect().intersect(view).empty()) << name;
        // Taps there reach the panel, not the buttons it covers.
        for (const char* under : {"btnPrevious", "btnSelectUnit", "btnNext"}) {
            const engine::Element* hit = m_engine->hit_test(centre(element(under).screen_rect()));
            while (hit && hit != &panel)
                hit = hit->parent();
            EXPECT_EQ(hit, &panel) << name << " over " << under;
        }
        panel.active = false;
    }
}

TEST_F(CameraScreen, TheInfoPictureOpensFittedAndCentredOnlyWhenItDecodes) {
    const fs::path info = m_data / "Vellix_7" / "info%20picture.png";
    struct Case {
        bool decodes;
        int width, height;   // of the picture
        engine::Rect shown;  // where the info image then is, in its panel
    };
    // The image area of the screen is 690 x 810 at (30, 100) of the panel.
    const Case cases[] = {{false, 600, 800, {}},
                          {true, 600, 800, {30 + (690 - 607.5f) / 2, 100, 607.5f, 810}},
                          {true, 900, 600, {30, 100 + (810 - 460) / 2.0f, 690, 460}}};
    for (const auto& c : cases) {
        if (c.decodes)
            ASSERT_TRUE(
                cv::imwrite(info.string(), cv::Mat(c.height, c.width, CV_8UC3, cv::Scalar(0, 200, 0))));
        else
            std::ofstream(info) << "not a picture";
        engine::settings().set_int(VC::IS_USER_FIRST_TIME_ON_CAMERA, 0);  // the first visit shows it
        const auto refused = m_log.count("does not decode");
        open(empty_view());
        // The picture decodes on the picture table's threads, which take their own time.
        ASSERT_TRUE(run_until(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                return element("infoImagePanel").active || m_log.count("does not decode") > refused;
            },
            2500))
            << c.width;
        EXPECT_EQ(element("infoImagePanel").active, c.decodes) << c.width;
        EXPECT_EQ(engine::settings().get_int(VC::IS_USER_FIRST_TIME_ON_CAMERA), 1);
        if (!c.decodes) {
            // Nothing to close: the camera runs at once.
            EXPECT_TRUE(run_until([&] { return !screen().units_of_book().empty(); }, 10));
            continue;
        }
        const auto& image = element("infoImage");
        EXPECT_NEAR(image.position.x, c.shown.x, 1e-3) << c.width;
        EXPECT_NEAR(image.position.y, c.shown.y, 1e-3) << c.width;
        EXPECT_NEAR(image.size.x, c.shown.w, 1e-3) << c.width;
        EXPECT_NEAR(image.size.y, c.shown.h, 1e-3) << c.width;
        // The camera waits for the picture to be closed: no AR engine, no frame read.
        m_engine->run_frames(30);
        EXPECT_EQ(screen().camera_tracker()->object_tracker(), nullptr);
        EXPECT_TRUE(screen().units_of_book().empty());
        m_engine->tap(element("btnInfoClose"));
        m_engine->run_frames(2);
        EXPECT_FALSE(element("infoImagePanel").active);
        EXPECT_TRUE(run_until([&] { return !screen().units_of_book().empty(); }, 10));
        EXPECT_NE(screen().camera_tracker()->object_tracker(), nullptr);
    }
}

TEST_F(CameraScreen, PickAUnitChoosesInTheAudioGuideAndComesBackToIt) {
    open(empty_view());
    // The source given to open serves the first visit. Coming back builds the camera screen anew,
    // and that visit gets its source from here.
    camera::camera_setup().make_source = [] { return empty_view(); };  // for the visit after the choice
    ASSERT_TRUE(run_until([&] { return !screen().units_of_book().empty(); }, 30));
    m_engine->tap(element("btnSelectUnit"));
    ASSERT_TRUE(run_until([&] { return m_engine->find_active("btnCellTap").size() == 3; }, 30));
    EXPECT_TRUE(VC::isFromCameraScene);
    // The cells follow the order of the book's units, so index 2 is unit 3.
    m_engine->tap(*m_engine->find_active("btnCellTap")[2]);
    ASSERT_TRUE(run_until([&] { return m_engine->screen("CameraScene") != nullptr; }, 30));
    // The flag was set on the way out to bring the choice back here, and has to be down again
    // after the return, or a later visit to the audio guide would still count as picking a unit.
    EXPECT_FALSE(VC::isFromCameraScene);
    EXPECT_EQ(header(), "3. Meko | Bush");
    ASSERT_TRUE(run_until([&] {
        auto* set = screen().word_data_set();
        return set && set->active() && set->contains("u3_koala");
    }));
}

TEST_F(CameraScreen, AUnitChosenWithAButtonStaysUntilAnotherPageComesIntoView) {
    open(filming(m_book->page(2)));
    ASSERT_TRUE(until_hotspots_of(2));
    // Each step: a button or what the camera films next, for how many frames, and the unit
    // that every frame of them shows.
    struct Step {
        const char* button;
        std::function<std::unique_ptr<ar::CameraSource>()> film;
        int frames;
        const char* header;
    };
    auto page = [&](int unit) { return [this, unit] { return filming(m_book->page(unit)); }; };
    const Step steps[] = {
        {"btnNext", nullptr, 180, "3. Meko | Bush"},  // page 2 in view all along
        {"btnPrevious", nullptr, 30, "2. Vuli | Pond"},
        {"btnPrevious", nullptr, 180, "1. Tana | Home"},
        {nullptr, [] { return empty_view(); }, 60, "1. Tana | Home"},
        {nullptr, page(2), 180, "1. Tana | Home"},  // the same page back: the choice stays
        {nullptr, page(3), 0, "3. Meko | Bush"},    // another page comes into view
        {nullptr, page(2), 0, "2. Vuli | Pond"},
        {"btnNext", nullptr, 60, "3. Meko | Bush"},
        {nullptr, page(1), 0, "1. Tana | Home"},
        {"btnNext", nullptr, 60, "2. Vuli | Pond"},
    };
    for (const auto& s : steps) {
        const std::string what = s.button ? s.button : "film";
        if (s.button)
            m_engine->tap(element(s.button));
        if (s.film) {
            ASSERT_TRUE(screen().camera_source()->replace(s.film()));
        }
        if (s.frames == 0) {
            ASSERT_TRUE(until_header(s.header)) << what << " " << s.header;
            continue;
        }
        for (int f = 0; f < s.frames; ++f) {
            m_engine->run_frames(1);
            ASSERT_EQ(header(), s.header) << what << ", frame " << f;
        }
    }
    // The chosen unit's words were loaded although its page is not in view.
    ASSERT_TRUE(run_until([&] {
        auto* set = screen().word_data_set();
        return set && set->active() && set->contains("u2_frog");
    }));
}

TEST_F(CameraScreen, AUnitPickedInTheAudioGuideStaysWithThePageStillInView) {
    open(filming(m_book->page(2)));
    ASSERT_TRUE(until_hotspots_of(2));
    camera::camera_setup().make_source = [this] { return filming(m_book->page(2)); };
    m_engine->tap(element("btnSelectUnit"));
    ASSERT_TRUE(run_until([&] { return m_engine->find_active("btnCellTap").size() == 3; }, 30));
    m_engine->tap(*m_engine->find_active("btnCellTap")[2]);
    ASSERT_TRUE(run_until([&] { return m_engine->screen("CameraScene") != nullptr; }, 30));
    ASSERT_TRUE(run_until([&] {
        auto* set = screen().word_data_set();
        return set && set->active() && set->contains("u3_koala");
    }));
    bool page2_seen = false;
    for (int f = 0; f < 240; ++f) {
        m_engine->run_frames(1);
        for (const auto& t : screen().camera_tracker()->target_elements())
            page2_seen = page2_seen || (t->target_name() == "Kv_page_2" && ar::is_found(t->status()));
        ASSERT_EQ(header(), "3. Meko | Bush") << "frame " << f;
    }
    EXPECT_TRUE(page2_seen);
    // Another page in view names its unit.
    ASSERT_TRUE(screen().camera_source()->replace(filming(m_book->page(1))));
    EXPECT_TRUE(until_header("1. Tana | Home"));
}

TEST_F(CameraScreen, TheVirtualCameraFilmsTheChosenUnitsPageAndTheUnitStays) {
    // Pick a unit stores the unit and opens the screen again; previous and next step from it.
    // The virtual camera then films that unit's page, so the page in view keeps the unit.
    VC::SELECTED_BOOK = std::make_shared<books>();
    VC::SELECTED_BOOK->id = "7";
    VC::SELECTED_BOOK->recog = "http://127.0.0.1:9/files/Kv_pages";
    engine::settings().set_string(VC::SELECTED_UNITID_KEY, "3");
    auto choice = camera::choose_camera("virtual");
    ASSERT_TRUE(choice.source) << choice.description;
    open(std::move(choice.source));
    struct Step {
        const char* button;  // nothing: the visit's start
        const char* header;
        int unit;
    };
    for (const Step& step :
         {Step{nullptr, "3. Meko | Bush", 3}, Step{"btnPrevious", "2. Vuli | Pond", 2},
          Step{"btnPrevious", "1. Tana | Home", 1}, Step{"btnNext", "2. Vuli | Pond", 2}}) {
        // The first step has no button: it checks the page filmed for the stored unit 3. The
        // others go from there to 2, to 1 and back to 2.
        if (step.button)
            m_engine->tap(element(step.button));
        // Hotspots need their page in view, so this passes only once the virtual camera has moved
        // to the unit's page.
        ASSERT_TRUE(until_hotspots_of(step.unit)) << step.header;
        // Long enough for a wrong page in view to pull the unit back to its own, yet far below the
        // 900 frames after which an unguided camera would move on.
        m_engine->run_frames(240);
        EXPECT_EQ(header(), step.header);
        EXPECT_EQ(VC::SELECTED_UNITS->id, std::to_string(step.unit));
        EXPECT_TRUE(until_hotspots_of(step.unit, 5)) << step.header;
    }
}

TEST_F(CameraScreen, AVideoThatEndsSaysSoAndPlaysAgainOnTheButton) {
    // A real video file of page 2 held in front of a camera.
    const fs::path video = m_data / "page 2.avi";
    {
        auto camera = filming(m_book->page(2), 0.2);
        ASSERT_TRUE(camera->open());
        // Frames must have the size given here, 640x480, to be written.
        cv::VideoWriter writer(video.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                               30, {640, 480});
        cv::Mat frame;
        // 45 frames at 30 per second are a film of 1.5 s. A read that fails ends the loop early
        // and leaves a shorter film.
        for (int i = 0; i < 45 && camera->read(frame); ++i)
            writer.write(frame);
    }
    // Every frame of it, however slow the machine: its pace in real time is the source's own
    // test, and a loaded machine would skip the frames that recognise the page.
    open(std::make_unique<ar::VideoSource>(video, ar::AtEnd::Stop, ar::Pacing::EveryFrame));
    // The end shows in three things at once: the hint line is visible, it has the text for an
    // ended video, and the button to play again is there.
    auto ended = [&] {
        return element("hintText").active && element("hintText").label->text == camera::kHintVideoEnded &&
               element("btnPlayAgain").active;
    };
    // The second round shows that a replay can end and be started again just like the first play.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(until_hotspots_of(2, 600));
        ASSERT_TRUE(run_until(ended, 600));
        // Nothing stays live on the last, frozen frame.
        EXPECT_TRUE(screen().visible_hotspots().empty());
        m_engine->run_frames(10);
        EXPECT_TRUE(screen().visible_hotspots().empty());
        m_engine->tap(element("btnPlayAgain"));
        ASSERT_TRUE(run_until([&] { return !ended(); }, 5));
    }
    // A unit switch after the end works as before: the next play shows the new unit's words.
    ASSERT_TRUE(run_until(ended, 600));
    m_engine->tap(element("btnNext"));
    ASSERT_TRUE(until_header("3. Meko | Bush"));
    ASSERT_TRUE(run_until([&] {
        auto* set = screen().word_data_set();
        return set && set->active() && set->contains("u3_koala");
    }));
    m_engine->tap(element("btnPlayAgain"));
    // The film still shows page 2, so sighting it selects unit 2 again and its hotspots return,
    // although unit 3 was chosen in between.
    ASSERT_TRUE(until_hotspots_of(2, 600));
}

TEST_F(CameraScreen, TheHintLineSaysWhyNothingIsFound) {
    // From frame statistics: a dark view, a swinging one, and one without a page for 3 s.
    struct Case {
        const char* what;
        double gain;   // of the light
        double swing;  // of the camera, mm per frame
        const char* hint;
    };
    const Case cases[] = {
        {"dark", 0.15, 0, camera::kHintMoreLight},
        {"swinging", 1, 60, camera::kHintHoldStill},
        {"no page", 1, 0, camera::kHintShowAPage},
    };
    for (const Case& c : cases) {
        ar::VirtualCamera::Options o;
        // Without the synthetic lighting, the gain below alone decides how bright the view is.
        o.lighting = false;
        // A poster that is no page of the book: in view only while the camera swings over it.
        o.path = [swing = c.swing](int f) {
            // Swinging, the poster sits at -60 mm on even frames and +60 mm on odd ones, a jump of
            // 120 mm between frames. Otherwise it lies 2000 mm aside; at a distance of 300 mm the
            // frame is about 300 mm wide, so the poster is out of view.
            return ar::synth::PlanePose{0, 0, 0, {swing > 0 ? swing * ((f % 2) ? 1 : -1) : 2000, 0, 300}};
        };
        auto table = std::make_unique<ar::VirtualCamera>(
            std::vector<ar::VirtualCamera::Picture>{
                {"poster", ar::synth::textured_picture({400, 300}, 99), 250}},
            o);
        // Passes another source's frames on with their brightness scaled.
        struct Dimmed final : ar::CameraSource {
            std::unique_ptr<ar::CameraSource> inner;
            double gain = 1;
            bool open() override { return inner->open(); }
            bool read(cv::Mat& bgr) override {
                if (!inner->read(bgr))
                    return false;
                // The -1 keeps the pixel type. With a gain of 0.15 a value of 200 becomes 30; a
                // gain of 1 leaves the picture as it is.
                bgr.convertTo(bgr, -1, gain);
                return true;
            }
            std::string describe() const override { return "dimmed"; }
        };
        auto dimmed = std::make_unique<Dimmed>();
        dimmed->inner = std::move(table);
        dimmed->gain = c.gain;
        open(std::move(dimmed));
        // A hint must not flash up at once: after 30 frames the line is still hidden, and the
        // reason then has up to 240 more frames to appear.
        m_engine->run_frames(30);
        EXPECT_FALSE(element("hintText").active) << c.what << ": " << element("hintText").label->text;
        ASSERT_TRUE(run_until([&] { return element("hintText").label->text == c.hint; }, 240)) << c.what;
        EXPECT_TRUE(element("hintText").active) << c.what;
    }
    // A page in view clears the line.
    open(filming(m_book->page(1)));
    ASSERT_TRUE(until_hotspots_of(1));
    m_engine->run_frames(240);
    EXPECT_FALSE(element("hintText").active) << element("hintText").label->text;
}

TEST_F(CameraScreen, TwoPagesInViewDoNotFlipTheUnit) {
    // Page 1 large in the middle; page 2 small at the edge, slipping in and out of view. The
    // unit follows the clearly dominant page and stays with it.
    ar::VirtualCamera::Options o;
    o.noise = 2;
    o.lighting = false;
    // The view shifts between 60 mm for frames 0 to 29 and 130 mm for frames 30 to 59, and so on.
    // That makes page 2 come and go while page 1 stays.
    o.path = [](int f) { return ar::synth::PlanePose{0, 0, 0, {(f / 30) % 2 ? 130.0 : 60.0, 0, 400}}; };
    open(std::make_unique<ar::VirtualCamera>(
        std::vector<ar::VirtualCamera::Picture>{{"Kv_page_1", m_book->page(1).image, 200},
                                                {"Kv_page_2", m_book->page(2).image, 120}},
        o));
    ASSERT_TRUE(until_header("1. Tana | Home"));
    ASSERT_TRUE(until_hotspots_of(1));
    bool page2_seen = false;
    for (int f = 0; f < 360; ++f) {
        m_engine->run_frames(1);
        // Notes whether page 2 was recognised at least once. Had it not been, the unit would stay
        // at 1 for want of a rival and the test would prove nothing.
        for (const auto& t : screen().camera_tracker()->target_elements())
            page2_seen = page2_seen || (t->target_name() == "Kv_page_2" && ar::is_found(t->status()));
        // Checked on each of the 360 frames, six full rounds of the shift, so that a flip lasting
        // a single frame is caught as well.
        ASSERT_EQ(VC::SELECTED_UNITS->id, "1") << "frame " << f;
    }
    EXPECT_TRUE(page2_seen);  // it was in view, and recognised, all along
}

TEST_F(CameraScreen, AHotspotTapCountsItsWordAsHeardAndASightedPageItsUnitAsVisited) {
    open(filming(m_book->page(2), 0.2));
    ASSERT_TRUE(until_hotspots_of(2));
    ASSERT_TRUE(run_until([&] { return shown("u2_owl") && shown("u2_frog"); }));
    // No frames run between these taps, so counting must happen in the tap itself and not when the
    // sound starts: the second tap on the owl replaces the first one's sound but still counts.
    screen().tap_at(centre(shown("u2_owl")->rect));
    screen().tap_at(centre(shown("u2_owl")->rect));
    screen().tap_at(centre(shown("u2_frog")->rect));
    screen().tap_at({1, 1});  // on no hotspot: nothing heard

    DataService db(VC::DATABASE_AR);
    // Progress is kept by the word's database id while hotspots know the target name, so the ids
    // are looked up through the book's words.
    auto id_of = [&](const std::string& target) {
        for (auto& w : db.GetWordsByBook(*VC::SELECTED_BOOK))
            if (w->target == target)
                return w->id.value_or("");
        return std::string();
    };
    progress::ProgressBook book(db);
    const int child = book.current().childIndex;  // the default child, made by the first count
    EXPECT_EQ(book.children().size(), 1u);
    EXPECT_EQ(book.word(child, "7", id_of("u2_owl"))->heard, 2);
    EXPECT_EQ(book.word(child, "7", id_of("u2_frog"))->heard, 1);
    // Two words for four taps: the repeated owl raised its own count, and the tap beside the
    // hotspots added no entry.
    EXPECT_EQ(book.words(child).size(), 2u);
    // No button chose unit 2 here, so the visit was recorded because its page was sighted.
    EXPECT_TRUE(book.last_visit(child, "7", "2"));
}
