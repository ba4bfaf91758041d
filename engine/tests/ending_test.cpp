// How a run ends: an orderly end (tests, tools) hears a word out and waits for every job; a
// quick end (the program) silences the sound at once, waits for jobs and for the sound device
// only for a bound, and says what it left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/worker.h"
#include "testing/temp_dir.h"

using namespace engine;

namespace {

// What became of the sound device at the end.
struct DeviceEnd {
    std::atomic<bool> stopped{false};  // stop() was called
    std::atomic<bool> playing_when_closed{false};
    std::atomic<bool> closed{false};
    std::promise<void> let_close;  // a slow driver closes once this is set
    std::shared_future<void> may_close = let_close.get_future().share();
    bool slow = false;
};

class WatchedDevice final : public AudioDevice {
public:
    explicit WatchedDevice(std::shared_ptr<DeviceEnd> end) : m_end(std::move(end)) {}
    ~WatchedDevice() override {
        m_end->playing_when_closed = m_playing.load();
        if (m_end->slow)
            m_end->may_close.wait();
        m_end->closed = true;
    }
    void start(std::shared_ptr<const AudioClip>) override { m_playing = true; }
    void stop() override {
        m_end->stopped = true;
        m_playing = false;
    }
    bool playing() const override { return m_playing; }

private:
    std::shared_ptr<DeviceEnd> m_end;
    std::atomic<bool> m_playing{false};
};

struct WatchedBackend final : Backend {
    std::shared_ptr<DeviceEnd> end;
    explicit WatchedBackend(std::shared_ptr<DeviceEnd> e) : end(std::move(e)) {}
    std::unique_ptr<AudioDevice> make_audio_device() override { return std::make_unique<WatchedDevice>(end); }
};

// A clip of a second of silence, as a word that still plays at the end.
std::shared_ptr<const AudioClip> a_word() {
    auto clip = std::make_shared<AudioClip>();
    clip->rate = 16000;
    clip->channels = 1;
    clip->samples.assign(16000, 0);
    return clip;
}

}  // namespace

TEST(Ending, AnOrderlyEndHearsTheWordOutAndWaitsForEveryJob) {
    testkit::TempDir screens{"screens"};
    auto end = std::make_shared<DeviceEnd>();
    std::atomic<bool> job_ended{false};
    {
        ManualClock clock;
        Engine engine(clock, std::make_unique<WatchedBackend>(end), screens.path());
        engine.audio().play(a_word());
        auto job = run_job([&job_ended] {
            std::this_thread::sleep_for(Engine::kJobGraceAtEnd * 2);
            job_ended = true;
        });
        (void)job;
    }
    EXPECT_TRUE(job_ended);
    EXPECT_FALSE(end->stopped);
    EXPECT_TRUE(end->playing_when_closed);  // the device, not the engine, decides how it ends
}

TEST(Ending, AQuickEndSilencesTheWordAndLeavesALateJobAndASlowDeviceBehind) {
    testkit::TempDir screens{"screens"};
    log::Capture log;
    auto end = std::make_shared<DeviceEnd>();
    end->slow = true;
    std::promise<void> finish_job;
    std::shared_future<void> job_may_end = finish_job.get_future().share();
    {
        ManualClock clock;
        Engine engine(clock, std::make_unique<WatchedBackend>(end), screens.path());
        engine.set_ending(Ending::Quick);
        engine.audio().play(a_word());
        auto job = run_job([job_may_end] { job_may_end.wait(); });
        (void)job;
    }
    EXPECT_TRUE(end->stopped);
    EXPECT_TRUE(Engine::left_work_behind());
    EXPECT_TRUE(log.contains("Ending with 1 job(s) still running"));
    EXPECT_TRUE(log.contains("Ending with the sound device still closing"));
    // What was left ends in its own time.
    finish_job.set_value();
    end->let_close.set_value();
    wait_for_jobs();
    for (int i = 0; i < 5000 && !end->closed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(end->closed);
    EXPECT_FALSE(end->playing_when_closed);
}
