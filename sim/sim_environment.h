// The simulated devices a program run gets from its environment:
// VQ5320_SIM_DEVICES ("description:serial" items, comma-separated, in list
// order; unset gives one board VQ5320_A:QM000001), VQ5320_SIM_CAPTURE (a
// directory that receives <serial>.bin, .log, .writes and .link for each
// board), VQ5320_SIM_BOARD (a directory that makes the boards shared by every
// program naming it: see SimUsbLibrary::shareBoards; their captures go there
// too, added to by each program in turn), and the cost model: VQ5320_SIM_CALL_US (microseconds each library
// call takes) and VQ5320_SIM_PIN_RATE (pin bytes per second a write clocks
// out).
#pragma once

#include "sim_usb_library.h"

#include <memory>
#include <string>

namespace sim {

// Builds the library from the two variables' texts; an empty devices text
// lists no device at all. A board whose serial number an earlier board already
// has captures into <serial>-2, -3 and so on. A capture file that cannot be
// opened gives no library, and error says which file and why. The library
// keeps its history, as tests read it.
// With sharedFolder, the boards are shared through it (made when missing) and
// capture into it when captureDirectory is not given, adding to the files.
std::unique_ptr<SimUsbLibrary> makeSimulator(const char* devices, const char* captureDirectory,
                                             std::string* error, const char* sharedFolder = nullptr);

// The cost model from the two variables' texts (null: no cost); a text that is
// no number of 0 or more is reported in error and costs nothing.
SimCosts simCosts(const char* callMicroseconds, const char* pinBytesPerSecond, std::string* error);

// The library a program runs on: from the environment variables, keeping no
// history, so that its memory stays the same however long it runs.
std::unique_ptr<SimUsbLibrary> makeSimulatorFromEnvironment(std::string* error);

}  // namespace sim
