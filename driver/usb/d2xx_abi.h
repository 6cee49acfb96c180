// The C calling interface of the vendor's D2XX library for the six functions
// this program uses, declared from the vendor's documented signatures.
#pragma once

#include <cstdint>

// The 32-bit Windows library uses stdcall; every other build uses the
// platform's C convention.
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define VQ5320_D2XX_CALL __stdcall
#else
#define VQ5320_D2XX_CALL
#endif

namespace usb::d2xx {

// The vendor's ULONG: 32 bits on Windows, but unsigned long (64 bits) in its
// 64-bit Linux build. Statuses are small, so callers keep the low 32 bits.
using FT_STATUS = unsigned long;
using DWORD = std::uint32_t;
using UCHAR = unsigned char;
using FT_HANDLE = void*;

using CreateDeviceInfoListFn = FT_STATUS(VQ5320_D2XX_CALL*)(DWORD* numDevs);
using GetDeviceInfoDetailFn = FT_STATUS(VQ5320_D2XX_CALL*)(DWORD index, DWORD* flags, DWORD* type, DWORD* id,
                                                           DWORD* locId, void* serialNumber, void* description,
                                                           FT_HANDLE* handle);
using OpenFn = FT_STATUS(VQ5320_D2XX_CALL*)(int deviceNumber, FT_HANDLE* handle);
using CloseFn = FT_STATUS(VQ5320_D2XX_CALL*)(FT_HANDLE handle);
using SetBitModeFn = FT_STATUS(VQ5320_D2XX_CALL*)(FT_HANDLE handle, UCHAR mask, UCHAR enable);
using WriteFn = FT_STATUS(VQ5320_D2XX_CALL*)(FT_HANDLE handle, void* buffer, DWORD bytesToWrite,
                                             DWORD* bytesWritten);

}  // namespace usb::d2xx
