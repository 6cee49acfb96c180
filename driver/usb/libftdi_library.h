// The libftdi1 back end (Linux): lists the FTDI chips on the USB buses and
// drives them through libftdi, reporting as the vendor's D2XX library would.
#pragma once

#include "usb_library.h"

#include <cstdint>
#include <vector>

struct ftdi_context;
struct ftdi_device_list;
struct libusb_device;

namespace usb {

class LibftdiLibrary : public UsbLibrary {
public:
    // Starts libftdi; when it cannot start (no USB support on the machine),
    // says so in one line on standard error and lists no devices.
    LibftdiLibrary();
    // Closes the links still open.
    ~LibftdiLibrary() override;
    LibftdiLibrary(const LibftdiLibrary&) = delete;
    LibftdiLibrary& operator=(const LibftdiLibrary&) = delete;

    std::uint32_t FT_CreateDeviceInfoList(std::uint32_t* numDevices) override;
    std::uint32_t FT_GetDeviceInfoDetail(std::uint32_t index, std::uint32_t* flags, std::uint32_t* type,
                                         std::uint32_t* id, std::uint32_t* locId, char* serialNumber,
                                         char* description, FtHandle* handle) override;
    // A handle is the address of the link's own ftdi_context.
    std::uint32_t FT_Open(std::int32_t index, FtHandle* handle) override;
    std::uint32_t FT_Close(FtHandle handle) override;
    std::uint32_t FT_SetBitMode(FtHandle handle, std::uint8_t mask, std::uint8_t mode) override;
    std::uint32_t FT_Write(FtHandle handle, const void* buffer, std::uint32_t bytesToWrite,
                           std::uint32_t* bytesWritten) override;
    // The devices of the last listing whose node the user may not open.
    MissingDevices missingDevices() const override;

private:
    // Where a device sits on the buses: the same in every libusb context.
    struct UsbAddress {
        std::uint8_t bus = 0;
        std::uint8_t address = 0;
        bool operator==(const UsbAddress&) const = default;
    };
    struct Link {
        ftdi_context* context;
        UsbAddress device;
    };

    static UsbAddress addressOf(libusb_device* device);
    Link* linkFor(FtHandle handle);
    const Link* linkTo(UsbAddress device) const;
    void freeList();
    // After libftdi could not open a device to read its strings: notes the
    // device when the user may not use its device node. Every device is
    // listed with its strings before an open.
    void explainOpenFailure(libusb_device* device);

    // Lists the devices and reads their strings; each open link has a context
    // of its own.
    ftdi_context* lister_ = nullptr;
    ftdi_device_list* list_ = nullptr;
    std::vector<libusb_device*> devices_;
    std::vector<Link> links_;
    std::vector<UsbAddress> refused_;
};

}  // namespace usb
