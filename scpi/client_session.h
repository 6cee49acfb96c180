// One client's connection: reads lines (a line longer than the limit is
// refused and skipped to its end), runs them through its interpreter one
// command at a time, each posted behind whatever else waits to run, so that
// no client's line holds the others for more than one command, and writes
// the answers without ever waiting for the client. While more answers than
// the backlog limit wait to be written, it reads and runs no further lines: a
// client that does not read its answers holds up only itself, and no answer
// is ever dropped. While a line waits for a sweep, reading goes on, so that a
// client that has gone is noticed.
#pragma once

#include "interpreter.h"
#include "line_framer.h"
#include "session_status.h"

#include <asio.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace scpi {

using Log = std::function<void(std::string_view)>;

// Answers waiting to be written beyond which no further line is run.
inline constexpr std::size_t kMaxUnreadAnswerBytes = 65536;

class ClientSession : public std::enable_shared_from_this<ClientSession> {
public:
    // A client that has neither sent anything nor taken any answer for
    // idleTimeout is closed; zero: never.
    ClientSession(asio::ip::tcp::socket socket, Instrument& instrument, int id, std::function<void(int id)> closed,
                  Log log, std::chrono::seconds idleTimeout);

    void start();
    // A sweep has ended: a pending *OPC completes (unless *RST ended it), a
    // waiting line goes on.
    void sweepEnded(bool operationPending, bool byReset);
    void close();

private:
    void read();
    void process();
    // Runs the current line's next command later, behind the work already waiting.
    void schedule();
    void runStep();
    void send(const std::string& answer);
    void write();
    void note(const std::string& text) const;
    void watchIdle();
    void checkIdle();
    bool backlogged() const { return outbox_.size() + writing_.size() >= kMaxUnreadAnswerBytes; }

    asio::ip::tcp::socket socket_;
    int id_;
    std::function<void(int)> closed_;
    Log log_;
    // Shared with the sweep's late error reports, which must not outlive it.
    std::shared_ptr<SessionStatus> status_;
    Interpreter interpreter_;
    std::array<char, 4096> chunk_{};
    LineFramer framer_{kMaxLineBytes};
    bool reading_ = false;
    bool scheduled_ = false;
    std::string outbox_;
    std::string writing_;
    bool isClosed_ = false;
    std::chrono::seconds idleTimeout_;
    // When the client's idle time started: when its last read began or its
    // last answers were taken, or when it was last found waiting for a sweep.
    std::chrono::steady_clock::time_point quietSince_;
    asio::steady_timer idleTimer_;
};

}  // namespace scpi
