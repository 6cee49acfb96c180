// vq5320_scpi: serves one VQ5320 board as an SCPI instrument over TCP, for
// test scripts and lab automation (PyVISA and other VISA libraries by a raw
// socket or VXI-11, or a plain socket).
#include "board.h"
#include "board_keeping.h"
#include "board_thread.h"
#include "instrument.h"
#include "no_board_reason.h"
#include "scpi_error.h"
#include "server_options.h"
#include "sweep_thread.h"
#include "tcp_server.h"
#include "usb_backend.h"
#include "vxi11/service.h"

#include <asio.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

enum ExitCode {
    ExitOk = 0,
    ExitSetUpError = 1,
    ExitNoBoard = 3,
    ExitNoReset = 4,
    ExitCannotListen = 5,
    ExitBoardInUse = 7,
};

}  // namespace

int main(int argc, char** argv)
{
#ifndef _WIN32
    // Asio's socket writes never raise it; a log written to a closed pipe
    // (--verbose 2>&1 | head) would, and end the server.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    scpi::ServerOptions options;
    if (const auto code = scpi::parseServerOptions(argc, argv, options, std::cout, std::cerr)) {
        return *code;
    }
    std::error_code addressError;
    const asio::ip::address address = asio::ip::make_address(options.listen, addressError);
    if (addressError) {
        std::cerr << "vq5320_scpi: --listen: \"" << options.listen << "\" is not an IP address\n";
        return scpi::kExitBadOption;
    }

    const auto library = makeUsbLibrary("vq5320_scpi");
    if (library == nullptr) {
        return ExitSetUpError;
    }
    const std::unique_ptr<vq5320::BoardKeeper> keeper = makeBoardKeeper("vq5320_scpi");
    vq5320::Vq5320Driver driver(*library, keeper.get());
    driver.VQ5320_SetDeviceName("vq5320");
    driver.setBusMode(scpi::serverBusMode(options.bus));
    scpi::Board board(driver, options.board);
    std::string problem;
    if (!board.find(problem)) {
        std::cerr << "vq5320_scpi: " << problem << '\n';
        // With no board at all, the back end's reason and what to do.
        const usb::MissingDevices missing = driver.missingDevices();
        if (missing.cause != usb::MissingDevices::Cause::None && driver.VQ5320_NumberOfCards() == 0) {
            std::cerr << "vq5320_scpi: " << vq5320::noBoardReason(missing) << ' ' << vq5320::noBoardAdvice(missing)
                      << '\n';
        }
        return ExitNoBoard;
    }
    // The board is the server's for as long as it serves it: no other
    // program changes it behind the server's register shadow.
    BoardHold hold;
    if (std::string holder; !hold.take(keeper.get(), board.serial(), holder)) {
        std::cerr << "vq5320_scpi: board " << board.serial() << " is in use: " << holder << '\n';
        return ExitBoardInUse;
    }

    // The network's io_context and the board's thread outlive the sweep
    // thread, whose last sweep posts to the board's thread, whose pending
    // work holds sessions with sockets of the io_context.
    asio::io_context io;
    scpi::BoardThread boardThread;
    scpi::SweepThread runner(driver);
    scpi::Instrument instrument(board, runner,
                                [&boardThread](std::function<void()> work) { boardThread.post(std::move(work)); });
    // A known start, as the window resets its board: the register shadow
    // then matches the board.
    try {
        instrument.reset();
    } catch (const scpi::ScpiError& error) {
        std::cerr << "vq5320_scpi: board " << board.serial() << " cannot be reset: " << error.detail() << '\n';
        return ExitNoReset;
    }

    scpi::Log log;
    if (options.verbose) {
        // Once standard error fails (its reader gone), std::cerr stays in a
        // failed state and writes nothing more: the logging stops, the
        // server goes on.
        // The network thread and the board's both log.
        log = [mutex = std::make_shared<std::mutex>()](std::string_view line) {
            const std::lock_guard lock(*mutex);
            if (std::cerr) {
                std::cerr << line << std::endl;
            }
        };
    }
    // Caught from here on, though handled only once the servers are up: a
    // client may stop the server as soon as it has read the first line.
    asio::signal_set signals(io, SIGINT, SIGTERM);
    std::optional<scpi::TcpServer> server;
    if (options.socket) {
        try {
            const scpi::ClientLimits limits{std::size_t(options.maxClients),
                                            std::chrono::seconds(options.idleTimeoutSeconds)};
            server.emplace(io, instrument, boardThread.executor(), asio::ip::tcp::endpoint(address, options.port),
                           limits, log);
        } catch (const asio::system_error& error) {
            std::cerr << "vq5320_scpi: cannot listen on " << options.listen << " port " << options.port << ": "
                      << error.code().message() << '\n';
            return ExitCannotListen;
        }
        const auto endpoint = server->endpoint();
        std::cout << "vq5320_scpi: serving board " << board.serial() << " on " << endpoint.address().to_string()
                  << " port " << endpoint.port() << std::endl;
    } else {
        std::cout << "vq5320_scpi: serving board " << board.serial() << " on " << address.to_string()
                  << " by VXI-11 only" << std::endl;
    }

    std::optional<scpi::vxi11::Service> vxi11;
    if (options.vxi11) {
        try {
            const scpi::vxi11::CoreLimits limits{std::size_t(options.maxClients), 16, 256,
                                                 std::chrono::seconds(options.idleTimeoutSeconds)};
            vxi11.emplace(io, instrument, boardThread.executor(),
                          scpi::vxi11::ServiceOptions{address, options.vxi11Port, options.portmapperPort},
                          std::vector<std::string>{"inst0", board.serial()}, limits, log, std::cout, std::cerr);
        } catch (const asio::system_error& error) {
            std::cerr << "vq5320_scpi: cannot listen on " << options.listen << " port " << options.vxi11Port
                      << " for VXI-11: " << error.code().message() << '\n';
            return ExitCannotListen;
        }
        // A bus-triggered sweep ends when neither front end has a client left.
        vxi11->setOthersConnected([&server] { return server && server->hasClients(); });
        if (server) {
            server->othersConnected = [&vxi11] { return vxi11 && vxi11->hasLinks(); };
        }
        // The raw socket's sessions hear of a sweep's end as before, the links too.
        instrument.onSweepEnded = [&io, &vxi11, raw = instrument.onSweepEnded](bool byReset) {
            if (raw) {
                raw(byReset);
            }
            asio::post(io, [&vxi11, byReset] {
                if (vxi11) {
                    vxi11->sweepEnded(byReset);
                }
            });
        };
    }

    signals.async_wait([&](std::error_code error, int) {
        if (error) {
            return;
        }
        if (log) {
            log("stopping");
        }
        // The command being run finishes, then nothing more touches the board
        // but the end of a running sweep.
        boardThread.stop();
        if (server) {
            server->stop();
        } else {
            instrument.onSweepEnded = nullptr;
            instrument.shutdown();
        }
        if (vxi11) {
            vxi11->stop();
        }
        io.stop();
    });

    io.run();
    return ExitOk;
}
