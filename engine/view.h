#pragma once
// The engine's side of what the user sees and touches: one walk over the open screens in draw
// order, shared by the draw list and by hit-testing, label layout, scrolling and the input stage
// of the frame (the Engine members that use it are in view.cpp too). No platform call: text is
// measured by the backend. Main thread only.
#include <string>
#include <string_view>
#include <vector>

#include "engine/element.h"
#include "engine/screen.h"

namespace engine {

struct Backend;

namespace view {

// An element that takes part in the frame, where it ended up on the screen.
struct Visible {
    Element* element;
    Rect rect;    // on the screen
    Rect clip;    // of the scroll views it sits in
    float scale;  // vertical scale of its own space, for font sizes
};

// Every active element of `screens`, bottom screen first, each before its children. With
// `skip_covered` the screens beneath one whose opaque root picture covers the whole screen are
// left out: they cannot be seen, but they still take part in hit-testing.
std::vector<Visible> visible_elements(const std::vector<Screen*>& screens, bool skip_covered);
// Elements that a tap lands on: buttons, colliders and pictures (which cover what lies beneath).
bool takes_input(const Element& e);
// Whether `p` falls on the element, inside the scroll views it sits in.
bool hit(const Visible& v, Vec2 p);

// Greedy wrapping at spaces; a word wider than the line is broken between characters.
std::vector<std::string> wrap_paragraph(Backend& b, const Label& l, std::string_view text, float width);
// Lays out the element's label into lines for its width, once per change of text, width or face.
void lay_out_label(Backend& b, Element& e);

}  // namespace view
}  // namespace engine
