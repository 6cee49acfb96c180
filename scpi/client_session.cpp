#include "client_session.h"

#include "socket_options.h"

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

ClientSession::ClientSession(asio::ip::tcp::socket socket, Instrument& instrument, asio::any_io_executor board,
                             int id, std::function<void(int id)> closed, Log log, std::chrono::seconds idleTimeout)
    : socket_(std::move(socket)),
      instrument_(instrument),
      board_(std::move(board)),
      id_(id),
      closed_(std::move(closed)),
      log_(std::move(log)),
      status_(std::make_shared<SessionStatus>(instrument.conditions())),
      interpreter_(instrument, *status_, reporterFor(status_)),
      idleTimeout_(idleTimeout),
      idleTimer_(socket_.get_executor())
{
    if (log_) {
        interpreter_.log = [this](std::string_view command, std::string_view outcome) {
            note(std::string(command) + " -> " + std::string(outcome));
        };
    }
    interpreter_.outputWaiting = [this] { return unsent_.load(); };
}

void ClientSession::note(const std::string& text) const
{
    if (log_) {
        log_("client " + std::to_string(id_) + ": " + text);
    }
}

void ClientSession::start()
{
    read();
    watchIdle();
}

void ClientSession::read()
{
    // The framer holds at most one line beyond the one running: a client
    // sending on meanwhile is held back by TCP, not by memory.
    if (reading_ || isClosed_ || hungUp_ || backlogged() || framer_.buffered() > kMaxLineBytes) {
        return;
    }
    reading_ = true;
    // Counted from here, not from the last bytes: the time a line waited for
    // a sweep is not held against its client.
    quietSince_ = std::chrono::steady_clock::now();
    acknowledgeAtOnce(socket_);
    socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](std::error_code error, std::size_t size) {
        self->reading_ = false;
        // The end of what the client sends (or a failed connection, whose
        // first answer then fails and closes it).
        if (error) {
            self->hangUp();
            return;
        }
        self->framer_.append(self->chunk_.data(), size);
        self->process();
        self->read();
    });
}

void ClientSession::hangUp()
{
    if (hungUp_ || isClosed_) {
        return;
    }
    hungUp_ = true;
    idleTimer_.cancel();
    closed_(id_);
    process();
}

void ClientSession::process()
{
    while (!lineRunning_ && !isClosed_ && !backlogged()) {
        auto line = framer_.next();
        if (!line) {
            break;
        }
        if (line->refusedBlock != 0) {
            report(ScpiError(InvalidBlockData, "a block of " + std::to_string(line->refusedBlock) +
                                                   " bytes cannot fit a line of " + std::to_string(kMaxLineBytes) +
                                                   " bytes; the line was dropped"));
            continue;
        }
        if (line->tooLong) {
            report(ScpiError(CommandError, "a line longer than " + std::to_string(kMaxLineBytes) +
                                               " bytes was dropped"));
            continue;
        }
        lineRunning_ = true;
        asio::post(board_, [self = shared_from_this(), text = std::move(line->text)]() mutable {
            if (self->instrument_.lockedByLink) {
                self->status_->report(ScpiError(SettingsConflict, "a VXI-11 client holds the board's lock"));
                asio::post(self->socket_.get_executor(), [self] { self->lineDone({}); });
                return;
            }
            self->interpreter_.begin(std::move(text));
            self->runStep();
        });
    }
    if (hungUp_ && !lineRunning_) {
        close();
    }
}

// On the network thread; the queue is the board thread's, in order with the lines.
void ClientSession::report(const ScpiError& error)
{
    note(error.entry());
    asio::post(board_, [self = shared_from_this(), error] { self->status_->report(error); });
}

void ClientSession::runStep()
{
    // A connection that failed or was closed takes the rest of its line with it.
    if (gone_) {
        return;
    }
    switch (interpreter_.step()) {
    case Interpreter::Progress::More:
        asio::post(board_, [self = shared_from_this()] { self->runStep(); });
        break;
    case Interpreter::Progress::Waiting:
        break;
    case Interpreter::Progress::Finished:
        asio::post(socket_.get_executor(),
                   [self = shared_from_this(), answer = interpreter_.takeAnswer()] { self->lineDone(answer); });
        break;
    }
}

void ClientSession::lineDone(const std::string& answer)
{
    lineRunning_ = false;
    if (isClosed_) {
        return;
    }
    send(answer);
    process();
    read();
}

void ClientSession::sweepEnded(bool byReset)
{
    if (isClosed_) {
        return;
    }
    asio::post(board_, [self = shared_from_this(), byReset] {
        if (self->gone_ || self->instrument_.operationPending()) {
            return;
        }
        if (byReset) {
            self->status_->disarmOperationComplete();
        } else {
            self->status_->operationsCompleted();
        }
        if (self->interpreter_.waiting()) {
            self->interpreter_.endWait();
            self->runStep();
        }
    });
}

void ClientSession::send(const std::string& answer)
{
    if (answer.empty()) {
        return;
    }
    outbox_ += answer;
    noteUnsent();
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
        self->noteUnsent();
        if (error) {
            self->close();
            return;
        }
        self->quietSince_ = std::chrono::steady_clock::now();
        self->write();
        // Lines held back while the answers piled up go on.
        self->process();
        self->read();
    });
}

void ClientSession::watchIdle()
{
    if (idleTimeout_ == std::chrono::seconds::zero() || isClosed_) {
        return;
    }
    idleTimer_.expires_at(quietSince_ + idleTimeout_);
    idleTimer_.async_wait([self = shared_from_this()](std::error_code error) {
        if (!error) {
            self->checkIdle();
        }
    });
}

// The timer is set once per time-out, not at each read: it looks at when the
// client last fell quiet and waits again when that has moved.
void ClientSession::checkIdle()
{
    if (isClosed_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (lineRunning_) {
        quietSince_ = now;
    } else if (now - quietSince_ >= idleTimeout_) {
        note("closed after " + std::to_string(idleTimeout_.count()) + " s without a command");
        close();
        return;
    }
    watchIdle();
}

void ClientSession::close()
{
    if (isClosed_) {
        return;
    }
    isClosed_ = true;
    gone_ = true;
    idleTimer_.cancel();
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    note("disconnected");
    if (!hungUp_) {
        closed_(id_);
    }
}

}  // namespace scpi
