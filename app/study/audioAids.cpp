/*
 * Keeps the audio player and the speed button's label in step with the speed stored in the
 * settings, and plays a word as often as the settings ask. The stored percentage is the one
 * source: restore_speed hands it to the player, and a tap steps on from it, saves the result and
 * applies it at once.
 */
#include "app/study/audioAids.h"

#include <algorithm>
#include <vector>

#include "app/study/studyMedia.h"
#include "engine/engine.h"
#include "engine/settings.h"

namespace study {
namespace {

int stored_speed() {
    const int percent = engine::settings().get_int(AUDIO_SPEED_KEY);
    // A value the button does not offer (or none) reads as full speed.
    return std::find(std::begin(SPEED_STEPS), std::end(SPEED_STEPS), percent) != std::end(SPEED_STEPS)
               ? percent
               : 100;
}

void show_speed(engine::Element& button, int percent) {
    if (engine::Element* text = button.find("txtSpeed")) {
        text->set_text(speed_text(percent));
    }
}

}  // namespace

// A step added to SPEED_STEPS needs a case here, or its label would read "1×".
std::string speed_text(int percent) {
    switch (percent) {
        case 75:
            return "0.75×";
        case 50:
            return "0.5×";
        default:
            return "1×";
    }
}

void restore_speed() {
    engine::Engine::current().audio().set_speed(stored_speed() / 100.0, engine::Announce::No);
}

void bind_speed_button(engine::Element& button) {
    show_speed(button, stored_speed());
    bind(button, [&button] {
        const int now = stored_speed();
        // stored_speed falls back to 100, so 100 must stay in SPEED_STEPS; otherwise `at` would be
        // the end and at + 1 would lie beyond it.
        const auto* at = std::find(std::begin(SPEED_STEPS), std::end(SPEED_STEPS), now);
        const int next = (at + 1 == std::end(SPEED_STEPS)) ? SPEED_STEPS[0] : *(at + 1);
        engine::settings().set_int(AUDIO_SPEED_KEY, next);
        engine::Engine::current().audio().set_speed(next / 100.0);
        show_speed(button, next);
    });
}

void play_word(const std::string& sound_url) {
    // A stored 0 plays the word once, a stored 5 three times.
    const int times = std::clamp(engine::settings().get_int(SAY_TIMES_KEY), 1, 3);
    engine::Engine::current().audio().play_sequence(
        std::vector<std::string>(static_cast<size_t>(times), sound_url), SAY_AGAIN_GAP);
}

}  // namespace study
