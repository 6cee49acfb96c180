#include "point_output.h"

#include "stop_signals.h"
#include "unit_text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#if !defined(_WIN32)
#include <csignal>
#include <pthread.h>
#endif

namespace cli {

namespace {

constexpr auto kBarInterval = std::chrono::milliseconds(100);

}  // namespace

PointOutput::PointOutput(std::ostream& out, std::ostream& err, bool progressBar, bool sharedTerminal,
                         TerminalQuery terminal)
    : out_(out),
      err_(err),
      barShown_(progressBar),
      batched_(progressBar && sharedTerminal),
      terminal_(std::move(terminal)),
      thread_([this] { run(); })
{
}

PointOutput::~PointOutput() { finish(); }

void PointOutput::add(std::string line)
{
    {
        const std::lock_guard lock(mutex_);
        if (queuedBytes_ + line.size() > kQueueBytes) {
            ++dropped_;
            return;
        }
        queuedBytes_ += line.size();
        queue_.push_back(std::move(line));
        added_ += 1;
    }
    wake_.notify_one();
}

void PointOutput::progress(const vq5320::SweepProgress& step)
{
    if (!barShown_) {
        return;
    }
    const std::lock_guard lock(mutex_);
    latest_ = step;
    progressed_ = true;
}

bool PointOutput::finish(const std::atomic<bool>* stop, const std::atomic<bool>* stopNow)
{
    {
        const std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_one();
    if (!thread_.joinable()) {
        return true;
    }
    if (stop != nullptr) {
        // Looked at a slice at a time: a signal handler cannot notify a
        // condition variable.
        constexpr auto slice = std::chrono::milliseconds(20);
        std::optional<std::chrono::steady_clock::time_point> giveUpAt;
        std::unique_lock lock(mutex_);
        while (!done_) {
            const auto now = std::chrono::steady_clock::now();
            if (!giveUpAt && stop->load()) {
                giveUpAt = now + kStoppedDrain;
            }
            if (giveUpAt && (now >= *giveUpAt || (stopNow != nullptr && stopNow->load()))) {
                lock.unlock();
                thread_.detach();
                return false;
            }
            doneWake_.wait_for(lock, slice);
        }
    }
    thread_.join();
    return true;
}

std::uint64_t PointOutput::dropped() const
{
    const std::lock_guard lock(mutex_);
    return dropped_;
}

void PointOutput::run()
{
#if !defined(_WIN32)
    // Stop signals go to the sweep's thread: here one would only break a
    // write off, which would read as a lost output.
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : StopSignalNumbers()) {
        sigaddset(&stops, signal);
    }
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
#endif
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait_for(lock, kBarInterval, [this] { return finishing_ || (!batched_ && !queue_.empty()); });
        std::deque<std::string> batch;
        batch.swap(queue_);
        queuedBytes_ = 0;
        const bool last = finishing_;
        lock.unlock();
        if (!batch.empty() && !failed()) {
            // Lines for the bar's terminal go below it, not through it.
            if (batched_) {
                clearBar();
            }
            for (const std::string& line : batch) {
                out_ << line;
            }
            // A script reading the lines sees each point as soon as the writer does.
            out_.flush();
            if (!out_) {
                failure_ = errno;
                failed_ = true;
            } else {
                handed_ += batch.size();
            }
        }
        if (last) {
            // The bar shows its end before it is wiped.
            drawBar();
            clearBar();
            lock.lock();
            done_ = true;
            lock.unlock();
            doneWake_.notify_all();
            return;
        }
        drawBar();
        lock.lock();
    }
}

void PointOutput::drawBar()
{
    vq5320::SweepProgress step;
    {
        const std::lock_guard lock(mutex_);
        if (!progressed_) {
            return;
        }
        step = latest_;
    }
    const auto now = std::chrono::steady_clock::now();
    const bool end = step.total != 0 && step.index == step.total && drawnIndex_ != step.index;
    if (barDrawn_ && now - lastDraw_ < kBarInterval && !end) {
        return;
    }
    const TerminalView view = terminal_();
    if (!view.foreground) {
        // A background job leaves the terminal to the shell; what was drawn
        // before is the shell's to overwrite.
        barDrawn_ = false;
        return;
    }
    drawnIndex_ = step.index;
    lastDraw_ = now;
    // The last column is left free: writing it makes some terminals wrap.
    const std::size_t room = view.columns == 0 ? SIZE_MAX : view.columns - 1;
    // Appended piece by piece: GCC 12 warns (-Wrestrict) wrongly on a
    // literal followed by "+ std::string".
    std::string line;
    if (step.total == 0) {
        line.append("pass ").append(std::to_string(step.pass)).append(", ");
        line.append(vq5320::Counted(step.index, "point")).append(" (Ctrl-C ends)");
    } else {
        std::string count = std::to_string(step.index);
        count.append("/").append(vq5320::Counted(step.total, "point"));
        // The bar gives way to the count in a narrow terminal.
        const std::size_t bar = std::min<std::size_t>(30, room > count.size() + 3 ? room - count.size() - 3 : 0);
        if (bar >= 5) {
            const std::size_t done = std::size_t(bar * step.index / step.total);
            line.append("[").append(done, '#').append(bar - done, '.').append("] ");
        }
        line.append(count);
    }
    line.resize(std::min(line.size(), room));
    barWidth_ = std::min(std::max(barWidth_, line.size()), room);
    err_ << '\r' << line << std::string(barWidth_ - line.size(), ' ') << std::flush;
    barDrawn_ = true;
}

void PointOutput::clearBar()
{
    if (barDrawn_) {
        if (terminal_().foreground) {
            err_ << '\r' << std::string(barWidth_, ' ') << '\r' << std::flush;
        }
        barDrawn_ = false;
    }
}

}  // namespace cli
