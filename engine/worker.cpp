/*
 * Counts detached job threads in one process-wide counter guarded by a mutex. Starting a job
 * raises the count, its end lowers it and signals the condition variable on which both waiting
 * functions sleep. The count goes up before the thread exists, so a wait right after a start
 * already sees the job.
 */
#include "engine/worker.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace engine {
namespace {

struct JobCount {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

JobCount& job_count() {
    static JobCount* count = new JobCount;  // never destroyed: a job may end during exit
    return *count;
}

}  // namespace

namespace detail {

void start_job_thread(std::function<void()> body) {
    JobCount& count = job_count();
    {
        std::lock_guard lock(count.mutex);
        ++count.running;
    }
    try {
        std::thread([body = std::move(body), &count] {
            body();
            std::lock_guard lock(count.mutex);
            --count.running;
            count.ended.notify_all();
        }).detach();
    } catch (...) {
        // No thread was made, so nothing else would lower the count and a later unbounded wait
        // would never return.
        std::lock_guard lock(count.mutex);
        --count.running;
        throw;
    }
}

}  // namespace detail

void wait_for_jobs() {
    JobCount& count = job_count();
    std::unique_lock lock(count.mutex);
    count.ended.wait(lock, [&] { return count.running == 0; });
}

bool wait_for_jobs(std::chrono::milliseconds bound) {
    JobCount& count = job_count();
    std::unique_lock lock(count.mutex);
    return count.ended.wait_for(lock, bound, [&] { return count.running == 0; });
}

int running_jobs() {
    JobCount& count = job_count();
    std::lock_guard lock(count.mutex);
    return count.running;
}

}  // namespace engine
