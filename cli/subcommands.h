// The console tool's subcommands beside the eight-parameter form: sweep, list
// (frequency sweeps and lists on one channel) and plan (the planner's choice
// for targets, without a board).
#pragma once

#include "usb_library.h"

#include <atomic>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace cli {

// Exit codes of the subcommands besides those of setup_command.h (0 done, 2 bad
// parameter, 3 no board found, 4 card cannot be opened).
inline constexpr int ExitUsbFailed = 5;     // the board's reset or a USB write failed during a sweep
inline constexpr int ExitInterrupted = 130;  // Ctrl-C: the point was finished and the link closed

// What a subcommand gets from the program's start-up.
struct SubcommandContext {
    // The USB library, made at first use: plan needs none.
    std::function<usb::UsbLibrary&()> library;
    // Set by the start-up's Ctrl-C handler; a sweep then ends after the point
    // being loaded and returns ExitInterrupted.
    const std::atomic<bool>* interrupted = nullptr;
    // Standard error is a terminal: a sweep draws a progress bar on it.
    bool progressBar = false;
    // What "-" names as the list file.
    std::istream* in = nullptr;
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
