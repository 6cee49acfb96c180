/*
 * Serves links to one or more instruments over RPC connections, one call at a time per connection.
 * Bytes read from a client become records, records become calls, and a call on a device waits for
 * that device's lock where needed before its Link does the work; the answer comes back through a
 * callback that queues the reply and starts the next call. A second listener takes abort calls,
 * which reach a link while its own connection is still busy. Connections share the server's tables
 * of links and devices without a mutex, so all of this has to run on the one network thread, and
 * work for the board is posted to its executor.
 */
#include "core_server.h"

#include "socket_options.h"

#include <algorithm>
#include <array>
#include <deque>

namespace scpi::vxi11 {

namespace {

// A record holds a call's header and one device_write's data at most.
constexpr std::size_t kMaxCallBytes = kMaxRecvSize + 1024;
constexpr std::size_t kReadChunk = 65536;
// The reader of an abort connection fails on a record longer than this, and the connection is then
// closed.
constexpr std::size_t kMaxAbortCallBytes = 1024;
// Replies an abort connection may have waiting behind the one being written.
constexpr std::size_t kMaxUnwrittenAbortBytes = 4096;

std::string describe(const asio::ip::tcp::endpoint& peer)
{
    return peer.address().to_string() + ":" + std::to_string(peer.port());
}

// Uses the throwing forms of the asio calls, so a port in use or a bad address ends the CoreServer
// constructor with an exception instead of leaving a server that listens on one port only. The
// address can be bound again while old connections on it are still in TIME_WAIT.
void listen(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp::endpoint& endpoint)
{
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
}

}  // namespace

// Lives as long as a handler holds it: the pending read, the pending write and the idle timer
// capture a shared pointer, and the server's set holds another until close(). Callbacks handed to
// links and the handlers of the interrupt channel hold weak pointers, since they may outlast the
// client and must not keep its connection alive.
class CoreServer::Connection : public std::enable_shared_from_this<Connection> {
public:
    // interrupt_ is only constructed here, not opened: its is_open() later tells whether the
    // client has set up an interrupt channel.
    Connection(CoreServer& server, asio::ip::tcp::socket socket, int id)
        : server_(server),
          socket_(std::move(socket)),
          id_(id),
          reader_(kMaxCallBytes),
          idleTimer_(socket_.get_executor()),
          interrupt_(socket_.get_executor())
    {
    }

    // quietSince_ must be set before watchIdle(), which computes its first deadline from it.
    void start()
    {
        quietSince_ = std::chrono::steady_clock::now();
        read();
        watchIdle();
    }

    // May be reached more than once, from a failed read, a failed write, the idle timer or stop();
    // only the first call acts. closed_ is set before the links are destroyed, because ending a
    // link can run the callback of a call in hand, and reply() then has to drop the answer instead
    // of writing to a closed socket.
    void close()
    {
        if (closed_) {
            return;
        }
        closed_ = true;
        idleTimer_.cancel();
        std::error_code ignored;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        interrupt_.close(ignored);
        for (const std::int32_t link : links_) {
            destroy(link);
        }
        links_.clear();
        note("disconnected");
        // Has to come last: it removes the server's shared pointer, which may be the last one if
        // the caller holds none, so no member may be touched after it.
        server_.forget(this);
    }

    // Link ids are numbered across the whole server, so a client could name another's link. Each
    // core call that works on a link checks here first that this connection created it.
    bool owns(std::int32_t link) const { return std::find(links_.begin(), links_.end(), link) != links_.end(); }

private:
    void note(const std::string& text) const
    {
        if (server_.log_) {
            server_.log_("VXI-11 connection " + std::to_string(id_) + ": " + text);
        }
    }

