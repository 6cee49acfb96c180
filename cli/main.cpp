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

// A stop signal during a sweep: the handler only raises flags; the sweep
// finishes the point being loaded, closes the link, and the program ends
// with 128 + the signal's number. A second signal stops it between two
// register frames.
std::atomic<bool> stop{false};
std::atomic<bool> stopNow{false};
std::atomic<int> stopSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler needs lock-free flags");

extern "C" void onStop(int signal)
{
#if defined(_WIN32)
    // Windows puts the default action back before calling the handler.
    std::signal(signal, onStop);
#endif
    if (stop.load()) {
        stopNow.store(true);
        return;
    }
    stopSignal.store(signal);
    stop.store(true);
}

void catchStopSignals()
{
#if defined(_WIN32)
    std::signal(SIGINT, onStop);
    std::signal(SIGTERM, onStop);
#else
    // Without SA_RESTART, so that a read of standard input waiting at a
    // terminal returns and the list reader sees the stop.
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
    // A reader of standard output that went away shows as a failed write,
    // which ends the sweep cleanly; the default would end the program mid-point.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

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
        catchStopSignals();
        cli::SubcommandContext context{usbLibrary, &stop, isTerminal(stderr), &std::cin};
        context.stopNow = &stopNow;
        context.stopSignal = &stopSignal;
        context.outputIsTerminal = isTerminal(stdout);
        return cli::runSubcommand(arguments, context, std::cout, std::cerr);
    }
    return cli::runCli(arguments, usbLibrary(), std::cout, std::cerr, busModeFromEnvironment());
}
