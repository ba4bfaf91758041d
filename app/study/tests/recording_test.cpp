// Record and compare: the voice detector on prepared microphone input (a spoken word made by
// espeak-ng with room noise, talk that goes on, silence, room noise alone), and the word cards
// recording from a microphone that hears the same files in engine time; the spoken word once
// more through SDL's audio capture on its disk driver, which reads them in real time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/core/vellixConstants.h"
#include "app/progress/progress.h"
#include "app/store/DataService.h"
#include "app/study/recordings.h"
#include "app/study/voice_recorder.h"
#include "app/study/wordsManager.h"
#include "engine/files.h"
#include "engine/sdl/picture_codec.h"
#include "engine/sdl/sdl_audio.h"
#include "study_fixture.h"
#include "testing/soundless_backend.h"

using namespace study_test;
using C = vellixConstants;
using study::VoiceRecorder;

namespace {

const fs::path kInputs = KAVUNI_VOICE_INPUTS;

std::vector<std::int16_t> read_raw(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::int16_t> samples;
    std::int16_t s = 0;
    while (in.read(reinterpret_cast<char*>(&s), sizeof s)) {
        samples.push_back(s);
    }
    return samples;
}

// The spoken word alone: the speech in speech_noise.raw starts 0.5 s in and lasts this long.
double word_seconds() {
    return engine::load_clip("file://" + (kInputs / "word.wav").string())->seconds();
}

struct Input {
    const char* file;
    bool heard;
    double stops_at;  // seconds of input taken when the take ends
    double kept;      // seconds kept; 0 when refused
};

std::vector<Input> inputs() {
    const double word = word_seconds();
    return {{"speech_noise.raw", true, 0.5 + word + VoiceRecorder::END_SECONDS,
             word + 2 * VoiceRecorder::KEEP_SECONDS},
            {"talking.raw", true, VoiceRecorder::MAX_SECONDS, 0},  // kept: checked as at most 5 s
            {"silence.raw", false, VoiceRecorder::MAX_SECONDS, 0},
            {"noise.raw", false, VoiceRecorder::MAX_SECONDS, 0}};
}

}  // namespace

TEST(VoiceDetector, StopsAfterTheSpeechTrimsItAndRefusesSilenceAndNoise) {
    // Speech edges move by a frame or two with the detector's threshold; a device buffer is 32 ms.
    constexpr double kTolerance = 0.08;
    for (const Input& in : inputs()) {
        const auto samples = read_raw(kInputs / in.file);
        VoiceRecorder recorder(16000);
        float loudest = 0;
        for (size_t at = 0; at < samples.size() && !recorder.done(); at += 512) {
            recorder.feed(std::span(samples).subspan(at, std::min<size_t>(512, samples.size() - at)));
            loudest = std::max(loudest, recorder.level());
        }
        ASSERT_TRUE(recorder.done()) << in.file;
        EXPECT_NEAR(recorder.seconds(), in.stops_at, kTolerance) << in.file;
        auto kept = recorder.result();
        ASSERT_EQ(static_cast<bool>(kept), in.heard) << in.file;
        if (!in.heard) {
            EXPECT_EQ(kept.error(), VoiceRecorder::NOT_HEARD) << in.file;
            EXPECT_LT(loudest, 0.25f) << in.file;  // the meter stays low on a quiet room
            continue;
        }
        EXPECT_GT(loudest, 0.3f) << in.file;  // and moves with a voice
        EXPECT_EQ(kept->rate, 16000);
        if (in.kept > 0) {
            EXPECT_NEAR(kept->seconds(), in.kept, kTolerance) << in.file;
        } else {
            EXPECT_LE(kept->seconds(), VoiceRecorder::MAX_SECONDS) << in.file;
        }
    }
}

namespace {

class Recording : public StudyTest {
protected:
    // The microphone hears `file` in engine time, a device buffer at a time.
    void hear(const char* file) {
        m_engine->use_capture(engine::ScriptedCapture::hearing(kInputs / file));
        ASSERT_NE(m_engine->capture(), nullptr) << m_engine->capture_missing();
    }
    // The microphone is SDL's capture on its disk driver, reading `file` in real time.
    void hear_through_sdl(const char* file) {
        // Eight times faster than the real thing: the disk driver waits 4 ms a 32 ms buffer.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIODELAY", "4", 1);
        setenv("SDL_DISKAUDIOFILE", (m_dir.path() / "out.raw").c_str(), 1);
        setenv("SDL_DISKAUDIOFILEIN", (kInputs / file).c_str(), 1);
        m_engine->use_capture(engine::sdl::SdlCapture::offer());
        ASSERT_NE(m_engine->capture(), nullptr) << m_engine->capture_missing();
    }
    bool recording() { return !active("recordLevel").empty(); }
    fs::path recording_of(const std::string& word) { return *study::recording_path("1", word); }
    std::string sound_url(const std::string& file) { return "file://" + (book_folder() / file).string(); }
};

}  // namespace