    void read()
    {
        // A client sending on while a call waits is held back by TCP, not by memory.
        if (reading_ || closed_ || reader_.buffered() > kMaxCallBytes || backlogged()) {
            return;
        }
        // Cleared first thing in the handler. It keeps a second read from being started into
        // chunk_ while one is pending, as read() is called from several places.
        reading_ = true;
        // Linux turns quick acknowledgement off again after a while: a call's
        // bytes are acknowledged at once, not after the delayed-ACK wait.
        acknowledgeAtOnce(socket_);
        socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](std::error_code error,
                                                                                   std::size_t size) {
            self->reading_ = false;
            if (error) {
                self->close();
                return;
            }
            self->reader_.append(self->chunk_.data(), size);
            // Dispatching before reading on lets the calls just received be taken out of the
            // reader first, so that read() judges the buffered size by what is really left
            // waiting.
            self->dispatch();
            self->read();
        });
    }

    void dispatch()
    {
        // Calls answered at once are answered in this loop, not by a call
        // from reply(): a burst of them would otherwise nest that deep.
        if (dispatching_) {
            return;
        }
        dispatching_ = true;
        dispatchLoop();
        dispatching_ = false;
    }

    void dispatchLoop()
    {
        // While a call is in hand or too many reply bytes are unread, further records stay in the
        // reader. reply() and the write handler call dispatch() again once that changes, so
        // replies leave in the order of the calls.
        while (!busy_ && !closed_ && !backlogged()) {
            auto record = reader_.next();
            if (reader_.failed()) {
                note("a record passed " + std::to_string(kMaxCallBytes) + " bytes: closed");
                close();
                return;
            }
            if (!record) {
                return;
            }
            quietSince_ = std::chrono::steady_clock::now();
            const rpc::Decoded decoded = rpc::decodeCall(*record);
            if (!decoded.call) {
                if (decoded.refusal.empty()) {
                    note("a record that is no call: closed");
                    close();
                    return;
                }
                // A record can be a call that is refused before it has any procedure to run. The
                // refusal is already a complete reply, so busy_ stays false and the loop goes on.
                send(decoded.refusal);
                continue;
            }
            // Set before handle(), not after: many calls are answered inside handle(), and reply()
            // clears the flag there. Setting it afterwards would leave the connection busy for
            // good.
            busy_ = true;
            handle(*decoded.call);
        }
    }

    // A client that sends calls and does not read the replies is not read
    // further once this many bytes of replies wait for it.
    bool backlogged() const { return outboxBytes_ >= kMaxUnreadAnswerBytes; }

    void send(const std::string& message)
    {
        // The size counted is that of the marked record, header included, because the write
        // handler subtracts the size of the same stored string.
        outbox_.push_back(markRecord(message));
        outboxBytes_ += outbox_.back().size();
        write();
    }

    void write()
    {
        if (writing_ || outbox_.empty() || closed_) {
            return;
        }
        writing_ = true;
        // asio does not copy the buffer, so the string stays at the front of the deque until the
        // handler runs. Replies added at the back meanwhile do not move it, which a vector would
        // not promise.
        asio::async_write(socket_, asio::buffer(outbox_.front()), [self = shared_from_this()](std::error_code error,
                                                                                               std::size_t) {
            self->writing_ = false;
            self->outboxBytes_ -= self->outbox_.front().size();
            self->outbox_.pop_front();
            if (error) {
                self->close();
                return;
            }
            self->write();
            // A finished write may have brought the backlog below its limit, and no other event
            // would then resume a connection that had stopped dispatching and reading because of
            // it.
            self->dispatch();
            self->read();
        });
    }

    // Ends the call in hand with results and goes on to the next.
    void reply(std::uint32_t xid, rpc::AcceptStat status, const std::string& results = {})
    {
        if (closed_) {
            return;
        }
        send(rpc::acceptedReply(xid, status, results));
        busy_ = false;
        quietSince_ = std::chrono::steady_clock::now();
        // Inside dispatchLoop() the loop itself takes the next call. An answer that comes later,
        // from a link or a lock wait, finds no loop running and has to restart both dispatching
        // and reading here.
        if (!dispatching_) {
            dispatch();
            read();
        }
    }

    // Makes the callback that ends call xid with success at the RPC level; errors of the device
    // travel inside results. It may be called long after handle() has returned, and does nothing
    // when the connection is gone.
    std::function<void(const std::string&)> answer(std::uint32_t xid)
    {
        return [weak = weak_from_this(), xid](const std::string& results) {
            if (const auto self = weak.lock()) {
                self->reply(xid, rpc::Success, results);
            }
        };
    }

    // Null for an id that does not exist and for one that belongs to another connection alike, so
    // the client gets InvalidLink for both.
    std::shared_ptr<Link> ownLink(std::int32_t id) const { return owns(id) ? server_.findLink(id) : nullptr; }

    // Each path has to lead to exactly one answer, at once or later, or clear busy_ itself:
    // without that the connection would take no further call. The call's record is a local of the
    // dispatch loop, so work that goes on after the return must copy what it needs.
    void handle(const rpc::Call& call)
    {
        const std::uint32_t xid = call.xid;
        if (call.program != kCoreProgram) {
            reply(xid, rpc::ProgramUnavailable);
            return;
        }
        if (call.version != kVxi11Version) {
            // The client is told the lowest and highest version served, here the same one. This
            // reply does not pass through reply(), so busy_ is cleared by hand; handle() runs
            // within the dispatch loop, which then goes on.
            send(rpc::programMismatch(xid, kVxi11Version, kVxi11Version));
            busy_ = false;
            return;
        }
        const auto done = answer(xid);
        const auto garbage = [this, xid] { reply(xid, rpc::GarbageArguments); };
        const std::string_view arguments = call.arguments;
        switch (call.procedure) {
        case CoreNull:
            done({});
            return;
        case CreateLink: {
            const auto parms = decodeCreateLink(arguments);
            if (!parms) {
                return garbage();
            }
            createLink(*parms, done);
            return;
        }
        case DeviceWrite: {
            const auto parms = decodeWrite(arguments);
            if (!parms) {
                return garbage();
            }
            const auto link = ownLink(parms->link);
            if (!link) {
                return done(encodeWrite(InvalidLink, 0));
            }
            // create_link announces kMaxRecvSize as the largest write. The reader allows 1024
            // bytes more for the header, so data slightly above the limit arrives whole and is
            // refused with an error instead of costing the client its connection.
            if (parms->data.size() > kMaxRecvSize) {
                return done(encodeWrite(ParameterError, 0));
            }
            // The lambda owns a shared pointer to the link and its own copy of the data, as it may
            // run only when another link gives up the lock, after the record is gone. The size
            // reported back is that of the data on success and 0 on an error.
            server_.whenUnlocked(parms->link, parms->flags, parms->lockTimeout,
                                 [link, done, end = (parms->flags & FlagEnd) != 0,
                                  data = std::string(parms->data)](bool granted) {
                                     if (!granted) {
                                         return done(encodeWrite(DeviceLocked, 0));
                                     }
                                     link->write(data, end, [done, size = std::uint32_t(data.size())](DeviceError e) {
                                         done(encodeWrite(e, e == NoError ? size : 0));
                                     });
                                 });
            return;
        }
        case DeviceRead: {
            const auto parms = decodeRead(arguments);
            if (!parms) {
                return garbage();
            }
            const auto link = ownLink(parms->link);
            if (!link) {
                return done(encodeRead(InvalidLink, 0, {}));
            }
            server_.whenUnlocked(parms->link, parms->flags, parms->lockTimeout,
                                 [link, done, parms = *parms](bool granted) {
                                     if (!granted) {
                                         return done(encodeRead(DeviceLocked, 0, {}));
                                     }
                                     link->read(parms, [done](DeviceError e, std::uint32_t reason, std::string data) {
                                         done(encodeRead(e, reason, data));
                                     });
                                 });
            return;
        }
        case DeviceReadStb:
        case DeviceTrigger:
        case DeviceClear:
        case DeviceRemote:
        case DeviceLocal: {
            const auto parms = decodeGeneric(arguments);
            if (!parms) {
                return garbage();
            }
            generic(call.procedure, *parms, done);
            return;
        }
        case DeviceLock: {
            const auto parms = decodeLock(arguments);
            if (!parms) {
                return garbage();
            }
            if (!owns(parms->link)) {
                return done(encodeError(InvalidLink));
            }
            server_.lock(parms->link, parms->flags, parms->lockTimeout,
                         [done](DeviceError e) { done(encodeError(e)); });
            return;
        }
        case DeviceUnlock: {
            const auto link = decodeLink(arguments);
            if (!link) {
                return garbage();
            }
            // Unlocking runs the waiting calls of other links before it returns, so their work may
            // start before this client's reply is queued.
            return done(encodeError(owns(*link) ? server_.unlock(*link) : InvalidLink));
        }
        case DeviceEnableSrq: {
            const auto parms = decodeEnableSrq(arguments);
            if (!parms) {
                return garbage();
            }
            const auto link = ownLink(parms->link);
            if (!link) {
                return done(encodeError(InvalidLink));
            }
            // The handle is the client's own byte string, copied here to be sent back with each
            // service request. The callback holds the connection weakly, because the connection's
            // links would otherwise keep it alive.
            link->enableServiceRequest(parms->enable,
                                       [weak = weak_from_this(), handle = std::string(parms->handle)] {
                                           if (const auto self = weak.lock()) {
                                               self->interrupt(handle);
                                           }
                                       });
            return done(encodeError(NoError));
        }
        case DeviceDocmd: {
            const auto parms = decodeDocmd(arguments);
            if (!parms) {
                return garbage();
            }
            // No such command is carried out; the link is still checked first, so that a wrong id
            // is reported as such.
            return done(encodeDocmd(owns(parms->link) ? OperationNotSupported : InvalidLink, {}));
        }
        case DestroyLink: {
            const auto link = decodeLink(arguments);
            if (!link) {
                return garbage();
            }
            if (!owns(*link)) {
                return done(encodeError(InvalidLink));
            }
            // The id leaves links_ before the link is destroyed, so that a later close() does not
            // destroy it again: linkGone() looks ids up with at(), which throws for one that is no
            // longer known.
            links_.erase(std::find(links_.begin(), links_.end(), *link));
            destroy(*link);
            return done(encodeError(NoError));
        }
        case CreateIntrChan: {
            const auto parms = decodeIntrChan(arguments);
            if (!parms) {
                return garbage();
            }
            return done(encodeError(createInterruptChannel(*parms)));
        }
        case DestroyIntrChan: {
            if (!arguments.empty()) {
                return garbage();
            }
            if (!interrupt_.is_open()) {
                return done(encodeError(ChannelNotEstablished));
            }
            std::error_code ignored;
            interrupt_.close(ignored);
            return done(encodeError(NoError));
        }
        default:
            reply(xid, rpc::ProcedureUnavailable);
            return;
        }
    }

    void createLink(const CreateLinkParms& parms, const std::function<void(const std::string&)>& done)
    {
        const auto refuse = [this, &done](DeviceError error) {
            // Also a refused create_link carries the abort port and the write limit; only the link
            // id is 0.
            done(encodeCreateLink(error, 0, server_.abortPort(), kMaxRecvSize));
        };
        const auto device = server_.deviceNamed(parms.device);
        if (!device) {
            // The name comes from the client and matched nothing, so it passes through printable()
            // before it goes into the log. Further down the name is logged as it is, because there
            // it equals one of the served names.
            note("create_link for an unknown device \"" + printable(parms.device) + "\" refused");
            return refuse(DeviceNotAccessible);
        }
        // Two limits apply: one client's share, and the total over all connections and devices.
        if (links_.size() >= server_.limits_.maxLinksPerConnection ||
            server_.links_.size() >= server_.limits_.maxLinks) {
            return refuse(OutOfResources);
        }
        const std::int32_t id = server_.nextLink_++;
        if (server_.nextLink_ <= 0) {
            server_.nextLink_ = 1;
        }
        const Device& served = server_.served_[*device].device;
        auto link = std::make_shared<Link>(*served.instrument, socket_.get_executor(), served.board, id,
                                           server_.log_);
        // The link is entered in all three tables before the lock is asked for, since servedOf()
        // finds the device to lock through linkDevices_. If the lock is then not granted, the
        // entries are taken out again below.
        server_.links_.emplace(id, link);
        server_.linkDevices_.emplace(id, *device);
        links_.push_back(id);
        note("link " + std::to_string(id) + " to " + std::string(parms.device));
        const auto created = [this, done, id] {
            done(encodeCreateLink(NoError, id, server_.abortPort(), kMaxRecvSize));
        };
        if (!parms.lockDevice) {
            return created();
        }
        // FlagWaitLock is set on the client's behalf, so lockTimeout alone decides: with 0 a
        // locked device refuses at once, with 5000 the call waits up to five seconds. The reply to
        // create_link is held back until the lock is decided.
        server_.lock(id, FlagWaitLock, parms.lockTimeout,
                     [weak = weak_from_this(), done, created, id](DeviceError error) {
                         const auto self = weak.lock();
                         if (!self) {
                             return;
                         }
                         if (error == NoError) {
                             return created();
                         }
                         self->links_.erase(std::find(self->links_.begin(), self->links_.end(), id));
                         self->destroy(id);
                         done(encodeCreateLink(error, 0, self->server_.abortPort(), kMaxRecvSize));
                     });
    }

    // Handles the calls that share one set of arguments. Read-status-byte has a reply of its own
    // shape, so its errors too must be encoded with encodeReadStb(); encodeError() would give the
    // client a reply one field short.
    void generic(std::uint32_t procedure, const GenericParms& parms,
                 const std::function<void(const std::string&)>& done)
    {
        const auto link = ownLink(parms.link);
        if (!link) {
            return done(procedure == DeviceReadStb ? encodeReadStb(InvalidLink, 0) : encodeError(InvalidLink));
        }
        server_.whenUnlocked(parms.link, parms.flags, parms.lockTimeout, [link, done, procedure](bool granted) {
            if (!granted) {
                return done(procedure == DeviceReadStb ? encodeReadStb(DeviceLocked, 0) : encodeError(DeviceLocked));
            }
            switch (procedure) {
            case DeviceReadStb:
                link->readStatusByte([done](std::uint8_t statusByte) { done(encodeReadStb(NoError, statusByte)); });
                return;
            case DeviceTrigger:
                link->trigger([done](DeviceError e) { done(encodeError(e)); });
                return;
            case DeviceClear:
                link->clear();
                return done(encodeError(NoError));
            default:
                // Remote and local: the board has no front panel to lock out.
                return done(encodeError(NoError));
            }
        });
    }

    DeviceError createInterruptChannel(const IntrChanParms& parms)
    {
        if (interrupt_.is_open()) {
            return ChannelAlreadyEstablished;
        }
        if (parms.program != kInterruptProgram || parms.version != kVxi11Version || parms.family != 0) {
            return OperationNotSupported;
        }
        // Only back to the client itself: the server connects where it is
        // told, and must not be made to reach other hosts.
        std::error_code error;
        const auto peer = socket_.remote_endpoint(error);
        // The address given must equal that of the connection's peer, compared as an IPv4 number;
        // a client connected over IPv6 therefore gets ParameterError.
        if (error || !peer.address().is_v4() || peer.address().to_v4().to_uint() != parms.hostAddress) {
            return ParameterError;
        }
        interrupt_.open(asio::ip::tcp::v4(), error);
        if (error) {
            return OutOfResources;
        }
        // The connect goes on after NoError has been answered, so a failure is seen only in the
        // log. The socket is closed then, which lets the client ask for a channel again.
        interrupt_.async_connect(asio::ip::tcp::endpoint(peer.address(), std::uint16_t(parms.hostPort)),
                                 [weak = weak_from_this()](std::error_code connectError) {
                                     const auto self = weak.lock();
                                     if (!self) {
                                         return;
                                     }
                                     if (connectError) {
                                         self->note("interrupt channel: " + connectError.message());
                                         std::error_code ignored;
                                         self->interrupt_.close(ignored);
                                         return;
                                     }
                                     self->interruptConnected_ = true;
                                     self->drainInterrupt();
                                     // Service requests may have been queued while the connect was
                                     // under way, and they would otherwise wait for the next one
                                     // to start the writing.
                                     self->writeInterrupt();
                                 });
        return NoError;
    }

    // device_intr_srq's replies (if the client sends any) are read and dropped.
    void drainInterrupt()
    {
        interrupt_.async_read_some(asio::buffer(interruptDiscard_),
                                   [weak = weak_from_this()](std::error_code error, std::size_t) {
                                       if (const auto self = weak.lock(); self && !error) {
                                           self->drainInterrupt();
                                       }
                                   });
    }

    void interrupt(const std::string& handle)
    {
        // A request is dropped when there is no channel or 16 are queued, the one being written
        // included. A client that does not read its channel thus cannot make the queue grow.
        if (!interrupt_.is_open() || interrupts_.size() >= 16) {
            return;
        }
        XdrWriter arguments;
        arguments.opaque(handle);
        interrupts_.push_back(
            markRecord(rpc::encodeCall(nextInterrupt_++, kInterruptProgram, kVxi11Version, kDeviceIntrSrq,
                                       arguments.bytes())));
        writeInterrupt();
    }

    void writeInterrupt()
    {
        if (!interruptConnected_ || interruptWriting_ || interrupts_.empty()) {
            return;
        }
        interruptWriting_ = true;
        asio::async_write(interrupt_, asio::buffer(interrupts_.front()),
                          [weak = weak_from_this()](std::error_code error, std::size_t) {
                              const auto self = weak.lock();
                              if (!self) {
                                  return;
                              }
                              self->interruptWriting_ = false;
                              self->interrupts_.pop_front();
                              if (!error) {
                                  self->writeInterrupt();
                              }
                          });
    }

    // The link is closed while the server can still find it, and only then removed from the
    // tables, which also releases its lock. The caller takes the id out of links_.
    void destroy(std::int32_t id)
    {
        if (const auto link = server_.findLink(id)) {
            link->close();
        }
        server_.linkGone(id);
    }

    void watchIdle()
    {
        const auto timeout = server_.limits_.idleTimeout;
        if (timeout == std::chrono::seconds::zero() || closed_) {
            return;
        }
        // The timer is not moved at each call; it looks at quietSince_ when it fires and is set
        // anew for the rest. With a timeout of 60 s and a last call at 40 s, it fires at 60 s,
        // finds 20 s of quiet and waits until 100 s.
        idleTimer_.expires_at(quietSince_ + timeout);
        idleTimer_.async_wait([self = shared_from_this(), timeout](std::error_code error) {
            if (error || self->closed_) {
                return;
            }
            const auto now = std::chrono::steady_clock::now();
            // A call in hand (a read waiting for its answer) is not idleness.
            if (self->busy_) {
                // The quiet time is counted afresh from here, so a long read is not followed at
                // once by a close; reply() sets it again when the call ends.
                self->quietSince_ = now;
            } else if (now - self->quietSince_ >= timeout) {
                self->note("closed after " + std::to_string(timeout.count()) + " s without a call");
                self->close();
                return;
            }
            self->watchIdle();
        });
    }

    CoreServer& server_;
    asio::ip::tcp::socket socket_;
    int id_;
    RecordReader reader_;
    std::array<char, kReadChunk> chunk_{};
    bool reading_ = false;
    bool dispatching_ = false;
    // A call has been taken from the reader and not yet answered. At most one is in hand per
    // connection.
    bool busy_ = false;
    bool writing_ = false;
    bool closed_ = false;
    std::deque<std::string> outbox_;
    std::size_t outboxBytes_ = 0;
    std::vector<std::int32_t> links_;
    // When the last call arrived or was answered, or when the idle timer last found a call in
    // hand.
    std::chrono::steady_clock::time_point quietSince_;
    asio::steady_timer idleTimer_;
    asio::ip::tcp::socket interrupt_;
    bool interruptConnected_ = false;
    bool interruptWriting_ = false;
    std::deque<std::string> interrupts_;
    std::uint32_t nextInterrupt_ = 1;
    std::array<char, 256> interruptDiscard_{};
};

