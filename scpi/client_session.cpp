#include "client_session.h"

namespace scpi {

namespace {

Instrument::Reporter reporterFor(const std::shared_ptr<SessionStatus>& status)
{
    return [weak = std::weak_ptr<SessionStatus>(status)](const ScpiError& error) {
        if (const auto alive = weak.lock()) {
            alive->report(error);
        }
    };
}

}  // namespace

ClientSession::ClientSession(asio::ip::tcp::socket socket, Instrument& instrument, int id,
                             std::function<void(int id)> closed, Log log)
    : socket_(std::move(socket)),
      instrument_(instrument),
      id_(id),
      closed_(std::move(closed)),
      log_(std::move(log)),
      status_(std::make_shared<SessionStatus>()),
      interpreter_(instrument, *status_, reporterFor(status_))
{
    if (log_) {
        interpreter_.log = [this](std::string_view command, std::string_view outcome) {
            note(std::string(command) + " -> " + std::string(outcome));
        };
    }
}

void ClientSession::note(const std::string& text) const
{
    if (log_) {
        log_("client " + std::to_string(id_) + ": " + text);
    }
}

void ClientSession::start() { read(); }

void ClientSession::read()
{
    if (reading_ || isClosed_ || interpreter_.waiting()) {
        return;
    }
    reading_ = true;
    socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](std::error_code error, std::size_t size) {
        self->reading_ = false;
        if (error) {
            self->close();
            return;
        }
        self->inbox_.append(self->chunk_.data(), size);
        self->process();
        self->read();
    });
}

void ClientSession::process()
{
    std::size_t consumed = 0;
    while (!interpreter_.waiting() && !isClosed_) {
        const std::size_t end = inbox_.find('\n', consumed);
        if (discarding_) {
            consumed = end == std::string::npos ? inbox_.size() : end + 1;
            discarding_ = end == std::string::npos;
            if (discarding_) {
                break;
            }
            continue;
        }
        // One byte more than the limit may still be the CR of a CR LF.
        const std::size_t length = (end == std::string::npos ? inbox_.size() : end) - consumed;
        if (end == std::string::npos && length <= kMaxLineBytes + 1) {
            break;
        }
        std::string line = inbox_.substr(consumed, std::min(length, kMaxLineBytes + 1));
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() > kMaxLineBytes) {
            const ScpiError error(CommandError, "a line longer than " + std::to_string(kMaxLineBytes) +
                                                    " bytes was dropped");
            status_->report(error);
            note(error.entry());
            consumed = end == std::string::npos ? inbox_.size() : end + 1;
            discarding_ = end == std::string::npos;
            continue;
        }
        consumed = end + 1;
        if (interpreter_.execute(std::move(line))) {
            send(interpreter_.takeAnswer());
        }
    }
    inbox_.erase(0, consumed);
}

void ClientSession::sweepEnded(bool operationPending)
{
    if (operationPending || isClosed_) {
        return;
    }
    status_->operationsCompleted();
    if (interpreter_.waiting() && interpreter_.resume()) {
        send(interpreter_.takeAnswer());
        process();
        read();
    }
}

void ClientSession::send(const std::string& answer)
{
    if (answer.empty()) {
        return;
    }
    if (outbox_.size() + writing_.size() >= kMaxUnreadAnswerBytes) {
        const ScpiError error(QueryInterrupted, "an answer was dropped: the client leaves its answers unread");
        status_->report(error);
        note(error.entry());
        return;
    }
    outbox_ += answer;
    write();
}

void ClientSession::write()
{
    if (!writing_.empty() || outbox_.empty() || isClosed_) {
        return;
    }
    writing_.swap(outbox_);
    asio::async_write(socket_, asio::buffer(writing_), [self = shared_from_this()](std::error_code error, std::size_t) {
        self->writing_.clear();
        if (error) {
            self->close();
            return;
        }
        self->write();
    });
}

void ClientSession::close()
{
    if (isClosed_) {
        return;
    }
    isClosed_ = true;
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    note("disconnected");
    closed_(id_);
}

}  // namespace scpi
