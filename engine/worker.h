#pragma once
// Jobs off the main thread. `run_job(fn)` starts `fn` on a thread of its own at once and returns
// an awaitable; the task that co_awaits it resumes at the first frame step after the job ended,
// with the job's result, or with the job's exception rethrown in the task.
//
//     Task<> install(Screen& s) {
//         auto job = run_job([path] { return engine::read_file(path); });
//         auto bytes = co_await job;            // back on the main thread
//     }
//
// A job is awaited by name only (`co_await run_job(...)` does not compile): GCC 12 destroys a
// lambda's captures twice when the lambda is written inside a co_await expression, which
// corrupts the heap as soon as it captures a string or a path.
//
// A job must not touch the element tree, the engine, the settings or anything else of the main
// thread: it works on copies, and reports progress through an atomic it shares with the caller.
// When the awaiting task is destroyed (its screen closed), the job still runs to its end and
// its result is dropped. The engine waits for running jobs when it shuts down, so keep jobs
// bounded in time (the probe has its own time-out; the install ends when the unpack does).
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "engine/task.h"

namespace engine {
namespace detail {

template <class T>
struct JobState {
    std::atomic<bool> done{false};
    std::optional<T> value;
    std::exception_ptr error;
};
template <>
struct JobState<void> {
    std::atomic<bool> done{false};
    std::exception_ptr error;
};

template <class T>
T take_job_result(JobState<T>& state) {
    if (state.error) {
        std::rethrow_exception(state.error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*state.value);
    }
}

// Resumes the awaiting task at the first frame step after the job ended.
template <class T>
struct JobAwaiter {
    std::shared_ptr<JobState<T>> state;
    bool await_ready() const noexcept { return state->done.load(std::memory_order_acquire); }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) const {
        h.promise().ready = [s = state] { return s->done.load(std::memory_order_acquire); };
    }
    T await_resume() const { return take_job_result(*state); }
};

// Runs `body` on a new detached thread, counted so that `wait_for_jobs` can wait for it.
void start_job_thread(std::function<void()> body);

}  // namespace detail

// Blocks until every job that has started has ended. The engine calls it when it shuts down.
void wait_for_jobs();
// The same for at most `bound`: false when jobs still run then. A signal's orderly end waits
// no longer than this; the jobs' work survives being cut off, as it survives a kill.
bool wait_for_jobs(std::chrono::milliseconds bound);
// Jobs started and not yet ended.
int running_jobs();

template <class T>
class [[nodiscard]] Job {
public:
    explicit Job(std::shared_ptr<detail::JobState<T>> state) : m_state(std::move(state)) {}

    bool done() const { return m_state->done.load(std::memory_order_acquire); }
    // The job's value, moved out, or its exception rethrown; only once `done()` holds, and once.
    T result() const { return detail::take_job_result(*m_state); }

    auto operator co_await() & noexcept { return detail::JobAwaiter<T>{m_state}; }
    void operator co_await() && = delete;

private:
    std::shared_ptr<detail::JobState<T>> m_state;
};

template <class Fn>
auto run_job(Fn fn) -> Job<std::invoke_result_t<Fn&>> {
    using T = std::invoke_result_t<Fn&>;
    auto state = std::make_shared<detail::JobState<T>>();
    detail::start_job_thread([state, fn = std::move(fn)]() mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                fn();
            } else {
                state->value.emplace(fn());
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done.store(true, std::memory_order_release);
    });
    return Job<T>(std::move(state));
}

}  // namespace engine
