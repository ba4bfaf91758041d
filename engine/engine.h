#pragma once
// The frame loop. One Engine per process, on the main thread: it owns the open screens, the
// background screen loads, the HTTP client and the backend, and runs one frame at a time:
//   screen changes -> input -> HTTP, audio -> loads -> update -> tasks and timed calls
//   -> late update -> deferred destruction -> layout and draw list -> render.
// Input is the engine's own work: posted events are hit-tested against the element tree
// (topmost first), taps reach buttons, drags and the wheel scroll scroll views, Escape goes
// back; the backend only posts them and executes the draw list.
// Time comes from the injected Clock, so tests step frames with a ManualClock and never sleep.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio.h"
#include "engine/backend.h"
#include "engine/clock.h"
#include "engine/draw.h"
#include "engine/http.h"
#include "engine/image.h"
#include "engine/input.h"
#include "engine/screen.h"

namespace engine {

namespace view {
struct Visible;
}

// A screen loading in the background. It stops at a progress of 0.9 until activation is
// allowed; after activation `done()` holds and the screen's controller has started.
class ScreenLoad {
public:
    const std::string& name() const { return m_name; }
    float progress() const { return m_progress; }
    bool done() const { return m_done; }
    // A failure once the definition could not be read (then done() holds too), else success.
    const base::Result<void>& outcome() const { return m_outcome; }
    bool allow_activation = true;

private:
    friend class Engine;
    std::string m_name;
    float m_progress = 0;
    bool m_done = false;
    bool m_additive = false;
    base::Result<void> m_outcome;
    std::unique_ptr<ScreenDefinition> m_definition;
    size_t m_steps_done = 0;
    size_t m_steps = 0;
};

// How the end of a run (the engine's destructor) treats what still runs. Orderly, the default
// (tests and tools): every job is waited for and a word still playing is heard to its end.
// Quick (the program, whose user closed it or sent a signal): jobs get Engine::kJobGraceAtEnd,
// the sound stops at once, and a sound device whose driver takes longer than
// Engine::kDeviceCloseBound to close is left to the process's exit. An end by signal is quick
// in either mode. Engine::left_work_behind() then tells the program to end the process at once.
enum class Ending { Orderly, Quick };

class Engine {
public:
    using ControllerFactory = std::function<std::unique_ptr<ScreenController>()>;

    // What a quick end waits for running jobs (a probe, an install, a flush): their work
    // survives being cut off, as it survives a kill.
    static constexpr std::chrono::milliseconds kJobGraceAtEnd{200};
    // What a quick end waits for the sound device to close: some drivers drain their buffer
    // or tear down for seconds.
    static constexpr std::chrono::milliseconds kDeviceCloseBound{150};

    // `screens_dir` holds the definition files, one "NAME.json" per screen.
    Engine(Clock& clock, std::unique_ptr<Backend> backend, std::filesystem::path screens_dir);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The engine of this process; tasks and timed calls find their time through it.
    static Engine& current();

    void register_screen(std::string name, ControllerFactory factory);

    // Closes every open screen and opens `name` at the start of the next frame. When `name`
    // cannot be opened (no definition, a damaged one) the reason is logged and the run ends
    // with exit code 1: no screen would be left.
    void open_screen(std::string name);
    // Loads `name` across frames; additive keeps the open screens beneath it.
    std::shared_ptr<ScreenLoad> load_screen_async(std::string name, bool additive);

    std::vector<Screen*> screens() const;
    Screen* screen(std::string_view name) const;
    // Elements of that name, active in their tree, on every open screen in screen order.
    std::vector<Element*> find_active(std::string_view name) const;
    // Taps an element as a user would; false when it is inactive or has no button.
    bool tap(Element& element);

    // Input for the next input stage (this frame's when posted by the backend's poll_input).
    void post_input(const InputEvent& event);
    const Pointer& pointer() const { return m_pointer; }
    // Takes the press that is down as a long press, so its release taps nothing: what a
    // screen calls when it acts on `pointer().long_pressed`. No effect once it is up.
    void take_long_press();
    // What a tap at `p` lands on: the topmost active element there that takes input (a button,
    // a collider or a picture, which covers what lies beneath it), inside the scroll views it
    // sits in; nullptr on empty screen.
    Element* hit_test(Vec2 p) const;
    // The topmost active collider at `p` (its quad when it has one), or nullptr: the ray cast
    // of the camera screen's hotspots.
    Element* raycast(Vec2 p) const;
    // A tap at `p` as a user's: the element hit, or its nearest parent with a button, is
    // tapped. False when no button took it.
    bool tap_at(Vec2 p);
    // The text field that typed text goes to, if any (one with a TextField, on an open screen).
    // A tap on a field focuses it; a tap elsewhere, Enter, or the field going away ends it.
    void focus(Element* field);
    Element* focused_field() const;
    // Scrolls a scroll view by `dy` screen pixels (positive shows what lies below), kept within
    // its content; false when it did not move.
    bool scroll(Element& view, float dy);
    // How far a scroll view can scroll: its children's extent below its own height.
    static float max_scroll(const Element& view);
    // The drawable area in device pixels as the backend last reported it.
    Vec2 window_size() const { return m_window_size; }

