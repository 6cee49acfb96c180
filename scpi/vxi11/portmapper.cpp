/*
 * Serves the portmapper on sockets and, apart from that, asks another portmapper as a client. Over
 * TCP, accept() makes a Connection, whose RecordReader cuts the stream into calls; over UDP,
 * receive() takes one call per datagram. Both give the call to the shared PortmapperTable and send
 * back its reply. The handlers touch the server's members without a lock, so the io_context must
 * run them one at a time. askSystemPortmapper() uses an io_context of its own and blocks its
 * caller.
 */
#include "portmapper.h"

#include <deque>

namespace scpi::vxi11 {

namespace {

// Portmapper calls are a few dozen bytes.
constexpr std::size_t kMaxPortmapperCall = 1024;
// Counts open TCP connections; accept() closes a further one at once.
constexpr std::size_t kMaxPortmapperConnections = 64;
// A connection without a call this long is closed.
constexpr std::chrono::seconds kPortmapperIdle{30};

}  // namespace

// Owned by the server's connections_ set and by each pending read or write, whose handler holds a
// shared_ptr. After close() leaves the set, the object lives until the last of those handlers has
// run. It must be made by make_shared, and start() called afterwards, because shared_from_this()
// does not work in a constructor.
class PortmapperServer::Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(PortmapperServer& server, asio::ip::tcp::socket socket)
        : server_(server), socket_(std::move(socket)), reader_(kMaxPortmapperCall), idle_(socket_.get_executor())
    {
    }

    void start()
    {
        idle_.expires_after(kPortmapperIdle);
        // The weak pointer keeps the waiting timer from holding the connection alive. close()
        // cancels the timer, which then completes with an error and does nothing.
        idle_.async_wait([weak = weak_from_this()](std::error_code error) {
            if (const auto self = weak.lock(); self && !error) {
                self->close();
            }
        });
        read();
    }

    void close()
    {
        // Closing the socket makes pending operations complete with an error, and their handlers
        // call close() again; this guard stops them before they reach server_.
        if (closed_) {
            return;
        }
        closed_ = true;
        std::error_code ignored;
        idle_.cancel();
        socket_.close(ignored);
        server_.connections_.erase(shared_from_this());
    }

private:
    // Keeps one read pending at a time, since chunk_ is the only buffer. A chunk may hold part of
    // a call or several calls, so the bytes go through reader_ and the loop takes out every
    // complete record.
    void read()
    {
        socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](std::error_code error,
                                                                                   std::size_t size) {
            if (error || self->closed_) {
                return self->close();
            }
            self->reader_.append(self->chunk_.data(), size);
            while (auto record = self->reader_.next()) {
                const std::string reply = self->server_.table_.answer(*record);
                if (reply.empty()) {
                    return self->close();
                }
                self->send(markRecord(reply));
            }
            if (self->reader_.failed()) {
                return self->close();
            }
            // A client that sends calls and never reads the replies is
            // not read further: TCP holds it back.
            if (self->outbox_.size() < 16) {
                self->read();
            } else {
                self->held_ = true;
            }
        });
    }

    void send(std::string reply)
    {
        outbox_.push_back(std::move(reply));
        // Size 1 means that no write is running. Otherwise the running write's handler takes the
        // next reply; two async_write calls at once could mix their bytes on the stream.
        if (outbox_.size() == 1) {
            write();
        }
    }

    void write()
    {
        // The buffer refers to the string in the queue, so the reply stays at the front until it
        // is written. Adding at the back of a deque leaves that reference valid.
        asio::async_write(socket_, asio::buffer(outbox_.front()), [self = shared_from_this()](std::error_code error,
                                                                                               std::size_t) {
            if (error || self->closed_) {
                return self->close();
            }
            self->outbox_.pop_front();
            if (!self->outbox_.empty()) {
                self->write();
            } else if (self->held_) {
                self->held_ = false;
                self->read();
            }
        });
    }

    PortmapperServer& server_;
    asio::ip::tcp::socket socket_;
    RecordReader reader_;
    asio::steady_timer idle_;
    std::array<char, 512> chunk_{};
    std::deque<std::string> outbox_;
    bool held_ = false;
    bool closed_ = false;
};

