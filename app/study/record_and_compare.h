#pragma once
// Record and compare, the same on every screen that offers it (the word cards' record button,
// a long press on a camera hotspot): the child says a word into the engine's microphone, the
// take ends by itself (VoiceRecorder) or when the screen says so, a take with no speech in it
// is refused with VoiceRecorder::NOT_HEARD, and a heard one is kept as the word's newest
// recording (recordings.h), counted as practised, and played followed by the word's own sound.
//
// The screen keeps its own look: it hands in the level meter of a take, hears of every change
// of state to redraw its controls, and is given the messages meant for the child. Main thread
// only; one take at a time; the microphone is open only while a take runs, and never after
// this object is gone.
#include <functional>
#include <optional>
#include <string>

#include "app/study/voice_recorder.h"
#include "engine/audio.h"
#include "engine/element.h"

namespace study {

// The word a take is for.
struct RecordedWord {
    std::string bookId;
    std::string wordId;
    std::string soundUrl;  // the word's own sound as a file URL; "" when it has none
};

class RecordAndCompare {
public:
    // Between the child's recording and the word's own sound.
    static constexpr double PAIR_GAP = 0.3;
    // Said when the microphone is there but will not open: the child did nothing wrong.
    static constexpr const char* MIC_FAILED = "The microphone could not be started";

    // `changed` after each change of state (a take began or ended, a recording was kept, the
    // pair began); `message` with a text for the child.
    RecordAndCompare(std::function<void()> changed, std::function<void(const std::string&)> message);
    ~RecordAndCompare();
    RecordAndCompare(const RecordAndCompare&) = delete;
    RecordAndCompare& operator=(const RecordAndCompare&) = delete;

    // The engine's microphone, asked each time as a set-up may replace it; nullptr: none.
    static engine::AudioCapture* mic();
    // Whether there is a microphone; when there is none the log says why, one line each call.
    static bool check_microphone();
    // A microphone, and ids that can name the word's recording file.
    static bool can_record(const RecordedWord& word);

    // Starts a take of `word`; what plays stops, so the word's own sound is not recorded with
    // the child. `meter` (may be null) is shown while the take runs, its fill the level. False
    // when it could not start: the log says why and the child is told MIC_FAILED.
    bool start(RecordedWord word, engine::Element* meter);
    // Ends the take now, with what was said up to here (a second tap).
    void finish();
    // Ends the take and keeps nothing (what it was for is going away).
    void cancel();
    // Once a frame: feeds the take what the microphone heard, moves the meter, and ends the
    // take when the recorder says it is over.
    void update();

    bool recording() const { return m_take.has_value(); }
    // The word of the take that runs.
    const RecordedWord* take_word() const { return m_take ? &m_take->word : nullptr; }

    // Plays the word's kept recording, then its own sound, PAIR_GAP apart; false when no
    // recording of it is kept.
    bool play_pair(const RecordedWord& word);
    // Whether the pair last started still plays.
    bool pair_playing() const;
    // Stops the pair, when it plays, for another sound to take its place.
    void stop_pair();

private:
    struct Take {
        RecordedWord word;
        VoiceRecorder recorder;
        engine::Element* meter;
    };
    void end_take();

    std::function<void()> m_changed;
    std::function<void(const std::string&)> m_message;
    std::optional<Take> m_take;
    bool m_pair = false;
};

}  // namespace study
