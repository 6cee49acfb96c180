// The portmapper (ONC RPC program 100000 version 2), so that VISA finds the
// VXI-11 core channel: NULL, GETPORT and DUMP over TCP and UDP. Its table
// holds this server's own programs; SET and UNSET from the network are
// refused. Where the system's rpcbind holds the port, the server registers
// with it instead.
#pragma once

#include "client_session.h"
#include "messages.h"
#include "portmapper_table.h"

#include <asio.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace scpi::vxi11 {

class PortmapperServer {
public:
    // Binds TCP and UDP on endpoint's address and port; throws
    // asio::system_error when either cannot be bound.
    PortmapperServer(asio::io_context& io, const asio::ip::address& address, std::uint16_t port, Log log);
    ~PortmapperServer();

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    void add(const Mapping& mapping) { table_.add(mapping); }
    void stop();

    class Connection;

private:
    friend class Connection;
    void accept();
    void receive();

    asio::ip::tcp::acceptor acceptor_;
    asio::ip::udp::socket udp_;
    PortmapperTable table_;
    Log log_;
    std::array<char, 9000> datagram_{};
    asio::ip::udp::endpoint sender_;
    std::set<std::shared_ptr<Connection>> connections_;
    bool stopped_ = false;
};

// Asks the portmapper on the loopback port 111 (the system's rpcbind) to set
// or unset the mapping, by UDP, waiting at most timeout. True when it said yes.
bool askSystemPortmapper(std::uint32_t procedure, const Mapping& mapping, std::chrono::milliseconds timeout);

}  // namespace scpi::vxi11
