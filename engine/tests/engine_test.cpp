/*
 * Runs whole engines on a manual clock and a null backend and checks elements, tasks, timed calls,
 * screen loading, scripts and an awaited HTTP request from the outside. Tests on the fixture share
 * one set-up: screen definitions written to a temporary folder, a controller registered for
 * "Main", and open_main(), which runs the frame in which that screen opens. The engine moves only
 * when a test runs frames, so an expectation belongs to a given count of frames and of seconds per
 * frame. Script tests that need a new engine for each case go through run_on_main, which returns
 * the exit code or nothing.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "engine/log.h"
#include "engine/script.h"
#include "engine/sdl/picture_codec.h"
#include "testing/http_server.h"
#include "testing/pump.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace engine;

namespace {

// A screens folder with a small screen "Main": a label, a button, a hidden panel, a template.
struct ScreensDir {
    testkit::TempDir tmp{"screens"};
    // Initialised from tmp, and members are initialised in the order of declaration, so tmp has to
    // stay above it.
    fs::path dir = tmp.path();
    ScreensDir() {
        // Tests rest on these figures and on the order of the children: the dump test reads title,
        // go and panel as children 0, 1 and 2, and the rectangle test uses the panel's position
        // and scale. A new child belongs at the end of its list.
        write("Main", R"({"name": "Main",
          "root": {"name": "Canvas", "size": [800, 600], "children": [
            {"name": "title", "tag": "header", "position": [10, 20], "size": [200, 30], "label": {"text": "hello"}},
            {"name": "go", "position": [10, 60], "size": [100, 40], "button": {}, "label": {"text": "Go"}},
            {"name": "panel", "active": false, "position": [100, 100], "scale": [2, 2], "children": [
              {"name": "inner", "position": [5, 5], "size": [10, 10], "picture": {"tint": "#A71F23", "fill": 3}}]},
            {"name": "list", "position": [0, 200], "size": [800, 400], "scroll": {}}]},
          "templates": {"Row": {"name": "Row", "tag": "row", "size": [800, 50],
                                "children": [{"name": "rowText", "label": {"text": ""}}]}}})");
        write("Other", R"({"name": "Other", "root": {"name": "OtherCanvas"}})");
    }
    // The stream is a temporary that ends with the statement, so the file is flushed and closed
    // when write() returns. Writing a name again replaces the earlier definition.
    void write(const std::string& name, const std::string& json) const {
        std::ofstream(dir / (name + ".json")) << json;
    }
};

// Counts through pointers, because the controller goes with its screen while a test reads the
// numbers afterwards. start() also makes the link that the script test relies on: a tap on "go"
// changes the text of "title".
struct Counter final : ScreenController {
    int* starts;
    int* destroys;
    Counter(int* s, int* d) : starts(s), destroys(d) {}
    void start() override {
        ++*starts;
        element("go").button->on_tap = [this] { element("title").set_text("tapped"); };
    }
    void on_destroy() override { ++*destroys; }
};

struct Fixture : ::testing::Test {
    ScreensDir screens;
    ManualClock clock;
    // Built from clock and screens.dir, so both are declared above it, and they are destroyed
    // after it.
    Engine engine{clock, make_null_backend(Trace::Off, decode_image), screens.dir};
    int starts = 0, destroys = 0;
    Fixture() {
        engine.register_screen("Main", [this] { return std::make_unique<Counter>(&starts, &destroys); });
    }
    // The one frame run here is what lets the requested screen open. The lookup is dereferenced
    // without a check, so "Main" has to be open by the end of that frame.
    Screen& open_main() {
        engine.open_screen("Main");
        engine.run_frames(1);
        return *engine.screen("Main");
    }
};

using Elements = Fixture;
using Tasks = Fixture;
using Screens = Fixture;
using Script = Fixture;

}  // namespace

TEST_F(Elements, FindByNameTagAndRectangle) {
    Screen& s = open_main();
    ASSERT_NE(s.find("title"), nullptr);
    EXPECT_EQ(s.root().find_by_tag("header").size(), 1u);
    EXPECT_EQ(s.find("nothing"), nullptr);
    Element* inner = s.find("inner");
    Rect r = inner->screen_rect();
    EXPECT_FLOAT_EQ(r.x, 110);  // 100 + 5 * 2
    EXPECT_FLOAT_EQ(r.w, 20);
    EXPECT_FLOAT_EQ(inner->picture->fill_fraction, 1);  // clamped
    // Two hex digits for each channel: A7 is 167, 1F is 31 and 23 is 35. The definition gives no
    // alpha, which comes out as 255.
    EXPECT_EQ(inner->picture->tint, (Color{167, 31, 35, 255}));
    EXPECT_FALSE(inner->active_in_tree());  // its parent is hidden
    EXPECT_TRUE(engine.find_active("inner").empty());
}

TEST_F(Elements, TemplatesInstantiateAndDestructionIsDeferred) {
    Screen& s = open_main();
    Element& list = *s.find("list");
    for (int i = 0; i < 3; ++i) {
        // Every row holds an element named "rowText", so the search starts at the new row and not
        // at the screen's root.
        s.instantiate("Row", list).find("rowText")->set_text("row " + std::to_string(i));
    }
    EXPECT_EQ(s.root().find_by_tag("row").size(), 3u);
    EXPECT_THROW(s.instantiate("Missing", list), std::runtime_error);
    // The pointers are collected before the first destroy(). They stay usable through the loop
    // because a destroyed row turns inactive at once but is removed only when a frame ends.
    for (Element* row : s.root().find_by_tag("row")) {
        row->destroy();
        EXPECT_FALSE(row->active_in_tree());
    }
    EXPECT_EQ(list.children().size(), 3u);  // still there until the frame ends
    engine.run_frames(1);
    EXPECT_TRUE(list.children().empty());
}

TEST_F(Tasks, WaitsResumeInOrderAndOnTime) {
    Screen& s = open_main();
    std::vector<std::string> trace;
    bool flag = false;
    // A coroutine lambda reads its captures through the closure object, which the coroutine does
    // not keep alive. Both closures are therefore named locals that last until the tasks made from
    // them have ended.
    auto child = [&]() -> Task<> {
        trace.push_back("child");
        co_await next_frame();
        trace.push_back("child after frame");
    };
    auto task = [&]() -> Task<> {
        trace.push_back("start");
        co_await seconds(1.0);
        trace.push_back("after 1s");
        co_await until([&] { return flag; });
        trace.push_back("after flag");
        // Awaiting transfers control straight into the child, so "child" is recorded in the same
        // step as "after flag"; only the child's own next_frame() costs a frame.
        co_await child();
        trace.push_back("end");
    };
    s.tasks().spawn(task());
    // A spawned task starts at the next step, so this frame only reaches the wait and the second
    // is counted from here: 0.5 s have passed after the next frame, 1.0 s after the third.
    engine.run_frames(1, 0.5);
    EXPECT_EQ(trace, (std::vector<std::string>{"start"}));
    engine.run_frames(1, 0.5);
    EXPECT_EQ(trace.size(), 1u);
    engine.run_frames(1, 0.5);
    EXPECT_EQ(trace.back(), "after 1s");
    engine.run_frames(5);
    EXPECT_EQ(trace.back(), "after 1s");
    flag = true;
    ASSERT_TRUE(engine.run_until([&] { return s.tasks().size() == 0; }, 10));
    EXPECT_EQ(trace, (std::vector<std::string>{"start", "after 1s", "after flag", "child",
                                               "child after frame", "end"}));
}

TEST_F(Tasks, ExceptionsAreLoggedAndPropagateToTheAwaitingTask) {
    Screen& s = open_main();
    log::Capture log;
    bool caught = false;
    auto failing = []() -> Task<> {
        co_await next_frame();
        throw std::runtime_error("boom");
    };
    auto outer = [&]() -> Task<> {
        try {
            // The exception is stored in the inner task's promise and rethrown here when the await
            // resumes. The later "unhandled" leaves a task that no other awaits, so it ends in the
            // log under the name of the screen.
            co_await failing();
        } catch (const std::runtime_error&) {
            caught = true;
        }
        co_await next_frame();
        throw std::runtime_error("unhandled");
    };
    s.tasks().spawn(outer());
    engine.run_frames(5);
    EXPECT_TRUE(caught);
    EXPECT_TRUE(log.contains("Exception in Main : unhandled"));
    EXPECT_EQ(s.tasks().size(), 0u);
}

TEST_F(Tasks, AwaitedTasksHandTheirValueBack) {
    Screen& s = open_main();
    // How many frames the inner task waits before it returns: none, one, several.
    const int waits[] = {0, 1, 4};
    for (int frames : waits) {
        // A move-only result shows that the value is moved out of the finished task, not copied.
        // With n = 4 the inner task waits four frames and returns 40, and the middle one turns it
        // into "got 40".
        auto inner = [](int n) -> Task<std::unique_ptr<int>> {
            for (int i = 0; i < n; ++i) {
                co_await next_frame();
            }
            co_return std::make_unique<int>(n * 10);
        };
        auto middle = [&](int n) -> Task<std::string> {
            std::unique_ptr<int> v = co_await inner(n);
            co_return "got " + std::to_string(*v);
        };
        std::string seen;
        auto outer = [&](int n) -> Task<> { seen = co_await middle(n); };
        s.tasks().spawn(outer(frames));
        // Waiting for an empty scope also keeps the closures and `seen`, which belong to this pass
        // of the loop, alive until the last task has ended.
        ASSERT_TRUE(engine.run_until([&] { return s.tasks().size() == 0; }, 20)) << frames;
        EXPECT_EQ(seen, "got " + std::to_string(frames * 10)) << frames;
    }
}

TEST_F(Tasks, ClosingTheScreenCancelsItsTasksAndTimedCalls) {
    Screen& s = open_main();
    int resumed = 0, called = 0;
    struct Guard {
        int* destroyed;
        ~Guard() { ++*destroyed; }
    };
    int destroyed_locals = 0;
    auto task = [&]() -> Task<> {
        Guard g{&destroyed_locals};
        co_await seconds(10);
        ++resumed;
    };
    s.tasks().spawn(task());
    s.timed_calls().invoke("later", 5, [&] { ++called; });
    // The task has to run up to its wait first. A task that never started would hold no Guard, and
    // closing the screen would leave destroyed_locals at 0.
    engine.run_frames(2);
    // Not additive, so this closes "Main", and `s` must not be used from here on.
    engine.open_screen("Other");
    engine.run_frames(1);
    EXPECT_EQ(destroyed_locals, 1);
    EXPECT_EQ(destroys, 1);
    // Twenty seconds go past both the 10 s wait and the 5 s call, so either would show up if it
    // had survived.
    engine.run_frames(20, 1.0);
    EXPECT_EQ(resumed, 0);
    EXPECT_EQ(called, 0);
}

TEST_F(Tasks, TimedCallsByName) {
    Screen& s = open_main();
    std::vector<std::string> calls;
    auto& t = s.timed_calls();
    t.invoke("b", 0.5, [&] { calls.push_back("b"); });
    t.invoke("a", 0.2, [&] { calls.push_back("a"); });
    t.invoke("c", 0.2, [&] { calls.push_back("c"); });
    t.invoke("gone", 0.1, [&] { calls.push_back("gone"); });
    EXPECT_TRUE(t.is_invoking("gone"));
    t.cancel("gone");
    EXPECT_FALSE(t.is_invoking("gone"));
    // At 0.1 s only the cancelled call would have been due. The next frame brings the time to 0.6
    // s, past 0.2 and 0.5.
    engine.run_frames(1, 0.1);
    EXPECT_TRUE(calls.empty());
    engine.run_frames(1, 0.5);  // all three fall due in one frame: in order of due time, then of call
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "c", "b"}));
    EXPECT_FALSE(t.is_invoking("b"));
}

TEST_F(Screens, BackgroundLoadHoldsAtNinetyPercentUntilAllowed) {
    open_main();
    auto load = engine.load_screen_async("Other", /*additive=*/true);
    // Set before the first frame, so the load has no chance to activate on its own.
    load->allow_activation = false;
    std::vector<float> seen;
    for (int i = 0; i < 40; ++i) {
        engine.run_frames(1);
        seen.push_back(load->progress());
    }
    EXPECT_FALSE(load->done());
    EXPECT_FLOAT_EQ(seen.back(), 0.9f);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // Slow enough that a loader sees every band of progress.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](float p) { return p > 0.65f && p < 0.9f; }));
    load->allow_activation = true;
    engine.run_frames(1);
    EXPECT_TRUE(load->done());
    EXPECT_NE(engine.screen("Main"), nullptr);  // additive: the first screen stays
    EXPECT_NE(engine.screen("Other"), nullptr);
}

