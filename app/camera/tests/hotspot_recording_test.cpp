// Record and compare on the camera screen: a long press on a hotspot records the child from a
// microphone that hears prepared input in engine time (the study tests' spoken word with room
// noise, silence, room noise alone), while the virtual camera films a page and the AR engine
// puts the hotspots on its words.
#include <gtest/gtest.h>

#include <fstream>

#include "app/camera/hotspots.h"
#include "app/camera/tests/camera_fixture.h"
#include "app/core/vellixConstants.h"
#include "app/progress/progress.h"
#include "app/store/DataService.h"
#include "app/study/recordings.h"
#include "app/study/voice_recorder.h"
#include "ar/camera.h"
#include "engine/audio.h"
#include "engine/script.h"
#include "engine/sdl/picture_codec.h"
#include "engine/sdl/sdl_audio.h"
#include "testing/golden.h"
#include "testing/pump.h"
#include "testing/soundless_backend.h"

using namespace camera_test;
using VC = vellixConstants;

namespace {

namespace fs = std::filesystem;

const fs::path kInputs = KAVUNI_VOICE_INPUTS;
const fs::path kGolden = fs::path(KAVUNI_CAMERA_TESTS_DIR) / "golden";

using camera::centre;

// Page 2 held still in front of the camera: every frame the same, so a drawn frame is too.
std::unique_ptr<ar::CameraSource> still(const Page& page) {
    ar::VirtualCamera::Options o;
    o.noise = 0;
    o.shake = 0;
    o.blur = 0;
    o.lighting = false;
    o.path = [](int) { return ar::synth::PlanePose{3, 2, 1, {0, 0, 300}}; };
    return std::make_unique<ar::VirtualCamera>(
        std::vector<ar::VirtualCamera::Picture>{{page.target, page.image, kPageWidth_mm}}, o);
}

class CameraRecording : public CameraTest {
protected:
    // What the microphone of the next open() hears, in engine time, so every frame that looks
    // at a take runs however slow the machine; none: no microphone.
    void hear(const fs::path& input) { m_input = input; }
    void prepare(engine::Engine& engine) override {
        if (m_input.empty()) {
            return;
        }
        engine.use_capture(engine::ScriptedCapture::hearing(m_input));
        ASSERT_NE(engine.capture(), nullptr) << engine.capture_missing();
    }
    // Opens the screen on page 2 and waits for the owl's hotspot.
    void open_on_owl(std::unique_ptr<ar::CameraSource> camera) {
        open(std::move(camera));
        ASSERT_TRUE(until_hotspots_of(2));
        ASSERT_TRUE(run_until([&] { return owl().has_value(); }));
    }
    std::optional<engine::Vec2> owl() {
        for (const auto& h : screen().visible_hotspots()) {
            if (h.target == "u2_owl") {
                return centre(h.rect);
            }
        }
        return std::nullopt;
    }
    // Frames of 1/60 s with real time between them, for the jobs that read the sounds; false
    // after fifteen seconds.
    // The scripted microphone hears in engine time, so the bound is in frames: 30 s of them, three
    // times the longest take. A bound in real time would fail a slow sanitizer build, not a fault.
    bool run_live(const std::function<bool()>& done) {
        return testkit::pump(*m_engine, done, {.max_steps = 60 * 30});
    }
    void run_seconds(double s) { m_engine->run_frames(static_cast<int>(s * 60 + 0.5)); }
    bool panel_shown() { return !m_engine->find_active("recordPanel").empty(); }
    std::string owl_id() {
        DataService db(VC::DATABASE_AR);
        for (auto& w : db.GetWordsByBook(*VC::SELECTED_BOOK)) {
            if (w->target == "u2_owl") {
                return w->id.value_or("");
            }
        }
        return "";
    }
    std::vector<std::string> plays() {
        std::vector<std::string> out;
        for (const auto& line : m_log.lines()) {
            if (auto at = line.find("audio: play "); at != std::string::npos) {
                out.push_back(line.substr(at));
            }
        }
        return out;
    }

    fs::path m_input;
};

}  // namespace

