// The SDL2 backends on real renderers: the offscreen image, and a window on the X server that
// ctest starts for these tests (xvfb-run), taking a real pointer click made by xdotool.
#include "engine/sdl/backends.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "engine/engine.h"
#include "engine/paths.h"
#include "engine/sdl/picture_codec.h"
#include "testing/image_compare.h"
#include "testing/pump.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace engine;

namespace {

// A header, a clipped scroll list of rows, a half-filled bar, a rounded button whose tap
// changes the header, a picture and a quad.
constexpr const char* kShapes = R"({"name": "Shapes",
  "root": {"name": "Canvas", "size": [810, 1440], "picture": {"tint": "#FFFFFF"}, "children": [
    {"name": "header", "size": [810, 120], "picture": {"tint": "#A71F23"}, "children": [
      {"name": "title", "position": [0, 0], "size": [810, 120],
       "label": {"text": "Kavuni Books", "font_size": 56, "font": "bold", "color": "#FFFFFF",
                 "align": "center", "valign": "center"}}]},
    {"name": "list", "position": [13.5, 150], "size": [783, 480], "scroll": {}, "picture": {"tint": "#F2F2F2"},
     "children": [{"name": "content", "size": [783, 1600], "children": [
       {"name": "r0", "position": [0, 0], "size": [783, 160], "picture": {"tint": "#1B6E8F"}},
       {"name": "r1", "position": [0, 170], "size": [783, 160], "picture": {"tint": "#2E8B57"}},
       {"name": "r2", "position": [0, 340], "size": [783, 160], "picture": {"tint": "#E8A33D"},
        "children": [{"name": "r2text", "position": [20, 20], "size": [740, 120],
                      "label": {"text": "ŋgɔ́m ɓáŋ — words of every letter", "font_size": 40}}]}]}]},
    {"name": "bar", "position": [105, 700], "size": [600, 40], "picture": {"tint": "#A71F23", "fill": 0.5}},
    {"name": "ok", "position": [255, 800], "size": [300, 120], "button": {},
     "picture": {"tint": "#1B6E8F", "radius": 30}, "children": [
       {"name": "okIcon", "position": [20, 20], "size": [80, 80],
        "label": {"text": "\ue037", "font": "icon", "font_size": 80, "color": "#FFFFFF"}},
       {"name": "okText", "position": [100, 0], "size": [180, 120],
        "label": {"text": "Play", "font_size": 48, "color": "#FFFFFF", "valign": "center"}}]},
    {"name": "pic", "position": [100, 1000], "size": [200, 200], "picture": {"image": "pic.png"}},
    {"name": "hotspot", "picture": {"tint": "#00AA0080"}}]}})";

struct Shapes final : ScreenController {
    void start() override {
        element("ok").button->on_tap = [this] { element("title").set_text("Tapped"); };
        element("hotspot").quad = Quad{{Vec2{400, 1000}, Vec2{700, 1050}, Vec2{680, 1300}, Vec2{420, 1250}}};
    }
};

struct Fixture {
    testkit::TempDir tmp{"sdl"};
    Fixture() {
        std::ofstream(tmp.path() / "Shapes.json") << kShapes;
        PixelImage pic{4, 4, std::vector<std::uint8_t>(64, 255)};
        for (int i = 0; i < 16; i += 2) {
            pic.rgba[static_cast<size_t>(i) * 4 + 1] = 0;  // magenta and white checks
        }
        auto written = encode_png(pic, tmp.path() / "pic.png");
        EXPECT_TRUE(written) << written.error();
        paths().package_dir = tmp.path();
    }
    sdl::Options options() const {
        sdl::Options o;
        o.window_width = static_cast<int>(kScreenSize.x);
        o.window_height = static_cast<int>(kScreenSize.y);
        o.sound = false;
        return o;
    }
};

// Opens a screen on a backend, draws a few frames and returns the screenshot.
PixelImage frame_of(Fixture& f, std::unique_ptr<Backend> backend, const fs::path& screens, const char* screen,
                    const std::function<void(Engine&)>& between = {}) {
    ManualClock clock;
    Engine engine{clock, std::move(backend), screens};
    engine.register_screen("Shapes", [] { return std::make_unique<Shapes>(); });
    engine.open_screen(screen);
    engine.run_frames(3);
    // Pictures decode on a worker: under load three frames may still show their placeholders.
    engine.images().finish_decoding();
    engine.run_frames(1);
    if (between) {
        between(engine);
    }
    auto png = f.tmp.path() / "frame.png";
    auto taken = engine.backend().screenshot(png.string());
    EXPECT_TRUE(taken) << taken.error();
    auto img = decode_image(png);
    return img ? std::move(img).value() : PixelImage{};
}

