// The six calls the driver makes into an FTDI D2XX-style USB library, as a C++
// interface, with the vendor's documented status codes. Back ends: the vendor
// library loaded at run time, libftdi1, and the in-process board simulator.
#pragma once

#include <cstdint>
#include <string>

namespace usb {

// FT_STATUS values as the vendor documents them.
enum FtStatus : std::uint32_t {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_BAUD_RATE = 7,
    FT_DEVICE_NOT_OPENED_FOR_ERASE = 8,
    FT_DEVICE_NOT_OPENED_FOR_WRITE = 9,
    FT_FAILED_TO_WRITE_DEVICE = 10,
    FT_EEPROM_READ_FAILED = 11,
    FT_EEPROM_WRITE_FAILED = 12,
    FT_EEPROM_ERASE_FAILED = 13,
    FT_EEPROM_NOT_PRESENT = 14,
    FT_EEPROM_NOT_PROGRAMMED = 15,
    FT_INVALID_ARGS = 16,
    FT_NOT_SUPPORTED = 17,
    FT_OTHER_ERROR = 18,
    FT_DEVICE_LIST_NOT_READY = 19,
};

// The library's opaque handle, kept at full pointer width; 0 is "no handle".
using FtHandle = std::uintptr_t;

inline constexpr int kSerialNumberSize = 16;
inline constexpr int kDescriptionSize = 64;

// The device type codes FT_GetDeviceInfoDetail reports, as the vendor
// documents them.
enum DeviceType : std::uint32_t {
    FT_DEVICE_BM = 0,
    FT_DEVICE_AM = 1,
    FT_DEVICE_100AX = 2,
    FT_DEVICE_UNKNOWN = 3,
    FT_DEVICE_2232C = 4,
    FT_DEVICE_232R = 5,
    FT_DEVICE_2232H = 6,
    FT_DEVICE_4232H = 7,
    FT_DEVICE_232H = 8,
    FT_DEVICE_X_SERIES = 9,
};

// Device flag bits reported by FT_GetDeviceInfoDetail.
inline constexpr std::uint32_t kFlagOpened = 0x1;
inline constexpr std::uint32_t kFlagHighSpeed = 0x2;

// Bit modes for FT_SetBitMode.
inline constexpr std::uint8_t kBitModeAsyncBitbang = 0x01;

// Why a library lists no device, or fewer than are attached; cause None when
// it knows of no reason.
struct MissingDevices {
    enum class Cause { None, LibraryNotLoaded, NoPermission };
    Cause cause = Cause::None;
    // LibraryNotLoaded: the file that was tried, and the system's reason (not
    // found, wrong architecture) or the functions it lacks.
    std::string library;
    std::string detail;
    // NoPermission: how many devices were seen but could not be opened.
    int refusedDevices = 0;
};

class UsbLibrary {
public:
    virtual ~UsbLibrary() = default;

    // Asked after a listing that found fewer devices than the user expects.
    virtual MissingDevices missingDevices() const { return {}; }

    virtual std::uint32_t FT_CreateDeviceInfoList(std::uint32_t* numDevices) = 0;
    // serialNumber points to 16 bytes, description to 64.
    virtual std::uint32_t FT_GetDeviceInfoDetail(std::uint32_t index, std::uint32_t* flags,
                                                 std::uint32_t* type, std::uint32_t* id,
                                                 std::uint32_t* locId, char* serialNumber,
                                                 char* description, FtHandle* handle) = 0;
    virtual std::uint32_t FT_Open(std::int32_t index, FtHandle* handle) = 0;
    virtual std::uint32_t FT_Close(FtHandle handle) = 0;
    virtual std::uint32_t FT_SetBitMode(FtHandle handle, std::uint8_t mask, std::uint8_t mode) = 0;
    virtual std::uint32_t FT_Write(FtHandle handle, const void* buffer, std::uint32_t bytesToWrite,
                                   std::uint32_t* bytesWritten) = 0;
};

}  // namespace usb
