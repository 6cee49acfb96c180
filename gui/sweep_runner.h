// A sweep on a thread of its own, so that the window keeps answering while
// the engine loads points and waits out their dwells. The engine's progress
// is collected here for the window to take at its own pace: a 1 ms dwell
// must not flood the event loop with one event per point.
#pragma once

#include "sweep_engine.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class SweepRunner {
public:
    // clock: the steady clock, or a test's.
    explicit SweepRunner(vq5320::Vq5320Driver& driver, vq5320::SweepClock& clock = vq5320::SteadySweepClock());
    // Stops a sweep still running and waits for it.
    ~SweepRunner();
    SweepRunner(const SweepRunner&) = delete;
    SweepRunner& operator=(const SweepRunner&) = delete;

    // Starts the run; finished is called on the sweep's thread once it has
    // ended (the window posts itself an event from it). Not while running.
    void start(vq5320::SweepRequest request, std::function<void()> finished);
    // Asks the run to end after the point being loaded; returns at once.
    void stop() { cancel_ = true; }
    // stop(), then waits until the link is closed.
    void stopAndWait();
    // True from start() until result() has been taken.
    bool running() const { return active_; }

    // The points loaded since the last call, oldest first.
    std::vector<vq5320::SweepProgress> takeProgress();
    // The run's result once it has ended (the thread is joined then); nothing
    // while it runs.
    std::optional<vq5320::SweepResult> takeResult();

private:
    vq5320::SweepEngine engine_;
    std::thread thread_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> ended_{false};
    bool active_ = false;
    std::mutex mutex_;
    std::vector<vq5320::SweepProgress> progress_;
    vq5320::SweepResult result_;
};
