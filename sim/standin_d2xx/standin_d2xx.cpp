// A stand-in for the vendor's D2XX library: the six functions this program
// calls, with the vendor's names and calling interface, over simulated boards
// (VQ5320_SIM_DEVICES, VQ5320_SIM_CAPTURE), so the run-time binding of the
// d2xx back end runs for real without the vendor's software.
#include "d2xx_abi.h"
#include "sim_environment.h"

#include <cstdio>
#include <type_traits>

#if defined(_WIN32)
// Exported through the module definition file, under undecorated names.
#define STANDIN_EXPORT
#else
#define STANDIN_EXPORT __attribute__((visibility("default")))
#endif

using namespace usb::d2xx;

namespace {

// Built at the first call, so the environment of the loading program counts.
sim::SimUsbLibrary& simulator()
{
    static const auto library = [] {
        std::string error;
        auto made = sim::makeSimulatorFromEnvironment(&error);
        if (made == nullptr) {
            // A library cannot end its program: it says why and lists no
            // device, so that nothing is sent uncaptured.
            std::fprintf(stderr, "FTD2XX stand-in: %s\n", error.c_str());
            made = sim::makeSimulator("", nullptr, &error);
            made->keepHistory(false);
            made->faults.listStatus = usb::FT_OTHER_ERROR;
        }
        return made;
    }();
    return *library;
}

usb::FtHandle fromAbi(FT_HANDLE handle)
{
    return reinterpret_cast<usb::FtHandle>(handle);
}

}  // namespace

extern "C" {

STANDIN_EXPORT FT_STATUS VQ5320_D2XX_CALL FT_CreateDeviceInfoList(DWORD* numDevs)
{
    return simulator().FT_CreateDeviceInfoList(numDevs);
}

STANDIN_EXPORT FT_STATUS VQ5320_D2XX_CALL FT_GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id,
                                                                 DWORD* locId, void* serialNumber,
                                                                 void* description, FT_HANDLE* handle)
{
    usb::FtHandle reported = fromAbi(*handle);
    const FT_STATUS status =
        simulator().FT_GetDeviceInfoDetail(index, flags, type, id, locId, static_cast<char*>(serialNumber),
                                           static_cast<char*>(description), &reported);
    *handle = reinterpret_cast<FT_HANDLE>(reported);
    return status;
}

STANDIN_EXPORT FT_STATUS VQ5320_D2XX_CALL FT_Open(int deviceNumber, FT_HANDLE* handle)
{
    usb::FtHandle opened = 0;
    const FT_STATUS status = simulator().FT_Open(deviceNumber, &opened);
    *handle = reinterpret_cast<FT_HANDLE>(opened);
    return status;
}

STANDIN_EXPORT FT_STATUS VQ5320_D2XX_CALL FT_Close(FT_HANDLE handle)
{
    return simulator().FT_Close(fromAbi(handle));
}

STANDIN_EXPORT FT_STATUS VQ5320_D2XX_CALL FT_SetBitMode(FT_HANDLE handle, UCHAR mask, UCHAR enable)
{
    return simulator().FT_SetBitMode(fromAbi(handle), mask, enable);
}

STANDIN_EXPORT FT_STATUS VQ5320_D2XX_CALL FT_Write(FT_HANDLE handle, void* buffer, DWORD bytesToWrite,
                                                   DWORD* bytesWritten)
{
    return simulator().FT_Write(fromAbi(handle), buffer, bytesToWrite, bytesWritten);
}

}  // extern "C"

// The definitions must match what the d2xx back end calls through.
static_assert(std::is_same_v<decltype(&FT_CreateDeviceInfoList), CreateDeviceInfoListFn>);
static_assert(std::is_same_v<decltype(&FT_GetDeviceInfoDetail), GetDeviceInfoDetailFn>);
static_assert(std::is_same_v<decltype(&FT_Open), OpenFn>);
static_assert(std::is_same_v<decltype(&FT_Close), CloseFn>);
static_assert(std::is_same_v<decltype(&FT_SetBitMode), SetBitModeFn>);
static_assert(std::is_same_v<decltype(&FT_Write), WriteFn>);
