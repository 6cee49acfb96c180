// The point lines of a sweep, written to standard output by a thread of their
// own from a bounded queue, so that a slow or stuck reader never holds up the
// sweep's schedule; the progress bar on standard error is drawn by the same
// thread, and cleared before each batch of lines, so a point line never lands
// on the bar's line.
#pragma once

#include "sweep_engine.h"
#include "terminal_view.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace cli {

class PointOutput {
public:
    // Text waiting to be written, at most: past it, lines are dropped and
    // counted (a reader that far behind has lost the record anyway).
    static constexpr std::size_t kQueueBytes = std::size_t(4) << 20;

    // progressBar: draw the bar on err, at most ten times a second, only
    // while terminal says the program is in the foreground, and within its
    // width. sharedTerminal: out shows on the same terminal, so lines go out
    // in batches ten times a second, each after the bar is wiped and before
    // it is drawn again; otherwise each line goes out as soon as it comes.
    PointOutput(std::ostream& out, std::ostream& err, bool progressBar, bool sharedTerminal,
                TerminalQuery terminal = StandardErrorTerminal);
    ~PointOutput();
    PointOutput(const PointOutput&) = delete;
    PointOutput& operator=(const PointOutput&) = delete;

    // Queues a line (with its '\n'); never waits for the writer.
    void add(std::string line);
    // The bar's next state; drawn at most ten times a second.
    void progress(const vq5320::SweepProgress& step);
    // Writes what is queued, wipes the bar and ends the thread. Given stop:
    // once it is raised, the writer has kStoppedDrain (or until stopNow) to
    // finish; a writer still stuck in a write to a reader that stopped
    // reading is then left to it, and false returned: the program must end
    // without flushing standard output.
    bool finish(const std::atomic<bool>* stop = nullptr, const std::atomic<bool>* stopNow = nullptr);

    // How long a stopped run waits for the lines still queued to be written.
    // With the closing message's quarter of a second, the program ends within
    // a second of the stop.
    static constexpr std::chrono::milliseconds kStoppedDrain{750};

    // Set once a write to standard output failed; errno of the failure.
    bool failed() const { return failed_.load(); }
    int failure() const { return failure_.load(); }
    std::uint64_t dropped() const;
    // Lines queued but not yet handed to standard output whole: after finish
    // gave up, the lines that were not written.
    std::uint64_t unwritten() const { return added_.load() - handed_.load(); }

private:
    void run();
    void drawBar();
    void clearBar();

    std::ostream& out_;
    std::ostream& err_;
    const bool barShown_;
    const bool batched_;
    const TerminalQuery terminal_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    std::size_t queuedBytes_ = 0;
    std::uint64_t dropped_ = 0;
    bool finishing_ = false;
    // Set by the writer thread as its last step.
    bool done_ = false;
    std::condition_variable doneWake_;
    vq5320::SweepProgress latest_;
    bool progressed_ = false;
    std::atomic<std::uint64_t> added_{0};
    std::atomic<std::uint64_t> handed_{0};
    std::atomic<bool> failed_{false};
    std::atomic<int> failure_{0};
    // The writer thread's own: what the terminal shows of the bar.
    bool barDrawn_ = false;
    std::size_t barWidth_ = 0;
    std::uint64_t drawnIndex_ = 0;
    std::chrono::steady_clock::time_point lastDraw_;
    std::thread thread_;
};

}  // namespace cli
