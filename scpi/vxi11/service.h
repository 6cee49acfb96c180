// VXI-11 as the server offers it: the core and abort channels, and the
// portmapper on port 111, or a registration with the system's rpcbind when
// it holds that port. Says at start what it could do; a portmapper port it
// cannot have leaves the rest serving.
#pragma once

#include "core_server.h"
#include "portmapper.h"

#include <asio.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace scpi::vxi11 {

struct ServiceOptions {
    asio::ip::address address;
    // 0: a free port, which the portmapper tells.
    std::uint16_t corePort = 0;
    std::uint16_t portmapperPort = kPortmapperPort;
};

class Service {
public:
    // Throws asio::system_error when the core or abort channel cannot listen.
    // Start-up lines go to out, the portmapper's trouble to err.
    Service(asio::io_context& io, std::vector<Device> devices, const ServiceOptions& options, CoreLimits limits,
            Log log, std::ostream& out, std::ostream& err);
    // Unregisters from the system's portmapper.
    ~Service();

    void sweepEnded(std::size_t device, bool byReset) { core_.sweepEnded(device, byReset); }
    std::uint16_t corePort() const { return core_.corePort(); }
    bool hasLinks(std::size_t device) const { return core_.hasLinks(device); }
    void setOthersConnected(std::size_t device, std::function<bool()> others)
    {
        core_.setOthersConnected(device, std::move(others));
    }
    void stop();

private:
    CoreServer core_;
    std::optional<PortmapperServer> portmapper_;
    // Set with the system's rpcbind, to be unset at the end.
    std::optional<Mapping> registered_;
};

}  // namespace scpi::vxi11
