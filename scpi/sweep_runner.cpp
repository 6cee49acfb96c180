/*
 * Runs a sweep on a thread of its own and keeps its latest progress for other threads. A caller
 * goes through start() and join() in turn, since assigning to a thread that is still joinable
 * terminates the program.
 */
#include "sweep_runner.h"

namespace scpi {

SweepRunner::SweepRunner(vq5320::Vq5320Driver& driver, vq5320::SweepClock& clock) : engine_(driver, clock) {}

SweepRunner::~SweepRunner()
{
    cancel();
    join();
}

void SweepRunner::start(vq5320::SweepRequest request, Finished finished)
{
    cancel_ = false;
    {
        const std::lock_guard lock(mutex_);
        latest_.reset();
    }
    thread_ = std::thread([this, request = std::move(request), finished = std::move(finished)] {
        result_ = engine_.run(
            request,
            [this](const vq5320::SweepProgress& progress) {
                const std::lock_guard lock(mutex_);
                latest_ = progress;
                return true;
            },
            &cancel_);
        finished();
    });
}

vq5320::SweepResult SweepRunner::join()
{
    // Joining also makes result_, written without the lock, visible to the caller.
    if (thread_.joinable()) {
        thread_.join();
    }
    return result_;
}

std::optional<vq5320::SweepProgress> SweepRunner::latest() const
{
    const std::lock_guard lock(mutex_);
    return latest_;
}

}  // namespace scpi
