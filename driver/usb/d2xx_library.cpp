/*
 * Binds the vendor's D2XX library at run time and passes the USB calls through to it. Construction
 * tries the candidate files in order, keeps the first that loads and looks up the six entry
 * points; if either stage fails, the reason goes into missing_. Each call then checks loaded(): a
 * bound library gets the call with handles converted to the vendor's pointer type, and otherwise
 * none_ answers as a library without devices.
 */
#include "d2xx_library.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <type_traits>

namespace usb {

namespace {

// The vendor's statuses fit in 32 bits; its 64-bit Linux build returns them
// in a 64-bit unsigned long.
std::uint32_t status(d2xx::FT_STATUS value)
{
    return std::uint32_t(value);
}

// FtHandle holds the vendor's pointer as a number; this and fromAbi convert it at the boundary
// without ever following it.
d2xx::FT_HANDLE toAbi(FtHandle handle)
{
    return reinterpret_cast<d2xx::FT_HANDLE>(handle);
}

FtHandle fromAbi(d2xx::FT_HANDLE handle)
{
    return reinterpret_cast<FtHandle>(handle);
}

}  // namespace

std::vector<std::string> d2xxLibraryCandidates()
{
    // A set variable is the whole list, so a wrong path there fails instead of falling back to
    // another copy.
    if (const char* path = std::getenv("VQ5320_D2XX_LIBRARY"); path != nullptr && *path != '\0') {
        return {path};
    }
    std::vector<std::string> candidates;
#if !defined(_WIN32)
    std::error_code error;
    // The error_code overload reports failure without throwing; an unreadable link just drops the
    // program's folder from the list. A program at /opt/tool/app gives /opt/tool/libftd2xx.so.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        candidates.push_back((program.parent_path() / d2xxLibraryName()).string());
    }
#endif
    candidates.push_back(d2xxLibraryName());
    return candidates;
}

std::string d2xxLibraryName()
{
#if defined(_WIN32)
    // Pointer size tells the builds apart, since a process can load only a DLL of its own bitness.
    return sizeof(void*) == 8 ? "FTD2XX64.DLL" : "FTD2XX.DLL";
#else
    return "libftd2xx.so";
#endif
}

D2xxLibrary::D2xxLibrary() : D2xxLibrary(d2xxLibraryCandidates()) {}

D2xxLibrary::D2xxLibrary(const std::string& path) : D2xxLibrary(std::vector<std::string>{path}) {}

D2xxLibrary::D2xxLibrary(const std::vector<std::string>& candidates)
{
    std::string path;
    std::string tried;
    // The search ends at the first file that loads, even if the lookup below then finds it lacks a
    // function.
    for (const std::string& candidate : candidates) {
        if (library_.load(candidate)) {
            path = candidate;
            break;
        }
        // dlerror names the file itself; Windows' text does not.
        const std::string& reason = library_.error();
        // rfind with position 0 is a prefix test: a reason that already begins with the candidate
        // is used as is, and any other gets "candidate: " in front. Entries are joined with "; ".
        tried += (tried.empty() ? "" : "; ") + (reason.rfind(candidate, 0) == 0 ? reason : candidate + ": " + reason);
    }
    if (!library_.loaded()) {
        // A single candidate is reported by its own name and error; a longer list is reported
        // under the library's plain name with each attempt's reason.
        if (candidates.size() == 1) {
            missing_ = {MissingDevices::Cause::LibraryNotLoaded, candidates.front(), library_.error(), 0};
        } else {
            missing_ = {MissingDevices::Cause::LibraryNotLoaded, d2xxLibraryName(), "tried " + tried, 0};
        }
        return;
    }
    std::string missing;
    // Casts the looked-up address to the type of the member passed in, so each member's declared
    // signature must match the name beside it. Misses are collected rather than stopping at the
    // first, giving text such as "it has no FT_Close, FT_Write".
    const auto resolve = [&](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(library_.function(name));
        if (function == nullptr) {
            missing += (missing.empty() ? "" : ", ") + std::string(name);
        }
    };
    resolve(createDeviceInfoList_, "FT_CreateDeviceInfoList");
    resolve(getDeviceInfoDetail_, "FT_GetDeviceInfoDetail");
    resolve(open_, "FT_Open");
    resolve(close_, "FT_Close");
    resolve(setBitMode_, "FT_SetBitMode");
    resolve(write_, "FT_Write");
    if (!missing.empty()) {
        missing_ = {MissingDevices::Cause::LibraryNotLoaded, path, "it has no " + missing, 0};
        // Unloading makes loaded() false, which keeps the calls below away from the pointers
        // already resolved; they are not reset.
        library_.unload();
    }
}

std::uint32_t D2xxLibrary::FT_CreateDeviceInfoList(std::uint32_t* numDevices)
{
    if (!loaded()) {
        return none_.FT_CreateDeviceInfoList(numDevices);
    }
    return status(createDeviceInfoList_(numDevices));
}

std::uint32_t D2xxLibrary::FT_GetDeviceInfoDetail(std::uint32_t index, std::uint32_t* flags, std::uint32_t* type,
                                                  std::uint32_t* id, std::uint32_t* locId, char* serialNumber,
                                                  char* description, FtHandle* handle)
{
    if (!loaded()) {
        return none_.FT_GetDeviceInfoDetail(index, flags, type, id, locId, serialNumber, description, handle);
    }
    // Starts from the caller's value, so a handle the library leaves alone stays.
    d2xx::FT_HANDLE reported = toAbi(*handle);
    const std::uint32_t result =
        status(getDeviceInfoDetail_(index, flags, type, id, locId, serialNumber, description, &reported));
    *handle = fromAbi(reported);
    return result;
}

std::uint32_t D2xxLibrary::FT_Open(std::int32_t index, FtHandle* handle)
{
    if (!loaded()) {
        return none_.FT_Open(index, handle);
    }
    // As in FT_GetDeviceInfoDetail, the caller's value goes in first, so it survives if the
    // library writes no handle.
    d2xx::FT_HANDLE opened = toAbi(*handle);
    const std::uint32_t result = status(open_(index, &opened));
    *handle = fromAbi(opened);
    return result;
}

std::uint32_t D2xxLibrary::FT_Close(FtHandle handle)
{
    if (!loaded()) {
        return none_.FT_Close(handle);
    }
    return status(close_(toAbi(handle)));
}

std::uint32_t D2xxLibrary::FT_SetBitMode(FtHandle handle, std::uint8_t mask, std::uint8_t mode)
{
    if (!loaded()) {
        return none_.FT_SetBitMode(handle, mask, mode);
    }
    return status(setBitMode_(toAbi(handle), mask, mode));
}

std::uint32_t D2xxLibrary::FT_Write(FtHandle handle, const void* buffer, std::uint32_t bytesToWrite,
                                    std::uint32_t* bytesWritten)
{
    if (!loaded()) {
        return none_.FT_Write(handle, buffer, bytesToWrite, bytesWritten);
    }
    // The vendor declares the buffer without const but only reads it.
    return status(write_(toAbi(handle), const_cast<void*>(buffer), bytesToWrite, bytesWritten));
}

}  // namespace usb
