// Accepts clients on one address and port and keeps their sessions. All of it
// runs on the thread that runs the io_context, so commands from different
// clients run one at a time, each whole.
#pragma once

#include "client_session.h"
#include "instrument.h"

#include <asio.hpp>

#include <map>
#include <memory>

namespace scpi {

class TcpServer {
public:
    // More clients than this at once are turned away: each holds buffers.
    static constexpr std::size_t kMaxClients = 64;

    // Listens on endpoint (port 0 picks a free one); throws asio::system_error.
    TcpServer(asio::io_context& io, Instrument& instrument, const asio::ip::tcp::endpoint& endpoint, Log log);

    asio::ip::tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }

    // Stops accepting, ends a running sweep and closes every client.
    void stop();

private:
    void accept();

    asio::io_context& io_;
    Instrument& instrument_;
    asio::ip::tcp::acceptor acceptor_;
    Log log_;
    std::map<int, std::shared_ptr<ClientSession>> sessions_;
    int nextId_ = 1;
};

}  // namespace scpi