// The abort channel: device_abort ends a link's waiting read at once, from a
// connection of its own while the core channel's waits.
class CoreServer::AbortConnection : public std::enable_shared_from_this<AbortConnection> {
public:
    AbortConnection(CoreServer& server, asio::ip::tcp::socket socket)
        : server_(server), socket_(std::move(socket)), reader_(kMaxAbortCallBytes)
    {
    }

    void start() { read(); }

    // Can run twice, once for the read and once for the write that fail on the closed socket;
    // erasing a connection that is no longer in the set does nothing.
    void close()
    {
        std::error_code ignored;
        socket_.close(ignored);
        server_.abortConnections_.erase(shared_from_this());
    }

private:
    void read()
    {
        socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](std::error_code error,
                                                                                   std::size_t size) {
            if (error) {
                return self->close();
            }
            self->reader_.append(self->chunk_.data(), size);
            // One read may bring several short calls, or only part of one. All complete records
            // are answered here, and the rest stays in the reader for the next read.
            while (auto record = self->reader_.next()) {
                self->answer(*record);
            }
            if (self->reader_.failed()) {
                return self->close();
            }
            self->readOn();
        });
    }

    // Reads on while the replies not yet written are few: a client that
    // sends calls without reading the replies is held back by TCP.
    void readOn()
    {
        // Replies pass this size only while a write is under way, since flush() otherwise takes
        // them all at once. So a held reading is always resumed: the handler of that write takes
        // what has gathered and then calls readOn().
        if (unwritten_.size() > kMaxUnwrittenAbortBytes) {
            readingHeld_ = true;
            return;
        }
        readingHeld_ = false;
        read();
    }

    // One write at a time on the socket, the replies in order.
    void send(const std::string& reply)
    {
        unwritten_ += markRecord(reply);
        flush();
    }

    void flush()
    {
        if (writing_ || unwritten_.empty()) {
            return;
        }
        writing_ = true;
        // The replies gathered so far go out in one write. The handler shares ownership of the
        // string, because asio needs the bytes until the write is done while unwritten_ already
        // collects new ones. clear() is needed as a moved-from string may hold anything.
        auto data = std::make_shared<std::string>(std::move(unwritten_));
        unwritten_.clear();
        asio::async_write(socket_, asio::buffer(*data), [self = shared_from_this(), data](std::error_code error,
                                                                                         std::size_t) {
            self->writing_ = false;
            if (error) {
                return self->close();
            }
            self->flush();
            if (self->readingHeld_) {
                self->readOn();
            }
        });
    }

    void answer(const std::string& record)
    {
        const rpc::Decoded decoded = rpc::decodeCall(record);
        std::string reply = decoded.refusal;
        if (decoded.call) {
            const rpc::Call& call = *decoded.call;
            if (call.program != kAbortProgram) {
                reply = rpc::acceptedReply(call.xid, rpc::ProgramUnavailable);
            } else if (call.version != kVxi11Version) {
                reply = rpc::programMismatch(call.xid, kVxi11Version, kVxi11Version);
            } else if (call.procedure == CoreNull) {
                reply = rpc::acceptedReply(call.xid, rpc::Success);
            } else if (call.procedure != kDeviceAbort) {
                reply = rpc::acceptedReply(call.xid, rpc::ProcedureUnavailable);
            } else if (const auto id = decodeLink(call.arguments)) {
                // The link is looked up among those of all core connections, as an abort
                // connection owns none itself.
                const auto link = server_.findLink(*id);
                if (link) {
                    link->abort();
                }
                reply = rpc::acceptedReply(call.xid, rpc::Success, encodeError(link ? NoError : InvalidLink));
            } else {
                reply = rpc::acceptedReply(call.xid, rpc::GarbageArguments);
            }
        }
        // A record that is no call and has no refusal gets no answer, and the connection stays
        // open, unlike on the core channel.
        if (reply.empty()) {
            return;
        }
        send(reply);
    }

    CoreServer& server_;
    asio::ip::tcp::socket socket_;
    RecordReader reader_;
    std::array<char, 512> chunk_{};
    std::string unwritten_;
    bool writing_ = false;
    bool readingHeld_ = false;
};