TEST_F(Recording, ASpokenWordIsKeptAndPlaysBeforeTheWordsOwnSound) {
    std::vector<std::string> kept;
    study::on_recording_kept([&](const std::string& book, const std::string& word, const fs::path& file) {
        kept.push_back(book + "/" + word + " " + file.string());
    });
    hear_through_sdl("speech_noise.raw");  // the one take that goes through SDL's capture
    select("1");
    open(C::SCENE_AUDIOWORD);
    ASSERT_EQ(active("btnRecord").size(), 8u);
    EXPECT_TRUE(active("btnPlayRecording").empty());  // nothing recorded yet

    tap("btnRecord", 1);
    EXPECT_TRUE(recording());
    ASSERT_TRUE(run_until([&] { return !recording(); }));
    const std::string recording_url = "file://" + recording_of("2").string();
    ASSERT_TRUE(run_until([&] { return m_engine->audio().played().size() == 2; }));
    EXPECT_EQ(m_engine->audio().played(), (std::vector<std::string>{recording_url, sound_url("duck.mp3")}));
    std::vector<std::string> plays;
    for (const auto& line : m_log.lines()) {
        if (line.find("audio: play ") != std::string::npos) {
            plays.push_back(line.substr(line.find("audio: play ")));
        }
    }
    EXPECT_EQ(plays, (std::vector<std::string>{"audio: play " + recording_url,
                                               "audio: play " + sound_url("duck.mp3")}));

    auto clip = engine::load_clip(recording_url);
    EXPECT_NEAR(clip->seconds(), word_seconds() + 2 * VoiceRecorder::KEEP_SECONDS, 0.08);
    EXPECT_EQ(kept, std::vector<std::string>{"1/2 " + recording_of("2").string()});
    EXPECT_TRUE(study::has_recording("1", "2"));
    EXPECT_FALSE(study::has_recording("1", "1"));
    {  // the kept recording counts as practice for the child who made it
        DataService db(C::DATABASE_AR);
        progress::ProgressBook book(db);
        auto word = book.word(book.current().childIndex, "1", "2");
        ASSERT_TRUE(word);
        EXPECT_EQ(word->practised, 1);
    }

    // One tap on the recording plays the pair again.
    ASSERT_TRUE(run_until([&] { return !m_engine->audio().is_playing(); }));
    ASSERT_EQ(active("btnPlayRecording").size(), 1u);
    tap("btnPlayRecording");
    ASSERT_TRUE(run_until([&] { return m_engine->audio().played().size() == 4; }));
    EXPECT_EQ(m_engine->audio().played()[2], recording_url);
    EXPECT_EQ(m_engine->audio().played()[3], sound_url("duck.mp3"));
}

TEST_F(Recording, SilenceAndNoiseAreRefusedAndNothingIsKept) {
    select("1");
    for (const char* file : {"silence.raw", "noise.raw"}) {
        hear(file);
        open(C::SCENE_AUDIOWORD);
        const size_t played = m_engine->audio().played().size();
        tap("btnRecord", 0);
        ASSERT_TRUE(run_until([&] { return !recording(); })) << file;
        ASSERT_EQ(active("txtRecordMessage").size(), 1u) << file;
        EXPECT_EQ(active("txtRecordMessage")[0]->label->text, "I did not hear you. Try again.") << file;
        EXPECT_FALSE(fs::exists(recording_of("1"))) << file;
        EXPECT_EQ(m_engine->audio().played().size(), played) << file;
        EXPECT_TRUE(active("btnPlayRecording").empty()) << file;
        run_seconds(wordsManager::MESSAGE_SECONDS + 0.1);
        EXPECT_TRUE(active("txtRecordMessage").empty()) << file;
    }
}

