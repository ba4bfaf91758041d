/*
 * Turns the tree of elements into draw commands and routes input back to it. Both directions start
 * from view::visible_elements, which flattens the screens into one list from back to front with
 * screen rectangles and clips: drawing walks it forwards, hit-testing and scrolling walk it
 * backwards so that the topmost element comes first. Label layout is measured in unscaled units,
 * cached in the label and scaled only when drawn. Input is queued by post_input and drained once
 * per handle_input call, where the press state (m_press_at, m_dragged, m_long_seen, m_long_taken)
 * decides between tap, drag and long press.
 */
#include "engine/view.h"

#include <algorithm>
#include <cmath>

#include "engine/backend.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/paths.h"
#include "engine/text_field.h"

namespace engine {
namespace {

// Further than this between press and release, and the gesture is a drag, not a tap.
constexpr float kTapSlop = 12;
// One arrow key or wheel notch: about half a list row.
constexpr float kKeyScrollStep = 80;
// Page keys leave a little of the last page in view.
constexpr float kPageOverlap = 0.9f;
// The caret of a text field, and the room kept for it at the field's right edge.
constexpr float kCaretWidth = 3;

// Maps an element's local coordinates to screen pixels.
struct Transform {
    float ox = 0, oy = 0, sx = 1, sy = 1;
    Vec2 apply(Vec2 v) const { return {ox + v.x * sx, oy + v.y * sy}; }
    // The space of `e`'s children, `e` placed in this space.
    Transform child(const Element& e) const {
        // The offset is subtracted before e's own scale applies, so it is counted in the units of
        // e's parent. max_scroll converts its result to the same units.
        float offset = e.scroll ? e.scroll->offset : 0;
        return {ox + e.position.x * sx, oy + (e.position.y - offset) * sy, sx * e.scale.x, sy * e.scale.y};
    }
};

constexpr Rect kScreen{0, 0, kScreenSize.x, kScreenSize.y};

// Parents go in before their children and siblings in order, so a later entry lies on top of an
// earlier one. Inactive or dying elements take their whole subtree with them.
void collect(Element& e, const Transform& parent, const Rect& clip, std::vector<view::Visible>& out) {
    if (!e.active || e.pending_destroy()) {
        return;
    }
    Vec2 at = parent.apply(e.position);
    float sx = parent.sx * e.scale.x, sy = parent.sy * e.scale.y;
    Rect rect{at.x, at.y, e.size.x * sx, e.size.y * sy};
    // Added even when it lies wholly outside the clip; the drawing code decides what is shown and
    // still updates text layout and caret scroll for hidden elements. The scale handed on is the
    // vertical one, used for fonts and corner radii.
    out.push_back({&e, rect, clip, sy});
    // Only a scroll view clips its children; those of other elements may stick out of their
    // parent.
    Rect inner = e.scroll ? clip.intersect(rect) : clip;
    if (inner.empty()) {
        return;
    }
    Transform mine = parent.child(e);
    for (const auto& c : e.children()) {
        collect(*c, mine, inner, out);
    }
}

// The picture of an opaque root covers every screen beneath it, which need not be drawn.
bool covers_screen(const Element& root) {
    return root.active && root.picture && root.picture->tint.a == 255 && root.picture->fill_fraction >= 1 &&
           root.picture->corner_radius == 0 && root.position.x <= 0 && root.position.y <= 0 &&
           root.size.x * root.scale.x >= kScreenSize.x && root.size.y * root.scale.y >= kScreenSize.y;
}

// Byte length of the code point whose lead byte is at i, which must be inside s. A lead byte of
// 0xE2 gives 3, but only 1 if it is the last byte, so that substr and the loops over letters stay
// within the text.
size_t utf8_length(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    return std::min(n, s.size() - i);
}

// Offset of content of size `used` in `room`. It goes negative when the content is larger: for
// room 100 and used 140, Center gives -20 and End -40, so the overflow is split or falls before
// the start.
float aligned(Align a, float room, float used) {
    switch (a) {
        case Align::Start:
            return 0;
        case Align::Center:
            return (room - used) / 2;
        case Align::End:
            return room - used;
    }
    return 0;
}

std::string resolve_picture_path(const std::string& image) {
    std::filesystem::path p(image);
    return p.is_absolute() ? image : (paths().package_dir / p).string();
}

// `wanted` is `tree` or lies below it (compared, never read).
bool holds(const Element& tree, const Element* wanted) {
    if (&tree == wanted) {
        return true;
    }
    for (const auto& c : tree.children()) {
        if (holds(*c, wanted)) {
            return true;
        }
    }
    return false;
}

}  // namespace

namespace view {

// With skip_covered the search runs from the top screen down and the list begins at the first one
// that covers the rest: of screens 0, 1 and 2 with 1 opaque, 1 and 2 are collected. If none
// covers, all are.
std::vector<Visible> visible_elements(const std::vector<Screen*>& screens, bool skip_covered) {
    size_t first = 0;
    if (skip_covered) {
        for (size_t i = screens.size(); i-- > 0;) {
            if (covers_screen(screens[i]->root())) {
                first = i;
                break;
            }
        }
    }
    std::vector<Visible> out;
    for (size_t i = first; i < screens.size(); ++i) {
        collect(screens[i]->root(), {}, kScreen, out);
    }
    return out;
}

// A plain picture counts too, so it stops a tap from reaching what lies beneath it. An element
// with only a label lets the tap through.
bool takes_input(const Element& e) {
    return e.button || e.collider || e.picture || e.field;
}

bool hit(const Visible& v, Vec2 p) {
    if (!v.clip.contains(p)) {
        return false;
    }
    // A quad is placed by its own corners, so they replace the rectangle here; the clip applies to
    // both.
    return v.element->quad ? v.element->quad->contains(p) : v.rect.contains(p);
}

// Greedy wrapping at spaces. With room for four equal letters, "ab cdefgh" gives "ab", "cdef" and
// "gh": the long word starts on a new line, is cut by letters, and its remainder stays open so
// that the next word can join it.
std::vector<std::string> wrap_paragraph(Backend& b, const Label& l, std::string_view text, float width) {
    std::vector<std::string> lines;
    auto fits = [&](std::string_view s) { return b.text_width(l.font, l.font_size, s) <= width; };
    std::string line;
    size_t i = 0;
    // The bound includes text.size() so that an empty paragraph still passes once and yields one
    // empty line, which keeps blank lines in the label's height.
    while (i <= text.size()) {
        size_t end = std::min(text.find(' ', i), text.size());
        std::string_view word = text.substr(i, end - i);
        std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
        if (fits(candidate) || (line.empty() && word.empty())) {
            line = std::move(candidate);
        } else {
            if (!line.empty()) {
                lines.push_back(std::exchange(line, {}));
            }
            // The word alone: what does not fit a line is cut into line-wide pieces.
            for (size_t j = 0; j < word.size();) {
                size_t n = utf8_length(word, j);
                std::string next = line + std::string(word.substr(j, n));
                // A letter wider than the whole line is accepted when the line is empty. Without
                // that test j would not advance and the loop would not end.
                if (!line.empty() && !fits(next)) {
                    lines.push_back(std::exchange(line, {}));
                    continue;
                }
                line = std::move(next);
                j += n;
            }
        }
        i = end + 1;
    }
    lines.push_back(std::move(line));
    return lines;
}

// A one-line label longer than its element ends in an ellipsis, so that the reader sees it
// goes on; cut bare, "(invent" reads as a word. A field keeps its text whole for its caret.
std::string one_line(Backend& b, const Label& l, std::string_view text, float width) {
    auto fits = [&](std::string_view s) { return b.text_width(l.font, l.font_size, s) <= width; };
    if (fits(text)) {
        return std::string(text);
    }
    constexpr std::string_view kEllipsis = "\u2026";
    std::string kept;
    for (size_t i = 0; i < text.size();) {
        size_t n = utf8_length(text, i);
        std::string next = kept + std::string(text.substr(i, n));
        // The ellipsis is measured together with the text kept so far, so its room is reserved at
        // each step. If not even the first letter fits beside it, the result is the ellipsis
        // alone, however narrow the element.
        if (!fits(next + std::string(kEllipsis))) {
            break;
        }
        kept = std::move(next);
        i += n;
    }
    // A cut just after a word would leave a gap before the ellipsis: "one " becomes "one" first.
    while (!kept.empty() && kept.back() == ' ') {
        kept.pop_back();
    }
    return kept + std::string(kEllipsis);
}

void lay_out_label(Backend& b, Element& e) {
    Label& l = *e.label;
    Label::Layout& out = l.layout;
    // These five values are all that the cached lines depend on here; colour and alignment are
    // applied when drawing and need no new layout. A new input that affects line breaks or widths
    // must join both this test and the assignment below.
    if (out.text == l.text && out.width == e.size.x && out.font_size == l.font_size && out.font == l.font &&
        out.wrap == l.wrap) {
        return;
    }
    out = {l.text, e.size.x, l.font_size, l.font, l.wrap, {}, {}, b.line_height(l.font, l.font_size)};
    // Empty text gets no lines and so a height of 0. Otherwise a final line break counts: "a\n"
    // gives "a" and an empty line, because start may equal text.size().
    if (!l.text.empty()) {
        std::string_view text = l.text;
        for (size_t start = 0; start <= text.size();) {
            size_t end = std::min(text.find('\n', start), text.size());
            std::string_view paragraph = text.substr(start, end - start);
            // A width of 0 means no limit: such a label is neither wrapped nor shortened.
            if (l.wrap && e.size.x > 0) {
                for (auto& line : wrap_paragraph(b, l, paragraph, e.size.x)) {
                    out.lines.push_back(std::move(line));
                }
            } else if (!e.field && e.size.x > 0) {
                out.lines.push_back(one_line(b, l, paragraph, e.size.x));
            } else {
                out.lines.emplace_back(paragraph);
            }
            start = end + 1;
        }
    }
    for (const auto& line : out.lines) {
        out.widths.push_back(b.text_width(l.font, l.font_size, line));
    }
    // In the element's own units, before any scale. An early return above leaves the value from
    // the last layout in place.
    l.preferred_height = static_cast<float>(out.lines.size()) * out.line_height;
}

}  // namespace view

// ---- layout and the draw list

float Engine::layout_label(Element& element) {
    if (!element.label) {
        return 0;
    }
    // Lays out at once if needed, so a caller gets the height for the current text and width
    // without waiting for a draw.
    view::lay_out_label(*m_backend, element);
    return element.label->preferred_height;
}

void Engine::build_draw_list() {
    m_draw.commands.clear();
    auto visible = view::visible_elements(screens(), /*skip_covered=*/true);
    for (const view::Visible& v : visible) {
        Element& e = *v.element;
        // The rectangle says nothing about where a quad's corners are, so a quad is passed on
        // regardless and left to its clip.
        bool shown = !v.clip.intersect(v.rect).empty() || e.quad;
        if (e.picture && shown) {
            draw_picture(v);
        }
        // A field draws its own text and caret, never its label's layout.
        if (e.field) {
            draw_field(v, shown);
        } else if (e.label) {
            draw_label(v, shown);
        }
    }
}

void Engine::draw_picture(const view::Visible& v) {
    const Element& e = *v.element;
    const Picture& p = *e.picture;
    DrawCommand c;
    c.clip = v.clip;
    c.color = p.tint;
    // A buffer wins over a file path; 0 stands for no image.
    c.image = p.buffer ? p.buffer : p.image.empty() ? 0 : m_images.file(resolve_picture_path(p.image));
    if (c.image && !m_images.ready(c.image)) {
        c.image = 0;  // a picture that does not decode shows as its tinted rectangle
    }
    if (e.quad) {
        c.kind = DrawKind::Quad;
        c.corners = e.quad->corners;
    } else {
        c.kind = c.image ? DrawKind::Image : DrawKind::Rect;
        c.rect = v.rect;
        // Target and source are cut by the same fraction, so the picture is uncovered from the
        // left rather than squeezed. At 0.25 a 200 pixel wide picture fills 50 pixels with its
        // left quarter.
        c.rect.w *= p.fill_fraction;
        c.source = {0, 0, p.fill_fraction, 1};
        c.radius = p.corner_radius * v.scale;
    }
    // A fill of 0 leaves nothing to draw. Quads ignore the fill fraction and are added as they
    // are.
    if (c.kind == DrawKind::Quad || c.rect.w > 0) {
        m_draw.commands.push_back(std::move(c));
    }
}

// The caret is kept in view (the field's scroll) even while the field is clipped away, so that
// it shows the right part of its text when it scrolls back in.
void Engine::draw_field(const view::Visible& v, bool shown) {
    Element& e = *v.element;
    if (!e.label) {
        e.set_text("");
    }
    const Label& l = *e.label;
    TextField& f = *e.field;
    // The text may have been replaced by a shorter one since the last edit; substr below would
    // throw for a caret beyond its end.
    f.caret = std::min(f.caret, l.text.size());
    const bool empty = l.text.empty();
    const std::string& shown_text = empty ? f.placeholder : l.text;
    float lh = m_backend->line_height(l.font, l.font_size);
    float full = m_backend->text_width(l.font, l.font_size, shown_text);
    // The caret stands where the text before it ends, in unscaled units like the scroll. The
    // placeholder is not text, so an empty field has its caret at 0.
    float caret_x =
        empty ? 0 : m_backend->text_width(l.font, l.font_size, std::string_view(l.text).substr(0, f.caret));
    // The caret's own width is taken off, so that it still fits when it stands after the last
    // letter.
    f.scroll = empty ? 0 : text::scroll_for_caret(f.scroll, caret_x, full, e.size.x - kCaretWidth);
    if (!shown) {
        return;
    }
    Rect clip = v.clip.intersect(v.rect);
    float y = v.rect.y + aligned(l.valign, v.rect.h, lh * v.scale);
    if (!shown_text.empty()) {
        DrawCommand c;
        c.kind = DrawKind::Text;
        c.rect = {v.rect.x - f.scroll * v.scale, y, full * v.scale, lh * v.scale};
        c.clip = clip;
        c.color = empty ? f.placeholder_color : l.color;
        c.font = l.font;
        c.font_size = l.font_size * v.scale;
        c.text = shown_text;
        m_draw.commands.push_back(std::move(c));
    }
    if (&e == focused_field()) {
        DrawCommand c;
        c.kind = DrawKind::Rect;
        c.rect = {v.rect.x + (caret_x - f.scroll) * v.scale, y, kCaretWidth * v.scale, lh * v.scale};
        c.clip = clip;
        c.color = l.color;
        m_draw.commands.push_back(std::move(c));
    }
}

void Engine::draw_label(const view::Visible& v, bool shown) {
    Element& e = *v.element;
    // Done before the visibility test, so preferred_height stays current for labels that are
    // scrolled out of view.
    view::lay_out_label(*m_backend, e);
    const Label& l = *e.label;
    if (!shown || l.layout.lines.empty() || l.color.a == 0) {
        return;
    }
    float lh = l.layout.line_height * v.scale;
    float total = lh * static_cast<float>(l.layout.lines.size());
    float y = v.rect.y + aligned(l.valign, v.rect.h, total);
    // Wrapped text may run past the bottom of its element, while an unwrapped label is cut at its
    // rectangle.
    Rect clip = l.wrap ? v.clip : v.clip.intersect(v.rect);
    for (size_t i = 0; i < l.layout.lines.size(); ++i, y += lh) {
        float w = l.layout.widths[i] * v.scale;
        Rect line{v.rect.x + aligned(l.align, v.rect.w, w), y, w, lh};
        // Skipped lines still take up their height, because y advances in the loop header.
        if (l.layout.lines[i].empty() || clip.intersect(line).empty()) {
            continue;
        }
        DrawCommand c;
        c.kind = DrawKind::Text;
        c.rect = line;
        c.clip = clip;
        c.color = l.color;
        c.font = l.font;
        c.font_size = l.font_size * v.scale;
        c.text = l.layout.lines[i];
        m_draw.commands.push_back(std::move(c));
    }
}

// ---- hit-testing and scrolling

Element* Engine::hit_test(Vec2 p) const {
    auto visible = view::visible_elements(screens(), /*skip_covered=*/false);
    // Backwards, so the first match is the one drawn on top.
    for (auto it = visible.rbegin(); it != visible.rend(); ++it) {
        if (view::takes_input(*it->element) && view::hit(*it, p)) {
            return it->element;
        }
    }
    return nullptr;
}

// Looks at colliders alone: unlike hit_test, a picture or button lying above does not block the
// one beneath.
Element* Engine::raycast(Vec2 p) const {
    auto visible = view::visible_elements(screens(), /*skip_covered=*/false);
    for (auto it = visible.rbegin(); it != visible.rend(); ++it) {
        if (it->element->collider && view::hit(*it, p)) {
            return it->element;
        }
    }
    return nullptr;
}

void Engine::focus(Element* field) {
    // Asking to focus something that is not a field is the same as clearing the focus.
    if (field && !field->field) {
        field = nullptr;
    }
    // Focusing the current field again changes nothing, so a tap into it leaves the caret where it
    // is.
    if (field == focused_field()) {
        return;
    }
    m_focus = field;
    if (field) {
        if (!field->label) {
            field->set_text("");
        }
        // Editing starts at the end of the text. The caret is a byte offset, not a letter count.
        field->field->caret = field->label->text.size();
    }
    m_backend->set_text_input(field != nullptr);
}

Element* Engine::focused_field() const {
    if (!m_focus) {
        return nullptr;
    }
    for (const auto& s : m_screens) {
        // m_focus may point to an element that no longer exists. It is therefore searched for by
        // address in the live trees, and read only once found; reversing that order would read
        // freed memory.
        if (holds(s->root(), m_focus)) {
            // A hidden field reads as unfocused, but m_focus is kept, so it has the focus again if
            // it becomes active before another change.
            return m_focus->active_in_tree() && m_focus->field ? m_focus : nullptr;
        }
    }
    return nullptr;
}

void Engine::field_input(const InputEvent& event) {
    Element* e = focused_field();
    if (!e) {
        return;
    }
    TextField& f = *e->field;
    // Relies on focus() having given the field a label.
    std::string& text = e->label->text;
    bool changed = false;
    if (event.kind == InputKind::Text) {
        changed = text::insert(f, text, event.text);
    } else if (event.key == Key::Enter) {
        // Focus is dropped before the handler runs, so on_submit can focus another field and that
        // choice stands.
        focus(nullptr);
        if (f.on_submit) {
            f.on_submit();
        }
        return;
    } else {
        text::edit(f, text, event.key, changed);
    }
    // Moving the caret leaves `changed` false, so on_change reports edits of the text and not mere
    // caret keys.
    if (changed && f.on_change) {
        f.on_change();
    }
}

bool Engine::tap_at(Vec2 p) {
    Element* hit = hit_test(p);
    Element* field = nullptr;
    // The hit element may be a part of the field, such as a picture inside it, so its ancestors
    // are searched as well. A field found anywhere up the chain takes the tap before any button
    // does.
    for (Element* e = hit; e && !field; e = e->parent()) {
        if (e->field) {
            field = e;
        }
    }
    // Also called with null: a tap outside every field ends editing, and does so before a button's
    // handler runs.
    focus(field);
    if (field) {
        return true;
    }
    for (Element* e = hit; e; e = e->parent()) {
        if (e->button) {
            return tap(*e);
        }
    }
    return false;
}

// How far the view's content reaches below its lower edge, in the units of the scroll offset.
// Children reaching down to 500 in a view 300 high at scale 0.5 give (500 - 300) * 0.5 = 100;
// content that fits gives 0.
float Engine::max_scroll(const Element& view) {
    float extent = 0;
    for (const auto& c : view.children()) {
        if (c->active && !c->pending_destroy()) {
            extent = std::max(extent, c->position.y + c->size.y * c->scale.y);
        }
    }
    return std::max(0.0f, (extent - view.size.y) * view.scale.y);
}

bool Engine::scroll(Element& view, float dy) {
    if (!view.scroll) {
        return false;
    }
    float before = view.scroll->offset;
    // The clamp also pulls back an offset that has become too large because the content shrank.
    // The return value tells whether the view moved, which scroll_at uses to pass the movement on
    // to another view.
    view.scroll->offset = std::clamp(before + dy, 0.0f, max_scroll(view));
    return view.scroll->offset != before;
}

void Engine::scroll_at(Vec2 p, float dy) {
    // The innermost scroll view under the point that can still move that way.
    auto visible = view::visible_elements(screens(), /*skip_covered=*/false);
    for (auto it = visible.rbegin(); it != visible.rend(); ++it) {
        // The order matters: scroll() moves the view, so it may run only after the point is known
        // to be inside. A view already at its end returns false and the search goes on beneath it.
        if (it->element->scroll && view::hit(*it, p) && scroll(*it->element, dy)) {
            return;
        }
    }
}

void Engine::scroll_by_key(Key key) {
    auto visible = view::visible_elements(screens(), /*skip_covered=*/false);
    // The scroll view under the pointer, else the topmost one that has something to scroll.
    const view::Visible* target = nullptr;
    for (auto it = visible.rbegin(); it != visible.rend() && !target; ++it) {
        if (it->element->scroll && view::hit(*it, m_pointer.position) && max_scroll(*it->element) > 0) {
            target = &*it;
        }
    }
    // Reached with no target when the pointer is over nothing scrollable; the keys then work
    // without pointing at a list.
    for (auto it = visible.rbegin(); it != visible.rend() && !target; ++it) {
        if (it->element->scroll && max_scroll(*it->element) > 0) {
            target = &*it;
        }
    }
    if (!target) {
        return;
    }
    Element& view = *target->element;
    // Taken from the height on screen: a view 600 high moves by 540.
    float page = target->rect.h * kPageOverlap;
    // The full range is enough to reach either end from any offset, as scroll() clamps the rest.
    float far = max_scroll(view);
    switch (key) {
        case Key::Up:
            scroll(view, -kKeyScrollStep);
            break;
        case Key::Down:
            scroll(view, kKeyScrollStep);
            break;
        case Key::PageUp:
            scroll(view, -page);
            break;
        case Key::PageDown:
            scroll(view, page);
            break;
        case Key::Home:
            scroll(view, -far);
            break;
        case Key::End:
            scroll(view, far);
            break;
        default:  // Back and the editing keys do not scroll
            break;
    }
}

// ---- the input stage

void Engine::post_input(const InputEvent& event) {
    // Only queued here; nothing reacts until handle_input runs.
    m_input.push_back(event);
}

void Engine::handle_input() {
    // These flags last for one call of handle_input. The position and `down` carry over, as a
    // press may span many frames.
    m_pointer.pressed = m_pointer.released = false;
    m_pointer.long_pressed = m_pointer.tapped = false;
    // Handlers may post more input (a tap that opens a keyboard), which waits for the next frame.
    auto events = std::exchange(m_input, {});
    for (const InputEvent& e : events) {
        handle(e);
    }
    // Checked after the events, so a press and its release in one frame are never long.
    if (m_pointer.down && !m_dragged && !m_long_seen && m_time - m_press_time >= LONG_PRESS_SECONDS) {
        // Marks the press as spent, so a finger held down longer does not trigger again in later
        // frames.
        m_long_seen = true;
        m_pointer.long_pressed = true;
        // The button a tap would reach takes it when it has a use for it.
        for (Element* e = hit_test(m_press_at); e; e = e->parent()) {
            if (e->button) {
                if (e->button->on_long_press) {
                    // Taken before the handler is called, so even one that throws keeps the
                    // release from counting as a tap.
                    take_long_press();
                    try {
                        e->button->on_long_press();
                    } catch (const std::exception& ex) {
                        log::error("Exception on long press of " + e->name + " : " + ex.what());
                    }
                }
                // The search ends at the nearest button whether or not it has a handler. Without
                // one the long press is not taken, and the release still taps.
                break;
            }
        }
    }
}

void Engine::take_long_press() {
    // With no press held there is no coming release to suppress.
    if (m_pointer.down) {
        m_long_taken = true;
    }
}

void Engine::handle(const InputEvent& e) {
    switch (e.kind) {
        case InputKind::Press:
            m_pointer.position = m_press_at = e.position;
            m_pointer.down = m_pointer.pressed = true;
            m_dragged = false;
            m_press_time = m_time;
            m_long_seen = m_long_taken = false;
            break;
        case InputKind::Drag:
            m_pointer.position = e.position;
            if (!m_pointer.down) {
                break;
            }
            // Measured from the press point and not reset until the next press: a finger that
            // moves 9 by 9 (about 12.7) makes a drag, and coming back does not turn it into a tap
            // again.
            if (std::hypot(e.position.x - m_press_at.x, e.position.y - m_press_at.y) > kTapSlop) {
                m_dragged = true;
            }
            // The content follows the finger.
            scroll_at(m_press_at, -e.delta.y);
            break;
        case InputKind::Release:
            m_pointer.position = e.position;
            // A release without a press, after a drag or after a taken long press only ends the
            // gesture.
            if (m_pointer.down && !m_dragged && !m_long_taken) {
                m_pointer.tapped = true;
                tap_at(e.position);
            }
            m_pointer.down = false;
            m_pointer.released = true;
            m_long_taken = false;
            break;
        case InputKind::Tap:
            m_pointer.position = e.position;
            // A whole gesture in one event. `down` is left alone, so it does not start the
            // long-press timing.
            m_pointer.pressed = m_pointer.released = m_pointer.tapped = true;
            tap_at(e.position);
            break;
        case InputKind::Wheel:
            scroll_at(e.position, e.delta.y);
            break;
        case InputKind::Text:
            try {
                // This may call on_change; if that throws, the error is logged and the remaining
                // events are still handled.
                field_input(e);
            } catch (const std::exception& ex) {
                log::error(std::string("Exception on text input : ") + ex.what());
            }
            break;
        case InputKind::Key:
            // Keys a one-line field has no use for pass through, so the arrows and page keys still
            // scroll during editing. Home and End move the caret while a field is focused and
            // scroll otherwise.
            if (focused_field() && e.key != Key::Back && e.key != Key::Up && e.key != Key::Down &&
                e.key != Key::PageUp && e.key != Key::PageDown) {
                try {
                    field_input(e);
                } catch (const std::exception& ex) {
                    log::error(std::string("Exception on text input : ") + ex.what());
                }
                break;
            }
            if (e.key != Key::Back) {
                scroll_by_key(e.key);
                break;
            }
            // The top screen is asked first, and a screen that returns false passes the key to the
            // one beneath. A handler that throws ends the search as if it had taken the key, so
            // one press does not act on a lower screen after an error.
            for (size_t i = m_screens.size(); i-- > 0;) {
                Screen& s = *m_screens[i];
                try {
                    if (s.controller() && s.controller()->on_back()) {
                        break;
                    }
                } catch (const std::exception& ex) {
                    log::error("Exception in " + s.name() + " back : " + ex.what());
                    break;
                }
            }
            break;
        case InputKind::Resize:
            m_window_size = e.size;
            break;
        case InputKind::Quit:
            quit(0);
            break;
    }
}

}  // namespace engine
