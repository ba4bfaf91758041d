#pragma once
// Time for the frame loop. Nothing under engine/ reads the wall clock except RealClock, so a
// test that drives a ManualClock steps time exactly and never sleeps. Read on the main thread
// (the frame loop); a ManualClock is advanced there too.
#include <chrono>

namespace engine {

struct Clock {
    virtual ~Clock() = default;
    virtual double now() const = 0;  // seconds since an arbitrary start
};

class ManualClock final : public Clock {
public:
    double now() const override { return m_now; }
    void advance(double seconds) { m_now += seconds; }

private:
    double m_now = 0;
};

class RealClock final : public Clock {
public:
    double now() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

}  // namespace engine
