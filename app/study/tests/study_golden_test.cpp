// The study screens as a user sees them: drawn by the offscreen backend and compared with the
// pictures in golden/. Set KAVUNI_UPDATE_GOLDEN=1 to write them anew, then look at each.
#include <fstream>

#include "app/core/vellixConstants.h"
#include "engine/audio.h"
#include "study_fixture.h"
#include "testing/golden.h"

using namespace study_test;
using C = vellixConstants;

namespace {

const fs::path kGolden = fs::path(KAVUNI_STUDY_TESTS_DIR) / "golden";

class StudyLook : public StudyTest {
protected:
    std::unique_ptr<engine::Backend> make_backend() override { return testkit::offscreen_backend(); }

    // The frame now, against golden/NAME.png.
    void expect_looks_like(const std::string& name) {
        m_engine->step();
        EXPECT_EQ(testkit::check_frame(*m_engine, kGolden / (name + ".png")), "");
    }
};

}  // namespace

TEST_F(StudyLook, TheAudioGuideListsTheUnits) {
    select("");
    open(C::SCENE_AUDIOGUIDE);
    expect_looks_like("audio_guide");
}

TEST_F(StudyLook, AWordCardWithAndWithoutItsEnglish) {
    select("1");
    open(C::SCENE_AUDIOWORD);
    expect_looks_like("word_cards");
    tap("btnShowEnglish", 1);
    expect_looks_like("word_cards_english");
}

TEST_F(StudyLook, TheLastUnitSaysThereIsNoNextOne) {
    select("3");
    open(C::SCENE_AUDIOWORD);
    engine::Element& list = *active("wordListScroll")[0];
    m_engine->scroll(list, engine::Engine::max_scroll(list));
    expect_looks_like("word_cards_last_unit");
}

TEST_F(StudyLook, TheCamerasUnitChooserAndACardThatGrows) {
    select("1");
    C::isFromCameraScene = true;
    open(C::SCENE_AUDIOGUIDE);
    expect_looks_like("audio_guide_chooser");

    C::isFromCameraScene = false;
    sql("UPDATE words SET kv_word = 'tolo-tolo kavu sina-mebi ŋuri', "
        "en_word = 'a hen sitting on her eggs in the warm straw', isSoundPlay = '1' WHERE id = '1'");
    open(C::SCENE_AUDIOWORD);
    expect_looks_like("word_card_grown");
}

namespace {

// The cards with a microphone that hears `input` (raw 16-bit mono at 16 kHz) in engine time.
class StudyLookRecording : public StudyLook {
protected:
    void hear(const fs::path& input) {
        m_engine->use_capture(engine::ScriptedCapture::hearing(input));
        ASSERT_NE(m_engine->capture(), nullptr) << m_engine->capture_missing();
    }
};

}  // namespace

TEST_F(StudyLookRecording, TheCardsRecordingAndPlayingBack) {
    // A steady hum 20 dB over a silent start and too quiet to be speech: the take goes on and
    // the meter holds still at half, so the frame is the same on every run.
    const fs::path hum = m_dir.path() / "hum.raw";
    {
        std::ofstream out(hum, std::ios::binary);
        for (int i = 0; i < 16000 * 6; ++i) {
            const std::int16_t s = i < 4800 ? 0 : (i / 16 % 2 ? 10 : -10);
            out.write(reinterpret_cast<const char*>(&s), sizeof s);
        }
    }
    hear(hum);
    select("1");
    open(C::SCENE_AUDIOWORD);
    expect_looks_like("word_cards_record");
    tap("btnRecord", 1);
    ASSERT_TRUE(run_until([&] {
        auto meter = active("recordLevel");
        return !meter.empty() && meter[0]->picture->fill_fraction == 0.5f;
    }));
    expect_looks_like("word_cards_recording");
    tap("btnRecord", 1);  // ends the take: the hum is refused

    hear(fs::path(KAVUNI_VOICE_INPUTS) / "speech_noise.raw");
    tap("btnRecord", 1);
    ASSERT_TRUE(run_until([&] { return m_engine->audio().played().size() == 1; }));
    expect_looks_like("word_cards_playing_back");
}