TEST_F(Recording, ARunThatEndsInTheMiddleOfATakeEndsCleanlyAndKeepsNothing) {
    hear("talking.raw");
    select("1");
    open(C::SCENE_AUDIOWORD);
    tap("btnRecord");
    run_seconds(0.2);
    ASSERT_TRUE(recording());
    m_engine.reset();  // the screen closes its microphone while the engine still has it
    EXPECT_FALSE(fs::exists(recording_of("1")));
}

TEST_F(Recording, WithoutAMicrophoneTheButtonIsHiddenAndTheLogSaysWhy) {
    select("1");
    open(C::SCENE_AUDIOWORD);  // the headless backend has no sound input
    EXPECT_TRUE(active("btnRecord").empty());
    EXPECT_TRUE(m_log.contains("audio: no microphone, recording is off: this backend has no sound input"));
}

TEST(Recordings, IdsThatCannotNameAFileKeepNothing) {
    engine::AudioClip clip{
        .url = "", .rate = 16000, .channels = 1, .samples = std::vector<std::int16_t>(160, 1)};
    for (const auto& [book, word] : std::vector<std::pair<std::string, std::string>>{
             {"..", "1"}, {"1", "../x"}, {"", "1"}, {"1", "a/b"}}) {
        EXPECT_FALSE(study::recording_path(book, word)) << book << " " << word;
        EXPECT_FALSE(study::keep_recording(book, word, clip)) << book << " " << word;
    }
}

namespace {

enum class Act { Record, Replay, Remove };

struct ChildStep {
    const char* child;  // who uses the app ("Ana" or "Ben")
    Act act;
    // After the step: the recording files of book "1" word "2" on disk, by child, and each
    // child's practice count of the word (0: none).
    std::vector<std::string> files;
    int ana_practised, ben_practised;
    const char* heard_voice;  // whose recording the replay played ("" for none)
};

}  // namespace

TEST_F(Recording, EachChildHearsAndCountsOnlyTheirOwnRecordingsAndRemoveDeletesThem) {
    int ana = 0, ben = 0;
    {
        DataService db(C::DATABASE_AR);
        progress::ProgressBook book(db);
        ana = book.add_child("Ana", "cow.png")->childIndex;
        ben = book.add_child("Ben", "pig.png")->childIndex;
    }
    auto index_of = [&](const std::string& name) { return name == "Ana" ? ana : ben; };
    auto file_of = [&](const std::string& name) { return *study::recording_path(index_of(name), "1", "2"); };
    const ChildStep steps[] = {
        {"Ana", Act::Record, {"Ana"}, 1, 0, "Ana"},
        {"Ben", Act::Replay, {"Ana"}, 1, 0, ""},  // Ben has no recording: no button, nothing played
        {"Ben", Act::Record, {"Ana", "Ben"}, 1, 1, "Ben"},
        {"Ana", Act::Replay, {"Ana", "Ben"}, 1, 1, "Ana"},
        {"Ben", Act::Replay, {"Ana", "Ben"}, 1, 1, "Ben"},
        {"Ben", Act::Remove, {"Ana"}, 1, 0, ""},
        {"Ana", Act::Replay, {"Ana"}, 1, 0, "Ana"},
    };
    hear("speech_noise.raw");
    select("1");
    for (const ChildStep& step : steps) {
        const std::string what = std::string(step.child) + " step " + std::to_string(&step - steps);
        progress::choose_child(index_of(step.child));
        open(C::SCENE_AUDIOWORD);
        ASSERT_TRUE(run_until([&] { return !m_engine->audio().is_playing(); })) << what;
        const size_t played_before = m_engine->audio().played().size();
        if (step.act == Act::Record) {
            tap("btnRecord", 1);
            ASSERT_TRUE(run_until([&] { return !recording(); })) << what;
            ASSERT_TRUE(run_until([&] { return m_engine->audio().played().size() == played_before + 2; }))
                << what;
        } else if (step.act == Act::Replay) {
            ASSERT_EQ(active("btnPlayRecording").size(), *step.heard_voice ? 1u : 0u) << what;
            if (*step.heard_voice) {
                tap("btnPlayRecording");
                ASSERT_TRUE(run_until([&] { return m_engine->audio().played().size() == played_before + 2; }))
                    << what;
            }
        } else {
            DataService db(C::DATABASE_AR);
            progress::ProgressBook(db).remove_child(index_of(step.child));
            EXPECT_FALSE(fs::exists(progress::recordings_folder(index_of(step.child)))) << what;
        }
        if (*step.heard_voice) {
            EXPECT_EQ(m_engine->audio().played()[played_before],
                      "file://" + file_of(step.heard_voice).string())
                << what;
        }
        std::vector<std::string> on_disk;
        for (const char* name : {"Ana", "Ben"}) {
            if (fs::exists(file_of(name))) {
                on_disk.push_back(name);
            }
        }
        EXPECT_EQ(on_disk, step.files) << what;
        DataService db(C::DATABASE_AR);
        progress::ProgressBook book(db);
        for (auto [name, count] :
             {std::pair{"Ana", step.ana_practised}, std::pair{"Ben", step.ben_practised}}) {
            auto word = book.word(index_of(name), "1", "2");
            EXPECT_EQ(word ? word->practised.value_or(0) : 0, count) << what << " " << name;
        }
    }
}