TEST_F(CameraRecording, ALongPressOnAHotspotRecordsItsWordAndPlaysItBeforeTheWordsOwnSound) {
    hear(kInputs / "speech_noise.raw");
    open_on_owl(filming(m_book->page(2), 0.2));
    const engine::Vec2 at = *owl();
    const std::string owl_sound = m_book->sound_url("u2_owl");

    // A short press is a tap: the word plays when the finger comes up, not before.
    m_engine->post_input(engine::InputEvent::press(at));
    run_seconds(0.2);
    EXPECT_TRUE(m_engine->audio().played().empty());
    m_engine->post_input(engine::InputEvent::release(at));
    m_engine->run_frames(2);
    EXPECT_EQ(m_engine->audio().played(), std::vector<std::string>{owl_sound});

    // Held still: at half a second it records the word, and the word's sound stops.
    m_engine->post_input(engine::InputEvent::press(*owl()));
    run_seconds(engine::LONG_PRESS_SECONDS - 0.1);
    EXPECT_FALSE(panel_shown());
    run_seconds(0.15);
    ASSERT_TRUE(panel_shown());
    EXPECT_EQ(m_engine->find_active("btnRecord").size(), 1u);
    EXPECT_TRUE(m_log.contains("audio: record " + owl_id()));
    EXPECT_EQ(m_engine->audio().played().size(), 1u);
    m_engine->post_input(engine::InputEvent::release(*owl()));  // no tap: the take goes on
    m_engine->run_frames(1);
    EXPECT_TRUE(panel_shown());

    float loudest = 0;
    ASSERT_TRUE(run_live([&] {
        if (auto meter = m_engine->find_active("recordLevel"); !meter.empty()) {
            loudest = std::max(loudest, meter[0]->picture->fill_fraction);
        }
        return !panel_shown();
    }));
    EXPECT_GT(loudest, 0.3f);  // the meter moved with the voice

    const fs::path kept = *study::recording_path("7", owl_id());
    const std::string recording_url = "file://" + kept.string();
    ASSERT_TRUE(run_live([&] { return m_engine->audio().played().size() == 3; }));
    EXPECT_EQ(m_engine->audio().played(), (std::vector<std::string>{owl_sound, recording_url, owl_sound}));
    EXPECT_EQ(plays(), (std::vector<std::string>{"audio: play " + owl_sound, "audio: play " + recording_url,
                                                 "audio: play " + owl_sound}));
    auto clip = engine::load_clip(recording_url);
    const double word = engine::load_clip("file://" + (kInputs / "word.wav").string())->seconds();
    EXPECT_NEAR(clip->seconds(), word + 2 * study::VoiceRecorder::KEEP_SECONDS, 0.08);

    // Practised once, heard once (the tap; the long press is no tap).
    DataService db(VC::DATABASE_AR);
    progress::ProgressBook book(db);
    auto counted = book.word(book.current().childIndex, "7", owl_id());
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->practised, 1);
    EXPECT_EQ(counted->heard, 1);
}

TEST_F(CameraRecording, ATakeWithoutSpeechIsRefusedHoweverItEnds) {
    enum class End { ByItself, RecordButton, TapOnTheView };
    const std::pair<const char*, End> cases[] = {
        {"silence.raw", End::ByItself}, {"noise.raw", End::RecordButton}, {"noise.raw", End::TapOnTheView}};
    for (auto [input, end] : cases) {
        const std::string what = std::string(input) + " " + std::to_string(static_cast<int>(end));
        hear(kInputs / input);
        open_on_owl(filming(m_book->page(2), 0.2));
        m_engine->post_input(engine::InputEvent::press(*owl()));
        run_seconds(engine::LONG_PRESS_SECONDS + 0.1);
        m_engine->post_input(engine::InputEvent::release(*owl()));
        m_engine->run_frames(1);
        ASSERT_TRUE(panel_shown()) << what;
        if (end == End::RecordButton) {
            ASSERT_TRUE(m_engine->tap(*m_engine->find_active("btnRecord").at(0))) << what;
        } else if (end == End::TapOnTheView) {
            m_engine->post_input(engine::InputEvent::tap(*owl()));  // ends the take, plays nothing
        }
        ASSERT_TRUE(run_live([&] { return !panel_shown(); })) << what;
        m_engine->run_frames(1);
        ASSERT_EQ(m_engine->find_active("txtRecordMessage").size(), 1u) << what;
        EXPECT_EQ(m_engine->find_active("txtRecordMessage")[0]->label->text, study::VoiceRecorder::NOT_HEARD)
            << what;
        EXPECT_FALSE(fs::exists(*study::recording_path("7", owl_id()))) << what;
        EXPECT_TRUE(m_engine->audio().played().empty()) << what;
        run_seconds(camera::HotspotRecording::MESSAGE_SECONDS + 0.1);
        EXPECT_TRUE(m_engine->find_active("txtRecordMessage").empty()) << what;
    }
}

