// The pointer on the camera view and the sounds it starts: a tap plays the word of the hotspot
// under it, a long press records the child saying it.
#include "app/camera/cameraManager.h"
#include "app/progress/progress.h"
#include "app/study/audio_aids.h"

void cameraManager::follow_pointer() {
    engine::Engine& engine = engine::Engine::current();
    const engine::Pointer& pointer = engine.pointer();
    if (!m_recording->available()) {
        // Nothing to hold a hotspot for: the word plays as the finger goes down.
        if (pointer.pressed && tap_lands_on_camera_view(pointer.position))
            tap_at(pointer.position);
        return;
    }
    // A press may turn into a long press, so only its release says it was a tap.
    if (pointer.pressed) {
        m_pressOnView = tap_lands_on_camera_view(pointer.position);
        m_pressAt = pointer.position;
    }
    if (pointer.long_pressed && m_pressOnView && long_press_at(m_pressAt))
        engine.take_long_press();
    if (pointer.tapped && m_pressOnView) {
        if (m_recording->recording())
            m_recording->finish();  // a tap ends the take, as the panel's button does
        else
            tap_at(pointer.position);
    }
    if (pointer.released)
        m_pressOnView = false;
}

// A press on a control is the control's; only one on the camera image or a hotspot casts.
bool cameraManager::tap_lands_on_camera_view(engine::Vec2 point) const {
    engine::Element* top = engine::Engine::current().hit_test(point);
    for (engine::Element* e = top; e; e = e->parent())
        if (e == arWorld || e == cameraView)
            return true;
    return top == nullptr;
}

bool cameraManager::tap_at(engine::Vec2 point) {
    int hit = m_view ? m_view->hit(point) : -1;
    if (hit < 0)
        return false;
    const camera::Hotspot& spot = m_view->at(std::size_t(hit));
    // Played at once rather than through a task, which would start a frame later.
    if (!spot.audio.audioPath.empty()) {
        play_sound(spot.audio.audioPath);
        m_view->pulse(spot.target->target_name(), engine::Engine::current().time());
        progress::count_heard(spot.bookId, spot.wordId);
    }
    return true;
}

bool cameraManager::long_press_at(engine::Vec2 point) {
    if (m_recording->recording())
        return false;
    int hit = m_view ? m_view->hit(point) : -1;
    if (hit < 0)
        return false;
    const camera::Hotspot& spot = m_view->at(std::size_t(hit));
    return m_recording->record({text_of(spot.bookId), text_of(spot.wordId), spot.audio.audioPath},
                               spot.target->target_name());
}

// The engine's player reads the clip off the main thread and plays only the newest request, so
// the newest tap is heard whichever file is read first; a clip that cannot be read logs
// "Exception on Sound Play : " and plays nothing.
engine::Task<> cameraManager::audioClipPlay(std::string soundPath) {
    play_sound(soundPath);
    co_return;
}

void cameraManager::play_sound(const std::string& soundPath) {
    if (m_recording)
        m_recording->stop_pair();  // the word replaces the pair; its speaker pulses instead
    if (objAudioPlay->is_playing())
        objAudioPlay->stop();
    if (study::play_word(soundPath) && m_recording)
        m_recording->show_message(study::NO_SOUND);
}
