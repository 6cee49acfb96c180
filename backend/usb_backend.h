// The USB back end of a program run, as VQ5320_USB in the environment picks it:
// "d2xx", "libftdi" or "simulator".
#pragma once

#include "usb_library.h"

#include <memory>
#include <string_view>

// Unset or empty VQ5320_USB means d2xx on Windows and libftdi elsewhere. The
// simulator's boards come from VQ5320_SIM_DEVICES and VQ5320_SIM_CAPTURE. Any
// other value, or libftdi where it is not built, gives a library with no
// devices and one line on standard error, headed by the program's name.
// Nothing (after one such line) when the simulator's capture cannot be
// written: the program must end before it sends anything.
std::unique_ptr<usb::UsbLibrary> makeUsbLibrary(std::string_view program);
