// How the libftdi back end reports devices and results in the vendor D2XX
// library's terms: statuses, device type codes, ID, LocId and flags.
#pragma once

#include "usb_library.h"

#include <cstdint>
#include <span>

namespace usb::libftdi {

// The libftdi call a result came from: each numbers its failures its own way.
enum class FtdiCall {
    FindAll,     // ftdi_usb_find_all
    GetStrings,  // ftdi_usb_get_strings2
    OpenDev,     // ftdi_usb_open_dev
    Close,       // ftdi_usb_close
    SetBitmode,  // ftdi_set_bitmode
    WriteData,   // ftdi_write_data
};

// The vendor status for a libftdi result: FT_OK for 0 and above, and for a
// close that found the chip gone.
std::uint32_t statusFromFtdi(FtdiCall call, int result);

// The chip's type code from its USB device release number (bcdDevice), the
// way libftdi tells the chips apart.
std::uint32_t deviceType(std::uint16_t bcdDevice, bool hasSerialNumber);

// Vendor ID in the high half, product ID in the low half.
std::uint32_t deviceId(std::uint16_t vendor, std::uint16_t product);

// One hex digit per level, as the vendor's LocId: the bus number, then each
// hub port on the way to the device (bus 2, port 3 gives 0x23). A port above
// 15 shows as 15.
std::uint32_t locationId(std::uint8_t bus, std::span<const std::uint8_t> ports);

// Bit 0 while this program has the device open, bit 1 for the high-speed
// (H-series) chips.
std::uint32_t deviceFlags(std::uint32_t type, bool open);

}  // namespace usb::libftdi
