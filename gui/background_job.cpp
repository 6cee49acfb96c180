/*
 * Runs one piece of work at a time on its own thread while a timer on the window's thread copies
 * its progress into a dialog. The worker reports through the atomics in Control, then posts
 * finish() to the window's thread. The thread stays joinable until finish() joins it, so busy()
 * holds even after the work has returned.
 */
#include "background_job.h"

#include <QProgressDialog>
#include <QWidget>

#include <utility>

namespace {

constexpr int kProgressMilliseconds = 50;

}  // namespace

BackgroundJob::BackgroundJob(QWidget* parent) : QObject(parent), parent_(parent)
{
    progressTimer_.setInterval(kProgressMilliseconds);
    connect(&progressTimer_, &QTimer::timeout, this, [this] {
        if (!control_) {
            return;
        }
        // Counts ticks, not real time: at 50 a tick, the sixth reaches 300 and opens the box.
        shownAfter_ += kProgressMilliseconds;
        if (dialog_ == nullptr && shownAfter_ >= kShowAfterMilliseconds) {
            dialog_ = new QProgressDialog(what_, QStringLiteral("Cancel"), 0, 1000, parent_);
            dialog_->setObjectName(QStringLiteral("Background_Progress_Dialog"));
            dialog_->setWindowTitle(QStringLiteral("VQ5320"));
            dialog_->setWindowModality(Qt::WindowModal);
            dialog_->setMinimumDuration(0);
            // Otherwise the box would reset and hide itself at 1000, before finish() has run.
            dialog_->setAutoReset(false);
            dialog_->setAutoClose(false);
            connect(dialog_, &QProgressDialog::canceled, this, &BackgroundJob::cancel);
            dialog_->show();
        }
        if (dialog_ != nullptr) {
            dialog_->setValue(control_->permille.load());
        }
    });
}

BackgroundJob::~BackgroundJob()
{
    if (thread_.joinable()) {
        control_->cancel = true;
        // The worker still uses control_, so it must end before the members go.
        thread_.join();
    }
}

void BackgroundJob::start(const QString& what, std::function<void(Control&)> work,
                          std::function<void(bool cancelled)> done)
{
    if (busy()) {
        return;
    }
    control_ = std::make_unique<Control>();
    done_ = std::move(done);
    what_ = what;
    shownAfter_ = 0;
    thread_ = std::thread([this, control = control_.get(), work = std::move(work)] {
        work(*control);
        QMetaObject::invokeMethod(this, [this] { finish(); }, Qt::QueuedConnection);
    });
    progressTimer_.start();
    emit busyChanged(true);
}

void BackgroundJob::cancel()
{
    if (control_) {
        control_->cancel = true;
    }
}

void BackgroundJob::finish()
{
    if (!thread_.joinable()) {
        return;
    }
    thread_.join();
    progressTimer_.stop();
    // deleteLater, because setValue() on a modal dialog processes events, so this can run from
    // inside it.
    if (dialog_ != nullptr) {
        dialog_->deleteLater();
        dialog_ = nullptr;
    }
    const bool cancelled = control_->cancelled();
    control_.reset();
    // done_ is emptied, and the thread already joined, before outside code is called, so done can
    // start the next job.
    auto done = std::exchange(done_, {});
    emit busyChanged(false);
    if (done) {
        done(cancelled);
    }
}
