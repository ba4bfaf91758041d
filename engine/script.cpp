#include "engine/script.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/engine.h"
#include "engine/files.h"
#include "engine/log.h"

namespace engine {
namespace {

struct Arity {
    size_t min, max;
};
const std::map<std::string, Arity, std::less<>> kVerbs = {
    {"wait-screen", {1, 2}}, {"wait", {1, 1}},       {"wait-text", {2, 3}},    {"tap", {1, 2}},
    {"dump", {1, 1}},        {"screenshot", {1, 1}}, {"quit", {0, 1}},         {"tap-at", {2, 2}},
    {"tap-hotspot", {1, 1}}, {"camera", {1, 1}},     {"type", {1, 1}},         {"key", {1, 1}},
    {"hold", {2, 2}},        {"hold-at", {3, 3}},    {"hold-hotspot", {2, 2}}, {"wait-hotspot", {1, 2}},
};

// The keys a script can press in a text field, by name.
const std::map<std::string, Key, std::less<>> kKeys = {
    {"backspace", Key::Backspace}, {"delete", Key::Delete}, {"left", Key::Left},   {"right", Key::Right},
    {"home", Key::Home},           {"end", Key::End},       {"enter", Key::Enter}, {"back", Key::Back},
};

// Splits at white space. A quote or a '#' has its meaning only where a token starts: `tap "Book
// row" 2 # second` gives three tokens, while `a#b` stays one. There is no escape, so quoted text
// cannot contain a quote. False means that a quote was left open.
bool split(const std::string& line, std::vector<std::string>& out) {
    size_t i = 0;
    while (i < line.size()) {
        // The cast is needed because isspace is undefined for negative values, which the bytes of
        // non-ASCII UTF-8 are where char is signed.
        if (std::isspace(static_cast<unsigned char>(line[i]))) {
            ++i;
            continue;
        }
        if (line[i] == '#') {
            break;
        }
        std::string token;
        if (line[i] == '"') {
            size_t end = line.find('"', i + 1);
            if (end == std::string::npos) {
                return false;
            }
            // With nothing between the quotes the length is 0 and the token is empty, so a script
            // can pass an empty argument, such as the text that wait-text expects.
            token = line.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) {
                token += line[i++];
            }
        }
        out.push_back(std::move(token));
    }
    return true;
}

// Numbers in scripts are finite and bounded, so a typo can never mean "wait for ever" or an
// exit code that the shell truncates.
struct NumberRule {
    // Both bounds are themselves allowed.
    double min, max;
    bool integer;
};
constexpr double kMaxScriptSeconds = 24 * 3600;  // longer than any run a script drives
constexpr NumberRule kSeconds{0, kMaxScriptSeconds, false};
constexpr NumberRule kElementNumber{1, 1e6, true};
constexpr NumberRule kExitCode{0, 255, true};
constexpr NumberRule kPixel{-1e5, 1e5, false};  // far beyond any screen, still finite

// The whole text must be the number: "5s" is refused because the conversion stops at the "s".
// from_chars ignores the locale, so the decimal sign is a point everywhere.
std::optional<double> number(const std::string& s, NumberRule rule) {
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars also accepts "inf" and "nan". The isfinite test is what stops a NaN, since its
    // comparisons with the bounds are all false.
    if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v) || v < rule.min || v > rule.max ||
        (rule.integer && v != std::floor(v))) {
        return std::nullopt;
    }
    return v;
}

// The rules of the numeric arguments of a verb, by argument position.
const std::map<std::string, std::vector<std::pair<size_t, NumberRule>>, std::less<>> kNumbers = {
    {"wait", {{0, kSeconds}}},
    {"wait-screen", {{1, kSeconds}}},
    {"wait-text", {{2, kSeconds}}},
    {"tap", {{1, kElementNumber}}},
    {"quit", {{0, kExitCode}}},
    {"tap-at", {{0, kPixel}, {1, kPixel}}},
    {"tap-hotspot", {{0, kElementNumber}}},
    {"hold", {{1, kSeconds}}},
    {"hold-at", {{0, kPixel}, {1, kPixel}, {2, kSeconds}}},
    {"hold-hotspot", {{0, kElementNumber}, {1, kSeconds}}},
    {"wait-hotspot", {{0, kElementNumber}, {1, kSeconds}}},
};

// Reads a numeric argument, or gives the fallback when the script left it out: `tap Row` asks for
// position 1 with fallback 1 and gets 1. For an argument that is present, the verb must have an
// entry in kNumbers, as the result of the lookup is used untested.
double argument(const ScriptCommand& c, size_t index, double fallback) {
    if (index >= c.args.size()) {
        return fallback;
    }
    for (auto [at, rule] : kNumbers.find(c.verb)->second) {
        if (at == index) {
            // parse_script has accepted the same text under the same rule, so there is a value
            // here. Commands put together in another way must keep to the rules too.
            return *number(c.args[index], rule);
        }
    }
    return fallback;
}

