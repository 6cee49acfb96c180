// Sleeping to a deadline with the finest timer the system has. Windows sleeps
// in steps of its system timer (15.6 ms unless a program raised it), so a
// 1 ms dwell would run in bursts: there a sleep goes through a
// high-resolution waitable timer, or, where the system has none, with the
// timer resolution raised to 1 ms while the sleeper lives.
#pragma once

#include <chrono>

namespace vq5320 {

enum class SleepMethod {
    Plain,                  // std::this_thread::sleep_for: fine-grained already (Linux)
    HighResolutionTimer,    // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
    RaisedTimerResolution,  // timeBeginPeriod(1) for the sleeper's lifetime
};

class PreciseSleep {
public:
    PreciseSleep();
    ~PreciseSleep();
    PreciseSleep(const PreciseSleep&) = delete;
    PreciseSleep& operator=(const PreciseSleep&) = delete;

    void sleepFor(std::chrono::nanoseconds duration);
    SleepMethod method() const { return method_; }

private:
    SleepMethod method_ = SleepMethod::Plain;
    void* timer_ = nullptr;
};

}  // namespace vq5320
