// A USB library in front of another that remembers the first failure of the
// calls that carry the settings to the board (bit mode and writes): the driver
// does not look at those statuses, the console tool must.
#pragma once

#include "usb_library.h"

namespace cli {

class WriteWatch : public usb::UsbLibrary {
public:
    explicit WriteWatch(usb::UsbLibrary& library) : library_(library) {}

    // FT_OK until a bit-mode call or a write has failed.
    std::uint32_t firstFailure() const { return firstFailure_; }

    std::uint32_t FT_CreateDeviceInfoList(std::uint32_t* numDevices) override
    {
        return library_.FT_CreateDeviceInfoList(numDevices);
    }
    std::uint32_t FT_GetDeviceInfoDetail(std::uint32_t index, std::uint32_t* flags, std::uint32_t* type,
                                         std::uint32_t* id, std::uint32_t* locId, char* serialNumber,
                                         char* description, usb::FtHandle* handle) override
    {
        return library_.FT_GetDeviceInfoDetail(index, flags, type, id, locId, serialNumber, description, handle);
    }
    std::uint32_t FT_Open(std::int32_t index, usb::FtHandle* handle) override
    {
        return library_.FT_Open(index, handle);
    }
    std::uint32_t FT_Close(usb::FtHandle handle) override { return library_.FT_Close(handle); }
    usb::MissingDevices missingDevices() const override { return library_.missingDevices(); }
    std::uint32_t FT_SetBitMode(usb::FtHandle handle, std::uint8_t mask, std::uint8_t mode) override
    {
        return watch(library_.FT_SetBitMode(handle, mask, mode));
    }
    std::uint32_t FT_Write(usb::FtHandle handle, const void* buffer, std::uint32_t bytesToWrite,
                           std::uint32_t* bytesWritten) override
    {
        const std::uint32_t status = library_.FT_Write(handle, buffer, bytesToWrite, bytesWritten);
        // A write that took fewer bytes than it was given lost the rest.
        note(status == usb::FT_OK && *bytesWritten != bytesToWrite ? usb::FT_IO_ERROR : status);
        return status;
    }

private:
    std::uint32_t watch(std::uint32_t status)
    {
        note(status);
        return status;
    }
    void note(std::uint32_t status)
    {
        if (firstFailure_ == usb::FT_OK) {
            firstFailure_ = status;
        }
    }

    usb::UsbLibrary& library_;
    std::uint32_t firstFailure_ = usb::FT_OK;
};

}  // namespace cli
