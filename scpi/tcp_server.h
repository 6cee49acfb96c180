// Accepts clients on one address and port and keeps their sessions, on the
// network thread that runs the io_context. The clients' commands run on the
// board's thread, one at a time.
#pragma once

#include "client_session.h"
#include "instrument.h"

#include <asio.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace scpi {

struct ClientLimits {
    // More clients than this at once are turned away.
    std::size_t maxClients;
    // A client idle this long is closed; zero: never.
    std::chrono::seconds idleTimeout;
};

class TcpServer {
public:
    // Listens on endpoint (port 0 picks a free one); throws asio::system_error.
    TcpServer(asio::io_context& io, Instrument& instrument, asio::any_io_executor board,
              const asio::ip::tcp::endpoint& endpoint, ClientLimits limits, Log log);

    asio::ip::tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
    bool hasClients() const { return !sessions_.empty(); }
    // Whether clients of another front end (VXI-11 links) could still
    // trigger a sweep, when set; on the network thread.
    std::function<bool()> othersConnected;

    // Stops accepting, ends a running sweep and closes every client. The
    // board's thread must have stopped: this touches the instrument.
    void stop();

private:
    // A turned-away client, kept only until it has read the line that says
    // why, so that its connection ends in order and not in a reset (which a
    // Windows client's socket answers by dropping what it has not read yet).
    struct Refusal {
        explicit Refusal(asio::ip::tcp::socket s) : socket(std::move(s)), deadline(socket.get_executor()) {}
        asio::ip::tcp::socket socket;
        asio::steady_timer deadline;
        std::array<char, 512> discarded{};
    };

    void accept();
    // A session has closed.
    void forget(int id);
    void refuse(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer);
    void drain(const std::shared_ptr<Refusal>& refusal);
    void finish(const std::shared_ptr<Refusal>& refusal);

    asio::io_context& io_;
    Instrument& instrument_;
    asio::any_io_executor board_;
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer acceptPause_;
    ClientLimits limits_;
    Log log_;
    std::map<int, std::shared_ptr<ClientSession>> sessions_;
    std::set<std::shared_ptr<Refusal>> refusals_;
    int nextId_ = 1;
};

}  // namespace scpi