// served_ must not grow once this loop is done: the timers of lock waiters keep references to its
// elements, and linkDevices_ keeps their indexes. Accepting starts last, when both ports are
// bound.
CoreServer::CoreServer(asio::io_context& io, std::vector<Device> devices, const asio::ip::tcp::endpoint& core,
                       const asio::ip::tcp::endpoint& abort, CoreLimits limits, Log log)
    : io_(io), coreAcceptor_(io), abortAcceptor_(io), limits_(limits), log_(std::move(log))
{
    for (auto& device : devices) {
        served_.push_back(Served{std::move(device), nullptr, 0, {}});
    }
    listen(coreAcceptor_, core);
    listen(abortAcceptor_, abort);
    acceptCore();
    acceptAbort();
}

CoreServer::~CoreServer()
{
    stop();
}

void CoreServer::acceptCore()
{
    coreAcceptor_.async_accept([this](std::error_code error, asio::ip::tcp::socket socket) {
        // stop() closes the acceptor, which ends the pending accept with operation_aborted;
        // stopped_ covers an accept that had completed before that. Returning without a new accept
        // ends the chain.
        if (error == asio::error::operation_aborted || stopped_) {
            return;
        }
        if (!error) {
            std::error_code ignored;
            const auto peer = socket.remote_endpoint(ignored);
            if (connections_.size() >= limits_.maxConnections) {
                if (log_) {
                    log_("VXI-11: turned away a client from " + describe(peer) + ": too many connections");
                }
                socket.close(ignored);
            } else {
                tuneConnection(socket, kMaxUnreadAnswerBytes);
                const int id = nextConnection_++;
                if (log_) {
                    log_("VXI-11 connection " + std::to_string(id) + ": from " + describe(peer));
                }
                auto connection = std::make_shared<Connection>(*this, std::move(socket), id);
                connections_.insert(connection);
                connection->start();
            }
        }
        acceptCore();
    });
}

