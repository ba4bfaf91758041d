#pragma once
// Screens: a definition file in screens/ (JSON: an element tree and named templates) plus a
// controller class registered under the screen's name. A screen owns its elements, its
// controller, the tasks it spawned and its timed calls; closing it drops all of them. Main
// thread only, like the frame loop that drives every screen; a controller hands work to a job
// (engine/worker.h) and takes the result back in one of its tasks.
//
// Definition format:
//   {"name": "AboutScene",
//    "root": {"name": "Canvas", "size": [800, 600], "children": [ELEMENT...]},
//    "templates": {"BookRow": ELEMENT}}
//   ELEMENT: {"name", "tag", "active": bool, "position": [x, y], "size": [w, h],
//             "scale": [sx, sy], "label": {"text", "height", "font_size", "color",
//             "font": "text"|"bold"|"icon", "align": "left"|"center"|"right",
//             "valign": "top"|"center"|"bottom", "wrap": bool},
//             "picture": {"image", "tint", "fill", "radius"}, "button": {}, "scroll": {},
//             "collider": bool, "children": [ELEMENT...]}
//   colours are "#RRGGBB" or "#RRGGBBAA"; picture paths are relative to the package folder.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "engine/element.h"
#include "engine/task.h"
#include "engine/timed_calls.h"

namespace engine {

class Engine;
class Screen;

// The code half of a screen. Its hooks run on the main thread: start once the screen is
// active, update and late_update every frame, on_destroy when the screen closes.
class ScreenController {
public:
    virtual ~ScreenController() = default;
    virtual void start() {}
    virtual void update() {}
    virtual void late_update() {}
    virtual void on_pause(bool /*paused*/) {}
    virtual void on_destroy() {}
    // The user asked to go back (Escape); true when this screen took it. Asked topmost first.
    virtual bool on_back() { return false; }

    // For the script runner. Spots a user can tap that are no elements of the definition (the
    // camera screen's hotspots over its camera image), in screen pixels, each with fields that
    // `dump` lists; and verbs the engine leaves to the screens ("camera SPEC"): Taken::No when
    // this screen does not take the verb, Taken::Yes when it was done, a failure saying why not.
    struct ScriptSpot {
        std::string name;
        Rect rect;
        std::vector<std::pair<std::string, std::string>> fields;
        // The element a tap at the spot's centre would land on instead (a panel over it); ""
        // when the spot takes the tap.
        std::string covered_by;
    };
    virtual std::vector<ScriptSpot> script_spots() const { return {}; }
    enum class Taken { No, Yes };
    virtual base::Result<Taken> script_command(const std::string& /*verb*/,
                                               const std::vector<std::string>& /*args*/) {
        return Taken::No;
    }

    Screen& screen() const { return *m_screen; }
    // An element of this screen by name; throws std::runtime_error when the definition lacks
    // it, since a controller and its definition must agree.
    Element& element(std::string_view name) const;

private:
    friend class Screen;
    Screen* m_screen = nullptr;
};

struct ScreenDefinition {
    std::string name;
    std::unique_ptr<Element> root;
    std::map<std::string, std::unique_ptr<Element>, std::less<>> templates;

    // Throws std::runtime_error naming what is wrong.
    static ScreenDefinition parse(std::string_view json_text);
    static ScreenDefinition load(const std::filesystem::path& file);
    size_t element_count() const;
};

class Screen {
public:
    Screen(ScreenDefinition definition, std::unique_ptr<ScreenController> controller);
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
    ~Screen();

    const std::string& name() const { return m_definition.name; }
    Element& root() { return *m_definition.root; }
    Element* find(std::string_view element_name) { return m_definition.root->find(element_name); }
    // A new element from the named template, added under `parent`; throws when there is no
    // such template.
    Element& instantiate(std::string_view template_name, Element& parent);

    TaskScope& tasks() { return m_tasks; }
    TimedCalls& timed_calls() { return m_timed; }
    ScreenController* controller() { return m_controller.get(); }

private:
    ScreenDefinition m_definition;
    TimedCalls m_timed;
    std::unique_ptr<ScreenController> m_controller;
    TaskScope m_tasks;  // declared last: tasks die first, while what they use still lives
};

}  // namespace engine
