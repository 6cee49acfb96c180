// One VXI-11 link: a client's session with the board, as a raw-socket
// client's, with its own parser state and status registers. Its messages are
// cut into lines as the raw socket's are and run on the board's thread one
// command a turn; each line's answer is one response message, read back by
// device_read up to its END. Lives on the network thread; its interpreter and
// status are used on the board's thread only.
#pragma once

#include "client_session.h"
#include "interpreter.h"
#include "line_framer.h"
#include "messages.h"
#include "session_status.h"

#include <asio.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scpi::vxi11 {

class Link : public std::enable_shared_from_this<Link> {
public:
    using ReadDone = std::function<void(DeviceError, std::uint32_t reason, std::string data)>;

    Link(Instrument& instrument, asio::any_io_executor network, asio::any_io_executor board, std::int32_t id,
         Log log);

    std::int32_t id() const { return id_; }

    // Queues a message's bytes; end: the message ends with them. done is told
    // once the bytes are taken, which waits while this link's queued lines
    // pass the line limit.
    void write(std::string_view data, bool end, std::function<void(DeviceError)> done);
    // Answers from what the link's lines gave; waits for an answer up to
    // the read's io_timeout.
    void read(const ReadParms& parms, ReadDone done);
    // The status byte as *STB? gives it, MAV included, once the lines
    // written before have run (or wait for an operation, or are held back
    // by unread answers).
    void readStatusByte(std::function<void(std::uint8_t)> done);
    // *TRG, after the lines already queued.
    void trigger(std::function<void(DeviceError)> done);
    // Device clear: input, queued lines, unread answers and a line waiting
    // for an operation are dropped.
    void clear();
    // A read waiting for an answer ends with the abort error.
    void abort();
    void sweepEnded(bool byReset);
    void close();

    // Told when the status byte's MSS rises after a line, with SRQ enabled.
    void enableServiceRequest(bool on, std::function<void()> request);

private:
    struct Item {
        std::string text;
        std::optional<ScpiError> error;
        std::function<void(DeviceError)> done;
    };
    // What an entry counts against the queue's bound: its text and the
    // terminator that ended it, so that no entry is free.
    static std::size_t queuedSize(const Item& item) { return item.text.size() + 1; }

    void takeLines();
    void process();
    void runStep(std::uint64_t generation);
    void lineDone(std::uint64_t generation, const std::string& answer, bool masterSummary);
    void serveRead();
    void releaseWrite();
    bool settled() const;
    void answerStatusReads();
    std::size_t unreadBytes() const;

    Instrument& instrument_;
    asio::any_io_executor network_;
    asio::any_io_executor board_;
    std::int32_t id_;
    Log log_;
    std::shared_ptr<SessionStatus> status_;
    Interpreter interpreter_;
    // Lines of a clear()ed generation are given up, on either thread.
    std::atomic<std::uint64_t> generation_{0};
    // Answers finished and not yet read whole, for the status byte's MAV.
    std::atomic<int> answersWaiting_{0};
    std::atomic<bool> closed_{false};

    LineFramer framer_{kMaxLineBytes};
    std::deque<Item> queue_;
    std::size_t queuedBytes_ = 0;
    std::function<void(DeviceError)> heldWrite_;
    bool running_ = false;
    std::function<void(DeviceError)> runningDone_;
    // Response messages, oldest first; the first may be partly read.
    std::deque<std::string> answers_;
    std::size_t answerOffset_ = 0;

    // The running line waits for an operation (*OPC?, *WAI); set on the board's thread.
    std::atomic<bool> lineWaiting_{false};
    std::vector<std::function<void(std::uint8_t)>> statusReads_;

    std::optional<ReadParms> pendingRead_;
    ReadDone readDone_;
    asio::steady_timer readTimer_;

    bool serviceRequests_ = false;
    bool masterSummary_ = false;
    std::function<void()> requestService_;
};

}  // namespace scpi::vxi11
