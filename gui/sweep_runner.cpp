/*
 * Runs one sweep at a time on a worker thread and collects its steps and result under a mutex for
 * the caller to take. The thread must be joined, by takeResult or stopAndWait, before the next
 * start, because assigning to a joinable std::thread terminates the program.
 */
#include "sweep_runner.h"

#include <utility>

SweepRunner::SweepRunner(vq5320::Vq5320Driver& driver, vq5320::SweepClock& clock) : engine_(driver, clock) {}

SweepRunner::~SweepRunner() { stopAndWait(); }

void SweepRunner::start(vq5320::SweepRequest request, std::function<void()> finished)
{
    cancel_ = false;
    ended_ = false;
    active_ = true;
    progress_.clear();
    thread_ = std::thread([this, request = std::move(request), finished = std::move(finished)] {
        const auto collect = [this](const vq5320::SweepProgress& step) {
            const std::lock_guard lock(mutex_);
            progress_.push_back(step);
            return true;
        };
        const vq5320::SweepResult result = engine_.run(request, collect, &cancel_);
        {
            const std::lock_guard lock(mutex_);
            result_ = result;
        }
        // Set after the result is stored, so that takeResult never returns an old one. The
        // callback runs on this thread and must not call takeResult, which joins it.
        ended_ = true;
        if (finished) {
            finished();
        }
    });
}

void SweepRunner::stopAndWait()
{
    if (thread_.joinable()) {
        stop();
        thread_.join();
    }
}

std::vector<vq5320::SweepProgress> SweepRunner::takeProgress()
{
    const std::lock_guard lock(mutex_);
    return std::exchange(progress_, {});
}

std::optional<vq5320::SweepResult> SweepRunner::takeResult()
{
    if (!active_ || !ended_) {
        return std::nullopt;
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    active_ = false;
    const std::lock_guard lock(mutex_);
    return result_;
}