TEST_F(Screens, MissingOrBrokenDefinitionsFailTheLoadNotTheLoop) {
    screens.write("Broken", R"({"name": "Broken", "root": {"name": "x", "position": [1]}})");
    log::Capture log;
    auto missing = engine.load_screen_async("Nowhere", false);
    auto broken = engine.load_screen_async("Broken", false);
    // "Nowhere" has no file, and "Broken" gives one number where a position needs two. Both loads
    // must end with a failed outcome while the frames run on.
    engine.run_frames(2);
    EXPECT_FALSE(missing->outcome());
    EXPECT_FALSE(broken->outcome());
    EXPECT_TRUE(log.contains("Cannot load screen Nowhere"));
    EXPECT_THROW(ScreenDefinition::parse(R"({"name": "x", "root": {"picture": {"tint": "red"}}})"),
                 std::runtime_error);
}

TEST(ScriptParse, RejectsBadLines) {
    const std::pair<const char*, const char*> cases[] = {
        {"fly away", "unknown command"},
        {"wait", "wrong number"},
        {"wait soon", "expected a number"},
        {"tap a b c", "wrong number"},
        {"wait-text x \"unclosed", "unclosed quote"},
        {"wait-screen A -1", "expected a number"},
        // Numbers that would wait for ever, wrap an exit code or pick no element.
        {"wait nan", "expected a number"},
        {"wait inf", "expected a number"},
        {"wait 1e308", "expected a number"},
        {"wait-screen X nan", "expected a number"},
        {"wait-screen X 1e308", "expected a number"},
        {"wait-text x y -inf", "expected a number"},
        {"quit 256", "expected a number"},
        {"quit 1e10", "expected a number"},
        {"quit nan", "expected a number"},
        {"quit 1.5", "expected a number"},
        {"tap go 1e300", "expected a number"},
        {"tap go 0", "expected a number"},
        {"tap go 2.5", "expected a number"},
        {"tap-at 10 nan", "expected a number"},
        {"tap-at 1e9 10", "expected a number"},
        {"tap-at 10", "wrong number of arguments"},
        {"tap-hotspot 0", "expected a number"},
        {"camera", "wrong number of arguments"},
        {"hold go", "wrong number of arguments"},
        {"hold go -1", "expected a number"},
        {"hold-at 10 10", "wrong number of arguments"},
        {"hold-at 10 10 nan", "expected a number"},
        {"hold-hotspot 0 1", "expected a number"},
        {"hold-hotspot 1", "wrong number of arguments"},
    };
    for (auto [text, why] : cases) {
        auto parsed = parse_script(text);
        EXPECT_FALSE(parsed) << text;
        // The error needs only to contain the expected words, so the rest of the message may
        // change freely.
        EXPECT_NE(parsed.error().find(why), std::string::npos) << text << ": " << parsed.error();
    }
    // Values just inside the limits that the cases above overstep: "quit 255" passes where 256
    // fails, and "tap go 1" where 0 fails. Coordinates, unlike times, may be negative.
    for (const char* fine :
         {"wait 0", "wait 86400", "quit 255", "quit 0", "tap go 1", "wait-screen A 0.5", "tap-at 12.5 -3",
          "tap-hotspot 2", "camera virtual", "hold go 2", "hold-at 12.5 -3 0.6", "hold-hotspot 2 0.6"}) {
        auto parsed = parse_script(fine);
        EXPECT_TRUE(parsed) << fine << ": " << parsed.error();
    }
    auto ok = parse_script("# comment\n\nwait-text title \"two words\" 5\ntap go 2\nquit\n");
    ASSERT_TRUE(ok) << ok.error();
    ASSERT_EQ(ok->size(), 3u);
    EXPECT_EQ((*ok)[0].args[1], "two words");
    EXPECT_EQ((*ok)[0].line, 3);
}

