// A USB library with no devices: what a back end offers when it cannot work
// (its library missing, or an unknown back end asked for).
#pragma once

#include "usb_library.h"

namespace usb {

class EmptyUsbLibrary : public UsbLibrary {
public:
    std::uint32_t FT_CreateDeviceInfoList(std::uint32_t* numDevices) override
    {
        *numDevices = 0;
        return FT_OK;
    }
    std::uint32_t FT_GetDeviceInfoDetail(std::uint32_t, std::uint32_t*, std::uint32_t*, std::uint32_t*,
                                         std::uint32_t*, char*, char*, FtHandle*) override
    {
        return FT_DEVICE_NOT_FOUND;
    }
    std::uint32_t FT_Open(std::int32_t, FtHandle* handle) override
    {
        *handle = 0;
        return FT_DEVICE_NOT_FOUND;
    }
    std::uint32_t FT_Close(FtHandle) override { return FT_INVALID_HANDLE; }
    std::uint32_t FT_SetBitMode(FtHandle, std::uint8_t, std::uint8_t) override { return FT_INVALID_HANDLE; }
    std::uint32_t FT_Write(FtHandle, const void*, std::uint32_t, std::uint32_t* bytesWritten) override
    {
        *bytesWritten = 0;
        return FT_INVALID_HANDLE;
    }
};

}  // namespace usb
