// A shared library loaded at run time by name, and the functions looked up in
// it: dlopen and dlsym on Linux, LoadLibraryA and GetProcAddress on Windows.
#pragma once

#include <string>

namespace usb {

class SharedLibrary {
public:
    // Any function's address; callers cast it to the function's real type.
    using Function = void (*)();

    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // False when the library cannot be loaded; error() then says why.
    bool load(const std::string& path);
    void unload();
    bool loaded() const { return handle_ != nullptr; }

    // Null when the library has no function of that name.
    Function function(const char* name) const;

    const std::string& error() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace usb
