#include "engine/engine.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <future>
#include <thread>

#include "engine/log.h"
#include "engine/signals.h"
#include "engine/url.h"
#include "engine/worker.h"

namespace engine {
namespace {

Engine* g_current = nullptr;

// Runs a controller hook; an exception is logged with the screen's name and the frame goes on.
template <class Fn>
void guarded(const Screen& s, const char* hook, Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        log::error("Exception in " + s.name() + " " + hook + " : " + e.what());
    }
}

// A background load reads its definition at once and then takes this many frames, whatever
// the screen's size, so that a loader shows each of its stages for a frame or two while the
// screen behind it still appears within a fifth of a second (12 frames at 60 per second).
constexpr size_t kLoadSteps = 12;

// Set by a quick end that could not wait for everything (Engine::left_work_behind()).
std::atomic<bool> g_left_work_behind{false};

// Closes the sound devices beside the main thread, waiting at most `bound`: true when they
// closed. Late, they are left closing, and the process ends under them.
bool close_within(std::unique_ptr<AudioPlayer> audio, std::unique_ptr<AudioCapture> capture,
                  std::chrono::milliseconds bound) {
    auto closed = std::make_shared<std::promise<void>>();
    auto done = closed->get_future();
    std::thread closer([audio = std::move(audio), capture = std::move(capture), closed]() mutable {
        capture.reset();
        audio.reset();
        closed->set_value();
    });
    if (done.wait_for(bound) == std::future_status::ready) {
        closer.join();
        return true;
    }
    closer.detach();
    return false;
}

}  // namespace

Engine::Engine(Clock& clock, std::unique_ptr<Backend> backend, std::filesystem::path screens_dir)
    : m_clock(clock), m_backend(std::move(backend)), m_screens_dir(std::move(screens_dir)) {
    assert(!g_current && "one engine per process");
    g_current = this;
    m_start = m_clock.now();
    m_audio = std::make_unique<AudioPlayer>(m_backend->make_audio_device());
    m_capture = m_backend->make_audio_capture();
    m_images.set_decoder(m_backend->picture_decoder());
}

Engine::~Engine() {
    m_tasks.cancel_all();
    const bool quick = m_ending == Ending::Quick || end_signal() != 0;
    if (!quick) {
        wait_for_jobs();
    } else if (!wait_for_jobs(kJobGraceAtEnd)) {
        log::write("Ending with " + std::to_string(running_jobs()) + " job(s) still running");
        g_left_work_behind = true;
    }
    // Screens first: their destroy hooks still stop what they play and close the microphone
    // they opened (a run may end in the middle of a recording).
    m_loads.clear();
    m_starting.clear();
    while (!m_screens.empty()) {
        m_screens.pop_back();
    }
    if (quick) {
        // A closed app falls silent at once; the device would otherwise play the word out.
        m_audio->stop();
        // The render device first, on this thread as it must be, so that nothing else of SDL
        // runs while the sound devices close beside it.
        m_backend.reset();
        if (!close_within(std::move(m_audio), std::move(m_capture.capture), kDeviceCloseBound)) {
            log::write("Ending with the sound device still closing");
            g_left_work_behind = true;
        }
    }
    m_audio.reset();
    m_capture = {};
    g_current = nullptr;
}

bool Engine::left_work_behind() {
    return g_left_work_behind || running_jobs() > 0;
}

Engine& Engine::current() {
    assert(g_current && "no engine is running");
    return *g_current;
}

void Engine::register_screen(std::string name, ControllerFactory factory) {
    m_factories.insert_or_assign(std::move(name), std::move(factory));
}

void Engine::open_screen(std::string name) {
    m_pending_open = std::move(name);
}

std::shared_ptr<ScreenLoad> Engine::load_screen_async(std::string name, bool additive) {
    auto load = std::make_shared<ScreenLoad>();
    load->m_name = std::move(name);
    load->m_additive = additive;
    m_loads.push_back(load);
    return load;
}

std::vector<Screen*> Engine::screens() const {
    std::vector<Screen*> out;
    for (const auto& s : m_screens) {
        out.push_back(s.get());
    }
    return out;
}

Screen* Engine::screen(std::string_view name) const {
    for (const auto& s : m_screens) {
        if (s->name() == name) {
            return s.get();
        }
    }
    return nullptr;
}

std::vector<Element*> Engine::find_active(std::string_view name) const {
    std::vector<Element*> out;
    for (const auto& s : m_screens) {
        for (Element* e : s->root().find_all(name)) {
            if (e->active_in_tree()) {
                out.push_back(e);
            }
        }
    }
    return out;
}

bool Engine::tap(Element& element) {
    if (!element.active_in_tree() || !element.button || !element.button->on_tap) {
        return false;
    }
    try {
        element.button->on_tap();
    } catch (const std::exception& e) {
        log::error("Exception on tap of " + element.name + " : " + e.what());
    }
    return true;
}

std::unique_ptr<Screen> Engine::make_screen(ScreenDefinition def) {
    std::unique_ptr<ScreenController> controller;
    if (auto it = m_factories.find(def.name); it != m_factories.end()) {
        controller = it->second();
    }
    return std::make_unique<Screen>(std::move(def), std::move(controller));
}

