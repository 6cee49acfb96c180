// The VXI-11 core channel (links, their messages, status byte, trigger,
// clear, locks, service requests) and abort channel, on the network thread.
// Each connection runs its calls one at a time, as RPC over a stream does;
// its links end with it.
#pragma once

#include "client_session.h"
#include "instrument.h"
#include "link.h"

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace scpi::vxi11 {

struct CoreLimits {
    // Connections at once beyond which new ones are closed.
    std::size_t maxConnections = 64;
    std::size_t maxLinksPerConnection = 16;
    std::size_t maxLinks = 256;
    // A connection without a call this long is closed; zero: never.
    std::chrono::seconds idleTimeout{600};
};

// The largest device_write data a link takes in one call: the line limit,
// so that a whole line fits one call.
inline constexpr std::uint32_t kMaxRecvSize = std::uint32_t(kMaxLineBytes);

// A board as VXI-11 offers it: the names create_link accepts for it ("inst0",
// its serial number), its instrument and the executor of its own thread.
struct Device {
    std::vector<std::string> names;
    Instrument* instrument = nullptr;
    asio::any_io_executor board;
};

class CoreServer {
public:
    // devices: every board served, each with its own instrument and thread.
    // Throws asio::system_error when a port cannot be bound.
    CoreServer(asio::io_context& io, std::vector<Device> devices, const asio::ip::tcp::endpoint& core,
               const asio::ip::tcp::endpoint& abort, CoreLimits limits, Log log);
    ~CoreServer();
    std::uint16_t corePort() const { return coreAcceptor_.local_endpoint().port(); }
    std::uint16_t abortPort() const { return abortAcceptor_.local_endpoint().port(); }
    // Told on the network thread when a sweep of device (its index) has ended.
    void sweepEnded(std::size_t device, bool byReset);
    bool hasLinks(std::size_t device) const;
    // Whether clients of another front end (the raw socket's) could still
    // trigger a sweep of device, when set; on the network thread.
    void setOthersConnected(std::size_t device, std::function<bool()> others);
    void stop();

    class Connection;
    class AbortConnection;

private:
    friend class Connection;
    friend class AbortConnection;

    struct LockWaiter {
        std::int32_t link;
        std::shared_ptr<asio::steady_timer> timer;
        std::function<void(bool granted)> done;
    };

    // A device and what its links share: the exclusive lock and its waiters.
    struct Served {
        Device device;
        std::function<bool()> othersConnected;
        // The link holding the exclusive lock; 0: none.
        std::int32_t lockHolder = 0;
        std::list<LockWaiter> lockWaiters;
    };

    void acceptCore();
    void acceptAbort();
    void forget(Connection* connection);
    // The device a create_link names; nothing for an unknown name.
    std::optional<std::size_t> deviceNamed(std::string_view name) const;
    Served& servedOf(std::int32_t link);
    // Runs action when no other link holds the lock; else waits for it up to
    // lockTimeout ms when flags ask to, and fails with DeviceLocked.
    void whenUnlocked(std::int32_t link, std::uint32_t flags, std::uint32_t lockTimeout,
                      std::function<void(bool granted)> action);
    DeviceError lock(std::int32_t link, std::uint32_t flags, std::uint32_t lockTimeout,
                     std::function<void(DeviceError)> done);
    DeviceError unlock(std::int32_t link);
    void releaseLock(Served& served, std::int32_t link);
    // A link is gone: with no client left to trigger it, a sweep waiting for
    // bus triggers ends.
    void linkGone(std::int32_t id);
    std::shared_ptr<Link> findLink(std::int32_t id) const;

    asio::io_context& io_;
    std::vector<Served> served_;
    asio::ip::tcp::acceptor coreAcceptor_;
    asio::ip::tcp::acceptor abortAcceptor_;
    CoreLimits limits_;
    Log log_;
    std::set<std::shared_ptr<Connection>> connections_;
    std::set<std::shared_ptr<AbortConnection>> abortConnections_;
    std::map<std::int32_t, std::shared_ptr<Link>> links_;
    // Each link's device, by index into served_.
    std::map<std::int32_t, std::size_t> linkDevices_;
    std::int32_t nextLink_ = 1;
    int nextConnection_ = 1;
    bool stopped_ = false;
};

}  // namespace scpi::vxi11
