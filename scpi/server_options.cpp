/*
 * Turns the command line into ServerOptions and settles how USB writes are made.
 * parseServerOptions binds options to fields of the caller's struct, so the values already there
 * act as defaults, then lets CLI11 parse and turns every early end into an exit code.
 * serverBusMode is a separate step for the text that parsing leaves in options.bus, and it alone
 * reads the environment here.
 */
#include "server_options.h"

#include "bus_mode.h"

#include <CLI/CLI.hpp>

#include <cstdlib>

namespace scpi {

vq5320::BusMode serverBusMode(const std::string& option)
{
    // The option wins over the environment: with --bus frame and VQ5320_BUS=byte the result is
    // Frame. Any text but "byte" gives Frame, which suffices because the IsMember check on --bus
    // admits only the two words.
    if (!option.empty()) {
        return option == "byte" ? vq5320::BusMode::PinByPin : vq5320::BusMode::Frame;
    }
    // A variable set to nothing counts as unset, so the default below applies and
    // busModeFromEnvironment is not asked.
    const char* variable = std::getenv("VQ5320_BUS");
    if (variable != nullptr && *variable != '\0') {
        return busModeFromEnvironment();
    }
    return vq5320::BusMode::Frame;
}

std::optional<int> parseServerOptions(int argc, const char* const* argv, ServerOptions& options, std::ostream& out,
                                      std::ostream& err)
{
    CLI::App app("Serves VQ5320 boards as SCPI instruments over TCP: the chosen board on a raw socket (one command per "
                 "line), and every board through VXI-11 (VISA's TCPIP INSTR resources inst0, inst1...).",
                 "vq5320_scpi");
    app.set_version_flag("--version", "vq5320_scpi " VQ5320_VERSION);
    // The option is kept because --card excludes it and the check after parsing needs its count.
    auto* serial = app.add_option("--serial", options.board.serial, "Serial number of the board to serve");
    app.add_option("--card", options.board.card, "Card number of the board (1 is the first found), when no --serial")
        ->check(CLI::Range(1, 10))
        ->excludes(serial);
    app.add_option("--listen", options.listen,
                   "Address to listen on; anything but the loopback lets other machines in (SCPI has no "
                   "authentication)")
        ->capture_default_str();
    // The target is a std::uint16_t, so a number above 65535 fails to convert and ends as a bad
    // option.
    app.add_option("--port", options.port, "The raw socket's TCP port; 0 picks a free one")->capture_default_str();
    bool noSocket = false;
    bool noVxi11 = false;
    auto* noSocketFlag = app.add_flag("--no-socket", noSocket, "Serve no raw socket, VXI-11 only");
    // The two flags exclude each other, so a command line that parses leaves at least one of the
    // services on.
    noSocketFlag->excludes(app.add_flag("--no-vxi11", noVxi11, "Serve no VXI-11 (and no portmapper)"));
    auto* oneBoard = app.add_flag("--one-board", options.oneBoard,
                                  "Serve the chosen board only, VXI-11 too, and leave the others to other programs "
                                  "(without it VXI-11 serves every board found: inst0, inst1...)");
    app.add_flag("--all", options.allSockets,
                 "Serve every board on a raw socket of its own: the chosen board on --port, the others on the "
                 "ports after it, in card order (with --port 0, free ones)")
        ->excludes(noSocketFlag)
        ->excludes(oneBoard);
    app.add_option("--vxi11-port", options.vxi11Port,
                   "The VXI-11 core channel's TCP port; 0 picks a free one, which the portmapper tells")
        ->capture_default_str();
    app.add_option("--portmapper-port", options.portmapperPort,
                   "The portmapper's TCP and UDP port; VISA asks on 111, which needs root or CAP_NET_BIND_SERVICE "
                   "(when the system's rpcbind holds it, the VXI-11 channel is registered there)")
        ->capture_default_str();
    app.add_option("--max-clients", options.maxClients,
                   "Clients served at once; any more are told that the server is full, and closed")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str();
    app.add_option("--idle-timeout", options.idleTimeoutSeconds,
                   "Seconds in which a client neither sends anything nor takes any of its answers, after which it is "
                   "closed (never while its line waits for a sweep); 0 turns it off")
        ->check(CLI::Range(0, 86400))
        ->capture_default_str();
    // No default is captured here: the text must stay empty when --bus is absent, as that is how
    // serverBusMode knows to look further.
    app.add_option("--bus", options.bus,
                   "USB writes: frame (default) sends each register frame in one write, byte one write per pin "
                   "change (the same bytes); without it VQ5320_BUS decides, else frame")
        ->check(CLI::IsMember({"byte", "frame"}));
    app.add_flag("--verbose", options.verbose, "Log each command and its result on standard error");
    app.footer("Environment: VQ5320_USB = d2xx, libftdi or simulator picks the USB back end;\n"
               "VQ5320_BUS = byte or frame, as --bus when it is not given.\n"
               "\n"
               "Exit codes: 0 stopped by Ctrl-C or SIGTERM; 1 the USB back end cannot be set up\n"
               "(VQ5320_SIM_CAPTURE not writable); 2 bad option; 3 board not found; 4 board cannot\n"
               "be reset; 5 cannot listen; 7 another program holds the board.");
    // Errors name the program, as its other messages do.
    app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
        return "vq5320_scpi: " + CLI::FailureMessage::simple(failed, error);
    });
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 also throws for --help and --version, with code 0; exit prints the text to out or
        // err. Its own nonzero codes are folded into kExitBadOption, so that they cannot clash
        // with the exit codes listed in the footer.
        const int code = app.exit(error, out, err);
        return code == 0 ? 0 : kExitBadOption;
    }
    // The flags are negative and the fields positive, hence locals that are inverted only once
    // parsing has succeeded.
    options.socket = !noSocket;
    options.vxi11 = !noVxi11;
    // The count tells an empty serial number that was given from an option that was left out; the
    // text alone cannot.
    if (serial->count() > 0 && options.board.serial.empty()) {
        err << "vq5320_scpi: --serial: the serial number is empty\n";
        return kExitBadOption;
    }
    return std::nullopt;
}

}  // namespace scpi