// Gathers the spots of the open screens into one list, whose order gives the hotspot numbers. With
// three spots on the first screen and two on the second, number 4 is the second screen's first.
// The list is made afresh on each call, so a number holds only for the moment it is used.
std::vector<ScreenController::ScriptSpot> spots_of(const Engine& engine) {
    std::vector<ScreenController::ScriptSpot> out;
    for (Screen* s : engine.screens()) {
        if (s->controller()) {
            auto spots = s->controller()->script_spots();
            out.insert(out.end(), spots.begin(), spots.end());
        }
    }
    return out;
}

nlohmann::json dump(const Element& e) {
    Rect r = e.screen_rect();
    nlohmann::json j = {
        {"name", e.name}, {"tag", e.tag}, {"active", e.active_in_tree()}, {"rect", {r.x, r.y, r.w, r.h}}};
    if (e.label) {
        j["text"] = e.label->text;
    }
    if (e.picture) {
        j["fill"] = e.picture->fill_fraction;
    }
    // What a finger can tap: a button, or a text field, which a tap focuses.
    if (e.button || e.field) {
        j["button"] = true;
    }
    auto children = nlohmann::json::array();
    for (const auto& c : e.children()) {
        children.push_back(dump(*c));
    }
    j["children"] = std::move(children);
    return j;
}

// Writes to std::cerr itself, so the message with the verb is shown even when the log keeps off
// stderr. It only asks the engine to quit and then returns, so the caller has to leave run_script
// itself.
void fail(Engine& engine, const ScriptCommand& c, const std::string& why) {
    std::cerr << "script line " << c.line << " (" << c.verb << "): " << why << std::endl;
    log::error("Script failed at line " + std::to_string(c.line) + ": " + why);
    engine.quit(1);
}

// The centre of the hotspot that the command's first argument numbers, where a finger on it
// lands; nothing, and the run failed, when there is no such spot or something covers it.
std::optional<Vec2> hotspot_centre(Engine& engine, const ScriptCommand& c) {
    auto spots = spots_of(engine);
    // At least 1 by the rule for element numbers, so n - 1 below cannot wrap around.
    size_t n = static_cast<size_t>(argument(c, 0, 1));
    if (spots.size() < n) {
        fail(engine, c, "no hotspot number " + c.args[0] + " (" + std::to_string(spots.size()) + " shown)");
        return std::nullopt;
    }
    if (!spots[n - 1].covered_by.empty()) {
        // A user's finger would land on what lies over it: nothing would be tapped.
        fail(engine, c, "hotspot number " + c.args[0] + " is covered by " + spots[n - 1].covered_by);
        return std::nullopt;
    }
    const Rect& r = spots[n - 1].rect;
    // A spot at 100, 40 that is 60 wide and 20 high gives 130, 50.
    return Vec2{r.x + r.w / 2, r.y + r.h / 2};
}

}  // namespace

// Stops at the first bad line and returns its error, so no part of a faulty script is run. Blank
// and comment lines yield no command but are counted, which keeps the numbers equal to those in an
// editor.
base::Result<std::vector<ScriptCommand>> parse_script(const std::string& text) {
    std::vector<ScriptCommand> out;
    std::istringstream in(text);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        std::vector<std::string> tokens;
        if (!split(line, tokens)) {
            return base::Error("line " + std::to_string(n) + ": unclosed quote");
        }
        if (tokens.empty()) {
            continue;
        }
        ScriptCommand c{n, tokens[0], {tokens.begin() + 1, tokens.end()}};
        auto verb = kVerbs.find(c.verb);
        if (verb == kVerbs.end()) {
            return base::Error("line " + std::to_string(n) + ": unknown command " + c.verb);
        }
        if (c.args.size() < verb->second.min || c.args.size() > verb->second.max) {
            return base::Error("line " + std::to_string(n) + ": wrong number of arguments for " + c.verb);
        }
        if (auto rules = kNumbers.find(c.verb); rules != kNumbers.end()) {
            for (auto [index, bounds] : rules->second) {
                // A rule for an optional argument that was left out is passed over: `wait-screen
                // Main` has no position 1 to check.
                if (index < c.args.size() && !number(c.args[index], bounds)) {
                    // The bounds of the rules are whole numbers, so the casts lose nothing: `wait
                    // 90000` is told to stay from 0 to 86400.
                    return base::Error("line " + std::to_string(n) + ": expected a number from " +
                                       std::to_string(int(bounds.min)) + " to " +
                                       std::to_string(int(bounds.max)) + " in " + c.verb);
                }
            }
        }
        out.push_back(std::move(c));
    }
    return out;
}

