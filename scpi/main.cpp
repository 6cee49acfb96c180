// vq5320_scpi: serves VQ5320 boards as SCPI instruments over TCP, for test
// scripts and lab automation (PyVISA and other VISA libraries by a raw socket
// or VXI-11, or a plain socket): the chosen board on the raw socket, every
// board found through VXI-11.
#include "board.h"
#include "board_keeping.h"
#include "board_thread.h"
#include "instrument.h"
#include "no_board_reason.h"
#include "scpi_error.h"
#include "serialized_library.h"
#include "server_options.h"
#include "sweep_thread.h"
#include "tcp_server.h"
#include "usb_backend.h"
#include "vxi11/service.h"

#include <asio.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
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

// One board the server serves, with a driver, a thread and an instrument of
// its own. The members end in reverse order: the raw socket before the
// instrument it serves, the sweep thread (whose last sweep posts to the
// board's thread) before the board's thread.
struct ServedBoard {
    std::unique_ptr<vq5320::Vq5320Driver> driver;
    std::unique_ptr<scpi::Board> board;
    BoardHold hold;
    std::int32_t card = 0;
    std::unique_ptr<scpi::BoardThread> thread;
    std::unique_ptr<scpi::SweepThread> runner;
    std::unique_ptr<scpi::Instrument> instrument;
    std::optional<scpi::TcpServer> server;
};

std::unique_ptr<ServedBoard> boardOf(usb::UsbLibrary& library, vq5320::BoardKeeper* keeper,
                                     const scpi::ServerOptions& options, const scpi::BoardChoice& choice)
{
    auto served = std::make_unique<ServedBoard>();
    served->driver = std::make_unique<vq5320::Vq5320Driver>(library, keeper);
    served->driver->VQ5320_SetDeviceName("vq5320");
    served->driver->setBusMode(scpi::serverBusMode(options.bus));
    served->board = std::make_unique<scpi::Board>(*served->driver, choice);
    return served;
}

