/*
 * Forwards each library call to another UsbLibrary while holding one mutex, so calls made through
 * this object from different threads take turns.
 */
#include "serialized_library.h"

namespace usb {

MissingDevices SerializedLibrary::missingDevices() const
{
    // The returned struct and its strings are complete before the guard unlocks.
    const std::lock_guard lock(mutex_);
    return library_.missingDevices();
}

std::uint32_t SerializedLibrary::FT_CreateDeviceInfoList(std::uint32_t* numDevices)
{
    const std::lock_guard lock(mutex_);
    return library_.FT_CreateDeviceInfoList(numDevices);
}

std::uint32_t SerializedLibrary::FT_GetDeviceInfoDetail(std::uint32_t index, std::uint32_t* flags,
                                                        std::uint32_t* type, std::uint32_t* id,
                                                        std::uint32_t* locId, char* serialNumber,
                                                        char* description, FtHandle* handle)
{
    const std::lock_guard lock(mutex_);
    return library_.FT_GetDeviceInfoDetail(index, flags, type, id, locId, serialNumber, description, handle);
}

std::uint32_t SerializedLibrary::FT_Open(std::int32_t index, FtHandle* handle)
{
    // The lock ends with each call: another thread may list the devices again between the listing
    // that gave this index and the open.
    const std::lock_guard lock(mutex_);
    return library_.FT_Open(index, handle);
}

std::uint32_t SerializedLibrary::FT_Close(FtHandle handle)
{
    const std::lock_guard lock(mutex_);
    return library_.FT_Close(handle);
}

std::uint32_t SerializedLibrary::FT_SetBitMode(FtHandle handle, std::uint8_t mask, std::uint8_t mode)
{
    const std::lock_guard lock(mutex_);
    return library_.FT_SetBitMode(handle, mask, mode);
}

std::uint32_t SerializedLibrary::FT_Write(FtHandle handle, const void* buffer, std::uint32_t bytesToWrite,
                                          std::uint32_t* bytesWritten)
{
    // The mutex is shared by all handles, so a long write to one board holds up calls for the
    // others.
    const std::lock_guard lock(mutex_);
    return library_.FT_Write(handle, buffer, bytesToWrite, bytesWritten);
}

}  // namespace usb
