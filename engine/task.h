#pragma once
// Resumable tasks: C++20 coroutines that the frame loop resumes between frames, one step at a
// time, on the main thread. A task is lazy (it starts at the next frame step after it is
// spawned), move-only, and owned by the TaskScope of the screen that spawned it: destroying the
// scope destroys the coroutine wherever it waits, which is how closing a screen cancels its
// work. An exception that leaves a task is logged where the task ends, never lost; one that
// leaves a task awaited by another is rethrown in the awaiting task.
//
//     Task load(Screen& s) {
//         co_await seconds(3);
//         auto request = http.get(url);
//         HttpResponse r = co_await http_done(request);
//         co_await next_frame();
//     }
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace engine {

class HttpRequest;
struct HttpResponse;

class [[nodiscard]] Task {
public:
    struct promise_type {
        std::function<bool()> ready;                // when to resume, while suspended on a wait
        std::coroutine_handle<promise_type> child;  // the task this one awaits
        std::coroutine_handle<> continuation;       // the task awaiting this one
        std::exception_ptr error;
        bool started = false;

        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        auto final_suspend() noexcept {
            struct Resume {
                bool await_ready() noexcept { return false; }
                std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
                    auto next = h.promise().continuation;
                    return next ? next : std::noop_coroutine();
                }
                void await_resume() noexcept {}
            };
            return Resume{};
        }
        void return_void() {}
        void unhandled_exception() { error = std::current_exception(); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    Task(Task&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    bool done() const { return !m_handle || m_handle.done(); }

    // Awaiting a task runs it inside the awaiting one until it ends.
    auto operator co_await() && noexcept {
        struct Awaiter {
            Handle child;
            Handle parent;
            bool await_ready() const noexcept { return !child || child.done(); }
            std::coroutine_handle<> await_suspend(Handle p) noexcept {
                parent = p;
                parent.promise().child = child;
                parent.promise().ready = nullptr;
                child.promise().continuation = parent;
                return child;
            }
            void await_resume() const {
                if (parent) {
                    parent.promise().child = {};  // the child's frame dies with this expression
                }
                if (child && child.promise().error) {
                    std::rethrow_exception(child.promise().error);
                }
            }
        };
        return Awaiter{m_handle, {}};
    }

private:
    friend class TaskScope;
    explicit Task(Handle h) : m_handle(h) {}
    void reset() {
        if (m_handle) {
            m_handle.destroy();
            m_handle = {};
        }
    }
    Handle m_handle;
};

// The tasks of one owner (a screen, the script runner). Not thread-safe: main thread only.
class TaskScope {
public:
    explicit TaskScope(std::string owner = "task") : m_owner(std::move(owner)) {}
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;
    ~TaskScope() = default;  // destroys every task where it waits

    void spawn(Task task);
    // Resumes every task whose wait is over, once each; called by the frame loop.
    void step();
    void cancel_all() { m_tasks.clear(); }
    size_t size() const { return m_tasks.size(); }

private:
    std::string m_owner;
    std::vector<Task> m_tasks;
    std::vector<Task> m_spawned;  // tasks spawned during a step start at the next one
    bool m_stepping = false;
};

namespace detail {
// A wait: suspends the task until `ready` returns true at a frame step.
struct Wait {
    std::function<bool()> ready;
    bool await_ready() const noexcept { return false; }
    void await_suspend(Task::Handle h) noexcept { h.promise().ready = std::move(ready); }
    void await_resume() const noexcept {}
};
}  // namespace detail

// Resumes at the next frame.
detail::Wait next_frame();
// Resumes once the engine's time has moved on by `s` seconds.
detail::Wait seconds(double s);
// Resumes at the first frame step where `condition` holds.
detail::Wait until(std::function<bool()> condition);

// Resumes when the request has completed; yields its response.
struct HttpDone {
    std::shared_ptr<HttpRequest> request;
    bool await_ready() const noexcept;
    void await_suspend(Task::Handle h) const;
    // A copy: the awaiter, and with it the request, dies with the co_await expression.
    HttpResponse await_resume() const;
};
HttpDone http_done(std::shared_ptr<HttpRequest> request);

}  // namespace engine
