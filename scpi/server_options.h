// The server's command-line options.
#pragma once

#include "board.h"
#include "vq5320_driver.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace scpi {

struct ServerOptions {
    BoardChoice board;
    // Loopback unless the user names another address: SCPI has no authentication.
    std::string listen = "127.0.0.1";
    std::uint16_t port = 5025;
    // More clients than this at once are turned away: each holds buffers.
    int maxClients = 64;
    // A client from which nothing has come for this long is closed, so that
    // idle connections cannot keep the others out for good; 0: never.
    int idleTimeoutSeconds = 600;
    bool verbose = false;
    // The raw socket and VXI-11 (with its portmapper) each serve unless
    // turned off; at least one serves.
    bool socket = true;
    bool vxi11 = true;
    // VXI-11 serves every board found (inst0, inst1...) unless oneBoard; the
    // raw socket serves the chosen board, or each board on a port of its
    // own with allSockets.
    bool oneBoard = false;
    bool allSockets = false;
    // The VXI-11 core channel's port; 0: a free one, which the portmapper tells.
    std::uint16_t vxi11Port = 0;
    // 111 is where VISA asks; another serves tests only.
    std::uint16_t portmapperPort = 111;
    // "byte": one USB write per pin change, as the window writes; "frame"
    // (the default here): one write per register frame, the same bytes.
    // Empty: VQ5320_BUS when it is set, else frame.
    std::string bus;
};

// The server's bus mode: --bus when given, else VQ5320_BUS when set, else one
// write per register frame. The server is not bound by the window's writes,
// and a frame write takes one USB call where pin writes take dozens.
vq5320::BusMode serverBusMode(const std::string& option);

// Exit code for a bad command line.
inline constexpr int kExitBadOption = 2;

// Reads argv into options. Returns the exit code when the program is to end
// at once (--help, --version: 0; a bad option: kExitBadOption, with the
// reason on err), else nothing.
std::optional<int> parseServerOptions(int argc, const char* const* argv, ServerOptions& options, std::ostream& out,
                                      std::ostream& err);

}  // namespace scpi
