#pragma once
// Resumable tasks: C++20 coroutines that the frame loop resumes between frames, one step at a
// time, on the main thread. A task is lazy (it starts at the next frame step after it is
// spawned), move-only, and owned by the TaskScope of the screen that spawned it: destroying the
// scope destroys the coroutine wherever it waits, which is how closing a screen cancels its
// work. An exception that leaves a task is logged where the task ends, never lost; one that
// leaves a task awaited by another is rethrown in the awaiting task.
//
//     Task<> load(Screen& s) {
//         co_await seconds(3);
//         auto request = http.get(url);
//         HttpResponse r = co_await http_done(request);
//         co_await next_frame();
//     }
//
// A task may return a value: `Task<int>` ends with `co_return 3;`, and the task that awaits it
// gets the value from the co_await expression. `Task<>` returns nothing; only those are spawned.
//
//     Task<bool> reachable() { ... co_return r.status == 200; }
//     Task<> update() { if (co_await reachable()) { ... } }
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace engine {

class HttpRequest;
struct HttpResponse;

namespace detail {

// At its end a task resumes the task that awaits it, if any.
struct ResumeAwaiting {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
        auto next = h.promise().continuation;
        return next ? next : std::noop_coroutine();
    }
    void await_resume() noexcept {}
};

// What the frame loop needs of any task, whatever it returns: the chain of awaited tasks down to
// the one that waits, and that one's wait.
struct PromiseBase {
    std::function<bool()> ready;           // when to resume, while suspended on a wait
    PromiseBase* child = nullptr;          // the task this one awaits
    std::coroutine_handle<> self;          // this task's own frame
    std::coroutine_handle<> continuation;  // the task awaiting this one
    std::exception_ptr error;
    bool started = false;

    std::suspend_always initial_suspend() noexcept { return {}; }
    ResumeAwaiting final_suspend() noexcept { return {}; }
    void unhandled_exception() { error = std::current_exception(); }
};

template <class T>
struct ValuePromise : PromiseBase {
    std::optional<T> value;
    template <class U = T>
    requires std::is_constructible_v<T, U&&>
    void return_value(U&& v) { value.emplace(std::forward<U>(v)); }
};
struct VoidPromise : PromiseBase {
    void return_void() {}
};

// Runs an awaited task inside the awaiting one until it ends.
template <class T, class Promise>
struct TaskAwaiter {
    std::coroutine_handle<Promise> child;
    PromiseBase* parent = nullptr;
    bool await_ready() const noexcept { return !child || child.done(); }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> p) noexcept {
        parent = &p.promise();
        parent->child = &child.promise();
        parent->ready = nullptr;
        child.promise().continuation = p;
        return child;
    }
    T await_resume() const {
        if (parent) {
            parent->child = nullptr;  // the child's frame dies with this expression
        }
        if (child && child.promise().error) {
            std::rethrow_exception(child.promise().error);
        }
        if constexpr (!std::is_void_v<T>) {
            // A task that ended has returned: a value task cannot fall off its end.
            return std::move(*child.promise().value);
        }
    }
};

}  // namespace detail

template <class T = void>
class [[nodiscard]] Task {
public:
    struct promise_type
        : std::conditional_t<std::is_void_v<T>, detail::VoidPromise, detail::ValuePromise<T>> {
        Task get_return_object() {
            auto h = std::coroutine_handle<promise_type>::from_promise(*this);
            this->self = h;
            return Task(h);
        }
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

    // Awaiting a task runs it inside the awaiting one until it ends, and yields what it returned
    // (or rethrows what left it).
    auto operator co_await() && noexcept { return detail::TaskAwaiter<T, promise_type>{m_handle}; }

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

    void spawn(Task<> task);
    // Resumes every task whose wait is over, once each; called by the frame loop.
    void step();
    void cancel_all() { m_tasks.clear(); }
    size_t size() const { return m_tasks.size(); }

private:
    std::string m_owner;
    std::vector<Task<>> m_tasks;
    std::vector<Task<>> m_spawned;  // tasks spawned during a step start at the next one
    bool m_stepping = false;
};

namespace detail {
// A wait: suspends the task until `ready` returns true at a frame step.
struct Wait {
    std::function<bool()> ready;
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) noexcept {
        h.promise().ready = std::move(ready);
    }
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
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) const {
        arm(h.promise());
    }
    void arm(detail::PromiseBase& waiting) const;
    // A copy: the awaiter, and with it the request, dies with the co_await expression.
    HttpResponse await_resume() const;
};
HttpDone http_done(std::shared_ptr<HttpRequest> request);

}  // namespace engine
