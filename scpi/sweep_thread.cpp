/*
 * Runs a sweep on a worker thread, optionally stepping it by triggers. The worker and its callers
 * meet through flags guarded by mutex_ and the condition variable changed_. Each start() needs a
 * join() before the next, as the thread object must not be joinable when it is reassigned.
 */
#include "sweep_thread.h"

#include <utility>

namespace scpi {

SweepThread::SweepThread(vq5320::Vq5320Driver& driver, vq5320::SweepClock& clock) : engine_(driver, clock) {}

SweepThread::~SweepThread()
{
    cancel();
    join();
}

void SweepThread::start(vq5320::SweepRequest request, Finished finished, bool triggered)
{
    cancel_ = false;
    {
        const std::lock_guard lock(mutex_);
        latest_.reset();
        waiting_ = false;
        triggerGiven_ = false;
        ended_ = false;
    }
    if (triggered) {
        request.awaitTrigger = [this] { return awaitTrigger(); };
    }
    thread_ = std::thread([this, request = std::move(request), finished = std::move(finished)] {
        result_ = engine_.run(
            request,
            [this](const vq5320::SweepProgress& progress) {
                const std::lock_guard lock(mutex_);
                latest_ = progress;
                ++loaded_;
                return true;
            },
            &cancel_);
        {
            const std::lock_guard lock(mutex_);
            ended_ = true;
        }
        changed_.notify_all();
        finished();
    });
    // Returns once the worker awaits its first trigger, so that a trigger() right after start() is
    // not refused.
    if (triggered) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return waiting_ || ended_; });
    }
}

void SweepThread::cancel()
{
    {
        // Changed under the lock, so the wake-up cannot slip between the worker's check of cancel_
        // and its sleep.
        const std::lock_guard lock(mutex_);
        cancel_ = true;
    }
    changed_.notify_all();
}

vq5320::SweepResult SweepThread::join()
{
    if (thread_.joinable()) {
        thread_.join();
    }
    return result_;
}

bool SweepThread::awaitTrigger()
{
    // Called without the lock held, here and below, so the callback may use methods that take it.
    if (onWaitingChanged) {
        onWaitingChanged(true);
    }
    bool given = false;
    {
        std::unique_lock lock(mutex_);
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return triggerGiven_ || cancel_; });
        waiting_ = false;
        // Uses up the trigger, so each one releases a single wait; a cancel wins over a trigger
        // given at the same time.
        given = std::exchange(triggerGiven_, false) && !cancel_;
    }
    if (onWaitingChanged) {
        onWaitingChanged(false);
    }
    return given;
}

bool SweepThread::trigger()
{
    std::unique_lock lock(mutex_);
    if (!waiting_ || triggerGiven_) {
        return false;
    }
    triggerGiven_ = true;
    // waiting_ stays true until the worker wakes, so the wait below also needs loaded_ to have
    // moved on from this value.
    const std::uint64_t before = loaded_;
    changed_.notify_all();
    // Loaded and waiting again, or ended (the last point, a failure, a cancel).
    changed_.wait(lock, [&] { return (loaded_ != before && waiting_) || ended_; });
    return true;
}

bool SweepThread::ended() const
{
    const std::lock_guard lock(mutex_);
    return ended_;
}

std::optional<vq5320::SweepProgress> SweepThread::latest() const
{
    const std::lock_guard lock(mutex_);
    return latest_;
}

}  // namespace scpi
