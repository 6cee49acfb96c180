// The vendor's names of the USB library's statuses, for messages that a user
// can look up in the library's documentation.
#pragma once

#include <cstdint>

namespace usb {

// "FT_IO_ERROR" for 4; nullptr for a value the vendor does not name.
const char* ftStatusName(std::uint32_t status);

}  // namespace usb