TEST_F(CameraRecording, WithoutAMicrophoneALongPressIsATapAndTheLogSaysWhyOnce) {
    open_on_owl(filming(m_book->page(2), 0.2));  // the headless backend has no sound input
    auto commands = engine::parse_script("hold-hotspot 1 0.7\nhold-hotspot 1 0.7\n");
    ASSERT_TRUE(commands) << commands.error();
    bool done = false;
    auto run = [&]() -> engine::Task<> {
        co_await engine::run_script(*m_engine, *commands);
        done = true;
    };
    m_engine->tasks().spawn(run());
    ASSERT_TRUE(run_until([&] {
        EXPECT_FALSE(panel_shown());
        return done;
    }));
    EXPECT_EQ(m_engine->audio().played().size(), 2u);  // each hold played its word once
    EXPECT_EQ(m_log.count("audio: no microphone, recording is off: this backend has no sound input"), 1u);
    EXPECT_TRUE(m_engine->find_active("btnRecord").empty());
}

namespace {

class CameraRecordingLook : public CameraRecording {
protected:
    std::unique_ptr<engine::Backend> make_backend() override { return testkit::offscreen_backend(); }
};

}  // namespace

TEST_F(CameraRecordingLook, TheScreenWhileItRecords) {
    // A steady hum 20 dB over a silent start and too quiet to be speech: the take goes on and
    // the meter holds still at half, so the frame is the same on every run.
    const fs::path hum = m_tmp.path() / "hum.raw";
    {
        std::ofstream out(hum, std::ios::binary);
        for (int i = 0; i < 16000 * 6; ++i) {
            const std::int16_t s = i < 4800 ? 0 : (i / 16 % 2 ? 10 : -10);
            out.write(reinterpret_cast<const char*>(&s), sizeof s);
        }
    }
    hear(hum);
    open_on_owl(still(m_book->page(2)));
    m_engine->post_input(engine::InputEvent::press(*owl()));
    run_seconds(engine::LONG_PRESS_SECONDS + 0.1);
    m_engine->post_input(engine::InputEvent::release(*owl()));
    ASSERT_TRUE(run_live([&] {
        auto meter = m_engine->find_active("recordLevel");
        return !meter.empty() && meter[0]->picture->fill_fraction == 0.5f;
    }));
    m_engine->step();
    EXPECT_EQ(testkit::check_frame(*m_engine, kGolden / "camera_recording.png"), "");
}

namespace {

// A machine whose sound output could not be had.
class CameraNoSound : public CameraRecording {
protected:
    std::unique_ptr<engine::Backend> make_backend() override {
        return std::make_unique<testkit::SoundlessBackend>();
    }
};

}  // namespace

TEST_F(CameraNoSound, TheFirstSpeakerTappedSaysOnceThatThereIsNoSound) {
    open_on_owl(filming(m_book->page(2), 0.2));
    EXPECT_TRUE(m_engine->find_active("txtRecordMessage").empty());
    screen().tap_at(*owl());
    ASSERT_EQ(m_engine->find_active("txtRecordMessage").size(), 1u);
    EXPECT_EQ(m_engine->find_active("txtRecordMessage")[0]->label->text,
              "No sound: check the speakers or headphones");
    // It goes after HotspotRecording::MESSAGE_SECONDS.
    ASSERT_TRUE(run_until([&] { return m_engine->find_active("txtRecordMessage").empty(); }));
    ASSERT_TRUE(run_until([&] { return owl().has_value(); }));
    screen().tap_at(*owl());
    EXPECT_TRUE(m_engine->find_active("txtRecordMessage").empty());  // said once
}