TEST_F(Script, DrivesTheAppAndDumpsTheTree) {
    fs::path out = screens.dir / "dump.json";
    auto commands = parse_script("wait-screen Main 2\ntap go\nwait-text title tapped 1\ndump " +
                                 out.string() + "\nquit 0\n");
    ASSERT_TRUE(commands) << commands.error();
    engine.open_screen("Main");
    // Spawned in the engine's scope and not in a screen's, so the script's life is not tied to the
    // screens it drives.
    engine.tasks().spawn(run_script(engine, *commands));
    ASSERT_TRUE(engine.run_until([&] { return engine.quitting(); }, 300));
    EXPECT_EQ(engine.run(), 0);  // already quitting: returns its code at once
    auto dumped = nlohmann::json::parse(std::ifstream(out));
    ASSERT_EQ(dumped.size(), 1u);
    EXPECT_EQ(dumped[0]["screen"], "Main");
    EXPECT_EQ(dumped[0]["root"]["children"][0]["text"], "tapped");
    EXPECT_EQ(dumped[0]["root"]["children"][2]["active"], false);
    // What a tap reaches says so; the rest does not.
    EXPECT_EQ(dumped[0]["root"]["children"][1]["button"], true);
    EXPECT_FALSE(dumped[0]["root"]["children"][0].contains("button"));
}

