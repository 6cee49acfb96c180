#include "sweep_thread.h"

namespace scpi {

SweepThread::SweepThread(vq5320::Vq5320Driver& driver, vq5320::SweepClock& clock) : engine_(driver, clock) {}

SweepThread::~SweepThread()
{
    cancel();
    join();
}

void SweepThread::start(vq5320::SweepRequest request, Finished finished)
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

vq5320::SweepResult SweepThread::join()
{
    if (thread_.joinable()) {
        thread_.join();
    }
    return result_;
}

std::optional<vq5320::SweepProgress> SweepThread::latest() const
{
    const std::lock_guard lock(mutex_);
    return latest_;
}

}  // namespace scpi
