#include "ar/background.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "ar/log.h"

namespace ar {
namespace {

// The jobs still running, counted so that the program's end can wait for them.
class Running {
public:
    ~Running() { wait_idle(); }
    void wait_idle() {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [&] { return m_count == 0; });
    }
    void begin() {
        std::lock_guard lock(m_mutex);
        ++m_count;
    }
    // Notifies under the lock: the program's end may destroy this the moment the count is
    // zero, and must not do it while a job is still inside notify_all().
    void end() {
        std::lock_guard lock(m_mutex);
        --m_count;
        m_idle.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_count = 0;
};

Running& running() {
    static Running r;
    return r;
}

}  // namespace

void finish_background_jobs() {
    running().wait_idle();
}

void run_in_background(std::function<void()> job) {
    Running& r = running();
    r.begin();
    std::thread([&r, job = std::move(job)]() mutable {
        try {
            job();
        } catch (const std::exception& e) {
            log(std::string("background job failed: ") + e.what());
        }
        // What the job holds goes before the count does: the end of the program may follow.
        job = nullptr;
        r.end();
    }).detach();
}

}  // namespace ar