// Its thread, sweep thread and instrument, and the reset that gives the
// register shadow a known start, as the window resets its board. On failure
// returns false and says why in message.
bool startServing(ServedBoard& served, std::string& message)
{
    served.thread = std::make_unique<scpi::BoardThread>();
    served.runner = std::make_unique<scpi::SweepThread>(*served.driver);
    served.instrument = std::make_unique<scpi::Instrument>(
        *served.board, *served.runner,
        [thread = served.thread.get()](std::function<void()> work) { thread->post(std::move(work)); });
    try {
        served.card = served.board->locate();
        served.instrument->reset();
    } catch (const scpi::ScpiError& error) {
        message = "board " + served.board->serial() + " cannot be reset: " + error.detail();
        return false;
    }
    return true;
}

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
    // Each board's thread and sweep thread call the library.
    usb::SerializedLibrary shared(*library);
    const std::unique_ptr<vq5320::BoardKeeper> keeper = makeBoardKeeper("vq5320_scpi");

    // The network's io_context outlives the boards, whose pending work holds
    // sessions with sockets of it.
    asio::io_context io;
    std::vector<std::unique_ptr<ServedBoard>> boards;
    auto chosenBoard = boardOf(shared, keeper.get(), options, options.board);
    std::string problem;
    if (!chosenBoard->board->find(problem)) {
        std::cerr << "vq5320_scpi: " << problem << '\n';
        // With no board at all, the back end's reason and what to do.
        const usb::MissingDevices missing = chosenBoard->driver->missingDevices();
        if (missing.cause != usb::MissingDevices::Cause::None && chosenBoard->driver->VQ5320_NumberOfCards() == 0) {
            std::cerr << "vq5320_scpi: " << vq5320::noBoardReason(missing) << ' ' << vq5320::noBoardAdvice(missing)
                      << '\n';
        }
        return ExitNoBoard;
    }
    // A board is the server's for as long as it serves it: no other program
    // changes it behind the server's register shadow.
    if (std::string holder; !chosenBoard->hold.take(keeper.get(), chosenBoard->board->serial(), holder)) {
        std::cerr << "vq5320_scpi: board " << chosenBoard->board->serial() << " is in use: " << holder << '\n';
        return ExitBoardInUse;
    }
    if (!startServing(*chosenBoard, problem)) {
        std::cerr << "vq5320_scpi: " << problem << '\n';
        return ExitNoReset;
    }
    const std::string chosenSerial = chosenBoard->board->serial();
    boards.push_back(std::move(chosenBoard));
    // The other boards, for VXI-11 or raw sockets of their own: one another
    // program holds, or that cannot be reset, is left out with a word why.
    if ((options.vxi11 && !options.oneBoard) || options.allSockets) {
        const std::int32_t cards = boards.front()->driver->VQ5320_NumberOfCards();
        for (std::int32_t card = 1; card <= cards; ++card) {
            if (card == boards.front()->card) {
                continue;
            }
            auto other = boardOf(shared, keeper.get(), options, scpi::BoardChoice{"", card});
            std::string holder;
            if (!other->board->find(problem) || other->board->serial() == chosenSerial) {
                continue;
            }
            if (!other->hold.take(keeper.get(), other->board->serial(), holder)) {
                std::cerr << "vq5320_scpi: board " << other->board->serial() << " is in use, not served: " << holder
                          << '\n';
                continue;
            }
            if (!startServing(*other, problem)) {
                std::cerr << "vq5320_scpi: " << problem << "; not served\n";
                continue;
            }
            boards.push_back(std::move(other));
        }
    }
    ServedBoard& chosen = *boards.front();
    // VXI-11's names follow the card order: inst0 is the first board found.
    std::vector<ServedBoard*> inCardOrder;
    for (const auto& served : boards) {
        inCardOrder.push_back(served.get());
    }
    std::sort(inCardOrder.begin(), inCardOrder.end(),
              [](const ServedBoard* a, const ServedBoard* b) { return a->card < b->card; });

    scpi::Log log;
    if (options.verbose) {
        // Once standard error fails (its reader gone), std::cerr stays in a
        // failed state and writes nothing more: the logging stops, the
        // server goes on.
        // The network thread and the boards' threads all log.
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
    // The chosen board's raw socket on --port; with --all each other board's
    // on the ports after it, in card order.
    std::vector<std::string> otherSockets;
    if (options.socket) {
        std::uint32_t nextPort = options.port;
        for (ServedBoard* served : inCardOrder) {
            if (served != &chosen && !options.allSockets) {
                continue;
            }
            const auto port =
                served == &chosen ? options.port : std::uint16_t(options.port == 0 ? 0 : ++nextPort);
            if (options.port != 0 && served != &chosen && nextPort > 65535) {
                std::cerr << "vq5320_scpi: no port after " << options.port << " is left for board "
                          << served->board->serial() << '\n';
                return ExitCannotListen;
            }
            try {
                const scpi::ClientLimits limits{std::size_t(options.maxClients),
                                                std::chrono::seconds(options.idleTimeoutSeconds)};
                served->server.emplace(io, *served->instrument, served->thread->executor(),
                                       asio::ip::tcp::endpoint(address, port), limits, log);
            } catch (const asio::system_error& error) {
                std::cerr << "vq5320_scpi: cannot listen on " << options.listen << " port " << port << ": "
                          << error.code().message() << '\n';
                return ExitCannotListen;
            }
            const auto endpoint = served->server->endpoint();
            const std::string line = "vq5320_scpi: serving board " + served->board->serial() + " on " +
                                     endpoint.address().to_string() + " port " + std::to_string(endpoint.port());
            if (served == &chosen) {
                std::cout << line << std::endl;
            } else {
                otherSockets.push_back(line);
            }
        }
    } else {
        std::cout << "vq5320_scpi: serving board " << chosen.board->serial() << " on " << address.to_string()
                  << " by VXI-11 only" << std::endl;
    }

    std::optional<scpi::vxi11::Service> vxi11;
    if (options.vxi11) {
        std::vector<scpi::vxi11::Device> devices;
        for (std::size_t index = 0; index < inCardOrder.size(); ++index) {
            ServedBoard& served = *inCardOrder[index];
            std::vector<std::string> names{"inst" + std::to_string(index)};
            if (!served.board->serial().empty()) {
                names.push_back(served.board->serial());
            }
            devices.push_back({std::move(names), served.instrument.get(), served.thread->executor()});
        }
        try {
            const scpi::vxi11::CoreLimits limits{std::size_t(options.maxClients), 16, 256,
                                                 std::chrono::seconds(options.idleTimeoutSeconds)};
            vxi11.emplace(io, std::move(devices),
                          scpi::vxi11::ServiceOptions{address, options.vxi11Port, options.portmapperPort}, limits, log,
                          std::cout, std::cerr);
        } catch (const asio::system_error& error) {
            std::cerr << "vq5320_scpi: cannot listen on " << options.listen << " port " << options.vxi11Port
                      << " for VXI-11: " << error.code().message() << '\n';
            return ExitCannotListen;
        }
        for (std::size_t index = 0; index < inCardOrder.size(); ++index) {
            ServedBoard& served = *inCardOrder[index];
            // A bus-triggered sweep ends when neither front end has a client left.
            vxi11->setOthersConnected(index, [&served] { return served.server && served.server->hasClients(); });
            if (served.server) {
                served.server->othersConnected = [&vxi11, index] { return vxi11 && vxi11->hasLinks(index); };
            }
            // The raw socket's sessions hear of a sweep's end as before, the links too.
            served.instrument->onSweepEnded = [&io, &vxi11, index,
                                               raw = served.instrument->onSweepEnded](bool byReset) {
                if (raw) {
                    raw(byReset);
                }
                asio::post(io, [&vxi11, index, byReset] {
                    if (vxi11) {
                        vxi11->sweepEnded(index, byReset);
                    }
                });
            };
        }
    }
    for (const auto& line : otherSockets) {
        std::cout << line << std::endl;
    }

    signals.async_wait([&](std::error_code error, int) {
        if (error) {
            return;
        }
        if (log) {
            log("stopping");
        }
        // The command being run finishes, then nothing more touches a board
        // but the end of a running sweep.
        for (const auto& served : boards) {
            served->thread->stop();
            if (served->server) {
                served->server->stop();
            } else {
                served->instrument->onSweepEnded = nullptr;
                served->instrument->shutdown();
            }
        }
        if (vxi11) {
            vxi11->stop();
        }
        io.stop();
    });

    io.run();
    return ExitOk;
}
