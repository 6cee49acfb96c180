/*
 * Words the cause in usb::MissingDevices as two texts, the reason and the advice. Both functions
 * switch on the same cause, so for a given value they are either both filled or both empty.
 */
#include "no_board_reason.h"

#include "usb/d2xx_library.h"

namespace vq5320 {

std::string noBoardReason(const usb::MissingDevices& missing)
{
    switch (missing.cause) {
    case usb::MissingDevices::Cause::LibraryNotLoaded:
        return "FTDI's D2XX library " + missing.library + " could not be loaded: " + missing.detail + ".";
    case usb::MissingDevices::Cause::NoPermission:
        // The count picks the wording: 1 gives "1 USB device of the FTDI family was", 3 gives "3
        // USB devices of the FTDI family were".
        return std::to_string(missing.refusedDevices) +
               (missing.refusedDevices == 1 ? " USB device of the FTDI family was" : " USB devices of the FTDI family were") +
               " found but could not be opened: no permission.";
    case usb::MissingDevices::Cause::None:
        break;
    }
    return {};
}

std::string noBoardAdvice(const usb::MissingDevices& missing)
{
    switch (missing.cause) {
    case usb::MissingDevices::Cause::LibraryNotLoaded: {
        // The file name comes from this build's own d2xxLibraryName(), not from missing.library,
        // which the reason quotes.
        const std::string needed = usb::d2xxLibraryName();
        return "Install FTDI's D2XX driver, or put " + needed + " beside the program: this build needs " + needed +
               ".";
    }
    case usb::MissingDevices::Cause::NoPermission:
        return "The udev rule that lets you use the board is missing: add the rule from the README (\"Using a real "
               "board\") or install the program's package, then plug the board in again.";
    case usb::MissingDevices::Cause::None:
        break;
    }
    return {};
}

}  // namespace vq5320
