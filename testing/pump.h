#pragma once
// Pumping the frame loop while another thread does the work a test waits for: a job, the HTTP
// client's transfers, a server, a camera worker. A ManualClock alone would run every frame
// before that thread had moved, so each step is followed by a little real time. The bounds make
// a broken test fail instead of hanging; they are never a measure of speed, and a passing test
// never comes near them.
//
//   ASSERT_TRUE(testkit::pump(engine, [&] { return done; }));
//   ASSERT_TRUE(testkit::pump(engine, [&] { return done; }, {.max_real = std::chrono::seconds(30)}));
//
// Header-only, so a benchmark that does not link the test support can use it too.
#include <chrono>
#include <functional>
#include <thread>

#include "engine/engine.h"

namespace testkit {

struct Pace {
    // Steps at most; 0: no bound in steps.
    int max_steps = 10'000;
    // Real time at most; zero: no bound in real time.
    std::chrono::duration<double> max_real{0};
    // Real time between two steps, for the other thread.
    std::chrono::milliseconds pause{1};
};

// Calls `step` until `done` holds, `pace.pause` apart. `done` is asked once before each step
// and once at the end, never twice in a row, so a condition that also records what it saw
// (the texts a loader showed) sees each step once. Whether `done` held.
inline bool pump_until(const std::function<bool()>& done, const std::function<void()>& step, Pace pace = {}) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; pace.max_steps == 0 || i < pace.max_steps; ++i) {
        if (done()) {
            return true;
        }
        if (pace.max_real.count() > 0 && std::chrono::steady_clock::now() - start > pace.max_real) {
            return false;
        }
        step();
        std::this_thread::sleep_for(pace.pause);
    }
    return done();
}

// Frames of the engine (a ManualClock advances 1/60 s each) until `done` holds: `done` is
// asked before the first frame, as engine.run_until asks it.
inline bool pump(engine::Engine& engine, const std::function<bool()>& done, Pace pace = {}) {
    return pump_until(
        done, [&] { engine.run_frames(1); }, pace);
}

}  // namespace testkit