TEST_F(Recording, RecordingsKeptBeforeChildrenGoToTheFirstChildOnceAtStart) {
    const fs::path old_book = data() / "recordings" / "1";
    fs::create_directories(old_book);
    for (const char* word : {"2.wav", "3.wav", "%7.wav"}) {
        std::ofstream(old_book / word) << "RIFF";
    }
    std::ofstream(old_book / "#2.wav.tmp-1-0") << "half";  // a temporary is nobody's recording
    DataService db(C::DATABASE_AR);
    progress::ProgressBook book(db);
    const int first = book.current().childIndex;
    EXPECT_EQ(progress::adopt_unowned_recordings(book), 3u);
    EXPECT_EQ(progress::adopt_unowned_recordings(book), 0u);  // once a run
    EXPECT_TRUE(fs::is_regular_file(*study::recording_path(first, "1", "2")));
    EXPECT_TRUE(fs::is_regular_file(*study::recording_path(first, "1", "3")));
    EXPECT_TRUE(fs::is_regular_file(*study::recording_path(first, "1", "%7")));  // named as it is now
    EXPECT_TRUE(study::has_recording("1", "2"));
    EXPECT_FALSE(fs::exists(old_book / "2.wav"));
}

TEST(Recordings, NoWordIdGivesAFileNameTheStartUpSweepTakesForATemporary) {
    const std::pair<const char*, const char*> cases[] = {{"owl", "owl.wav"},
                                                         {"#owl", "%23owl.wav"},
                                                         {"%23owl", "%2523owl.wav"},
                                                         {"%owl", "%25owl.wav"},
                                                         {"a#b", "a#b.wav"}};
    for (const auto& [id, file] : cases) {
        EXPECT_EQ(study::recording_file_name(id), file) << id;
        EXPECT_FALSE(engine::is_temp_name(study::recording_file_name(id))) << id;
    }
}

TEST_F(Recording, AMicrophoneThatWillNotOpenSaysSoAndDoesNotBlameTheChild) {
    hear_through_sdl("speech_noise.raw");  // SDL's own device, so that its failure to open is real
    setenv("SDL_DISKAUDIOFILEIN", (m_dir.path() / "no such input.raw").c_str(), 1);  // the device fails
    select("1");
    open(C::SCENE_AUDIOWORD);
    tap("btnRecord", 0);
    EXPECT_FALSE(recording());
    ASSERT_EQ(active("txtRecordMessage").size(), 1u);
    EXPECT_EQ(active("txtRecordMessage")[0]->label->text, "The microphone could not be started");
    EXPECT_TRUE(m_log.contains("audio: cannot record: cannot open the microphone"));
    EXPECT_FALSE(fs::exists(recording_of("1")));
}

namespace {

// A machine whose sound output could not be had.
class NoSound : public StudyTest {
protected:
    std::unique_ptr<engine::Backend> make_backend() override {
        return std::make_unique<testkit::SoundlessBackend>();
    }
};

}  // namespace

TEST_F(NoSound, TheFirstWordTappedSaysOnceThatThereIsNoSound) {
    select("1");
    open(C::SCENE_AUDIOWORD);
    EXPECT_TRUE(active("txtRecordMessage").empty());
    tap("wordTap", 0);
    ASSERT_EQ(active("txtRecordMessage").size(), 1u);
    EXPECT_EQ(active("txtRecordMessage")[0]->label->text, "No sound: check the speakers or headphones");
    run_seconds(wordsManager::MESSAGE_SECONDS + 0.1);
    EXPECT_TRUE(active("txtRecordMessage").empty());
    tap("wordTap", 1);
    EXPECT_TRUE(active("txtRecordMessage").empty());  // said once
}
