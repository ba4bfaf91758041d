// The engine's own input and drawing: hit-testing, taps, scrolling, label layout and the draw
// list, on the null backend (its text metrics are an estimate: half the size per character).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/sdl/picture_codec.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace engine;

namespace {

// A list of ten 100-pixel rows in a 400-pixel scroll view, a panel that can cover it, a button
// below it and a hotspot with a quad.
constexpr const char* kPanes = R"({"name": "Panes",
  "root": {"name": "Canvas", "size": [810, 1440], "picture": {"tint": "#FFFFFF"}, "children": [
    {"name": "list", "position": [0, 100], "size": [810, 400], "scroll": {}, "picture": {"tint": "#EEEEEE"},
     "children": [{"name": "content", "size": [810, 1000]}]},
    {"name": "cover", "active": false, "position": [0, 100], "size": [810, 400], "picture": {"tint": "#00000080"}},
    {"name": "ok", "position": [300, 600], "size": [200, 80], "button": {}, "picture": {"tint": "#A71F23"},
     "children": [{"name": "okText", "position": [10, 10], "size": [180, 60],
                   "label": {"text": "OK", "font_size": 40, "align": "center", "valign": "center"}}]},
    {"name": "hotspot", "collider": true},
    {"name": "note", "position": [20, 800], "size": [150, 100],
     "label": {"text": "one two three four five six", "font_size": 20}}]},
  "templates": {"Row": {"name": "Row", "size": [810, 100], "button": {}, "picture": {"tint": "#CCCCCC"},
    "children": [{"name": "rowText", "position": [10, 10], "size": [700, 40], "label": {"text": ""}}]}}})";

struct Panes final : ScreenController {
    std::vector<std::string> taps;
    bool takes_back = false;
    int backs = 0;
    void start() override {
        Element& content = element("content");
        for (int i = 0; i < 10; ++i) {
            Element& row = screen().instantiate("Row", content);
            row.position.y = 100.0f * static_cast<float>(i);
            row.find("rowText")->set_text("row " + std::to_string(i));
            row.button->on_tap = [this, i] { taps.push_back("row " + std::to_string(i)); };
        }
        element("ok").button->on_tap = [this] { taps.push_back("ok"); };
    }
    bool on_back() override {
        ++backs;
        return takes_back;
    }
};

struct View : ::testing::Test {
    testkit::TempDir tmp{"view"};
    ManualClock clock;
    Engine engine{clock, make_null_backend(Trace::Off, decode_image), tmp.path()};
    Panes* panes = nullptr;
    View() {
        std::ofstream(tmp.path() / "Panes.json") << kPanes;
        engine.register_screen("Panes", [this] {
            auto c = std::make_unique<Panes>();
            panes = c.get();
            return c;
        });
        engine.open_screen("Panes");
        engine.run_frames(1);
    }
    Element& find(const char* name) { return *engine.screen("Panes")->find(name); }
    void input(std::initializer_list<InputEvent> events) {
        for (const auto& e : events) {
            engine.post_input(e);
        }
        engine.run_frames(1);
    }
    float offset() { return find("list").scroll->offset; }
};

}  // namespace

TEST_F(View, TapsReachTheTopmostButtonInsideItsScrollView) {
    struct Case {
        Vec2 at;
        const char* tapped;  // nullptr: nothing
    };
    const Case cases[] = {
        {{400, 150}, "row 0"},                          // on the row's picture
        {{30, 120}, "row 0"},                           // on its label: the tap goes to the row's button
        {{400, 450}, "row 3"}, {{400, 520}, nullptr},   // row 4 lies there, but outside the scroll view
        {{400, 640}, "ok"},    {{100, 1300}, nullptr},  // the background takes it; no button
    };
    for (const auto& c : cases) {
        panes->taps.clear();
        input({InputEvent::tap(c.at)});
        if (c.tapped) {
            EXPECT_EQ(panes->taps, std::vector<std::string>{c.tapped}) << c.at.x << "," << c.at.y;
        } else {
            EXPECT_TRUE(panes->taps.empty()) << c.at.x << "," << c.at.y;
        }
    }
    // A panel over the list takes the taps meant for the rows beneath it.
    find("cover").active = true;
    panes->taps.clear();
    input({InputEvent::tap({400, 150})});
    EXPECT_TRUE(panes->taps.empty());
    EXPECT_EQ(engine.hit_test({400, 150}), &find("cover"));
}

