// The console tool's stop: every signal that would end the program (Ctrl-C,
// SIGTERM, SIGHUP, Ctrl-\, SIGUSR1, ...) raises flags that a sweep
// reads between its points, and wake every wait of the program's for input
// or for its output's reader, so that a stop coming just before such a wait
// is never lost.
#pragma once

#include <atomic>
#include <vector>

namespace cli {

// What a wait watches beside what it waits for.
struct StopWake {
#if defined(_WIN32)
    // A manual-reset event, set once the stop is raised.
    void* event = nullptr;
#else
    // Becomes readable once the stop is raised, and stays so.
    int fd = -1;
#endif
    bool valid() const
    {
#if defined(_WIN32)
        return event != nullptr;
#else
        return fd >= 0;
#endif
    }
};

struct StopSignals {
    // Raised by the first signal: a sweep ends after the point being loaded.
    const std::atomic<bool>* stop;
    // Raised by a second signal: a sweep ends between two register frames.
    const std::atomic<bool>* stopNow;
    // The first signal's number.
    const std::atomic<int>* signal;
    StopWake wake;
};

// The signals whose default action ends the program: each one stops it the
// same way. Threads that must not be broken off by a stop block them.
const std::vector<int>& StopSignalNumbers();

// Installs the handlers, once for the program's run. A reader of standard
// output that went away shows as a failed write from then on (SIGPIPE is
// ignored), which ends a sweep cleanly.
StopSignals CatchStopSignals();

}  // namespace cli
