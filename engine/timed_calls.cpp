/*
 * Keeps named callbacks with the absolute engine time at which each falls due, and runs them from
 * step. A callback that adds another puts it in the list and not in the batch being run, so it
 * waits for a later step even with no delay. Likewise, cancel does not reach a call already taken
 * out.
 */
#include "engine/timed_calls.h"

#include <algorithm>

#include "engine/engine.h"

namespace engine {

void TimedCalls::invoke(std::string name, double delay_s, std::function<void()> fn) {
    m_calls.push_back({std::move(name), Engine::current().time() + delay_s, std::move(fn), m_seq++});
}

bool TimedCalls::is_invoking(std::string_view name) const {
    return std::any_of(m_calls.begin(), m_calls.end(), [&](const Call& c) { return c.name == name; });
}

void TimedCalls::cancel(std::string_view name) {
    std::erase_if(m_calls, [&](const Call& c) { return c.name == name; });
}

void TimedCalls::step(double now, const std::function<void(const std::exception&)>& on_error) {
    // A call may invoke or cancel others, so take the due ones out before running any.
    std::vector<Call> due;
    std::erase_if(m_calls, [&](Call& c) {
        if (c.due > now) {
            return false;
        }
        due.push_back(std::move(c));
        return true;
    });
    // The sequence number keeps calls with equal times in the order they were added, which
    // std::sort alone does not promise.
    std::sort(due.begin(), due.end(),
              [](const Call& a, const Call& b) { return a.due != b.due ? a.due < b.due : a.seq < b.seq; });
    for (Call& c : due) {
        try {
            c.fn();
        } catch (const std::exception& e) {
            on_error(e);
        }
    }
}

}  // namespace engine
