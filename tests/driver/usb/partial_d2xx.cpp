// A D2XX-like library that lacks FT_SetBitMode and FT_Write, so the d2xx back
// end's refusal of an incomplete library can be seen. Its list call claims
// devices, which the back end must never report.
#include "d2xx_abi.h"

#if defined(_WIN32)
#define PARTIAL_EXPORT __declspec(dllexport)
#else
#define PARTIAL_EXPORT __attribute__((visibility("default")))
#endif

using namespace usb::d2xx;

extern "C" {

PARTIAL_EXPORT FT_STATUS VQ5320_D2XX_CALL FT_CreateDeviceInfoList(DWORD* numDevs)
{
    *numDevs = 4;
    return 0;
}

PARTIAL_EXPORT FT_STATUS VQ5320_D2XX_CALL FT_GetDeviceInfoDetail(DWORD, DWORD*, DWORD*, DWORD*, DWORD*, void*,
                                                                 void*, FT_HANDLE*)
{
    return 0;
}

PARTIAL_EXPORT FT_STATUS VQ5320_D2XX_CALL FT_Open(int, FT_HANDLE* handle)
{
    *handle = handle;
    return 0;
}

PARTIAL_EXPORT FT_STATUS VQ5320_D2XX_CALL FT_Close(FT_HANDLE)
{
    return 0;
}

}  // extern "C"
