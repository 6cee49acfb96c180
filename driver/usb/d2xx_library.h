// The vendor's FTDI D2XX library as a USB back end, loaded at run time by
// name. A missing library or function leaves it with no devices.
#pragma once

#include "d2xx_abi.h"
#include "empty_usb_library.h"
#include "shared_library.h"
#include "usb_library.h"

#include <string>
#include <vector>

namespace usb {

// The libraries D2xxLibrary() tries, in order: VQ5320_D2XX_LIBRARY alone when
// it is set and not empty; otherwise, on Linux, d2xxLibraryName() in the
// program's own folder (a bare name never looks there) and then the bare name
// (the system's library paths); on Windows the bare name, whose search
// begins beside the program.
std::vector<std::string> d2xxLibraryCandidates();
// The vendor's file this build needs: FTD2XX64.DLL (64-bit Windows),
// FTD2XX.DLL (32-bit Windows) or libftd2xx.so.
std::string d2xxLibraryName();

class D2xxLibrary : public UsbLibrary {
public:
    D2xxLibrary();
    // Loads the library at once; when that fails, or when it lacks one of the
    // six functions, it lists no devices and missingDevices() says why.
    explicit D2xxLibrary(const std::string& path);
    // The first of candidates that loads; when none does, missingDevices()
    // names each place tried and why it failed.
    explicit D2xxLibrary(const std::vector<std::string>& candidates);

    bool loaded() const { return library_.loaded(); }
    MissingDevices missingDevices() const override { return missing_; }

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
    SharedLibrary library_;
    d2xx::CreateDeviceInfoListFn createDeviceInfoList_ = nullptr;
    d2xx::GetDeviceInfoDetailFn getDeviceInfoDetail_ = nullptr;
    d2xx::OpenFn open_ = nullptr;
    d2xx::CloseFn close_ = nullptr;
    d2xx::SetBitModeFn setBitMode_ = nullptr;
    d2xx::WriteFn write_ = nullptr;
    // Answers every call while the library is not loaded.
    EmptyUsbLibrary none_;
    MissingDevices missing_;
};

}  // namespace usb
