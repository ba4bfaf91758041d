/*
 * Connects the recorder to the screen's record panel and message box. A take starts in record(),
 * and the recorder reports back through changed() and show_message(). Panel or message elements
 * absent from the screen are skipped.
 */
#include "app/camera/hotspot_recording.h"

namespace camera {
namespace {

constexpr const char* kHideMessage = "hideRecordMessage";

}  // namespace

HotspotRecording::HotspotRecording(engine::Screen& screen)
    : m_screen(screen), m_panel(screen.find("recordPanel")), m_message(screen.find("recordMessage")) {
    study::RecordAndCompare::check_microphone();
    if (engine::Element* stop = m_panel ? m_panel->find("btnRecord") : nullptr) {
        stop->button = engine::Button{[this] { finish(); }};
    }
}

bool HotspotRecording::record(const study::RecordedWord& word, const std::string& target) {
    // A press during a running take returns false and leaves that take and its target alone.
    if (recording() || !study::RecordAndCompare::can_record(word)) {
        return false;
    }
    m_target = target;
    engine::Element* meter = m_panel ? m_panel->find("recordLevel") : nullptr;
    if (m_recorder.start(word, meter) && m_message) {
        m_message->active = false;  // "try again" is being done
        m_screen.timed_calls().cancel(kHideMessage);
    }
    // True even if the start failed, so the press is not handled as an ordinary one.
    return true;
}

void HotspotRecording::changed() {
    if (m_panel) {
        m_panel->active = m_recorder.recording();
    }
}

void HotspotRecording::show_message(const std::string& text) {
    if (!m_message) {
        return;
    }
    m_message->active = true;
    if (engine::Element* label = m_message->find("txtRecordMessage")) {
        label->set_text(text);
    }
    // Without this, a message shown 2 s after another could be hidden 1 s later by the earlier
    // timer.
    m_screen.timed_calls().cancel(kHideMessage);
    m_screen.timed_calls().invoke(kHideMessage, MESSAGE_SECONDS, [this] { m_message->active = false; });
}

}  // namespace camera
