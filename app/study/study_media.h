#pragma once
// What the two study screens share: the unit id as a number, where a word's picture and sound
// live, how a picture fits its frame, and the icons and buttons of the bottom bar.
// Main thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/core/records.h"
#include "engine/element.h"

namespace study {

// A unit id read as a decimal number ("3" -> 3); nothing for an absent id, an empty one, or
// one with anything but digits after an optional sign.
std::optional<std::int32_t> parse_unit_index(const Text& id);

// The file URL of a word's sound in its book's folder ("file://" and the path as it is on
// disk; the engine's player finds folders with spaces and names with "%20" in them), "" when
// the word has no sound. Raises std::invalid_argument when the address or the book id cannot
// name a file there.
std::string word_sound_url(const std::string& soundFile, const std::string& bookId);
// The path of a word's picture in its book's folder; nothing when the word has none or its
// address cannot name a file there.
std::optional<std::string> word_picture_path(const words& word);

// Shows the look of `source` (an icon element of the screen, usually hidden) on `target`:
// its picture and its icon glyph.
void show_icon(engine::Element& target, const engine::Element& source);
// Tints an icon, be it a picture or a glyph.
void tint_icon(engine::Element& icon, engine::Color color);

// Moves and sizes a scroll bar's handle to show which part of the list `view` shows; hidden
// while the list fits. The handle and the view share a parent.
void follow_scroll(engine::Element& handle, const engine::Element& view);

// Leaves for another screen through a bottom bar: the camera's unit chooser role ends there.
void leave_for(const std::string& screen);

// Makes `button` call `on_tap` when tapped, replacing what it did before.
void bind(engine::Element& button, std::function<void()> on_tap);

}  // namespace study
