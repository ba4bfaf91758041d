#pragma once
// Record and compare on the camera screen: a long press on a word's hotspot records the child
// saying that word (study::RecordAndCompare, the same as the word cards'), with a panel that
// shows the level while it listens and whose `btnRecord` ends the take at once. A refused take
// says so for a few seconds; a kept one plays back beside the word's own sound. Without a
// microphone nothing of this shows and the log says why, once per visit.
//
// Main thread only; owned by the camera screen's controller and gone with it, and the
// microphone with it.
#include <string>

#include "app/study/record_and_compare.h"
#include "engine/screen.h"

namespace camera {

class HotspotRecording {
public:
    // How long a message about a take stays.
    static constexpr double MESSAGE_SECONDS = 3;

    explicit HotspotRecording(engine::Screen& screen);

    // A microphone to record with.
    bool available() const { return study::RecordAndCompare::mic() != nullptr; }
    bool recording() const { return m_recorder.recording(); }
    // Records the word of the hotspot on target `target`. False when that word cannot be
    // recorded (no microphone, ids that name no file), so the press is an ordinary one.
    bool record(const study::RecordedWord& word, const std::string& target);
    // Ends the take now (the panel's button, a tap on the camera view).
    void finish() { m_recorder.finish(); }
    void cancel() { m_recorder.cancel(); }
    // Once a frame.
    void update() { m_recorder.update(); }
    // The target whose word the take or the played-back pair is of; "" for none.
    const std::string& target() const { return m_target; }
    bool pair_playing() const { return m_recorder.pair_playing(); }
    void stop_pair() { m_recorder.stop_pair(); }
    // Shows a text for the child in the recording's message box for MESSAGE_SECONDS.
    void show_message(const std::string& text);

private:
    void changed();

    engine::Screen& m_screen;
    engine::Element* m_panel = nullptr;
    engine::Element* m_message = nullptr;
    std::string m_target;
    study::RecordAndCompare m_recorder{[this] { changed(); },
                                       [this](const std::string& text) { show_message(text); }};
};

}  // namespace camera
