#include "stop_signals.h"

#include <csignal>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace cli {

namespace {

std::atomic<bool> stop{false};
std::atomic<bool> stopNow{false};
std::atomic<int> stopSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler needs lock-free flags");
StopWake wake;
#if !defined(_WIN32)
// The write end of the wake's pipe: the handler writes one byte to it.
int wakeWriteEnd = -1;
#endif

extern "C" void onStop(int signal)
{
#if defined(_WIN32)
    // Windows puts the default action back before calling the handler.
    std::signal(signal, onStop);
#endif
    if (stop.load()) {
        stopNow.store(true);
        return;
    }
    stopSignal.store(signal);
    stop.store(true);
#if defined(_WIN32)
    // Windows runs the handler on a thread of its own: setting an event is allowed there.
    if (wake.event != nullptr) {
        SetEvent(wake.event);
    }
#else
    if (wakeWriteEnd >= 0) {
        const int saved = errno;
        const char byte = 1;
        // The pipe cannot be full: only the first signal writes.
        [[maybe_unused]] const auto written = write(wakeWriteEnd, &byte, 1);
        errno = saved;
    }
#endif
}

}  // namespace

const std::vector<int>& StopSignalNumbers()
{
    static const std::vector<int> numbers = [] {
#if defined(_WIN32)
        std::vector<int> list = {SIGINT, SIGTERM, SIGBREAK};
#else
        // SIGPIPE is left out: it is ignored, a closed reader shows as a failed write.
        std::vector<int> list = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2,
                                 SIGALRM, SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ};
#if defined(SIGPOLL)
        list.push_back(SIGPOLL);
#endif
#if defined(SIGPWR)
        list.push_back(SIGPWR);
#endif
#if defined(SIGSTKFLT)
        list.push_back(SIGSTKFLT);
#endif
#if defined(SIGRTMIN)
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
            list.push_back(signal);
        }
#endif
#endif
        return list;
    }();
    return numbers;
}

StopSignals CatchStopSignals()
{
#if defined(_WIN32)
    wake.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (const int signal : StopSignalNumbers()) {
        std::signal(signal, onStop);
    }
#else
    int ends[2];
    if (pipe(ends) == 0) {
        for (const int end : ends) {
            fcntl(end, F_SETFD, FD_CLOEXEC);
            fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
        }
        wake.fd = ends[0];
        wakeWriteEnd = ends[1];
    }
    // Without SA_RESTART: a call that can block and is not one of our waits
    // returns with EINTR rather than going on after the stop.
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : StopSignalNumbers()) {
        sigaction(signal, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
#endif
    return {&stop, &stopNow, &stopSignal, wake};
}

}  // namespace cli
