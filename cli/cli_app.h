// The console tool's work, apart from main(): parses the arguments, drives the
// board and reports, so that tests can run it over a simulated library.
#pragma once

#include "usb_library.h"

#include <ostream>
#include <string>
#include <vector>

namespace cli {

// Exit codes, one per kind of failure.
enum ExitCode {
    ExitOk = 0,
    // The USB back end cannot be set up as the environment asks.
    ExitSetUpError = 1,
    ExitBadParameter = 2,
    ExitNoBoard = 3,
    ExitCannotOpen = 4,
    // The link opened but the board did not take the settings.
    ExitNotTaken = 5,
};

// arguments[0] is the program's path.
int runCli(const std::vector<std::string>& arguments, usb::UsbLibrary& library, std::ostream& out,
           std::ostream& err);

}  // namespace cli
