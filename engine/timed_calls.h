#pragma once
// Timed calls of named operations: `invoke("loadAllBooks", 1.0, fn)` runs fn once a second of
// engine time has passed, unless cancelled first. Several calls of one name may be pending.
// Owned by a screen and dropped with it. Main thread only.
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class TimedCalls {
public:
    void invoke(std::string name, double delay_s, std::function<void()> fn);
    bool is_invoking(std::string_view name) const;
    void cancel(std::string_view name);  // every pending call of that name
    // Runs the calls that are due at `now`, in the order they fall due. A call that throws is
    // handed to `on_error` and the calls after it still run.
    void step(double now, const std::function<void(const std::exception&)>& on_error);

private:
    struct Call {
        std::string name;
        double due;
        std::function<void()> fn;
        unsigned long long seq;
    };
    std::vector<Call> m_calls;
    unsigned long long m_seq = 0;
};

}  // namespace engine
