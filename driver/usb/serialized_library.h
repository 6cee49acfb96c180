// A USB library that several threads may call at once: each call runs alone,
// under one lock. The back ends keep their listing and their links in plain
// members, so a program that drives several boards from threads of their own
// (the SCPI server, a thread per board) goes through this.
#pragma once

#include "usb_library.h"

#include <mutex>

namespace usb {

class SerializedLibrary : public UsbLibrary {
public:
    explicit SerializedLibrary(UsbLibrary& library) : library_(library) {}

    MissingDevices missingDevices() const override;
    std::uint32_t FT_CreateDeviceInfoList(std::uint32_t* numDevices) override;
    std::uint32_t FT_GetDeviceInfoDetail(std::uint32_t index, std::uint32_t* flags, std::uint32_t* type,
                                         std::uint32_t* id, std::uint32_t* locId, char* serialNumber,
                                         char* description, FtHandle* handle) override;
    std::uint32_t FT_Open(std::int32_t index, FtHandle* handle) override;
    std::uint32_t FT_Close(FtHandle handle) override;
    std::uint32_t FT_SetBitMode(FtHandle handle, std::uint8_t mask, std::uint8_t mode) override;
    std::uint32_t FT_Write(FtHandle handle, const void* buffer, std::uint32_t bytesToWrite,
                           std::uint32_t* bytesWritten) override;

private:
    UsbLibrary& library_;
    mutable std::mutex mutex_;
};

}  // namespace usb
