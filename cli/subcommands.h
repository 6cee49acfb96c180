// The console tool's subcommands beside the eight-parameter form: sweep, list
// (frequency sweeps and lists on one channel) and plan (the planner's choice
// for targets, without a board).
#pragma once

#include "board_keeper.h"
#include "stop_signals.h"
#include "usb_library.h"

#include <atomic>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace cli {

// Exit codes of the subcommands besides those of setup_command.h (0 done, 2 bad
// parameter, 3 no board found, 4 card cannot be opened). A sweep stopped by a
// signal ends with 128 + its number: 129 SIGHUP, 130 SIGINT (Ctrl-C), 143
// SIGTERM, and so on for every signal that would end the program; the point
// being loaded was finished and the link closed.
inline constexpr int ExitUsbFailed = 5;      // the board's reset or a USB write failed during a sweep
inline constexpr int ExitOutputFailed = 6;   // standard output could not be written, or lines were dropped
inline constexpr int ExitInterrupted = 130;  // Ctrl-C
inline constexpr int ExitOutputClosed = 141; // standard output's reader went away (a broken pipe)

// What a subcommand gets from the program's start-up.
struct SubcommandContext {
    // The USB library, made at first use: plan needs none.
    std::function<usb::UsbLibrary&()> library;
    // Raised by the start-up's handler of the stop signals (stop_signals.h): a sweep
    // then ends after the point being loaded, and reading a list ends too.
    const std::atomic<bool>* stop = nullptr;
    // Standard error is a terminal: a sweep draws a progress bar on it.
    bool progressBar = false;
    // What "-" names as the list file.
    std::istream* in = nullptr;
    // Raised by a second signal: the sweep ends between two register frames.
    const std::atomic<bool>* stopNow = nullptr;
    // The number of the signal that raised stop (SIGINT when not given).
    const std::atomic<int>* stopSignal = nullptr;
    // Standard output shows on the terminal too (with progressBar: the bar
    // is wiped before point lines).
    bool outputIsTerminal = false;
    // Woken with stop: the program's waits for a list file watch it too. Without
    // it (in-process callers), a list file is read until its end.
    StopWake wake{};
    // Ends the program at once with the code given, without flushing standard
    // output: after a stop, its reader has stopped reading and the writer is
    // stuck in a write. Without it, a sweep waits for its output for ever.
    std::function<void(int code)> endNow{};
    // Who may use a board (none: every board may be used).
    vq5320::BoardKeeper* keeper = nullptr;
};

// True when arguments[1] names a subcommand ("sweep", "list", "plan").
bool isSubcommand(const std::vector<std::string>& arguments);

// arguments[0] is the program's path, arguments[1] the subcommand.
int runSubcommand(const std::vector<std::string>& arguments, const SubcommandContext& context, std::ostream& out,
                  std::ostream& err);

// The subcommands one by one, as runSubcommand calls them.
int runSweepCommand(const std::vector<std::string>& arguments, const SubcommandContext& context, std::ostream& out,
                    std::ostream& err);
int runListCommand(const std::vector<std::string>& arguments, const SubcommandContext& context, std::ostream& out,
                   std::ostream& err);
int runPlanCommand(const std::vector<std::string>& arguments, const SubcommandContext& context, std::ostream& out,
                   std::ostream& err);

}  // namespace cli
