/*
 * Creates the USB library that VQ5320_USB names, or the platform's default. A choice that cannot
 * be met still yields a library object, an empty one, so callers go on and find no devices; only
 * the simulator branch can pass on null.
 */
#include "usb_backend.h"

#include "d2xx_library.h"
#include "empty_usb_library.h"
#include "sim_environment.h"
#if VQ5320_WITH_LIBFTDI
#include "libftdi_library.h"
#endif

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

std::unique_ptr<usb::UsbLibrary> makeUsbLibrary(std::string_view program)
{
    // A string_view need not end in a null character, which %s requires, hence the copy.
    const std::string name(program);
    const char* variable = std::getenv("VQ5320_USB");
    std::string choice = variable != nullptr ? variable : "";
    // Filled in before the comparisons, so the default takes the same path as an explicit choice.
    if (choice.empty()) {
#if defined(_WIN32)
        choice = "d2xx";
#else
        choice = "libftdi";
#endif
    }
    if (choice == "d2xx") {
        return std::make_unique<usb::D2xxLibrary>();
    }
    if (choice == "libftdi") {
#if VQ5320_WITH_LIBFTDI
        return std::make_unique<usb::LibftdiLibrary>();
#else
        std::fprintf(stderr, "%s: the libftdi USB back end is not part of this build\n", name.c_str());
        return std::make_unique<usb::EmptyUsbLibrary>();
#endif
    }
    if (choice == "simulator") {
        std::string error;
        auto simulator = sim::makeSimulatorFromEnvironment(&error);
        // Each line of what the simulator says, headed by the program's name.
        std::istringstream lines(error);
        // Runs whether or not a simulator was made, so its messages are shown in both cases; an
        // empty text prints nothing.
        for (std::string line; std::getline(lines, line);) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), line.c_str());
        }
        return simulator;
    }
    std::fprintf(stderr, "%s: unknown USB back end \"%s\" in VQ5320_USB (d2xx, libftdi or simulator)\n",
                 name.c_str(), choice.c_str());
    return std::make_unique<usb::EmptyUsbLibrary>();
}