void Engine::advance_load(ScreenLoad& load) {
    if (!load.m_definition) {
        try {
            load.m_definition = std::make_unique<ScreenDefinition>(
                ScreenDefinition::load(m_screens_dir / (load.m_name + ".json")));
        } catch (const std::exception& e) {
            load.m_outcome = base::Error(e.what());
            load.m_done = true;
            log::error("Cannot load screen " + load.m_name + " : " + e.what());
            return;
        }
        load.m_steps = kLoadSteps;
    }
    if (load.m_steps_done < load.m_steps) {
        ++load.m_steps_done;
        // Exactly 0.9 at the last step, which a loader waits for: the division could round
        // below it.
        load.m_progress = load.m_steps_done == load.m_steps ? 0.9f
                                                            : 0.9f * static_cast<float>(load.m_steps_done) /
                                                                  static_cast<float>(load.m_steps);
        return;
    }
    if (!load.allow_activation) {
        return;
    }
    if (!load.m_additive) {
        m_screens.clear();
    }
    m_starting.push_back(make_screen(std::move(*load.m_definition)));
    load.m_progress = 1;
    load.m_done = true;
}

void Engine::step() {
    double now = m_clock.now() - m_start;
    m_delta = now - m_time;
    m_time = now;
    ++m_frame;

    if (!m_pending_open.empty()) {
        std::string name = std::exchange(m_pending_open, {});
        m_loads.clear();
        m_screens.clear();
        try {
            m_starting.push_back(make_screen(ScreenDefinition::load(m_screens_dir / (name + ".json"))));
        } catch (const std::exception& e) {
            log::error("Cannot open screen " + name + " : " + e.what());
            // Every screen was just closed: with nothing left to show, the run can only end,
            // and it must not look like success.
            quit(1);
        }
    }

    m_backend->poll_input(*this);
    handle_input();
    m_http.poll();
    m_audio->poll();

    for (auto& load : m_loads) {
        advance_load(*load);
    }
    std::erase_if(m_loads, [](const auto& l) { return l->done(); });

    // Screens activated this frame start before anyone's update, as they would on a device.
    for (auto& s : m_starting) {
        Screen& screen = *s;
        m_screens.push_back(std::move(s));
        if (screen.controller()) {
            guarded(screen, "start", [&] { screen.controller()->start(); });
        }
    }
    m_starting.clear();

    // Index loops: a hook may open or load screens, which only takes effect later, but the
    // vector of open screens itself does not change during these loops.
    for (size_t i = 0; i < m_screens.size(); ++i) {
        Screen& s = *m_screens[i];
        if (s.controller()) {
            guarded(s, "update", [&] { s.controller()->update(); });
        }
    }
    for (size_t i = 0; i < m_screens.size(); ++i) {
        Screen& s = *m_screens[i];
        s.tasks().step();
        s.timed_calls().step(m_time, [&](const std::exception& e) {
            log::error("Exception in " + s.name() + " timed call : " + e.what());
        });
    }
    m_tasks.step();
    for (size_t i = 0; i < m_screens.size(); ++i) {
        Screen& s = *m_screens[i];
        if (s.controller()) {
            guarded(s, "late update", [&] { s.controller()->late_update(); });
        }
    }
    for (auto& s : m_screens) {
        s->root().sweep();
    }
    m_audio->poll();
    m_images.collect();
    build_draw_list();
    m_backend->render(*this);
}

bool Engine::run_until(const std::function<bool()>& done, int max_frames, double dt) {
    auto* manual = dynamic_cast<ManualClock*>(&m_clock);
    for (int i = 0; i < max_frames; ++i) {
        if (done()) {
            return true;
        }
        if (manual) {
            manual->advance(dt);
        }
        step();
    }
    return done();
}

void Engine::run_frames(int frames, double dt) {
    run_until([] { return false; }, frames, dt);
}

int Engine::run(double fps) {
    const auto period = std::chrono::duration<double>(1.0 / fps);
    auto next = std::chrono::steady_clock::now();
    while (!m_quit && !m_backend->quit_requested()) {
        step();
        if (int number = end_signal()) {
            log::write("Ending on signal " + std::to_string(number));
            quit(128 + number);
            break;
        }
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
        auto now = std::chrono::steady_clock::now();
        if (next > now) {
            std::this_thread::sleep_until(next);
        } else {
            next = now;  // a long frame (the bootstrap) does not make the loop race to catch up
        }
    }
    return m_exit_code;
}

void Engine::set_screen_sleep(bool allowed) {
    if (allowed != m_sleep_allowed) {
        m_sleep_allowed = allowed;
        m_backend->set_screen_sleep(allowed);
    }
}

bool Engine::open_url(const std::string& url) {
    // Only web addresses reach the browser: the opener also takes files and other schemes.
    if (!is_http_url(url)) {
        log::warn("Refused to open " + url + " : not an http(s) address");
        return false;
    }
    m_opened_urls.push_back(url);
    log::write("open url: " + url);
    return m_backend->open_url(url);
}

void Engine::quit(int exit_code) {
    if (m_quit) {
        return;  // the first reason to end the run gives its code
    }
    m_quit = true;
    m_exit_code = exit_code;
}

}  // namespace engine
