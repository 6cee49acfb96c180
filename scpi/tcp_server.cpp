#include "tcp_server.h"

#include <vector>

namespace scpi {

TcpServer::TcpServer(asio::io_context& io, Instrument& instrument, const asio::ip::tcp::endpoint& endpoint, Log log)
    : io_(io), instrument_(instrument), acceptor_(io), log_(std::move(log))
{
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    // Sessions go on after the command that ended the sweep has finished.
    instrument_.onSweepEnded = [this] {
        asio::post(io_, [this] {
            std::vector<std::shared_ptr<ClientSession>> sessions;
            for (const auto& entry : sessions_) {
                sessions.push_back(entry.second);
            }
            for (const auto& session : sessions) {
                session->sweepEnded(instrument_.operationPending());
            }
        });
    };
    accept();
}

void TcpServer::accept()
{
    acceptor_.async_accept([this](std::error_code error, asio::ip::tcp::socket socket) {
        if (error) {
            if (error != asio::error::operation_aborted) {
                accept();
            }
            return;
        }
        std::error_code ignored;
        const auto peer = socket.remote_endpoint(ignored);
        if (sessions_.size() >= kMaxClients) {
            if (log_) {
                log_("turned away a client: " + std::to_string(kMaxClients) + " are connected");
            }
            socket.close(ignored);
            accept();
            return;
        }
        const int id = nextId_++;
        if (log_) {
            log_("client " + std::to_string(id) + ": connected from " + peer.address().to_string() + ":" +
                 std::to_string(peer.port()));
        }
        auto session = std::make_shared<ClientSession>(
            std::move(socket), instrument_, id, [this](int closed) { sessions_.erase(closed); }, log_);
        sessions_.emplace(id, session);
        session->start();
        accept();
    });
}

void TcpServer::stop()
{
    std::error_code ignored;
    acceptor_.close(ignored);
    instrument_.onSweepEnded = nullptr;
    instrument_.shutdown();
    std::vector<std::shared_ptr<ClientSession>> sessions;
    for (const auto& entry : sessions_) {
        sessions.push_back(entry.second);
    }
    for (const auto& session : sessions) {
        session->close();
    }
}

}  // namespace scpi
