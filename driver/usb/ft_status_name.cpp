/*
 * Turns a status number into the vendor's name for it by direct table lookup.
 */
#include "ft_status_name.h"

#include "usb_library.h"

#include <array>

namespace usb {

const char* ftStatusName(std::uint32_t status)
{
    // A name's position is its status value, so the order must follow the numbering. The size
    // comes from the last status; a surplus name would not compile.
    static constexpr std::array<const char*, FT_DEVICE_LIST_NOT_READY + 1> kNames{
        "FT_OK",
        "FT_INVALID_HANDLE",
        "FT_DEVICE_NOT_FOUND",
        "FT_DEVICE_NOT_OPENED",
        "FT_IO_ERROR",
        "FT_INSUFFICIENT_RESOURCES",
        "FT_INVALID_PARAMETER",
        "FT_INVALID_BAUD_RATE",
        "FT_DEVICE_NOT_OPENED_FOR_ERASE",
        "FT_DEVICE_NOT_OPENED_FOR_WRITE",
        "FT_FAILED_TO_WRITE_DEVICE",
        "FT_EEPROM_READ_FAILED",
        "FT_EEPROM_WRITE_FAILED",
        "FT_EEPROM_ERASE_FAILED",
        "FT_EEPROM_NOT_PRESENT",
        "FT_EEPROM_NOT_PROGRAMMED",
        "FT_INVALID_ARGS",
        "FT_NOT_SUPPORTED",
        "FT_OTHER_ERROR",
        "FT_DEVICE_LIST_NOT_READY",
    };
    // The status is unsigned, so one upper bound covers every out-of-range value.
    return status < kNames.size() ? kNames[status] : nullptr;
}

}  // namespace usb
