/*
 * Cleans typed bytes into one line of text and moves or deletes by whole letters. Positions are
 * byte offsets, and the walks over the text rest on decode, which reports length 0 for bytes it
 * refuses; callers then step a single byte, so their loops still end. The insert and edit
 * functions first pull the caret back into the text, since the text may have been replaced since
 * the last key and std::string throws on a position past its end.
 */
#include "engine/text_field.h"

#include <algorithm>
#include <cstdint>

namespace engine::text {
namespace {

// The code point at `at` and its length in bytes; length 0 for an invalid sequence.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t n = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    // A sequence cut short by the end of the text is refused before the loop reads its later
    // bytes.
    if (n == 0 || at + n > s.size()) {
        return {0, 0};
    }
    // The mask leaves the payload bits of the lead byte. For C3 A9, n is 2 and the mask 0x1F,
    // giving 3; the next byte adds 0x29, so the result is 0xE9.
    char32_t cp = lead & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return {0, 0};
        }
        cp = (cp << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        return {0, 0};
    }
    return {cp, n};
}

bool is_combining(char32_t cp) {
    return cp >= 0x300 && cp <= 0x36F;
}

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

std::size_t previous_code_point(std::string_view s, std::size_t at) {
    // The step back is in the condition itself. In "a" followed by C3 A9, starting at 3 goes to 2,
    // then to 1, where the lead byte stops it.
    while (at > 0 && is_continuation(static_cast<unsigned char>(s[--at]))) {
    }
    return at;
}

}  // namespace

std::string clean_line(std::string_view typed) {
    std::string out;
    for (std::size_t at = 0; at < typed.size();) {
        auto [cp, n] = decode(typed, at);
        if (n == 0) {
            // One byte and no more, so that a good character right after a bad byte is kept.
            ++at;
            continue;
        }
        if (cp == '\n' || cp == '\r' || cp == '\t') {
            // A run of breaks gives one space and a leading one gives none: "a\r\n\tb" becomes "a
            // b".
            if (!out.empty() && out.back() != ' ') {
                out += ' ';
            }
        } else if (cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0)) {
            out.append(typed.substr(at, n));
        }
        at += n;
    }
    return out;
}

std::size_t previous_letter(std::string_view s, std::size_t at) {
    at = std::min(at, s.size());
    while (at > 0) {
        at = previous_code_point(s, at);
        if (!is_combining(decode(s, at).first)) {
            break;
        }
    }
    return at;
}

std::size_t next_letter(std::string_view s, std::size_t at) {
    if (at >= s.size()) {
        return s.size();
    }
    // At least one byte, or an invalid sequence would hold the caret in place and the loop below
    // would never end.
    auto step = [&](std::size_t i) { return std::max<std::size_t>(1, decode(s, i).second); };
    at += step(at);
    while (at < s.size() && is_combining(decode(s, at).first)) {
        at += step(at);
    }
    return at;
}

bool insert(TextField& field, std::string& text, std::string_view typed) {
    std::string clean = clean_line(typed);
    field.caret = std::min(field.caret, text.size());
    // A text already over the limit leaves no room; the plain subtraction would wrap round to a
    // huge number.
    std::size_t room = field.max_bytes > text.size() ? field.max_bytes - text.size() : 0;
    if (clean.size() > room) {
        std::size_t cut = room;
        // With room for 4 bytes and "abc" plus a two-byte letter, byte 4 is a continuation, so the
        // cut moves back to 3.
        while (cut > 0 && is_continuation(static_cast<unsigned char>(clean[cut]))) {
            --cut;
        }
        if (cut > 0 && is_combining(decode(clean, cut).first)) {
            cut = previous_letter(clean, cut);  // a letter is not split from its accent
        }
        clean.resize(cut);
    }
    if (clean.empty()) {
        return false;
    }
    text.insert(field.caret, clean);
    field.caret += clean.size();
    return true;
}

bool edit(TextField& field, std::string& text, Key key, bool& changed) {
    changed = false;
    field.caret = std::min(field.caret, text.size());
    switch (key) {
        case Key::Backspace:
            if (field.caret > 0) {
                std::size_t from = previous_letter(text, field.caret);
                text.erase(from, field.caret - from);
                field.caret = from;
                changed = true;
            }
            // The key counts as handled even at the start of the text, where nothing is erased.
            return true;
        case Key::Delete:
            if (field.caret < text.size()) {
                text.erase(field.caret, next_letter(text, field.caret) - field.caret);
                changed = true;
            }
            return true;
        case Key::Left:
            field.caret = previous_letter(text, field.caret);
            return true;
        case Key::Right:
            field.caret = next_letter(text, field.caret);
            return true;
        case Key::Home:
            field.caret = 0;
            return true;
        case Key::End:
            field.caret = text.size();
            return true;
        default:
            return false;
    }
}

float scroll_for_caret(float scroll, float caret_x, float text_width, float width) {
    if (width <= 0) {
        return 0;
    }
    // The caret stays inside; and a text shortened by deleting does not leave room on the right
    // while some of it is hidden on the left.
    scroll = std::min(scroll, std::max(0.0f, text_width - width));
    // With a width of 200 and the caret at 250, a scroll of 0 becomes 50, which puts the caret at
    // the right edge.
    if (caret_x - scroll > width) {
        scroll = caret_x - width;
    }
    if (caret_x < scroll) {
        scroll = caret_x;
    }
    return std::max(0.0f, scroll);
}

}  // namespace engine::text
