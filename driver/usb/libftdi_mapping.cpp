#include "libftdi_mapping.h"

#include "usb_library.h"

#include <algorithm>

namespace usb::libftdi {

std::uint32_t statusFromFtdi(FtdiCall call, int result)
{
    if (result >= 0) {
        return FT_OK;
    }
    switch (call) {
    case FtdiCall::FindAll:
        return result == -3 ? FT_INSUFFICIENT_RESOURCES : FT_IO_ERROR;
    case FtdiCall::GetStrings:
        // -4: the device could not be opened to read its strings.
        return result == -4 ? FT_DEVICE_NOT_OPENED : result == -1 ? FT_INVALID_PARAMETER : FT_IO_ERROR;
    case FtdiCall::OpenDev:
        switch (result) {
        case -3:   // configuration refused
        case -4:   // libusb_open failed: no permission, or gone
        case -5:   // interface claimed by someone else
        case -8:   // no permission to detach the kernel driver
        case -11:  // kernel driver could not be detached
            return FT_DEVICE_NOT_OPENED;
        default:   // a transfer or descriptor read failed once open
            return FT_IO_ERROR;
        }
    case FtdiCall::Close:
        // -1: the interface could not be given back because the chip is gone;
        // ftdi_usb_close has closed the link all the same.
        return result == -3 ? FT_INVALID_HANDLE : FT_OK;
    case FtdiCall::SetBitmode:
        return result == -2 ? FT_INVALID_HANDLE : FT_IO_ERROR;
    case FtdiCall::WriteData:
        return result == -666 ? FT_INVALID_HANDLE : FT_IO_ERROR;
    }
    return FT_OTHER_ERROR;
}

std::uint32_t deviceType(std::uint16_t bcdDevice, bool hasSerialNumber)
{
    switch (bcdDevice) {
    case 0x0200:
        // Early BM chips without a serial number report the AM's release.
        return hasSerialNumber ? FT_DEVICE_AM : FT_DEVICE_BM;
    case 0x0400:
        return FT_DEVICE_BM;
    case 0x0500:
        return FT_DEVICE_2232C;
    case 0x0600:
        return FT_DEVICE_232R;
    case 0x0700:
        return FT_DEVICE_2232H;
    case 0x0800:
        return FT_DEVICE_4232H;
    case 0x0900:
        return FT_DEVICE_232H;
    case 0x1000:
        return FT_DEVICE_X_SERIES;
    default:
        return FT_DEVICE_UNKNOWN;
    }
}

std::uint32_t deviceId(std::uint16_t vendor, std::uint16_t product)
{
    return std::uint32_t(vendor) << 16 | product;
}

std::uint32_t locationId(std::uint8_t bus, std::span<const std::uint8_t> ports)
{
    std::uint32_t location = bus;
    for (const std::uint8_t port : ports) {
        location = location << 4 | std::min<std::uint32_t>(port, 0xF);
    }
    return location;
}

std::uint32_t deviceFlags(std::uint32_t type, bool open)
{
    const bool highSpeed = type == FT_DEVICE_2232H || type == FT_DEVICE_4232H || type == FT_DEVICE_232H;
    return (open ? kFlagOpened : 0) | (highSpeed ? kFlagHighSpeed : 0);
}

}  // namespace usb::libftdi
