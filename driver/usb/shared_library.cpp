/*
 * Loads a library through the system's loader and keeps its handle, null while nothing is loaded;
 * unload and function test it first, so both may be called at any time.
 */
#include "shared_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace usb {

namespace {

#if defined(_WIN32)
std::string lastErrorText()
{
    // Read first, because later system calls may overwrite the thread's error code.
    const DWORD code = GetLastError();
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length != 0 ? std::string(text, length) : "error " + std::to_string(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}
#endif

}  // namespace

SharedLibrary::~SharedLibrary()
{
    unload();
}

bool SharedLibrary::load(const std::string& path)
{
    unload();
#if defined(_WIN32)
    handle_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
    error_ = handle_ != nullptr ? std::string() : lastErrorText();
#else
    // RTLD_NOW makes a library with unresolved symbols fail here rather than at a later call.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const char* reason = handle_ != nullptr ? nullptr : dlerror();
    error_ = reason != nullptr ? reason : "";
#endif
    return handle_ != nullptr;
}

void SharedLibrary::unload()
{
    if (handle_ == nullptr) {
        return;
    }
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
    // Cleared so that a second unload, such as the destructor's, does not release the library
    // twice.
    handle_ = nullptr;
}

SharedLibrary::Function SharedLibrary::function(const char* name) const
{
    // A null handle must not reach dlsym, where glibc takes it as RTLD_DEFAULT and searches the
    // whole program.
    if (handle_ == nullptr) {
        return nullptr;
    }
#if defined(_WIN32)
    return reinterpret_cast<Function>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
#else
    return reinterpret_cast<Function>(dlsym(handle_, name));
#endif
}

}  // namespace usb
