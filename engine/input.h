#pragma once
// Input as the engine sees it: events in screen pixels (the reference size of the screens),
// whatever the window's size. Backends turn the platform's events into these and post them
// with `Engine::post_input`; the engine hit-tests, taps, scrolls and goes back itself, so a
// backend never walks the element tree. Plain values; posted and handled on the main thread.
#include <cstdint>
#include <string>

#include "engine/element.h"

namespace engine {

enum class InputKind : std::uint8_t {
    Press,    // the primary pointer (first touch or left mouse button) went down
    Release,  // it went up; a release without a drag or a taken long press is a tap
    Tap,      // a tap as a whole (a script's tap-at, a platform's own tap gesture)
    Drag,     // the pressed pointer moved by `delta`
    Wheel,    // scroll by `delta` at `position`
    Key,
    Text,    // `text` typed or pasted, UTF-8, for the focused text field
    Resize,  // the drawable area is now `size` device pixels
    Quit,
};

enum class Key : std::uint8_t {
    Back,
    Up,
    Down,
    PageUp,
    PageDown,
    Home,
    End,
    Backspace,
    Delete,
    Left,
    Right,
    Enter
};

struct InputEvent {
    InputKind kind = InputKind::Tap;
    Vec2 position;  // screen pixels
    Vec2 delta;     // Drag: movement; Wheel: positive y shows what lies further down
    Key key = Key::Back;
    Vec2 size;
    std::string text;

    static InputEvent press(Vec2 p) { return {InputKind::Press, p, {}, {}, {}}; }
    static InputEvent release(Vec2 p) { return {InputKind::Release, p, {}, {}, {}}; }
    static InputEvent tap(Vec2 p) { return {InputKind::Tap, p, {}, {}, {}}; }
    static InputEvent drag(Vec2 p, Vec2 d) { return {InputKind::Drag, p, d, {}, {}}; }
    static InputEvent wheel(Vec2 p, float dy) { return {InputKind::Wheel, p, {0, dy}, {}, {}}; }
    static InputEvent key_down(Key k) { return {InputKind::Key, {}, {}, k, {}}; }
    static InputEvent resize(Vec2 s) { return {InputKind::Resize, {}, {}, {}, s}; }
    static InputEvent quit() { return {InputKind::Quit, {}, {}, {}, {}}; }
    static InputEvent typed(std::string t) { return {InputKind::Text, {}, {}, {}, {}, std::move(t)}; }
};

// A press held this long without moving past the tap slop is a long press.
inline constexpr double LONG_PRESS_SECONDS = 0.5;

// The primary pointer as of this frame, for screens that read it in their update hook (the
// camera screen casts a ray when it went down).
struct Pointer {
    Vec2 position;
    bool down = false;
    bool pressed = false;   // went down in this frame
    bool released = false;  // went up in this frame
    // Held still for LONG_PRESS_SECONDS: true in the one frame it became a long press, while
    // it is still down. A screen that acts on it calls Engine::take_long_press().
    bool long_pressed = false;
    // Went up in this frame as a tap: not dragged and its long press not taken (a Tap event
    // is one as a whole). Screens that also take long presses act on this rather than
    // `pressed`, as only the release tells a tap from a long press.
    bool tapped = false;
};

}  // namespace engine
