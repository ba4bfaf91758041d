#pragma once
// The element tree of a screen: named, tagged elements with a rectangle, and the few
// components the screens use (label, picture, button, scroll view, collider). Positions are
// relative to the parent's top-left corner, in screen pixels before scale. Main thread only.
// Destroying an element is deferred to the end of the frame, so code that walks a list of
// elements may destroy them as it goes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

struct Color {
    std::uint8_t r = 255, g = 255, b = 255, a = 255;
    bool operator==(const Color&) const = default;
};

struct Vec2 {
    float x = 0, y = 0;
    bool operator==(const Vec2&) const = default;
};

struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
    bool contains(Vec2 p) const { return p.x >= x && p.y >= y && p.x < x + w && p.y < y + h; }
    bool empty() const { return w <= 0 || h <= 0; }
    Rect intersect(const Rect& o) const;
    bool operator==(const Rect&) const = default;
};

// Typefaces every backend has: the reading face (made for beginning readers, with the letters
// of minority languages), its bold cut, and the icon font, whose glyphs are written as their
// code points ("\ue037" is play).
enum class Font : std::uint8_t { Text, Bold, Icon };
enum class Align : std::uint8_t { Start, Center, End };

// Pixel buffers the app fills (a camera image) and file pictures are both named by an ImageId
// of the engine's image table (engine/image.h); 0 is no image.
using ImageId = std::uint32_t;

struct Label {
    std::string text;
    float preferred_height = 0;  // the height the text needs at the element's width (laid out by the engine)
    float font_size = 16;
    Color color{0, 0, 0, 255};
    Font font = Font::Text;
    Align align = Align::Start;   // across the line
    Align valign = Align::Start;  // of the block of lines within the element's height
    bool wrap = true;             // false: one line, cut at the element's width

    // The lines of the last layout; the engine redoes it when the text, width or style changed.
    struct Layout {
        std::string text;
        float width = -1, font_size = 0;
        Font font = Font::Text;
        bool wrap = true;
        std::vector<std::string> lines;
        std::vector<float> widths;  // of each line
        float line_height = 0;
    };
    Layout layout;
};

struct Picture {
    std::string image;   // file path of a PNG or JPEG; empty draws a plain rectangle
    ImageId buffer = 0;  // a pixel buffer the app updates; drawn instead of `image` when set
    Color tint;
    float fill_fraction = 1;  // kept within 0..1; the picture shows from the left up to this fraction
    float corner_radius = 0;  // rounded corners of a plain rectangle
};

// Four corners in screen pixels, clockwise from the top left, that replace the element's
// rectangle for drawing its picture and for hit-testing: a hotspot placed over a camera image
// by the pose of its page.
struct Quad {
    std::array<Vec2, 4> corners;
    bool contains(Vec2 p) const;
};

struct Button {
    std::function<void()> on_tap;
    // Called when a press on the button is held still for LONG_PRESS_SECONDS; its release
    // then taps nothing. Without one, a held press taps on its release like any other.
    std::function<void()> on_long_press;
};

// A one-line text the user edits: the text itself is the element's label (so it is drawn,
// traced and dumped as any label); the field adds the caret, a byte offset at a letter
// boundary, and the sideways scroll that keeps the caret in view. A tap focuses it; the
// engine then sends it typed and pasted text and the editing keys.
struct TextField {
    std::size_t caret = 0;
    float scroll = 0;  // pixels of the text hidden left of the field
    std::size_t max_bytes = 2048;
    std::string placeholder;  // shown while the text is empty
    Color placeholder_color{128, 128, 128, 255};
    std::function<void()> on_change;  // after every edit of the text
    std::function<void()> on_submit;  // Enter
};

struct ScrollView {
    float offset = 0;  // how far the content is scrolled, in pixels
};

class Element {
public:
    explicit Element(std::string element_name = {}) : name(std::move(element_name)) {}
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    std::string name;
    std::string tag;
    Vec2 position;
    Vec2 size;
    Vec2 scale{1, 1};
    bool active = true;  // own flag; see active_in_tree()

    std::optional<Label> label;
    std::optional<Picture> picture;
    std::optional<Button> button;
    std::optional<ScrollView> scroll;
    std::optional<TextField> field;
    std::optional<Quad> quad;
    bool collider = false;

    Element* parent() const { return m_parent; }
    const std::vector<std::unique_ptr<Element>>& children() const { return m_children; }

    Element& add_child(std::unique_ptr<Element> child);
    // A deep copy (components, children; tap callbacks included) with no parent.
    std::unique_ptr<Element> clone() const;

    // This element and all its parents are active.
    bool active_in_tree() const;
    bool pending_destroy() const { return m_destroy; }
    // The rectangle on the screen, parents' positions and scales applied.
    Rect screen_rect() const;

    // First element of that name in this subtree (this one included), depth first.
    Element* find(std::string_view name);
    std::vector<Element*> find_all(std::string_view name);
    std::vector<Element*> find_by_tag(std::string_view tag);

    void set_text(std::string text);  // creates the label if there is none
    void set_fill(float fraction);    // creates the picture if there is none; clamps to 0..1
    // Makes this element a button, if it is none yet, that calls `on_tap` when tapped.
    void set_on_tap(std::function<void()> on_tap) {
        if (!button) {
            button.emplace();
        }
        button->on_tap = std::move(on_tap);
    }

    // Marks this element and its children for removal at the end of the frame.
    void destroy() { m_destroy = true; }
    // Removes the children marked for destruction, at any depth.
    void sweep();

private:
    Element* m_parent = nullptr;
    std::vector<std::unique_ptr<Element>> m_children;
    bool m_destroy = false;
};

}  // namespace engine
