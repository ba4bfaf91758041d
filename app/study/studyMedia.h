#pragma once
// What the two study screens share: the unit id as a number, where a word's picture and sound
// live, how a picture fits its frame, the icons of the bottom bar, and the word sound player.
// Main thread only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/core/records.h"
#include "engine/element.h"
#include "engine/task.h"

namespace study {

// A unit id read as a decimal number ("3" -> 3); nothing for an absent id, an empty one, or
// one with anything but digits after an optional sign.
std::optional<std::int32_t> parse_unit_index(const Text& id);

// The file URL of a word's sound in its book's folder, "" when the word has no sound. Raises
// std::invalid_argument when the address or the book id cannot name a file there.
std::string word_sound_url(const std::string& soundFile, const std::string& bookId);
// The path of a word's picture in its book's folder; nothing when the word has none or its
// address cannot name a file there.
std::optional<std::string> word_picture_path(const words& word);

struct PictureSize {
    int width = 0;
    int height = 0;
};
// The size of a PNG or JPEG file; nothing when it cannot be read or has no area, so callers
// treat such a picture as missing.
std::optional<PictureSize> picture_size(const std::string& path);
// The size that fits a picture into a frame of `frame` keeping its aspect: a picture taller
// than wide takes the frame's height, any other the frame's width.
engine::Vec2 fit_picture(engine::Vec2 frame, PictureSize picture);

// Shows the look of `source` (an icon element of the screen, usually hidden) on `target`:
// its picture and its icon glyph.
void show_icon(engine::Element& target, const engine::Element& source);
// Tints an icon, be it a picture or a glyph.
void tint_icon(engine::Element& icon, engine::Color color);

// Makes `button` call `on_tap` when tapped, replacing what it did before.
void bind(engine::Element& button, std::function<void()> on_tap);

// A label's height at its width.
float preferred_height(const engine::Element& label);

// The word sound player of a screen. A tap's clip replaces whatever plays; when taps come
// faster than their files load, only the newest tap's clip plays. A clip that cannot be
// read logs "Exception on Sound Play : " with the reason and plays nothing.
class WordSoundPlayer {
public:
    // The task of one tap; spawn it on the screen's tasks.
    engine::Task play(std::string soundPath);
    void stop();
    bool is_playing() const { return !m_playing.empty(); }
    const std::string& playing() const { return m_playing; }

private:
    std::uint64_t m_newest = 0;
    std::string m_playing;
};

}  // namespace study