void CoreServer::acceptAbort()
{
    abortAcceptor_.async_accept([this](std::error_code error, asio::ip::tcp::socket socket) {
        if (error == asio::error::operation_aborted || stopped_) {
            return;
        }
        if (!error) {
            // The limit for core connections applies here too, counted separately, so that each
            // core client can have its abort connection.
            if (abortConnections_.size() >= limits_.maxConnections) {
                std::error_code ignored;
                socket.close(ignored);
            } else {
                auto connection = std::make_shared<AbortConnection>(*this, std::move(socket));
                abortConnections_.insert(connection);
                connection->start();
            }
        }
        acceptAbort();
    });
}

void CoreServer::forget(Connection* connection)
{
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        if (it->get() == connection) {
            connections_.erase(it);
            return;
        }
    }
}

std::shared_ptr<Link> CoreServer::findLink(std::int32_t id) const
{
    const auto found = links_.find(id);
    return found == links_.end() ? nullptr : found->second;
}

// Names must match exactly, case included. If two devices share a name, the first in the list is
// taken. The result is an index into served_.
std::optional<std::size_t> CoreServer::deviceNamed(std::string_view name) const
{
    for (std::size_t device = 0; device < served_.size(); ++device) {
        const auto& names = served_[device].device.names;
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            return device;
        }
    }
    return std::nullopt;
}

