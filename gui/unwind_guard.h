// Runs an action when an error leaves the scope that set the guard up; the
// scope releases the guard on its normal way out.
#pragma once

#include <utility>

template <typename Action>
class UnwindGuard {
public:
    explicit UnwindGuard(Action action) : action_(std::move(action)) {}
    ~UnwindGuard()
    {
        if (armed_) {
            action_();
        }
    }
    UnwindGuard(const UnwindGuard&) = delete;
    UnwindGuard& operator=(const UnwindGuard&) = delete;

    void release() { armed_ = false; }

private:
    Action action_;
    bool armed_ = true;
};
