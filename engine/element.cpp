/*
 * Builds, searches and measures the element tree of a screen. A parent owns its children and a
 * child keeps a plain pointer back up, which visibility and screen rectangles follow to the root,
 * while searches, cloning and sweeping recurse downwards. Destruction takes two steps: a marked
 * element counts as inactive at once, but its memory stays until sweep() runs on an ancestor.
 */
#include "engine/element.h"

#include <algorithm>

namespace engine {

Rect Rect::intersect(const Rect& o) const {
    float left = std::max(x, o.x), top = std::max(y, o.y);
    float right = std::min(x + w, o.x + o.w), bottom = std::min(y + h, o.y + o.h);
    // Rectangles that do not meet get a zero size: spans 0..10 and 20..30 give left 20, right 10
    // and width 0, which empty() reports.
    return {left, top, std::max(0.0f, right - left), std::max(0.0f, bottom - top)};
}

bool Quad::contains(Vec2 p) const {
    // Inside a convex quad: on the same side of all four edges, whichever way it winds.
    int positive = 0, negative = 0;
    for (size_t i = 0; i < 4; ++i) {
        Vec2 a = corners[i], b = corners[(i + 1) % 4];
        // The sign tells on which side of the edge p lies; zero counts for neither side, so points
        // on the border are inside.
        float cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
        positive += cross > 0;
        negative += cross < 0;
    }
    return positive == 0 || negative == 0;
}

Element& Element::add_child(std::unique_ptr<Element> child) {
    child->m_parent = this;
    m_children.push_back(std::move(child));
    return *m_children.back();
}

// The destroy mark is not copied, so the copy of a marked element starts unmarked.
std::unique_ptr<Element> Element::clone() const {
    auto copy = std::make_unique<Element>(name);
    copy->tag = tag;
    copy->position = position;
    copy->size = size;
    copy->scale = scale;
    copy->active = active;
    copy->label = label;
    copy->picture = picture;
    copy->button = button;
    copy->scroll = scroll;
    copy->field = field;
    copy->quad = quad;
    copy->collider = collider;
    for (const auto& c : m_children) {
        copy->add_child(c->clone());
    }
    return copy;
}

bool Element::active_in_tree() const {
    for (const Element* e = this; e; e = e->m_parent) {
        if (!e->active || e->m_destroy) {
            return false;
        }
    }
    return true;
}

Rect Element::screen_rect() const {
    float x = position.x, y = position.y, sx = scale.x, sy = scale.y;
    for (const Element* p = m_parent; p; p = p->m_parent) {
        // The parent's scale applies to the child's offset: x 10 in a parent at 100 with scale 2
        // lands at 120. Scroll comes off afterwards, so only scales further up affect it.
        x = p->position.x + x * p->scale.x;
        y = p->position.y + y * p->scale.y;
        if (p->scroll) {
            y -= p->scroll->offset;
        }
        sx *= p->scale.x;
        sy *= p->scale.y;
    }
    return {x, y, size.x * sx, size.y * sy};
}

Element* Element::find(std::string_view wanted) {
    if (name == wanted) {
        return this;
    }
    for (auto& c : m_children) {
        if (Element* e = c->find(wanted)) {
            return e;
        }
    }
    return nullptr;
}

namespace {
template <class Match>
void collect(Element& e, std::vector<Element*>& out, const Match& match) {
    if (match(e)) {
        out.push_back(&e);
    }
    for (auto& c : e.children()) {
        collect(*c, out, match);
    }
}
}  // namespace

std::vector<Element*> Element::find_all(std::string_view wanted) {
    std::vector<Element*> out;
    collect(*this, out, [&](const Element& e) { return e.name == wanted; });
    return out;
}

std::vector<Element*> Element::find_by_tag(std::string_view wanted) {
    std::vector<Element*> out;
    collect(*this, out, [&](const Element& e) { return e.tag == wanted; });
    return out;
}

void Element::set_text(std::string text) {
    if (!label) {
        label.emplace();
    }
    label->text = std::move(text);
}

void Element::set_fill(float fraction) {
    if (!picture) {
        picture.emplace();
    }
    picture->fill_fraction = std::clamp(fraction, 0.0f, 1.0f);
}

void Element::sweep() {
    // Erasing first spares the walk through doomed subtrees. Only children are tested, so a mark
    // on the element sweep() is called on removes nothing.
    std::erase_if(m_children, [](const std::unique_ptr<Element>& c) { return c->m_destroy; });
    for (auto& c : m_children) {
        c->sweep();
    }
}

}  // namespace engine
