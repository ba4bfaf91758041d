/*
 * Lets the child choose the playback speed and how often a word is said, and plays words
 * accordingly. Both choices live in the settings and are read anew whenever they are needed, so
 * the stepping button, the rows of choices and play_word share no other state. A change of speed
 * is saved and also passed to the player, while the number of repeats takes effect at the next
 * play_word.
 */
#include "app/study/audio_aids.h"

#include <algorithm>
#include <functional>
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
    // Dividing by 100.0 keeps the fraction: 75 gives 0.75, where whole-number division would give
    // 0.
    engine::Engine::current().audio().set_speed(stored_speed() / 100.0, engine::Announce::No);
}

void bind_speed_button(engine::Element& button) {
    show_speed(button, stored_speed());
    // The handler keeps a reference to the button, which must therefore outlive it.
    bind(button, [&button] {
        const int now = stored_speed();
        // 100 must stay in SPEED_STEPS, as stored_speed falls back to it; otherwise `at` would be
        // the end and at + 1 would lie beyond it. After the last step the choice wraps to the
        // first.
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

namespace {

// A row of buttons "<prefix><value>", one per value: the one `chosen()` gives is lit, and a
// tap hands its value to `choose`.
void bind_choices(engine::Element& row, const std::string& prefix, std::vector<int> values,
                  std::function<int()> chosen, std::function<void(int)> choose) {
    // Repaints the whole row, so the button lit before goes idle again. The two colours swap roles
    // between picture and label: with 2 chosen, button 2 has a UI_COLOR picture and a pale label,
    // buttons 1 and 3 the reverse.
    auto show = [&row, prefix, values, chosen] {
        const int now = chosen();
        for (int value : values) {
            engine::Element* button = row.find(prefix + std::to_string(value));
            if (!button) {
                continue;
            }
            if (button->picture) {
                button->picture->tint = value == now ? vellixConstants::UI_COLOR : kChoiceIdle;
            }
            if (button->label) {
                button->label->color = value == now ? kChoiceIdle : vellixConstants::UI_COLOR;
            }
        }
    };
    for (int value : values) {
        if (engine::Element* button = row.find(prefix + std::to_string(value))) {
            bind(*button, [value, show, choose] {
                // Saves first, because show() reads the choice back through chosen() and would
                // otherwise light the old button.
                choose(value);
                show();
            });
        }
    }
    show();
}

}  // namespace

void bind_say_times(engine::Element& row) {
    // say_times clamps what is stored, so one of the three values is always the chosen one: a
    // stored 0 lights btnSayTimes1.
    bind_choices(row, "btnSayTimes", {1, 2, 3}, say_times,
                 [](int n) { engine::settings().set_int(SAY_TIMES_KEY, n); });
}

void bind_speed_choice(engine::Element& row) {
    bind_choices(row, "btnSettingsSpeed", std::vector<int>(std::begin(SPEED_STEPS), std::end(SPEED_STEPS)),
                 stored_speed, [](int percent) {
                     engine::settings().set_int(AUDIO_SPEED_KEY, percent);
                     engine::Engine::current().audio().set_speed(percent / 100.0);
                 });
}

bool play_word(const std::string& sound_url) {
    engine::AudioPlayer& player = engine::Engine::current().audio();
    player.play_sequence(std::vector<std::string>(static_cast<size_t>(say_times()), sound_url),
                         SAY_AGAIN_GAP);
    // Asked after the sequence is started, and passed on for the caller to act upon.
    return player.take_no_output_notice();
}

}  // namespace study
