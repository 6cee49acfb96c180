// Why no board was found, in the words a user acts on: the back end's reason
// and what to do about it, shared by the window, the console tool and the
// SCPI server.
#pragma once

#include "usb/usb_library.h"

#include <string>

namespace vq5320 {

// One sentence naming the reason; empty when the back end knows none.
std::string noBoardReason(const usb::MissingDevices& missing);

// What the user can do about it; empty when the back end knows no reason.
std::string noBoardAdvice(const usb::MissingDevices& missing);

}  // namespace vq5320
