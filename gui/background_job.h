// Work the window must not wait for (reading and writing files, making a
// large text) on a thread of its own. After a moment a progress box shows
// what it does, with Cancel; the work looks at the cancel flag and reports
// how far it got. What it made is handed back on the window's thread.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QProgressDialog;
class QWidget;

class BackgroundJob : public QObject {
    Q_OBJECT

public:
    // What the work sees of the window.
    struct Control {
        std::atomic<bool> cancel{false};
        // How far the work got, in thousandths.
        std::atomic<int> permille{0};
        bool cancelled() const { return cancel.load(); }
    };

    // The progress box appears when the work takes longer than this.
    static constexpr int kShowAfterMilliseconds = 300;

    explicit BackgroundJob(QWidget* parent);
    // Cancels work still running and waits for it; done is not called then.
    ~BackgroundJob() override;

    bool busy() const { return thread_.joinable(); }

    // Runs work on its own thread, then done on the window's thread with
    // whether it was cancelled. Does nothing while busy.
    void start(const QString& what, std::function<void(Control&)> work, std::function<void(bool cancelled)> done);
    void cancel();

signals:
    void busyChanged(bool busy);

private:
    void finish();

    QWidget* parent_;
    std::thread thread_;
    std::unique_ptr<Control> control_;
    std::function<void(bool)> done_;
    QTimer progressTimer_;
    QProgressDialog* dialog_ = nullptr;
    QString what_;
    int shownAfter_ = 0;
};
