// The stop signals a desktop sends a window program (SIGTERM at log-out or
// from systemctl, SIGHUP when its terminal goes, Ctrl-C in it; on Windows the
// console's close and the session's end), delivered on the GUI thread as
// stopRequested, so that the window can end its sweep after the point being
// loaded and close its links instead of dying between two pin bytes.
#pragma once

#include <QObject>

class StopSignalWatch : public QObject {
    Q_OBJECT
public:
    // One per program: it takes over the signals' handlers.
    explicit StopSignalWatch(QObject* parent = nullptr);
    ~StopSignalWatch() override;

signals:
    // signal: the signal's number (SIGTERM for Windows' console and session
    // events).
    void stopRequested(int signal);

private:
    void readPending();

    struct Platform;
    Platform* platform_;
};