TEST_F(View, DragScrollsWithinTheContentAndDoesNotTap) {
    input({InputEvent::press({400, 450}), InputEvent::drag({400, 300}, {0, -150})});
    EXPECT_FLOAT_EQ(offset(), 150);
    input({InputEvent::release({400, 300})});
    EXPECT_TRUE(panes->taps.empty());  // it was a drag
    // Kept within the content: 1000 high in a view of 400.
    input({InputEvent::press({400, 450}), InputEvent::drag({400, 100}, {0, -5000}),
           InputEvent::release({400, 100})});
    EXPECT_FLOAT_EQ(offset(), 600);
    input({InputEvent::wheel({400, 300}, -10000)});
    EXPECT_FLOAT_EQ(offset(), 0);
    // A wheel outside the list scrolls nothing.
    input({InputEvent::wheel({400, 1000}, 100)});
    EXPECT_FLOAT_EQ(offset(), 0);
    // A small jitter between press and release is still a tap, on what lies there now.
    input({InputEvent::wheel({400, 300}, 200)});
    input({InputEvent::press({400, 150}), InputEvent::drag({404, 153}, {4, 3}),
           InputEvent::release({404, 153})});
    EXPECT_EQ(panes->taps, std::vector<std::string>{"row 2"});
    EXPECT_FLOAT_EQ(offset(), 197);  // the content follows the finger, also within the slop
    EXPECT_FLOAT_EQ(find("Row").screen_rect().y, -97);
}

TEST_F(View, KeysScrollAndGoBack) {
    const std::pair<Key, float> keys[] = {{Key::Down, 80}, {Key::Down, 160}, {Key::PageDown, 520},
                                          {Key::End, 600}, {Key::Up, 520},   {Key::Home, 0}};
    for (auto [key, expected] : keys) {
        input({InputEvent::key_down(key)});
        EXPECT_FLOAT_EQ(offset(), expected) << static_cast<int>(key);
    }
    input({InputEvent::key_down(Key::Back)});
    EXPECT_EQ(panes->backs, 1);
    input({InputEvent::quit()});
    EXPECT_TRUE(engine.quitting());
}

TEST_F(View, PointerStateAndRaycastForHotspots) {
    Element& hotspot = find("hotspot");
    hotspot.quad = Quad{{Vec2{100, 1000}, Vec2{300, 1050}, Vec2{280, 1200}, Vec2{90, 1150}}};
    EXPECT_EQ(engine.raycast({200, 1100}), &hotspot);
    EXPECT_EQ(engine.raycast({95, 1010}), nullptr);  // inside the bounding box, outside the quad
    EXPECT_EQ(engine.raycast({400, 150}), nullptr);  // rows are no colliders
    hotspot.collider = false;
    EXPECT_EQ(engine.raycast({200, 1100}), nullptr);

    input({InputEvent::press({10, 20})});
    EXPECT_TRUE(engine.pointer().pressed);
    EXPECT_TRUE(engine.pointer().down);
    engine.run_frames(1);
    EXPECT_FALSE(engine.pointer().pressed);  // only in the frame it went down
    EXPECT_TRUE(engine.pointer().down);
    input({InputEvent::release({10, 20})});
    EXPECT_TRUE(engine.pointer().released);
    EXPECT_FALSE(engine.pointer().down);
}

