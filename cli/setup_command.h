// The console tool's work, apart from main(): parses the arguments, drives the
// board and reports, so that tests can run it over a simulated library.
#pragma once

#include "usb_library.h"
#include "vq5320_driver.h"

#include <atomic>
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
    // Another program holds the board: nothing was sent.
    ExitBoardInUse = 7,
    // A sweep that keeps the other channel (--no-reset) was refused: what the
    // board holds is not known, or it runs on another reference than asked.
    ExitBoardNotKept = 8,
};

// The "no board" exit: one line headed by name, then the back end's reason
// and what to do about it, when it knows one. Returns ExitNoBoard.
int reportNoBoard(const vq5320::Vq5320Driver& driver, std::ostream& err, const std::string& name);

// The "in use" exit: one line headed by name that says who holds the board
// of card. Returns ExitBoardInUse.
int reportBoardInUse(const vq5320::Vq5320Driver& driver, const std::string& card, std::ostream& err,
                     const std::string& name);

// arguments[0] is the program's path. bus: how the driver sends register
// frames (the program's start-up reads it from VQ5320_BUS). stop (may be
// null), raised by a signal whose number is in stopSignal: the set-up ends
// between two register frames, the link is closed, and the exit code is 128 +
// the signal's number. keeper: who may use a board (none: every board may be
// used).
int runCli(const std::vector<std::string>& arguments, usb::UsbLibrary& library, std::ostream& out,
           std::ostream& err, vq5320::BusMode bus = vq5320::BusMode::PinByPin,
           const std::atomic<bool>* stop = nullptr, const std::atomic<int>* stopSignal = nullptr,
           vq5320::BoardKeeper* keeper = nullptr);

}  // namespace cli
