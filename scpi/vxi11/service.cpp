/*
 * Starts the VXI-11 channels and makes the core channel findable, in its constructor. The core
 * server listens first, because its real port is what gets published. Then the service tries to
 * run a portmapper itself; if port 111 is taken, it registers with the one there. Failing at both
 * is reported on err and does not throw. stop() undoes whichever of the two was done.
 */
#include "service.h"

#include <string>

namespace scpi::vxi11 {

namespace {

// The wait for one request. Start-up may block for two of them, UNSET and SET, so up to 4 seconds.
constexpr std::chrono::milliseconds kRpcbindWait{2000};

}  // namespace

Service::Service(asio::io_context& io, std::vector<Device> devices, const ServiceOptions& options, CoreLimits limits,
                 Log log, std::ostream& out, std::ostream& err)
    : core_(io, devices, asio::ip::tcp::endpoint(options.address, options.corePort),
            asio::ip::tcp::endpoint(options.address, 0), limits, log)
{
    // Asked of core_, not taken from options, where the port may be 0.
    const Mapping core{kCoreProgram, kVxi11Version, kProtocolTcp, core_.corePort()};
    // On every address (0.0.0.0), clients name the machine as they reach it.
    const std::string host = options.address.is_unspecified() ? "host" : options.address.to_string();
    out << "vq5320_scpi: VXI-11 on " << options.address.to_string() << " port " << core_.corePort();
    // Each board by its first name (inst0, inst1...), and its serial number.
    for (std::size_t device = 0; device < devices.size(); ++device) {
        // front() below needs at least one name for each device.
        const auto& names = devices[device].names;
        out << (device == 0 ? " (" : ", ") << "TCPIP::" << host << "::" << names.front() << "::INSTR";
        if (names.size() > 1) {
            out << " or " << names[1];
        }
    }
    out << ")" << std::endl;
    // The line above comes first, the portmapper's after it once it serves.
    try {
        portmapper_.emplace(io, options.address, options.portmapperPort, log);
        portmapper_->add(core);
        out << "vq5320_scpi: portmapper on " << options.address.to_string() << " port " << portmapper_->port()
            << std::endl;
        return;
    } catch (const asio::system_error& error) {
        portmapper_.reset();
        // Only a taken port 111 suggests a system portmapper to ask; any other port or error goes
        // to the message at the end.
        if (error.code() == asio::error::address_in_use && options.portmapperPort == kPortmapperPort) {
            // A stale entry of an earlier run would make SET fail.
            askSystemPortmapper(PmapUnset, core, kRpcbindWait);
            if (askSystemPortmapper(PmapSet, core, kRpcbindWait)) {
                registered_ = core;
                out << "vq5320_scpi: port " << kPortmapperPort
                    << " is the system's portmapper's: the VXI-11 channel is registered with it" << std::endl;
                return;
            }
            err << "vq5320_scpi: port " << kPortmapperPort
                << " is taken and its portmapper did not take the VXI-11 channel: VISA cannot find it on its own;"
                   " the raw socket goes on"
                << std::endl;
            return;
        }
        err << "vq5320_scpi: cannot bind the portmapper's port " << options.portmapperPort << " ("
            << error.code().message()
            << "): VISA cannot find the VXI-11 channel on its own; run as root or grant CAP_NET_BIND_SERVICE"
               " (see the server's documentation); the raw socket goes on"
            << std::endl;
    }
}

Service::~Service()
{
    stop();
}

void Service::stop()
{
    core_.stop();
    if (portmapper_) {
        portmapper_->stop();
    }
    if (registered_) {
        // registered_ is cleared afterwards, so the destructor's stop() after an explicit one does
        // not ask and wait again.
        askSystemPortmapper(PmapUnset, *registered_, kRpcbindWait);
        registered_.reset();
    }
}

}  // namespace scpi::vxi11