CoreServer::Served& CoreServer::servedOf(std::int32_t link)
{
    // Links are asked about only while they exist, and a link's device is
    // known from its creation to its end.
    return served_.at(linkDevices_.at(link));
}

bool CoreServer::hasLinks(std::size_t device) const
{
    return std::any_of(linkDevices_.begin(), linkDevices_.end(),
                       [device](const auto& entry) { return entry.second == device; });
}

// With no function set, only this server's own links count when it decides whether a sweep has
// been left without a client. An unknown device index throws.
void CoreServer::setOthersConnected(std::size_t device, std::function<bool()> others)
{
    served_.at(device).othersConnected = std::move(others);
}

// Calls action once the lock allows link to go on, often before this returns. Say link 7 holds the
// lock: link 7 goes on at once, link 9 without FlagWaitLock or with a timeout of 0 gets false at
// once, and link 9 with the flag and 2000 waits up to two seconds. A lockHolder of 0 means that
// nobody holds it.
void CoreServer::whenUnlocked(std::int32_t link, std::uint32_t flags, std::uint32_t lockTimeout,
                              std::function<void(bool granted)> action)
{
    Served& served = servedOf(link);
    if (served.lockHolder == 0 || served.lockHolder == link) {
        return action(true);
    }
    if ((flags & FlagWaitLock) == 0 || lockTimeout == 0) {
        return action(false);
    }
    auto timer = std::make_shared<asio::steady_timer>(io_);
    timer->expires_after(std::chrono::milliseconds(lockTimeout));
    served.lockWaiters.push_back({link, timer, std::move(action)});
    // This iterator is kept while other waiters come and go, so lockWaiters has to be a container
    // whose iterators survive that, as a list's do.
    auto waiter = std::prev(served.lockWaiters.end());
    timer->async_wait([&served, waiter](std::error_code error) {
        if (error) {
            return;
        }
        // The callback is moved out first because erasing the entry destroys it, and called last
        // because it may answer a call and so start another that changes the queue.
        auto done = std::move(waiter->done);
        served.lockWaiters.erase(waiter);
        done(false);
    });
}

