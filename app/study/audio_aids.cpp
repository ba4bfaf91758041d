#include "app/study/audio_aids.h"

#include <algorithm>
#include <vector>

#include "app/core/vellixConstants.h"
#include "app/study/study_media.h"
#include "engine/engine.h"
#include "engine/settings.h"

namespace study {
namespace {

// A choice not taken: the pale red of the study screens' controls at rest.
constexpr engine::Color kChoiceIdle{255, 241, 238, 255};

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
        const auto* at = std::find(std::begin(SPEED_STEPS), std::end(SPEED_STEPS), now);
        const int next = (at + 1 == std::end(SPEED_STEPS)) ? SPEED_STEPS[0] : *(at + 1);
        engine::settings().set_int(AUDIO_SPEED_KEY, next);
        engine::Engine::current().audio().set_speed(next / 100.0);
        show_speed(button, next);
    });
}

int say_times() {
    return std::clamp(engine::settings().get_int(SAY_TIMES_KEY), 1, 3);
}

void bind_say_times(engine::Element& row) {
    auto show = [&row] {
        const int chosen = say_times();
        for (int n = 1; n <= 3; ++n) {
            engine::Element* button = row.find("btnSayTimes" + std::to_string(n));
            if (!button) {
                continue;
            }
            if (button->picture) {
                button->picture->tint = n == chosen ? vellixConstants::UI_COLOR : kChoiceIdle;
            }
            if (button->label) {
                button->label->color = n == chosen ? kChoiceIdle : vellixConstants::UI_COLOR;
            }
        }
    };
    for (int n = 1; n <= 3; ++n) {
        if (engine::Element* button = row.find("btnSayTimes" + std::to_string(n))) {
            bind(*button, [n, show] {
                engine::settings().set_int(SAY_TIMES_KEY, n);
                show();
            });
        }
    }
    show();
}

bool play_word(const std::string& sound_url) {
    engine::AudioPlayer& player = engine::Engine::current().audio();
    player.play_sequence(std::vector<std::string>(static_cast<size_t>(say_times()), sound_url),
                         SAY_AGAIN_GAP);
    return player.take_no_output_notice();
}

}  // namespace study
