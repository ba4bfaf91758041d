#pragma once
// Editing a one-line text field: what typed or pasted text becomes, and how the caret moves
// and deletes over letters rather than bytes. Pure functions on UTF-8 text, used by the engine
// when a focused field gets input; the engine owns focus and drawing. Main thread only.
//
// A "letter" is a base code point with the combining marks after it (U+0300..U+036F), so that
// one Backspace removes a letter written with a combining accent as a whole, as it looks.
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/element.h"
#include "engine/input.h"

namespace engine::text {

// The text as one line of valid UTF-8: invalid or overlong sequences, surrogates, control
// characters and line breaks are dropped (a paste of several lines joins them with a space).
std::string clean_line(std::string_view typed);

// The start of the letter before `at`, and the end of the letter that starts at `at`.
std::size_t previous_letter(std::string_view s, std::size_t at);
std::size_t next_letter(std::string_view s, std::size_t at);

// Inserts cleaned `typed` at the caret, cut at a letter boundary so that the text stays within
// the field's max_bytes. True when the text changed.
bool insert(TextField& field, std::string& text, std::string_view typed);

// Applies an editing key (Backspace, Delete, Left, Right, Home, End); true when it was one.
// `changed` tells whether the text itself changed.
bool edit(TextField& field, std::string& text, Key key, bool& changed);

// The sideways scroll that keeps the caret in view: `caret_x` and `text_width` are in the
// field's pixels, `width` its inner width.
float scroll_for_caret(float scroll, float caret_x, float text_width, float width);

}  // namespace engine::text
