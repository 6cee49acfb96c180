#include "tcp_server.h"

#include "socket_options.h"

#include <string>
#include <vector>

namespace scpi {

namespace {

// Turned-away clients kept until they have read their line; beyond these (a
// flood of connections), the line is written and the connection closed at once.
constexpr std::size_t kMaxRefusalsKept = 8;
// How long a turned-away client has to read its line and close.
constexpr std::chrono::seconds kRefusalLinger{2};
// A failed accept (out of file descriptors, say) leaves the connection
// queued: accepting again at once would spin.
constexpr std::chrono::milliseconds kAcceptPause{500};

std::string describe(const asio::ip::tcp::endpoint& peer)
{
    return peer.address().to_string() + ":" + std::to_string(peer.port());
}

}  // namespace

TcpServer::TcpServer(asio::io_context& io, Instrument& instrument, asio::any_io_executor board,
                     const asio::ip::tcp::endpoint& endpoint, ClientLimits limits, Log log)
    : io_(io),
      instrument_(instrument),
      board_(std::move(board)),
      acceptor_(io),
      acceptPause_(io),
      limits_(limits),
      log_(std::move(log))
{
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    // Told on the board's thread; the sessions hear of it on the network
    // thread, and go on on the board's after the command that ended it.
    instrument_.onSweepEnded = [this](bool byReset) {
        asio::post(io_, [this, byReset] {
            std::vector<std::shared_ptr<ClientSession>> sessions;
            for (const auto& entry : sessions_) {
                sessions.push_back(entry.second);
            }
            for (const auto& session : sessions) {
                session->sweepEnded(byReset);
            }
        });
    };
    accept();
}

void TcpServer::accept()
{
    acceptor_.async_accept([this](std::error_code error, asio::ip::tcp::socket socket) {
        if (error == asio::error::operation_aborted) {
            return;
        }
        if (error) {
            if (log_) {
                log_("cannot accept a client: " + error.message());
            }
            acceptPause_.expires_after(kAcceptPause);
            acceptPause_.async_wait([this](std::error_code waitError) {
                if (!waitError) {
                    accept();
                }
            });
            return;
        }
        std::error_code ignored;
        const auto peer = socket.remote_endpoint(ignored);
        if (sessions_.size() >= limits_.maxClients) {
            refuse(std::move(socket), peer);
            accept();
            return;
        }
        tuneConnection(socket, kMaxUnreadAnswerBytes);
        const int id = nextId_++;
        if (log_) {
            log_("client " + std::to_string(id) + ": connected from " + describe(peer));
        }
        auto session = std::make_shared<ClientSession>(
            std::move(socket), instrument_, board_, id, [this](int closed) { forget(closed); }, log_,
            limits_.idleTimeout);
        sessions_.emplace(id, session);
        session->start();
        accept();
    });
}

void TcpServer::forget(int id)
{
    sessions_.erase(id);
    // Only a client can give a bus trigger: with none left, a sweep waiting
    // for one would keep the board's link open for good.
    if (sessions_.empty() && !(othersConnected && othersConnected())) {
        asio::post(board_, [this] {
            if (instrument_.endOrphanedSweep() && log_) {
                log_("no client is left to trigger the sweep: it ended");
            }
        });
    }
}

void TcpServer::refuse(asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& peer)
{
    const std::string connected = limits_.maxClients == 1
                                      ? std::string("1 client is connected")
                                      : std::to_string(limits_.maxClients) + " clients are connected";
    if (log_) {
        log_("turned away a client from " + describe(peer) + ": " + connected);
    }
    const std::string line = "vq5320_scpi: the server is full (" + connected + "); try again later\n";
    // A new connection's send buffer is empty: the line goes in whole at
    // once, and the loop never waits on this client.
    std::error_code ignored;
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(line), ignored);
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    if (refusals_.size() >= kMaxRefusalsKept) {
        socket.close(ignored);
        return;
    }
    // What the client sends meanwhile is read and dropped, so that closing
    // the socket does not reset the connection.
    auto refusal = std::make_shared<Refusal>(std::move(socket));
    refusals_.insert(refusal);
    refusal->deadline.expires_after(kRefusalLinger);
    refusal->deadline.async_wait([this, refusal](std::error_code error) {
        if (!error) {
            finish(refusal);
        }
    });
    drain(refusal);
}

void TcpServer::drain(const std::shared_ptr<Refusal>& refusal)
{
    refusal->socket.async_read_some(asio::buffer(refusal->discarded),
                                    [this, refusal](std::error_code error, std::size_t) {
                                        if (error) {
                                            finish(refusal);
                                        } else {
                                            drain(refusal);
                                        }
                                    });
}

void TcpServer::finish(const std::shared_ptr<Refusal>& refusal)
{
    if (refusals_.erase(refusal) == 0) {
        return;
    }
    std::error_code ignored;
    refusal->deadline.cancel();
    refusal->socket.close(ignored);
}

void TcpServer::stop()
{
    std::error_code ignored;
    acceptor_.close(ignored);
    acceptPause_.cancel();
    instrument_.onSweepEnded = nullptr;
    instrument_.shutdown();
    std::vector<std::shared_ptr<ClientSession>> sessions;
    for (const auto& entry : sessions_) {
        sessions.push_back(entry.second);
    }
    for (const auto& session : sessions) {
        session->close();
    }
    const std::vector<std::shared_ptr<Refusal>> refusals(refusals_.begin(), refusals_.end());
    for (const auto& refusal : refusals) {
        finish(refusal);
    }
}

}  // namespace scpi
