/*
 * Checks how a job on its own thread hands its outcome back to the task that awaits it. Each test
 * spawns a coroutine that starts run_job and awaits it, then drives frames or a scope step by
 * hand. Atomic flags hold a job open, so the checks made while it runs do not depend on timing.
 * The outcomes covered are a value, a void return, an exception and a task destroyed before its
 * job ends.
 */
#include "engine/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/sdl/picture_codec.h"
#include "testing/pump.h"
#include "testing/temp_dir.h"

using namespace engine;

namespace {

struct WorkerTest : ::testing::Test {
    testkit::TempDir screens{"screens"};
    ManualClock clock;
    Engine engine{clock, make_null_backend(Trace::Off, decode_image), screens.path()};

    // Frames until `done` holds, giving the job's thread real time between them (a frame of an
    // empty engine takes microseconds).
    bool pump(const std::function<bool()>& done) { return testkit::pump(engine, done); }
};

TEST_F(WorkerTest, FramesGoOnWhileAJobRunsAndTheTaskGetsItsResult) {
    std::atomic<bool> release{false};
    int result = 0;
    // References come in as parameters, not captures: a coroutine keeps its parameters in its
    // frame, while the lambda object is a temporary that is gone once spawn returns.
    engine.tasks().spawn([](std::atomic<bool>& go, int& out) -> Task<> {
        auto job = run_job([&go] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            return 42;
        });
        out = co_await job;
    }(release, result));
    engine.run_frames(5);
    EXPECT_EQ(result, 0);  // the job is still held, the loop was not
    EXPECT_EQ(engine.frame(), 5u);
    release = true;
    ASSERT_TRUE(pump([&] { return result == 42; }));
}

TEST_F(WorkerTest, AJobsExceptionIsRethrownInTheAwaitingTask) {
    std::string caught;
    bool void_done = false;
    engine.tasks().spawn([](std::string& out, bool& done) -> Task<> {
        auto quick = run_job([] {});
        co_await quick;
        done = true;
        try {
            auto failing = run_job([]() -> int { throw std::runtime_error("disk full"); });
            co_await failing;
        } catch (const std::exception& e) {
            out = e.what();
        }
    }(caught, void_done));
    ASSERT_TRUE(pump([&] { return !caught.empty(); }));
    EXPECT_TRUE(void_done);
    EXPECT_EQ(caught, "disk full");
}

TEST_F(WorkerTest, ATaskDestroyedWhileItsJobRunsDropsTheResult) {
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    {
        TaskScope scope;
        scope.spawn([](std::atomic<bool>& go, std::atomic<bool>& end) -> Task<> {
            auto job = run_job([&go, &end] {
                while (!go.load()) {
                    std::this_thread::yield();
                }
                end = true;
                return std::string(1000, 'x');
            });
            co_await job;
        }(release, finished));
        // Runs the task by hand, as this scope is not the engine's.
        scope.step();
        EXPECT_EQ(running_jobs(), 1);
    }
    release = true;
    // The job holds references to release and finished, so it has to end before these locals go
    // out of scope.
    wait_for_jobs();
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(running_jobs(), 0);
}

}  // namespace
