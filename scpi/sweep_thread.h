// Runs one sweep at a time on a thread of its own, so that the server keeps
// answering while the board steps through the points. A sweep may also step
// one point per bus trigger, handed to it from the commands' thread.
#pragma once

#include "sweep_engine.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace scpi {

class SweepThread {
public:
    using Finished = std::function<void()>;

    explicit SweepThread(vq5320::Vq5320Driver& driver, vq5320::SweepClock& clock = vq5320::SteadySweepClock());
    ~SweepThread();
    SweepThread(const SweepThread&) = delete;
    SweepThread& operator=(const SweepThread&) = delete;

    // Starts request; finished is called on the sweep's thread once the
    // engine has returned (and so has closed the link). Only one sweep runs:
    // join() the last one first. A triggered sweep loads each point on a
    // trigger(), ignoring the dwell; start() returns once it waits for the
    // first (or has ended), so a trigger sent right after it is not lost.
    void start(vq5320::SweepRequest request, Finished finished, bool triggered = false);
    // Asks the sweep to end after the point being loaded.
    void cancel();
    // Waits for the sweep's thread and returns the engine's result.
    vq5320::SweepResult join();

    // Hands a trigger to a sweep that waits for one and returns once its
    // point is loaded and the sweep waits again or has ended, so that the
    // next command sees the point. False, doing nothing, when no sweep waits.
    bool trigger();
    // The engine has returned: the sweep is over (join() does not wait long).
    bool ended() const;
    // Told on the sweep's thread when it starts and stops waiting for a trigger.
    std::function<void(bool waiting)> onWaitingChanged;

    // The point loaded last in the current or last run, if any.
    std::optional<vq5320::SweepProgress> latest() const;

private:
    bool awaitTrigger();

    vq5320::SweepEngine engine_;
    std::thread thread_;
    std::atomic<bool> cancel_{false};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<vq5320::SweepProgress> latest_;
    std::uint64_t loaded_ = 0;
    bool waiting_ = false;
    bool triggerGiven_ = false;
    bool ended_ = true;
    vq5320::SweepResult result_;
};

}  // namespace scpi
