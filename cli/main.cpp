// vq5320_cli: sets a VQ5320 board up from the command line, for scripts and
// machines without a display; sweeps, lists and plans as subcommands.
#include "bus_mode.h"
#include "setup_command.h"
#include "subcommands.h"
#include "usb_backend.h"

#include <atomic>
#include <csignal>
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

// Ctrl-C during a sweep: the handler only raises this flag; the sweep
// finishes the point being loaded, closes the link, and the program ends
// with exit code 130.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void onInterrupt(int)
{
    interrupted.store(true);
}

bool stderrIsTerminal()
{
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv, argv + argc);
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
        std::signal(SIGINT, onInterrupt);
        const cli::SubcommandContext context{usbLibrary, &interrupted, stderrIsTerminal(), &std::cin};
        return cli::runSubcommand(arguments, context, std::cout, std::cerr);
    }
    return cli::runCli(arguments, usbLibrary(), std::cout, std::cerr, busModeFromEnvironment());
}
