// Runs one sweep at a time on a thread of its own, so that the server keeps
// answering while the board steps through the points.
#pragma once

#include "sweep_engine.h"

#include <atomic>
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
    // join() the last one first.
    void start(vq5320::SweepRequest request, Finished finished);
    // Asks the sweep to end after the point being loaded.
    void cancel() { cancel_ = true; }
    // Waits for the sweep's thread and returns the engine's result.
    vq5320::SweepResult join();

    // The point loaded last in the current or last run, if any.
    std::optional<vq5320::SweepProgress> latest() const;

private:
    vq5320::SweepEngine engine_;
    std::thread thread_;
    std::atomic<bool> cancel_{false};
    mutable std::mutex mutex_;
    std::optional<vq5320::SweepProgress> latest_;
    vq5320::SweepResult result_;
};

}  // namespace scpi
