/*
 * Sleeps with the finest timer Windows grants, chosen once in the constructor and released in the
 * destructor; other platforms use the standard sleep.
 */
#include "precise_sleep.h"

#include <algorithm>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#include <timeapi.h>

#if !defined(CREATE_WAITABLE_TIMER_HIGH_RESOLUTION)
// Windows 10 1803 and later; older headers lack the flag.
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
#endif

namespace vq5320 {

PreciseSleep::PreciseSleep()
{
#if defined(_WIN32)
    timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    // The system-wide timer period is raised only when no high-resolution timer can be had.
    if (timer_ != nullptr) {
        method_ = SleepMethod::HighResolutionTimer;
    } else if (timeBeginPeriod(1) == TIMERR_NOERROR) {
        method_ = SleepMethod::RaisedTimerResolution;
    }
#endif
}

PreciseSleep::~PreciseSleep()
{
#if defined(_WIN32)
    if (timer_ != nullptr) {
        CloseHandle(timer_);
    } else if (method_ == SleepMethod::RaisedTimerResolution) {
        // Must pass the same period as the timeBeginPeriod call it undoes.
        timeEndPeriod(1);
    }
#endif
}

void PreciseSleep::sleepFor(std::chrono::nanoseconds duration)
{
#if defined(_WIN32)
    if (timer_ != nullptr) {
        // Relative due time, in 100 ns units, negative.
        LARGE_INTEGER due;
        // 250 µs gives -2500. The minimum of 1 keeps the value negative, since zero or above would
        // mean an absolute time.
        due.QuadPart = -std::max<LONGLONG>(1, LONGLONG(duration.count() / 100));
        if (SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE) != 0) {
            WaitForSingleObject(timer_, INFINITE);
            return;
        }
    }
#endif
    std::this_thread::sleep_for(duration);
}

}  // namespace vq5320
