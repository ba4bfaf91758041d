#pragma once
// The listening aids every screen with word sounds shares: the speed button (`btnSpeed`, each
// tap 1x -> 0.75x -> 0.5x -> 1x, kept in the settings) and "say each word 1, 2 or 3 times",
// chosen, with the speed, in the "Sound" section of the library's "Settings" panel.
// Main thread only.
#include <string>

#include "engine/element.h"

namespace study {

// Stored settings: the speed in percent (missing: 100) and how many times a word is said
// (missing: once).
inline constexpr const char* AUDIO_SPEED_KEY = "AUDIO_SPEED";
inline constexpr const char* SAY_TIMES_KEY = "SAY_TIMES";
// The pause between two sayings of a word.
inline constexpr double SAY_AGAIN_GAP = 0.6;

// The speeds the button steps through, in percent, in order.
inline constexpr int SPEED_STEPS[] = {100, 75, 50};

// Gives the engine's player the stored speed, silently: the log tells of changes only.
void restore_speed();
// Makes `button` step the speed, store it and show it in its `txtSpeed` label ("0.75×").
void bind_speed_button(engine::Element& button);
// How a speed reads on its button.
std::string speed_text(int percent);

// Makes the buttons `btnSayTimes1`, `btnSayTimes2` and `btnSayTimes3` inside `row` choose how
// many times each word is said, kept in the settings; the chosen one is lit.
void bind_say_times(engine::Element& row);
// The same for the speed, with `btnSettingsSpeed100`, `btnSettingsSpeed75` and
// `btnSettingsSpeed50` (the settings' "Sound" section): the study screens' speed button shows
// the choice next time.
void bind_speed_choice(engine::Element& row);
// How many times each word is said: the setting kept within 1..3 (missing: once).
int say_times();

// What the screen that played a word says, once a run, when the machine has no sound output.
inline constexpr const char* NO_SOUND = "No sound: check the speakers or headphones";

// Plays a word's sound as many times as the setting says, SAY_AGAIN_GAP apart. A tap on the
// word that plays starts it again from the beginning; a tap on another word replaces it.
// True when the screen is to show NO_SOUND now (the first word played without sound output).
[[nodiscard]] bool play_word(const std::string& sound_url);

}  // namespace study