// A press held still on "ok" for `held` seconds of 60 Hz frames, moved by `moved` pixels.
TEST_F(View, APressHeldStillIsALongPressAndItsReleaseTapsOnlyWhenNothingTookIt) {
    struct Case {
        double held;
        float moved;
        bool button_takes_it;  // "ok" has a long-press handler
        bool screen_takes_it;  // a screen reading the pointer takes it
        bool long_press;       // the pointer was long-pressed once
        bool tapped;           // the release tapped "ok"
    };
    const Case cases[] = {
        {0.3, 0, true, false, false, true},    // short: a tap, whatever the button can do
        {0.7, 0, false, false, true, true},    // long, nobody took it: the release still taps
        {0.7, 0, true, false, true, false},    // the button took it
        {0.7, 0, false, true, true, false},    // a screen took it
        {0.7, 30, true, false, false, false},  // dragged: neither
        {0.7, 5, true, false, true, false},    // a finger's wobble is still holding still
    };
    for (const Case& c : cases) {
        panes->taps.clear();
        int long_presses = 0;
        int seen = 0;
        find("ok").button->on_long_press =
            c.button_takes_it ? std::function<void()>([&] { ++long_presses; }) : std::function<void()>();
        const Vec2 at{400, 640};
        input({InputEvent::press(at)});
        if (c.moved > 0) {
            input({InputEvent::drag({at.x + c.moved, at.y}, {c.moved, 0})});
        }
        for (double t = 0; t < c.held; t += 1.0 / 60) {
            engine.run_frames(1);
            if (engine.pointer().long_pressed) {
                ++seen;
                if (c.screen_takes_it) {
                    engine.take_long_press();
                }
            }
        }
        input({InputEvent::release({at.x + c.moved, at.y})});
        EXPECT_EQ(engine.pointer().tapped, c.tapped) << c.held << " " << c.moved;
        EXPECT_EQ(seen, c.long_press ? 1 : 0) << c.held << " " << c.moved;
        EXPECT_EQ(long_presses, c.long_press && c.button_takes_it ? 1 : 0) << c.held << " " << c.moved;
        EXPECT_EQ(panes->taps, c.tapped ? std::vector<std::string>{"ok"} : std::vector<std::string>{})
            << c.held << " " << c.moved;
    }
    // A tap as a whole is a tap at once.
    panes->taps.clear();
    input({InputEvent::tap({400, 640})});
    EXPECT_TRUE(engine.pointer().tapped);
    EXPECT_EQ(panes->taps, std::vector<std::string>{"ok"});
}

TEST_F(View, DrawListInTreeOrderClippedToScrollViews) {
    const DrawList& d = engine.draw_list();
    // Canvas, list, the ten rows (picture and text each, those outside the view left out), ok.
    ASSERT_FALSE(d.commands.empty());
    EXPECT_EQ(d.commands[0].kind, DrawKind::Rect);
    EXPECT_EQ(d.commands[0].rect, (Rect{0, 0, 810, 1440}));
    std::vector<std::string> texts;
    for (const auto& c : d.commands) {
        if (c.kind == DrawKind::Text) {
            texts.push_back(c.text);
        }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"row 0", "row 1", "row 2", "row 3", "OK", "one two three",
                                               "four five six"}));
    for (const auto& c : d.commands) {
        if (c.kind == DrawKind::Text && c.text.rfind("row", 0) == 0) {
            EXPECT_EQ(c.clip, (Rect{0, 100, 810, 400}));
        }
    }
    // Centred in both directions: "OK" at 40 px is 40 wide and 50 high in the 180 x 60 box.
    auto ok = std::find_if(d.commands.begin(), d.commands.end(),
                           [](const DrawCommand& c) { return c.text == "OK"; });
    EXPECT_EQ(ok->rect, (Rect{300 + 10 + 70, 600 + 10 + 5, 40, 50}));

    input({InputEvent::wheel({400, 300}, 150)});
    texts.clear();
    for (const auto& c : engine.draw_list().commands) {
        if (c.kind == DrawKind::Text && c.text.rfind("row", 0) == 0) {
            texts.push_back(c.text);
        }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"row 2", "row 3", "row 4",
                                               "row 5"}));  // row 1's text is above the view

    // A picture's fill fraction shows its left part; a screen whose root covers the screen
    // hides those beneath it.
    find("ok").set_fill(0.25f);
    engine.run_frames(1);
    auto button = std::find_if(engine.draw_list().commands.begin(), engine.draw_list().commands.end(),
                               [](const DrawCommand& c) {
                                   return c.color == Color{167, 31, 35, 255};
                               });
    ASSERT_NE(button, engine.draw_list().commands.end());
    EXPECT_FLOAT_EQ(button->rect.w, 50);
    EXPECT_FLOAT_EQ(button->source.w, 0.25f);
}

