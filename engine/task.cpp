/*
 * Resumes a scope's coroutines step by step and makes the waits they suspend on. A co_await stores
 * a test in the promise of the task that waits; step() calls it and resumes that task once it
 * holds. next_frame and seconds take Engine::current() when called, and their tests keep a
 * reference to that engine.
 */
#include "engine/task.h"

#include "engine/engine.h"
#include "engine/http.h"
#include "engine/log.h"

namespace engine {

void TaskScope::spawn(Task<> task) {
    if (task.done()) {
        return;
    }
    (m_stepping ? m_spawned : m_tasks).push_back(std::move(task));
}

void TaskScope::step() {
    m_stepping = true;
    for (size_t i = 0; i < m_tasks.size(); ++i) {
        detail::PromiseBase& root = m_tasks[i].m_handle.promise();
        // The innermost awaited task is the one that waits on something.
        detail::PromiseBase* waiting = &root;
        // If A awaits B and B awaits seconds(3), the test is in B. When B ends, A continues within
        // the same resume call.
        while (waiting->child && !waiting->child->self.done()) {
            waiting = waiting->child;
        }
        auto& ready = waiting->ready;
        if (!root.started || (ready && ready())) {
            root.started = true;
            // Cleared before resuming, since the task may store its next test during resume.
            waiting->ready = nullptr;
            waiting->self.resume();
        }
    }
    m_stepping = false;
    std::erase_if(m_tasks, [this](Task<>& t) {
        if (!t.done()) {
            return false;
        }
        // Only the root's error is looked at; an awaited task's error was rethrown in its parent.
        if (auto error = t.m_handle.promise().error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                log::write("Exception in " + m_owner + " : " + e.what());
            } catch (...) {
                log::write("Exception in " + m_owner + " : unknown error");
            }
        }
        return true;
    });
    for (Task<>& t : m_spawned) {
        m_tasks.push_back(std::move(t));
    }
    m_spawned.clear();
}

detail::Wait next_frame() {
    Engine& e = Engine::current();
    uint64_t frame = e.frame();
    return {[&e, frame] { return e.frame() > frame; }};
}

detail::Wait seconds(double s) {
    Engine& e = Engine::current();
    // Counted from this call, not from the co_await.
    double due = e.time() + s;
    return {[&e, due] { return e.time() >= due; }};
}

detail::Wait until(std::function<bool()> condition) {
    return {std::move(condition)};
}

bool HttpDone::await_ready() const noexcept {
    return request->done();
}
void HttpDone::arm(detail::PromiseBase& waiting) const {
    waiting.ready = [r = request] { return r->done(); };
}
HttpResponse HttpDone::await_resume() const {
    return request->response();
}
HttpDone http_done(std::shared_ptr<HttpRequest> request) {
    return {std::move(request)};
}

}  // namespace engine
