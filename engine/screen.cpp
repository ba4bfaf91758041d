/*
 * Builds element trees and named templates from JSON and ties a tree to its controller while the
 * screen lives. ScreenDefinition::load reads a file and hands it to parse, which creates the
 * elements recursively. A Screen then owns the result and gives its controller the pointer back
 * that element() relies on.
 */
#include "engine/screen.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "engine/files.h"

namespace engine {
using nlohmann::json;

// Needs m_screen, which the Screen constructor sets, so a controller cannot look up elements in
// its own constructor.
Element& ScreenController::element(std::string_view name) const {
    Element* e = m_screen->find(name);
    if (!e) {
        throw std::runtime_error("screen " + m_screen->name() + " has no element " + std::string(name));
    }
    return *e;
}

namespace {

// Each channel is two hex digits after the '#': "#FF8000" gives 255, 128, 0 and an alpha of 255,
// as only the nine-character form carries its own alpha.
Color parse_color(const json& j) {
    std::string s = j.get<std::string>();
    if ((s.size() != 7 && s.size() != 9) || s[0] != '#') {
        throw std::runtime_error("bad colour " + s);
    }
    auto channel = [&](size_t i) {
        return static_cast<std::uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16));
    };
    return {channel(1), channel(3), channel(5), s.size() == 9 ? channel(7) : std::uint8_t{255}};
}

Vec2 parse_vec(const json& j) {
    // Checked before indexing, because reading past the end of a const JSON array is undefined.
    if (!j.is_array() || j.size() != 2) {
        throw std::runtime_error("expected [x, y]");
    }
    return {j[0].get<float>(), j[1].get<float>()};
}

Font parse_font(const std::string& s) {
    if (s == "text")
        return Font::Text;
    if (s == "bold")
        return Font::Bold;
    if (s == "icon")
        return Font::Icon;
    throw std::runtime_error("unknown font " + s);
}

// Serves both axes, so "left" and "top" both give the start of whichever axis the caller sets.
Align parse_align(const std::string& s) {
    if (s == "start" || s == "left" || s == "top")
        return Align::Start;
    if (s == "center")
        return Align::Center;
    if (s == "end" || s == "right" || s == "bottom")
        return Align::End;
    throw std::runtime_error("unknown alignment " + s);
}

// An absent optional key leaves a default in place, while a key of the wrong type makes the JSON
// library throw, which ScreenDefinition::parse turns into a runtime_error. Children are built by
// recursion and added in the order of the file.
std::unique_ptr<Element> parse_element(const json& j) {
    if (!j.is_object()) {
        throw std::runtime_error("an element must be an object");
    }
    auto e = std::make_unique<Element>(j.value("name", ""));
    e->tag = j.value("tag", "");
    e->active = j.value("active", true);
    if (j.contains("position"))
        e->position = parse_vec(j["position"]);
    if (j.contains("size"))
        e->size = parse_vec(j["size"]);
    if (j.contains("scale"))
        e->scale = parse_vec(j["scale"]);
    if (auto it = j.find("label"); it != j.end()) {
        Label l;
        l.text = it->value("text", "");
        l.font_size = it->value("font_size", 16.0f);
        // Read after font_size because the default depends on it: a size of 16 gives a height of
        // 20.
        l.preferred_height = it->value("height", l.font_size * 1.25f);
        if (it->contains("color"))
            l.color = parse_color((*it)["color"]);
        l.font = parse_font(it->value("font", "text"));
        l.align = parse_align(it->value("align", "start"));
        l.valign = parse_align(it->value("valign", "start"));
        l.wrap = it->value("wrap", true);
        e->label = l;
    }
    if (auto it = j.find("picture"); it != j.end()) {
        Picture p;
        p.image = it->value("image", "");
        if (it->contains("tint"))
            p.tint = parse_color((*it)["tint"]);
        p.corner_radius = it->value("radius", 0.0f);
        e->picture = p;
        e->set_fill(it->value("fill", 1.0f));
    }
    // Only the presence of the key counts, here and for "scroll"; its value is not read.
    if (j.contains("button"))
        e->button.emplace();
    if (j.contains("scroll"))
        e->scroll.emplace();
    if (auto it = j.find("field"); it != j.end()) {
        TextField f;
        f.placeholder = it->value("placeholder", "");
        if (it->contains("placeholder_color"))
            f.placeholder_color = parse_color((*it)["placeholder_color"]);
        e->field = f;
        // A field always has a label, so that the next line has one to change; that line turns
        // wrapping off even when the definition asked for it.
        if (!e->label)
            e->label.emplace();
        e->label->wrap = false;
    }
    e->collider = j.value("collider", false);
    if (auto it = j.find("children"); it != j.end()) {
        for (const auto& c : *it) {
            e->add_child(parse_element(c));
        }
    }
    return e;
}

// Counts the element itself and all its descendants: a parent with two leaves gives 3.
size_t count(const Element& e) {
    size_t n = 1;
    for (const auto& c : e.children()) {
        n += count(*c);
    }
    return n;
}

}  // namespace

ScreenDefinition ScreenDefinition::parse(std::string_view text) {
    try {
        json doc = json::parse(text);
        ScreenDefinition def;
        // at() throws when the key is missing, so "name" and "root" are mandatory while
        // "templates" may be left out.
        def.name = doc.at("name").get<std::string>();
        def.root = parse_element(doc.at("root"));
        if (auto it = doc.find("templates"); it != doc.end()) {
            for (const auto& [template_name, t] : it->items()) {
                def.templates.emplace(template_name, parse_element(t));
            }
        }
        return def;
    } catch (const json::exception& e) {
        // Only the JSON library's exceptions are reworded; a runtime_error from the helpers above
        // passes through with its own message.
        throw std::runtime_error(std::string("bad screen definition: ") + e.what());
    }
}

ScreenDefinition ScreenDefinition::load(const std::filesystem::path& file) {
    auto bytes = read_file(file);
    if (!bytes) {
        throw std::runtime_error("cannot read screen definition " + file.string());
    }
    // The view is valid only while `bytes` lives, which covers the whole call; the definition
    // holds copies of the strings.
    return parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

size_t ScreenDefinition::element_count() const {
    size_t n = count(*root);
    for (const auto& [template_name, t] : templates) {
        n += count(*t);
    }
    return n;
}

Screen::Screen(ScreenDefinition definition, std::unique_ptr<ScreenController> controller)
    : m_definition(std::move(definition)), m_controller(std::move(controller)), m_tasks(m_definition.name) {
    // The name for m_tasks above comes from the member, not the parameter, which has been moved
    // from by then; m_definition is declared first and so is ready. A screen may have no
    // controller.
    if (m_controller) {
        m_controller->m_screen = this;
    }
}

// on_destroy runs in the destructor's body, after the tasks are cancelled but before any member is
// destroyed, so the hook can still reach the elements and the timed calls.
Screen::~Screen() {
    m_tasks.cancel_all();
    if (m_controller) {
        m_controller->on_destroy();
    }
}

Element& Screen::instantiate(std::string_view template_name, Element& parent) {
    auto it = m_definition.templates.find(template_name);
    if (it == m_definition.templates.end()) {
        throw std::runtime_error("screen " + name() + " has no template " + std::string(template_name));
    }
    // A clone is added and the template stays in the definition, so it can be instantiated again.
    return parent.add_child(it->second->clone());
}

}  // namespace engine
