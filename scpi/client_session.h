// One client's connection: reads lines (a line longer than the limit is
// refused and skipped to its end), runs them through its interpreter, and
// writes the answers without ever waiting for the client: answers that a
// client leaves unread beyond the backlog limit are dropped.
#pragma once

#include "interpreter.h"
#include "session_status.h"

#include <asio.hpp>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace scpi {

using Log = std::function<void(std::string_view)>;

inline constexpr std::size_t kMaxLineBytes = 65536;
inline constexpr std::size_t kMaxUnreadAnswerBytes = 65536;

class ClientSession : public std::enable_shared_from_this<ClientSession> {
public:
    ClientSession(asio::ip::tcp::socket socket, Instrument& instrument, int id, std::function<void(int id)> closed,
                  Log log);

    void start();
    // A sweep has ended: a pending *OPC completes, a waiting line goes on.
    void sweepEnded(bool operationPending);
    void close();

private:
    void read();
    void process();
    void send(const std::string& answer);
    void write();
    void note(const std::string& text) const;

    asio::ip::tcp::socket socket_;
    Instrument& instrument_;
    int id_;
    std::function<void(int)> closed_;
    Log log_;
    // Shared with the sweep's late error reports, which must not outlive it.
    std::shared_ptr<SessionStatus> status_;
    Interpreter interpreter_;
    std::array<char, 4096> chunk_{};
    std::string inbox_;
    bool discarding_ = false;
    bool reading_ = false;
    std::string outbox_;
    std::string writing_;
    bool isClosed_ = false;
};

}  // namespace scpi
