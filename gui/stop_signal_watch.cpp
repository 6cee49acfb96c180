#include "stop_signal_watch.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#if defined(_WIN32)
#include <windows.h>

#include <atomic>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#if defined(_WIN32)

namespace {

StopSignalWatch* watch = nullptr;
HANDLE ended = nullptr;
std::atomic<bool> asked{false};

// Runs on a thread of its own; the process ends when it returns from a close,
// log-off or shut-down event, so it waits (within the system's few seconds)
// for the window to finish.
BOOL WINAPI consoleEvent(DWORD type)
{
    if (type != CTRL_CLOSE_EVENT && type != CTRL_LOGOFF_EVENT && type != CTRL_SHUTDOWN_EVENT &&
        type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    if (!asked.exchange(true)) {
        const int signal = type == CTRL_C_EVENT ? SIGINT : SIGTERM;
        QMetaObject::invokeMethod(watch, [signal] { emit watch->stopRequested(signal); }, Qt::QueuedConnection);
    }
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        WaitForSingleObject(ended, 4000);
    }
    return TRUE;
}

}  // namespace

struct StopSignalWatch::Platform {};

StopSignalWatch::StopSignalWatch(QObject* parent) : QObject(parent), platform_(nullptr)
{
    watch = this;
    ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(consoleEvent, TRUE);
    // A window without a console learns of the session's end from Qt.
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, [this] {
        if (!asked.exchange(true)) {
            emit stopRequested(SIGTERM);
        }
    });
}

StopSignalWatch::~StopSignalWatch()
{
    SetEvent(ended);
    SetConsoleCtrlHandler(consoleEvent, FALSE);
    watch = nullptr;
}

void StopSignalWatch::readPending() {}

#else

namespace {

// Written by the handler, read on the GUI thread: a handler may do nothing
// but write to a descriptor.
int pipeEnds[2] = {-1, -1};

void onSignal(int signal)
{
    const auto saved = errno;
    const char number = char(signal);
    [[maybe_unused]] const auto written = write(pipeEnds[1], &number, 1);
    errno = saved;
}

}  // namespace

struct StopSignalWatch::Platform {
    QSocketNotifier* notifier = nullptr;
};

StopSignalWatch::StopSignalWatch(QObject* parent) : QObject(parent), platform_(new Platform)
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipeEnds) != 0) {
        return;
    }
    fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);
    platform_->notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(platform_->notifier, &QSocketNotifier::activated, this, &StopSignalWatch::readPending);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        sigaction(signal, &action, nullptr);
    }
}

StopSignalWatch::~StopSignalWatch()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        sigaction(signal, &action, nullptr);
    }
    delete platform_;
}

void StopSignalWatch::readPending()
{
    char number = 0;
    // The first signal asks; later ones find the window already ending.
    if (read(pipeEnds[0], &number, 1) == 1) {
        platform_->notifier->setEnabled(false);
        emit stopRequested(number);
    }
}

#endif