// Throws before accept() and receive() are started, so no handler is left holding this when a bind
// fails.
PortmapperServer::PortmapperServer(asio::io_context& io, const asio::ip::address& address, std::uint16_t port,
                                   Log log)
    : acceptor_(io), udp_(io), table_(port), log_(std::move(log))
{
    const asio::ip::tcp::endpoint endpoint(address, port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    // Port 0 (tests): UDP on the port TCP was given.
    const std::uint16_t bound = acceptor_.local_endpoint().port();
    udp_.open(address.is_v6() ? asio::ip::udp::v6() : asio::ip::udp::v4());
    // VISA's discovery asks by broadcast.
    udp_.set_option(asio::socket_base::broadcast(true));
    udp_.bind(asio::ip::udp::endpoint(address, bound));
    // Built anew because the port given may have been 0; the portmapper's own two entries must
    // name the real one.
    table_ = PortmapperTable(bound);
    accept();
    receive();
}

PortmapperServer::~PortmapperServer()
{
    stop();
}

void PortmapperServer::accept()
{
    acceptor_.async_accept([this](std::error_code error, asio::ip::tcp::socket socket) {
        // The error is tested before stopped_: a handler cancelled by the destructor may run when
        // this is gone, and returns here without reading a member.
        if (error == asio::error::operation_aborted || stopped_) {
            return;
        }
        if (!error) {
            // Accepted and then closed, so that the client sees an end instead of waiting in the
            // listen queue.
            if (connections_.size() >= kMaxPortmapperConnections) {
                std::error_code ignored;
                socket.close(ignored);
            } else {
                auto connection = std::make_shared<Connection>(*this, std::move(socket));
                connections_.insert(connection);
                connection->start();
            }
        }
        accept();
    });
}

void PortmapperServer::receive()
{
    udp_.async_receive_from(asio::buffer(datagram_), sender_, [this](std::error_code error, std::size_t size) {
        if (error == asio::error::operation_aborted || stopped_) {
            return;
        }
        if (!error) {
            // Sent at once and not waited for: a reply that does not fit the
            // socket's buffer is dropped, as UDP may.
            const std::string reply = table_.answer(std::string_view(datagram_.data(), size));
            if (!reply.empty()) {
                std::error_code ignored;
                udp_.send_to(asio::buffer(reply), sender_, 0, ignored);
            }
        }
        // Started again only after the reply is sent, as the next datagram overwrites both
        // datagram_ and sender_.
        receive();
    });
}

void PortmapperServer::stop()
{
    if (stopped_) {
        return;
    }
    stopped_ = true;
    std::error_code ignored;
    acceptor_.close(ignored);
    udp_.close(ignored);
    // A copy, because each close() erases its connection from connections_ and would invalidate
    // the loop's iterator.
    const std::vector<std::shared_ptr<Connection>> connections(connections_.begin(), connections_.end());
    for (const auto& connection : connections) {
        connection->close();
    }
}

bool askSystemPortmapper(std::uint32_t procedure, const Mapping& mapping, std::chrono::milliseconds timeout)
{
    asio::io_context io;
    asio::ip::udp::socket socket(io);
    std::error_code error;
    socket.open(asio::ip::udp::v4(), error);
    if (error) {
        return false;
    }
    // Taken from the clock so that it differs from call to call, and a late reply to an earlier
    // request is not taken for this one's.
    const std::uint32_t xid = std::uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::string call =
        rpc::encodeCall(xid, kPortmapperProgram, kPortmapperVersion, procedure, encodeMapping(mapping));
    const asio::ip::udp::endpoint portmapper(asio::ip::address_v4::loopback(), kPortmapperPort);
    socket.send_to(asio::buffer(call), portmapper, 0, error);
    if (error) {
        return false;
    }
    bool said = false;
    std::array<char, 512> reply{};
    asio::ip::udp::endpoint from;
    // Held in a std::function so that the handler can start another receive. The references to
    // locals are good because the handlers run only inside run_for() below.
    std::function<void()> receive = [&] {
        socket.async_receive_from(asio::buffer(reply), from, [&](std::error_code receiveError, std::size_t size) {
            if (receiveError) {
                return;
            }
            const auto results = rpc::decodeReply(std::string_view(reply.data(), size), xid);
            if (!results) {
                // A reply with another xid, or one that is not a success, is passed over and the
                // wait goes on, at most until timeout.
                return receive();
            }
            XdrReader reader(*results);
            said = reader.boolean() && reader.good();
            io.stop();
        });
    };
    receive();
    io.run_for(timeout);
    return said;
}

}  // namespace scpi::vxi11
