// The listening aids on the study screens: the speed button, saying a word again, and saying
// it several times; headless, with the player's recording device.
#include "app/study/audio_aids.h"

#include "app/core/vellixConstants.h"
#include "engine/settings.h"
#include "study_fixture.h"

using namespace study_test;
using C = vellixConstants;

namespace {

class AudioAids : public StudyTest {
protected:
    engine::RecordingAudio& device() {
        return static_cast<engine::RecordingAudio&>(m_engine->audio().device());
    }
    std::string speed_label() { return active("txtSpeed").at(0)->label->text; }
};

}  // namespace

TEST_F(AudioAids, TheSpeedButtonStepsRoundOnEveryScreenAndTheChoiceSurvivesARestart) {
    keep_settings_on_disk();
    select("1");
    struct Step {
        const char* label;
        const char* logged;
        int stored;
    };
    const Step steps[] = {{"0.75×", "audio: speed 0.75", 75},
                          {"0.5×", "audio: speed 0.5", 50},
                          {"1×", "audio: speed 1", 100},
                          {"0.75×", "audio: speed 0.75", 75}};
    for (const std::string& scene : {C::SCENE_AUDIOWORD, C::SCENE_AUDIOGUIDE}) {
        open(scene);
        ASSERT_EQ(active("btnSpeed").size(), 1u) << scene;
        for (const Step& s : steps) {
            m_log.clear();
            tap("btnSpeed");
            EXPECT_EQ(speed_label(), s.label) << scene;
            EXPECT_TRUE(m_log.contains(s.logged)) << scene << " " << s.label;
            EXPECT_EQ(engine::settings().get_int(study::AUDIO_SPEED_KEY), s.stored) << scene;
        }
        if (scene == C::SCENE_AUDIOWORD) {
            tap("btnSpeed");
            tap("btnSpeed");  // back to 1x for the next screen
        }
    }

    restart();
    m_log.clear();
    open(C::SCENE_AUDIOWORD);
    EXPECT_EQ(speed_label(), "0.75×");
    EXPECT_FALSE(m_log.contains("audio: speed"));  // restored, not changed
    tap("wordTap");
    ASSERT_TRUE(run_until([&] { return device().started.size() == 1; }));
    // The half-second sound of the fixture, at three quarters of its speed.
    EXPECT_NEAR(device().started[0]->seconds(), 0.5 / 0.75, 0.01);
}

TEST_F(AudioAids, ATapOnTheWordThatPlaysStartsItAgainAndAnotherWordReplacesIt) {
    select("1");
    open(C::SCENE_AUDIOWORD);
    tap("wordTap", 0);
    ASSERT_TRUE(run_until([&] { return device().started.size() == 1; }));
    run_seconds(0.25);
    ASSERT_TRUE(m_engine->audio().is_playing());
    tap("wordTap", 0);  // heard before: from the cache, from its first sample, in the frame of the tap
    EXPECT_EQ(device().started.size(), 2u);
    EXPECT_EQ(device().started[1], device().started[0]);
    run_seconds(0.25);
    EXPECT_TRUE(m_engine->audio().is_playing());  // a quarter into the new start, not at the old end
    tap("wordTap", 1);
    ASSERT_TRUE(run_until([&] { return device().started.size() == 3; }));
    run_seconds(1.5);
    EXPECT_EQ(device().started.size(), 3u);
    EXPECT_EQ(m_engine->audio().played().back(), "file://" + (book_folder() / "duck.mp3").string());
}

TEST_F(AudioAids, EachWordIsSaidAsManyTimesAsTheSettingSaysWithAPauseBetween) {
    select("1");
    open(C::SCENE_AUDIOWORD);
    struct Case {
        int setting;
        size_t said;
    };
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{9, 3}}) {
        engine::settings().set_int(study::SAY_TIMES_KEY, c.setting);
        const size_t before = device().started.size();
        std::vector<double> starts;
        tap("wordTap", 2);
        ASSERT_TRUE(run_until([&] {
            if (device().started.size() > before + starts.size()) {
                starts.push_back(m_engine->time());
            }
            return !m_engine->audio().is_playing();
        })) << c.setting;
        EXPECT_EQ(device().started.size() - before, c.said) << c.setting;
        for (size_t i = 1; i < starts.size(); ++i) {
            // The half-second word, then 0.6 s of quiet, to within a frame.
            EXPECT_NEAR(starts[i] - starts[i - 1], 0.5 + study::SAY_AGAIN_GAP, 2.0 / 60) << c.setting;
        }
    }
}
