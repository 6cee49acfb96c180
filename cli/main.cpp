// vq5320_cli: sets a VQ5320 board up from the command line, for scripts and
// machines without a display; sweeps, lists and plans as subcommands.
#include "board_keeping.h"
#include "bus_mode.h"
#include "setup_command.h"
#include "stop_signals.h"
#include "stoppable_input.h"
#include "subcommands.h"
#include "usb_backend.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

bool isTerminal(std::FILE* stream)
{
#if defined(_WIN32)
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv, argv + argc);
    // One program at a time may use a board: the keeper is asked at each open.
    const std::unique_ptr<vq5320::BoardKeeper> keeper = makeBoardKeeper("vq5320_cli");
    std::unique_ptr<usb::UsbLibrary> library;
    // Made when first needed: a plan needs no board.
    const auto usbLibrary = [&]() -> usb::UsbLibrary& {
        if (!library) {
            library = makeUsbLibrary("vq5320_cli");
            if (!library) {
                // The back end said why; nothing has been sent yet.
                std::exit(cli::ExitSetUpError);
            }
        }
        return *library;
    };
    if (cli::isSubcommand(arguments)) {
        // A stop signal during a sweep: the handler only raises flags; the
        // sweep finishes the point being loaded, closes the link, and the
        // program ends with 128 + the signal's number. A second signal stops
        // it between two register frames.
        const cli::StopSignals signals = cli::CatchStopSignals();
        const auto standardInput = cli::StoppableInput::standardInput(signals.wake);
        std::istream in(standardInput.get());
        cli::SubcommandContext context{usbLibrary, signals.stop, isTerminal(stderr), &in};
        context.stopNow = signals.stopNow;
        context.stopSignal = signals.signal;
        context.outputIsTerminal = isTerminal(stdout);
        context.wake = signals.wake;
        context.keeper = keeper.get();
        // Standard error is unbuffered: nothing is left to flush, and a
        // flush would wait for a write that is stuck on a stalled reader.
        context.endNow = [](int code) { std::_Exit(code); };
        return cli::runSubcommand(arguments, context, std::cout, std::cerr);
    }
    // A stop signal during the set-up ends it between two register frames.
    const cli::StopSignals signals = cli::CatchStopSignals();
    return cli::runCli(arguments, usbLibrary(), std::cout, std::cerr, busModeFromEnvironment(), signals.stop,
                       signals.signal, keeper.get());
}