// The outcome reaches the caller through done only; the return value is NoError even when the lock
// is refused. A holder that locks again succeeds, and as nothing is counted, a single unlock then
// frees the device.
DeviceError CoreServer::lock(std::int32_t link, std::uint32_t flags, std::uint32_t lockTimeout,
                             std::function<void(DeviceError)> done)
{
    whenUnlocked(link, flags, lockTimeout, [this, link, done = std::move(done)](bool granted) {
        if (!granted) {
            return done(DeviceLocked);
        }
        // A link destroyed while it waited takes no lock.
        if (!findLink(link)) {
            return done(InvalidLink);
        }
        Served& served = servedOf(link);
        if (log_ && served.lockHolder != link) {
            log_("link " + std::to_string(link) + " locked the board");
        }
        served.lockHolder = link;
        served.device.instrument->lockedByLink = true;
        done(NoError);
    });
    return NoError;
}

DeviceError CoreServer::unlock(std::int32_t link)
{
    if (servedOf(link).lockHolder != link) {
        return NoLockHeld;
    }
    releaseLock(servedOf(link), link);
    return NoError;
}

// Does nothing unless link is the holder, so linkGone() can call it for any link that ends.
void CoreServer::releaseLock(Served& served, std::int32_t link)
{
    if (served.lockHolder != link || link == 0) {
        return;
    }
    served.lockHolder = 0;
    served.device.instrument->lockedByLink = false;
    if (log_) {
        log_("link " + std::to_string(link) + " unlocked the board");
    }
    // Waiters go on in turn until one of them takes the lock again.
    while (!served.lockWaiters.empty() && served.lockHolder == 0) {
        // The entry leaves the queue before its callback runs, since that may come back here
        // through another unlock. Suppose 4 waits to write, 5 to lock and 6 to read: 4 goes on, 5
        // takes the lock, the loop stops, and 6 keeps waiting under its own timeout.
        LockWaiter waiter = std::move(served.lockWaiters.front());
        served.lockWaiters.pop_front();
        waiter.timer->cancel();
        waiter.done(true);
    }
}