std::string dump_elements(const Engine& engine) {
    auto screens = nlohmann::json::array();
    for (Screen* s : engine.screens()) {
        nlohmann::json j = {{"screen", s->name()}, {"root", dump(s->root())}};
        if (s->controller()) {
            auto spots = nlohmann::json::array();
            for (const auto& spot : s->controller()->script_spots()) {
                nlohmann::json one = {{"name", spot.name},
                                      {"rect", {spot.rect.x, spot.rect.y, spot.rect.w, spot.rect.h}}};
                // Fields become keys beside "name" and "rect", so a field with one of those names
                // would replace it.
                for (const auto& [key, value] : spot.fields) {
                    one[key] = value;
                }
                spots.push_back(std::move(one));
            }
            // A screen whose controller offers no spots gets no "spots" key at all.
            if (!spots.empty()) {
                j["spots"] = std::move(spots);
            }
        }
        screens.push_back(std::move(j));
    }
    return screens.dump(2) + "\n";
}

namespace {

// Each verb's step: true when the script goes on, false when it ended here (a failure, which
// `fail` has reported, or a quit).
Task<bool> wait_for(Engine& engine, const ScriptCommand& c) {
    bool screen = c.verb == "wait-screen";
    size_t timeout_arg = screen ? 1 : 2;
    double timeout = argument(c, timeout_arg, 30.0);
    double deadline = engine.time() + timeout;
    auto holds = [&] {
        if (screen) {
            return engine.screen(c.args[0]) != nullptr;
        }
        for (Element* e : engine.find_active(c.args[0])) {
            if (e->label && e->label->text == c.args[1]) {
                return true;
            }
        }
        return false;
    };
    co_await until([&] { return holds() || engine.time() >= deadline; });
    if (!holds()) {
        fail(engine, c,
             screen ? "screen " + c.args[0] + " did not open within " + std::to_string(timeout) + " s"
                    : "no active element " + c.args[0] + " showed \"" + c.args[1] + "\" within " +
                          std::to_string(timeout) + " s");
        co_return false;
    }
    co_return true;
}

// A page found takes as long as the machine needs: a script waits for its spots, not a time.
Task<bool> wait_for_spots(Engine& engine, const ScriptCommand& c) {
    const size_t n = static_cast<size_t>(argument(c, 0, 1));
    const double timeout = argument(c, 1, 30.0);
    const double deadline = engine.time() + timeout;
    co_await until([&] { return spots_of(engine).size() >= n || engine.time() >= deadline; });
    if (spots_of(engine).size() < n) {
        fail(engine, c,
             "fewer than " + c.args[0] + " hotspots were shown within " + std::to_string(timeout) + " s");
        co_return false;
    }
    co_return true;
}

Task<bool> tap_element(Engine& engine, const ScriptCommand& c) {
    size_t n = static_cast<size_t>(argument(c, 1, 1));
    auto found = engine.find_active(c.args[0]);
    if (n == 0 || found.size() < n) {
        fail(engine, c, "no active element " + c.args[0] + (n > 1 ? " number " + c.args[1] : ""));
        co_return false;
    }
    if (found[n - 1]->field) {
        engine.focus(found[n - 1]);
    } else if (!engine.tap(*found[n - 1])) {
        fail(engine, c, "element " + c.args[0] + " is not a button");
        co_return false;
    }
    co_await next_frame();
    co_return true;
}

// Through the input stage, as the platform's text input and keys arrive.
Task<bool> type_or_press(Engine& engine, const ScriptCommand& c) {
    if (!engine.focused_field()) {
        fail(engine, c, "no text field has the focus (tap one first)");
        co_return false;
    }
    if (c.verb == "type") {
        engine.post_input(InputEvent::typed(c.args[0]));
    } else if (auto key = kKeys.find(c.args[0]); key != kKeys.end()) {
        engine.post_input(InputEvent::key_down(key->second));
    } else {
        fail(engine, c, "unknown key " + c.args[0]);
        co_return false;
    }
    co_await next_frame();
    co_return true;
}

// Where a hold's finger goes down: an element's centre, a point, or a hotspot's centre.
std::optional<Vec2> hold_point(Engine& engine, const ScriptCommand& c) {
    if (c.verb == "hold") {
        auto found = engine.find_active(c.args[0]);
        if (found.empty()) {
            fail(engine, c, "no active element " + c.args[0]);
            return std::nullopt;
        }
        const Rect r = found.front()->screen_rect();
        return Vec2{r.x + r.w / 2, r.y + r.h / 2};
    }
    if (c.verb == "hold-at") {
        return Vec2{static_cast<float>(argument(c, 0, 0)), static_cast<float>(argument(c, 1, 0))};
    }
    return hotspot_centre(engine, c);
}

Task<bool> hold(Engine& engine, const ScriptCommand& c) {
    auto at = hold_point(engine, c);
    if (!at) {
        co_return false;
    }
    // A finger pressed there and lifted after the time, through the input stage: held
    // LONG_PRESS_SECONDS it is a long press, and the release taps only when nothing
    // took that, as any release without a drag does.
    const double held = argument(c, c.args.size() - 1, 0);
    engine.post_input(InputEvent::press(*at));
    co_await next_frame();
    co_await seconds(held);
    engine.post_input(InputEvent::release(*at));
    co_await next_frame();
    co_await next_frame();
    co_return true;
}

Task<bool> tap_point(Engine& engine, const ScriptCommand& c) {
    Vec2 at{static_cast<float>(argument(c, 0, 0)), static_cast<float>(argument(c, 1, 0))};
    if (c.verb == "tap-hotspot") {
        auto spot = hotspot_centre(engine, c);
        if (!spot) {
            co_return false;
        }
        at = *spot;
    }
    // Through the input stage, as a finger's tap: the screens see it as the pointer.
    engine.post_input(InputEvent::tap(at));
    co_await next_frame();
    co_await next_frame();
    co_return true;
}

// A verb that an open screen's controller answers (the camera screen's "camera").
Task<bool> screen_command(Engine& engine, const ScriptCommand& c) {
    // The first open screen that takes the verb does it.
    using Taken = ScreenController::Taken;
    base::Result<Taken> outcome = Taken::No;
    for (Screen* s : engine.screens()) {
        if (!s->controller()) {
            continue;
        }
        outcome = s->controller()->script_command(c.verb, c.args);
        if (!outcome || *outcome == Taken::Yes) {
            break;
        }
    }
    if (!outcome || *outcome == Taken::No) {
        fail(engine, c, outcome ? "no open screen has a camera" : outcome.error());
        co_return false;
    }
    co_await next_frame();
    co_return true;
}

bool dump_to(Engine& engine, const ScriptCommand& c) {
    try {
        write_file_atomic(c.args[0], dump_elements(engine));
    } catch (const std::exception& e) {
        fail(engine, c, e.what());
        return false;
    }
    return true;
}

Task<bool> screenshot(Engine& engine, const ScriptCommand& c) {
    // Every picture on screen decoded and drawn: a screenshot shows no placeholder.
    if (engine.images().decoding() > 0) {
        engine.images().finish_decoding();
        co_await next_frame();
    }
    if (auto taken = engine.backend().screenshot(c.args[0]); !taken) {
        fail(engine, c, taken.error());
        co_return false;
    }
    co_return true;
}

Task<bool> run_command(Engine& engine, const ScriptCommand& c) {
    if (c.verb == "wait") {
        co_await seconds(argument(c, 0, 0));
        co_return true;
    }
    if (c.verb == "wait-screen" || c.verb == "wait-text") {
        co_return co_await wait_for(engine, c);
    }
    if (c.verb == "wait-hotspot") {
        co_return co_await wait_for_spots(engine, c);
    }
    if (c.verb == "tap") {
        co_return co_await tap_element(engine, c);
    }
    if (c.verb == "type" || c.verb == "key") {
        co_return co_await type_or_press(engine, c);
    }
    if (c.verb == "hold" || c.verb == "hold-at" || c.verb == "hold-hotspot") {
        co_return co_await hold(engine, c);
    }
    if (c.verb == "tap-at" || c.verb == "tap-hotspot") {
        co_return co_await tap_point(engine, c);
    }
    if (c.verb == "camera") {
        co_return co_await screen_command(engine, c);
    }
    if (c.verb == "dump") {
        co_return dump_to(engine, c);
    }
    if (c.verb == "screenshot") {
        co_return co_await screenshot(engine, c);
    }
    if (c.verb == "quit") {
        engine.quit(static_cast<int>(argument(c, 0, 0)));
        co_return false;
    }
    co_return true;
}

}  // namespace

Task<> run_script(Engine& engine, std::vector<ScriptCommand> commands, ScriptEnd at_end) {
    for (const ScriptCommand& c : commands) {
        if (!co_await run_command(engine, c)) {
            co_return;
        }
    }
    if (at_end == ScriptEnd::Quit) {
        engine.quit(0);
    }
}

}  // namespace engine