TEST_F(View, LabelsWrapAtTheirWidthAndReportTheirHeight) {
    struct Case {
        std::string text;
        float width;
        std::vector<std::string> lines;
    };
    // 20-pixel type: 10 pixels a character, lines of 25.
    const Case cases[] = {
        {"one two three four five six", 150, {"one two three", "four five six"}},
        {"one two three four five six", 1000, {"one two three four five six"}},
        {"abcdefghijklmnopqrstuvwxy",
         100,
         {"abcdefghij", "klmnopqrst", "uvwxy"}},  // a word too long for a line
        {"first\nsecond", 1000, {"first", "second"}},
        {"", 200, {}},
        {"é ü ñ ŋ ɓ", 50, {"é ü ñ", "ŋ ɓ"}},  // characters, not bytes
    };
    Element& note = find("note");
    for (const auto& c : cases) {
        note.set_text(c.text);
        note.size.x = c.width;
        float h = engine.layout_label(note);
        EXPECT_EQ(note.label->layout.lines, c.lines) << c.text;
        EXPECT_FLOAT_EQ(h, 25.0f * static_cast<float>(c.lines.size())) << c.text;
        EXPECT_FLOAT_EQ(note.label->preferred_height, h);
    }
}

TEST_F(View, OneLineLabelsEndInAnEllipsisWhereTheyAreCut) {
    struct Case {
        std::string text;
        float width;
        std::string line;
    };
    // 20-pixel type: 10 pixels a character, the ellipsis one of them.
    const Case cases[] = {
        {"Dog and friends", 150, "Dog and friends"},
        {"Dog and friends (invented)", 150, "Dog and friend\u2026"},
        {"Dog and friends", 90, "Dog and\u2026"},         // no space left before the ellipsis
        {"\u014bombe \u0253ola", 50, "\u014bomb\u2026"},  // characters, not bytes
    };
    Element& note = find("note");
    note.label->wrap = false;
    for (const auto& c : cases) {
        note.set_text(c.text);
        note.size.x = c.width;
        engine.layout_label(note);
        EXPECT_EQ(note.label->layout.lines, std::vector<std::string>{c.line}) << c.text;
    }
    // A field shows its whole text: its caret may be anywhere in it.
    note.field.emplace();
    note.set_text("Dog and friends (invented)");
    engine.layout_label(note);
    EXPECT_EQ(note.label->layout.lines, std::vector<std::string>{"Dog and friends (invented)"});
}

TEST(TimedCallsFault, AThrowingCallDoesNotDropTheOthersDueInTheSameFrame) {
    testkit::TempDir tmp{"timed"};
    std::ofstream(tmp.path() / "S.json") << R"({"name": "S", "root": {"name": "r"}})";
    ManualClock clock;
    Engine engine{clock, make_null_backend(Trace::Off, decode_image), tmp.path()};
    engine.open_screen("S");
    engine.run_frames(1);
    log::Capture log;
    std::vector<std::string> calls;
    auto& t = engine.screen("S")->timed_calls();
    t.invoke("a", 0.1, [&] { calls.push_back("a"); });
    t.invoke("bad", 0.1, [] { throw std::runtime_error("boom"); });
    t.invoke("c", 0.1, [&] { calls.push_back("c"); });
    engine.run_frames(1, 0.2);
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(log.contains("Exception in S timed call : boom"));
}

TEST(Platform, OpenUrlTakesOnlyWebAddressesAndScreenSleepIsKept) {
    testkit::TempDir tmp{"platform"};
    ManualClock clock;
    Engine engine{clock, make_null_backend(Trace::Off, decode_image), tmp.path()};
    log::Capture log;
    EXPECT_TRUE(engine.open_url("https://example.org/kavuni"));
    for (const char* bad : {"file:///etc/passwd", "--help", "javascript:alert(1)", ""}) {
        EXPECT_FALSE(engine.open_url(bad)) << bad;
    }
    EXPECT_EQ(engine.opened_urls(), std::vector<std::string>{"https://example.org/kavuni"});
    EXPECT_EQ(log.count("Refused to open"), 4u);
    EXPECT_TRUE(engine.screen_sleep_allowed());
    engine.set_screen_sleep(false);
    EXPECT_FALSE(engine.screen_sleep_allowed());
}