namespace {

// Runs `text` on a fresh engine showing "Main": its exit code, or nothing when the run is
// still going after `max_frames`.
std::optional<int> run_on_main(const ScreensDir& screens, const std::string& text, ScriptEnd at_end,
                               int max_frames = 300) {
    auto commands = parse_script(text);
    EXPECT_TRUE(commands) << commands.error();
    if (!commands) {
        // The commands must not be dereferenced after a failed parse; -1 is a code that no caller
        // expects.
        return -1;
    }
    ManualClock clock;
    Engine engine{clock, make_null_backend(Trace::Off, decode_image), screens.dir};
    engine.open_screen("Main");
    engine.run_frames(1);
    engine.tasks().spawn(run_script(engine, *commands, at_end));
    // False means that the frames ran out before the engine began to quit, which callers see as
    // nullopt and not as an exit code.
    if (!engine.run_until([&] { return engine.quitting(); }, max_frames)) {
        return std::nullopt;
    }
    return engine.run();  // already quitting: returns its code at once
}

}  // namespace

TEST(ScriptRun, FailuresEndTheRunWithAnError) {
    ScreensDir screens;
    const char* scripts[] = {
        "wait-screen Nowhere 1",     "tap nothing",      "tap go 2",       "tap title",
        "wait-text title never 0.5", "screenshot x.png", "hold nothing 1", "tap-hotspot 1",
        "hold-hotspot 1 0.5",        "camera virtual"};
    for (const char* text : scripts) {
        // StayOpen keeps a finished script from quitting, so the 1 can only come from the failure.
        // The timed waits must expire within the default 300 frames, or the result would be
        // nullopt.
        EXPECT_EQ(run_on_main(screens, text, ScriptEnd::StayOpen), 1) << text;
    }
}