void CoreServer::linkGone(std::int32_t id)
{
    // The device is looked up before the entries are erased, and these go before the lock is
    // released: a waiting call of the vanished link then finds it gone and cannot take the lock.
    const std::size_t device = linkDevices_.at(id);
    Served& served = served_[device];
    links_.erase(id);
    linkDevices_.erase(id);
    releaseLock(served, id);
    // hasLinks() no longer counts the link that ended, so this is true for the device's last one.
    // During stop() nothing is posted to the board.
    if (!hasLinks(device) && !stopped_ && !(served.othersConnected && served.othersConnected())) {
        asio::post(served.device.board, [this, instrument = served.device.instrument] {
            if (instrument->endOrphanedSweep() && log_) {
                log_("no client is left to trigger the sweep: it ended");
            }
        });
    }
}

void CoreServer::sweepEnded(std::size_t device, bool byReset)
{
    for (const auto& [id, linkDevice] : linkDevices_) {
        if (linkDevice == device) {
            links_.at(id)->sweepEnded(byReset);
        }
    }
}

// Calling it again does nothing, so the destructor may follow an explicit stop(). Waiters are
// dropped without their callbacks being called, and before the connections close, so that a lock
// released by a closing link starts no waiting command.
void CoreServer::stop()
{
    if (stopped_) {
        return;
    }
    stopped_ = true;
    std::error_code ignored;
    coreAcceptor_.close(ignored);
    abortAcceptor_.close(ignored);
    for (auto& served : served_) {
        for (auto& waiter : served.lockWaiters) {
            waiter.timer->cancel();
        }
        served.lockWaiters.clear();
    }
    // close() takes the connection out of the server's set, which would invalidate an iterator
    // over it. The copy also keeps each connection alive until its close() has returned.
    const std::vector<std::shared_ptr<Connection>> connections(connections_.begin(), connections_.end());
    for (const auto& connection : connections) {
        connection->close();
    }
    const std::vector<std::shared_ptr<AbortConnection>> aborts(abortConnections_.begin(), abortConnections_.end());
    for (const auto& connection : aborts) {
        connection->close();
    }
}

}  // namespace scpi::vxi11