    // Lays out a label at its element's width now (the engine does it every frame anyway) and
    // returns its preferred height.
    float layout_label(Element& element);
    // The frame as the last step left it.
    const DrawList& draw_list() const { return m_draw; }
    Images& images() { return m_images; }
    AudioPlayer& audio() { return *m_audio; }
    // The microphone, or nullptr and capture_missing() saying why.
    AudioCapture* capture() { return m_capture.capture.get(); }
    const std::string& capture_missing() const { return m_capture.why_not; }
    // Replaces the backend's microphone (a set-up that reads sound from a file, a test).
    void use_capture(CaptureOffer offer) { m_capture = std::move(offer); }

    // Whether the display may sleep; screens keep it awake while they want to be watched.
    void set_screen_sleep(bool allowed);
    bool screen_sleep_allowed() const { return m_sleep_allowed; }
    // Opens an http:// or https:// address in the system browser; anything else is refused and
    // logged. Every address opened is kept in `opened_urls`.
    bool open_url(const std::string& url);
    const std::vector<std::string>& opened_urls() const { return m_opened_urls; }

    void step();  // one frame
    // Runs frames until `done` holds or `max_frames` have run; a ManualClock advances by `dt`.
    bool run_until(const std::function<bool()>& done, int max_frames, double dt = 1.0 / 60);
    void run_frames(int frames, double dt = 1.0 / 60);
    // The real-time loop at about `fps`, until quit(), the backend asks to quit, or one of the
    // end signals arrives (engine/signals.h: the run then ends with 128 + its number).
    int run(double fps = 60);
    // Ends the run after this frame; a second call keeps the first call's code.
    void quit(int exit_code = 0);
    void set_ending(Ending ending) { m_ending = ending; }
    // After an engine ended quickly: jobs still ran or the sound device was still closing, so
    // the process must end with std::_Exit (flushing what it writes itself first), before
    // anything is torn down under them.
    static bool left_work_behind();
    bool quitting() const { return m_quit; }

    double time() const { return m_time; }
    double delta_time() const { return m_delta; }
    std::uint64_t frame() const { return m_frame; }
    HttpClient& http() { return m_http; }
    Backend& backend() { return *m_backend; }
    TaskScope& tasks() { return m_tasks; }  // the engine's own tasks (the script runner)

private:
    std::unique_ptr<Screen> make_screen(ScreenDefinition def);
    void advance_load(ScreenLoad& load);
    void handle_input();
    void handle(const InputEvent& event);
    void scroll_at(Vec2 p, float dy);
    void scroll_by_key(Key key);
    void build_draw_list();
    // The steps of build_draw_list, one element each; `shown` when any of it is inside its clip.
    void draw_picture(const view::Visible& v);
    void draw_field(const view::Visible& v, bool shown);
    void draw_label(const view::Visible& v, bool shown);
    void field_input(const InputEvent& event);

    Clock& m_clock;
    std::unique_ptr<Backend> m_backend;
    std::filesystem::path m_screens_dir;
    std::map<std::string, ControllerFactory, std::less<>> m_factories;
    std::vector<std::unique_ptr<Screen>> m_screens;
    std::vector<std::unique_ptr<Screen>> m_starting;  // activated this frame, start() pending
    std::vector<std::shared_ptr<ScreenLoad>> m_loads;
    std::string m_pending_open;
    HttpClient m_http;
    Images m_images;
    std::unique_ptr<AudioPlayer> m_audio;
    CaptureOffer m_capture;
    DrawList m_draw;
    std::vector<InputEvent> m_input;
    Pointer m_pointer;
    Vec2 m_press_at;
    Element* m_focus = nullptr;  // compared, never read, until found on an open screen
    bool m_dragged = false;      // the pointer moved too far since the press for its release to tap
    double m_press_time = 0;     // engine time of the press that is down
    bool m_long_seen = false;    // the press that is down has been a long press
    bool m_long_taken = false;   // ... and something acted on it, so its release does not tap
    Vec2 m_window_size = kScreenSize;
    bool m_sleep_allowed = true;
    std::vector<std::string> m_opened_urls;
    TaskScope m_tasks{"script"};
    double m_time = 0;
    double m_start = 0;
    double m_delta = 0;
    std::uint64_t m_frame = 0;
    bool m_quit = false;
    int m_exit_code = 0;
    Ending m_ending = Ending::Orderly;
};

}  // namespace engine
