// One client's connection. On the network thread it reads lines (a line
// longer than the limit is refused and skipped to its end) and writes the
// answers without ever waiting for the client. Its lines run on the board's
// thread one command at a time, each command posted behind whatever else
// waits there, so that no client's line holds the others for more than one
// command. While more answers than the backlog limit wait to be written, it
// reads and runs no further lines: a client that does not read its answers
// holds up only itself, and no answer is ever dropped. While a line runs or
// waits for a sweep, reading goes on, so that a client that has gone is
// noticed: its place is freed at once, the lines it sent before it went still
// run (a line waiting for a sweep, and those after it, are given up), and
// then the connection closes.
#pragma once

#include "interpreter.h"
#include "line_framer.h"
#include "session_status.h"

#include <asio.hpp>

#include <array>
#include <atomic>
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
    // idleTimeout is closed; zero: never. Its commands run on board.
    ClientSession(asio::ip::tcp::socket socket, Instrument& instrument, asio::any_io_executor board, int id,
                  std::function<void(int id)> closed, Log log, std::chrono::seconds idleTimeout);

    void start();
    // A sweep has ended: a pending *OPC completes (unless *RST ended it), a
    // waiting line goes on. Called on the network thread.
    void sweepEnded(bool byReset);
    void close();

private:
    // The network thread's part.
    void read();
    // The client has sent all it will: its place is freed, its lines run out.
    void hangUp();
    void process();
    void lineDone(const std::string& answer);
    void send(const std::string& answer);
    void write();
    void noteUnsent() { unsent_ = !outbox_.empty() || !writing_.empty(); }
    void watchIdle();
    void checkIdle();
    bool backlogged() const { return outbox_.size() + writing_.size() >= kMaxUnreadAnswerBytes; }
    void note(const std::string& text) const;

    // The board thread's part.
    void runStep();
    void report(const ScpiError& error);

    asio::ip::tcp::socket socket_;
    Instrument& instrument_;
    asio::any_io_executor board_;
    int id_;
    std::function<void(int)> closed_;
    Log log_;
    // Shared with the sweep's late error reports, which must not outlive it.
    // It and the interpreter are used on the board's thread only.
    std::shared_ptr<SessionStatus> status_;
    Interpreter interpreter_;
    std::array<char, 4096> chunk_{};
    LineFramer framer_{kMaxLineBytes};
    bool reading_ = false;
    // A line is with the board's thread, running or waiting for a sweep.
    bool lineRunning_ = false;
    std::string outbox_;
    std::string writing_;
    // Answers wait to be written, for the status byte's MAV on the board's thread.
    std::atomic<bool> unsent_{false};
    bool isClosed_ = false;
    bool hungUp_ = false;
    // isClosed_ as the board's thread sees it.
    std::atomic<bool> gone_{false};
    std::chrono::seconds idleTimeout_;
    // When the client's idle time started: when its last read began or its
    // last answers were taken, or when it was last found with a line running.
    std::chrono::steady_clock::time_point quietSince_;
    asio::steady_timer idleTimer_;
};

}  // namespace scpi