// Frames until `done`, with real time between them for the X server's events; at most 5 s.
bool pump(Engine& engine, const std::function<bool()>& done) {
    return testkit::pump(engine, done, {.max_steps = 1000, .pause = std::chrono::milliseconds(5)});
}

// Runs an xdotool command on this process's window (found by its process id, so a window of
// another test on the same X server is never clicked), bounded in time, while the frames go
// on as they would for a user's click; its exit code.
int xdotool(Engine& engine, const std::string& command) {
    std::string line = "timeout 20 xdotool search --sync --all --limit 1 --pid " + std::to_string(getpid()) +
                       " --name 'Kavuni Books' " + command + " >/dev/null 2>&1";
    auto rc = std::async(std::launch::async, [line] { return std::system(line.c_str()); });
    while (rc.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        engine.run_frames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return rc.get();
}

std::array<int, 4> at(const PixelImage& img, int x, int y) {
    const auto* p =
        &img.rgba[(static_cast<size_t>(y) * static_cast<size_t>(img.width) + static_cast<size_t>(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
}

bool has_dark_pixels(const PixelImage& img, int x0, int y0, int x1, int y1, int below) {
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            auto p = at(img, x, y);
            if (p[0] < below && p[1] < below && p[2] < below) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

TEST(Offscreen, DrawsTheListClippedFilledAndRounded) {
    Fixture f;
    PixelImage img = frame_of(f, sdl::make_offscreen_backend(f.options()), f.tmp.path(), "Shapes");
    ASSERT_EQ(img.width, 810);
    ASSERT_EQ(img.height, 1440);
    using P = std::array<int, 4>;
    EXPECT_EQ(at(img, 5, 5), (P{0xA7, 0x1F, 0x23, 255}));      // header
    EXPECT_EQ(at(img, 400, 200), (P{0x1B, 0x6E, 0x8F, 255}));  // first row
    EXPECT_EQ(at(img, 400, 625), (P{0xE8, 0xA3, 0x3D, 255}));  // third row, cut at the list's bottom
    EXPECT_EQ(at(img, 400, 640), (P{255, 255, 255, 255}));     // below the list: nothing of the rows
    EXPECT_EQ(at(img, 110, 720), (P{0xA7, 0x1F, 0x23, 255}));  // the bar's filled half
    EXPECT_EQ(at(img, 600, 720), (P{255, 255, 255, 255}));     // and its empty half
    EXPECT_EQ(at(img, 257, 802), (P{255, 255, 255, 255}));     // a rounded corner leaves the background
    EXPECT_EQ(at(img, 290, 860), (P{0x1B, 0x6E, 0x8F, 255}));
    EXPECT_EQ(at(img, 110, 1010), (P{255, 0, 255, 255}));  // the picture's first check, magenta
    auto quad = at(img, 550, 1150);                        // inside the half-transparent quad
    EXPECT_LT(quad[0], 200);
    EXPECT_GT(quad[1], 200);
    EXPECT_EQ(at(img, 405, 1240), (P{255, 255, 255, 255}));    // outside it
    EXPECT_TRUE(has_dark_pixels(img, 35, 510, 700, 560, 60));  // the row's text is drawn
    EXPECT_TRUE(has_dark_pixels(img, 35, 150, 700, 490, 256));
}

TEST(Offscreen, FontsMeasureTextAndMissingFontsAreReported) {
    Fixture f;
    auto backend = sdl::make_offscreen_backend(f.options());
    float narrow = backend->text_width(Font::Text, 40, "iii");
    float wide = backend->text_width(Font::Text, 40, "MMM");
    EXPECT_GT(wide, narrow * 1.5f);
    EXPECT_NEAR(backend->text_width(Font::Text, 80, "MMM"), 2 * wide, 4);
    EXPECT_GT(backend->line_height(Font::Text, 40), 40);
    EXPECT_GT(backend->text_width(Font::Icon, 40, "\ue037"), 20);

    sdl::Options o = f.options();
    o.fonts.text = f.tmp.path() / "nowhere" / "Andika-Regular.ttf";
    try {
        sdl::make_offscreen_backend(o);
        FAIL() << "no error for missing fonts";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Andika-Regular.ttf"), std::string::npos) << e.what();
    }
}

TEST(Offscreen, AScreenshotThatCannotBeWrittenSaysWhy) {
    Fixture f;
    ManualClock clock;
    Engine engine{clock, sdl::make_offscreen_backend(f.options()), f.tmp.path()};
    engine.register_screen("Shapes", [] { return std::make_unique<Shapes>(); });
    engine.open_screen("Shapes");
    engine.run_frames(1);
    const fs::path nowhere = f.tmp.path() / "no folder" / "frame.png";
    auto taken = engine.backend().screenshot(nowhere.string());
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().find("Cannot write " + nowhere.string()), 0u) << taken.error();
    EXPECT_FALSE(fs::exists(nowhere));
}

TEST(Window, ShowsTheSameFrameAsOffscreenAndTakesAClick) {
    if (!sdl::display_available()) {
        GTEST_SKIP() << "no display; ctest runs this under xvfb-run";
    }
    Fixture f;
    const fs::path library_screens = KAVUNI_SCREENS_DIR;
    for (const char* screen : {"AboutScene", "LoaderScene", "Shapes"}) {
        fs::path dir = std::string(screen) == "Shapes" ? f.tmp.path() : library_screens;
        PixelImage off = frame_of(f, sdl::make_offscreen_backend(f.options()), dir, screen);
        PixelImage win = frame_of(f, sdl::make_window_backend(f.options()), dir, screen);
        auto d = testkit::compare_images(win, off, 24);
        EXPECT_TRUE(d.same_size) << screen << ": " << win.width << "x" << win.height;
        EXPECT_LE(d.differing, 200) << screen << ": " << d.describe();
    }

    // A real click on the button, through the X server; then the same at half the size, where
    // the screens are scaled down and a click lands where the button shows.
    for (bool halved : {false, true}) {
        std::string title;
        frame_of(f, sdl::make_window_backend(f.options()), f.tmp.path(), "Shapes", [&](Engine& engine) {
            if (halved) {
                ASSERT_EQ(xdotool(engine, "windowsize %1 405 720"), 0);
                ASSERT_TRUE(pump(engine, [&] { return engine.window_size() == Vec2{405, 720}; }));
            }
            ASSERT_EQ(xdotool(engine, halved ? "mousemove --window %1 202 430 click 1"
                                             : "mousemove --window %1 405 860 click 1"),
                      0);
            pump(engine, [&] {
                title = engine.find_active("title")[0]->label->text;
                return title == "Tapped";
            });
        });
        EXPECT_EQ(title, "Tapped") << (halved ? "at half the size" : "at full size");
    }
}

TEST(Window, TypedAndPastedLettersOutsideAsciiReachTheFocusedField) {
    if (!sdl::display_available()) {
        GTEST_SKIP() << "no display; ctest runs this under xvfb-run";
    }
    Fixture f;
    std::ofstream(f.tmp.path() / "Form.json") << R"({"name": "Form", "root": {"name": "Canvas",
      "size": [810, 1440], "children": [{"name": "address", "position": [100, 100], "size": [600, 60],
      "label": {"font_size": 32}, "field": {}}]}})";
    ManualClock clock;
    Engine engine{clock, sdl::make_window_backend(f.options()), f.tmp.path()};
    engine.open_screen("Form");
    engine.run_frames(2);
    Element* field = engine.find_active("address")[0];
    engine.focus(field);
    ASSERT_TRUE(SDL_IsTextInputActive());
    // As the platform delivers them: a text event per key typed, and Ctrl+V for the clipboard.
    for (const char* typed : {"ŋ", "á", "ɓ", "x̌", "ʼ"}) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        std::snprintf(e.text.text, sizeof e.text.text, "%s", typed);
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    ASSERT_EQ(SDL_SetClipboardText(" ɛ̃ɔ\nŊ"), 0);
    SDL_Event paste{};
    paste.type = SDL_KEYDOWN;
    paste.key.keysym.sym = SDLK_v;
    paste.key.keysym.mod = KMOD_LCTRL;
    ASSERT_EQ(SDL_PushEvent(&paste), 1);
    EXPECT_TRUE(pump(engine, [&] { return field->label->text == "ŋáɓx̌ʼ ɛ̃ɔ Ŋ"; })) << field->label->text;
    engine.focus(nullptr);
    EXPECT_FALSE(SDL_IsTextInputActive());
}

TEST(Window, OpensWebAddressesWithTheSystemOpenerAsOneArgument) {
    if (!sdl::display_available()) {
        GTEST_SKIP() << "no display; ctest runs this under xvfb-run";
    }
    Fixture f;
    // An opener of our own first on the PATH writes down the arguments it was given.
    fs::path bin = f.tmp.path() / "bin";
    fs::create_directories(bin);
    fs::path got = f.tmp.path() / "args.txt";
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                                    << got.string() << ".tmp'\nmv '" << got.string() << ".tmp' '"
                                    << got.string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    std::string path = bin.string() + ":" + std::getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    auto backend = sdl::make_window_backend(f.options());
    const std::string url = "https://example.org/a b;touch $HOME/x&`id`";
    ASSERT_TRUE(backend->open_url(url));
    for (int i = 0; i < 500 && !fs::exists(got); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(got);
    std::string line, all;
    int lines = 0;
    while (std::getline(in, line)) {
        all = line;
        ++lines;
    }
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(all, url);  // one argument, untouched by any shell
}