// The script's report is the behaviour here: a verb that only a screen takes says why it failed.
TEST(ScriptRun, AScreenVerbThatNoOpenScreenTakesSaysSo) {
    ScreensDir screens;
    log::Capture log;
    EXPECT_EQ(run_on_main(screens, "wait 0\ncamera virtual", ScriptEnd::Quit), 1);
    EXPECT_TRUE(log.contains("Script failed at line 2: no open screen has a camera"));
}

TEST(ScriptRun, TheEndOfAScriptQuitsOnlyWhereNoWindowStaysOpen) {
    ScreensDir screens;
    for (const char* text : {"", "# only a comment\n\n", "wait-screen Main 1\nwait 0.5"}) {
        // A script without commands reaches its end as well. The longest one waits half a second,
        // which has to fit into the 120 frames.
        EXPECT_EQ(run_on_main(screens, text, ScriptEnd::Quit, 120), 0) << text;
        EXPECT_EQ(run_on_main(screens, text, ScriptEnd::StayOpen, 120), std::nullopt) << text;
    }
}

TEST(ScreenOpen, AFirstScreenThatCannotOpenEndsTheRunWithAnError) {
    ScreensDir screens;
    screens.write("Broken", R"({"name": "Broken", "root": {"name": "x", "position": [1]}})");
    for (const char* name : {"Nowhere", "Broken"}) {
        ManualClock clock;
        Engine engine{clock, make_null_backend(Trace::Off, decode_image), screens.dir};
        log::Capture log;
        engine.open_screen(name);
        ASSERT_TRUE(engine.run_until([&] { return engine.quitting(); }, 5)) << name;
        EXPECT_EQ(engine.run(), 1) << name;
        EXPECT_TRUE(log.contains(std::string("Cannot open screen ") + name)) << name;
    }
}

TEST_F(Tasks, AwaitAnHttpRequestWithoutBlockingFrames) {
    testkit::HttpServer server;
    server.answer("/slow", testkit::Answer{200, "late", {}, std::chrono::milliseconds(300)});
    Screen& s = open_main();
    std::string body;
    auto task = [&]() -> Task<> {
        HttpResponse r = co_await http_done(engine.http().get(server.url("/slow")));
        body = r.text();
    };
    s.tasks().spawn(task());
    // Frames keep running while the request is in flight; the task resumes once it is done.
    int frames = 0;
    // The server takes real time, so each step pauses 5 ms: about 60 steps fit into its 300 ms,
    // well over the 5 asked for below, and the limit of 2000 steps allows at least 10 s.
    ASSERT_TRUE(testkit::pump(engine,
                              [&] {
                                  ++frames;
                                  return !body.empty();
                              },
                              {.max_steps = 2000, .pause = std::chrono::milliseconds(5)}));
    EXPECT_EQ(body, "late");
    EXPECT_GT(frames, 5);
}
