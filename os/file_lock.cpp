#include "file_lock.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace os {

#if defined(_WIN32)

namespace {

// The lock covers one byte far past the text, so that a reader of the text is
// never refused by the lock.
constexpr DWORD kLockOffsetHigh = 1;

std::string windowsError(DWORD code)
{
    char* text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = text != nullptr ? text : "error " + std::to_string(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

}  // namespace

struct FileLock::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
};

FileLock::Outcome FileLock::tryLock(const std::string& path, std::string* error)
{
    unlock();
    const std::wstring wide = std::filesystem::path(path).wstring();
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = path + ": " + windowsError(GetLastError());
        return Outcome::Failed;
    }
    OVERLAPPED where{};
    where.OffsetHigh = kLockOffsetHigh;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
        const DWORD code = GetLastError();
        CloseHandle(file);
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
            return Outcome::Busy;
        }
        *error = path + ": " + windowsError(code);
        return Outcome::Failed;
    }
    handle_->file = file;
    return Outcome::Locked;
}

bool FileLock::locked() const { return handle_->file != INVALID_HANDLE_VALUE; }

void FileLock::unlock()
{
    if (handle_->file == INVALID_HANDLE_VALUE) {
        return;
    }
    OVERLAPPED where{};
    where.OffsetHigh = kLockOffsetHigh;
    UnlockFileEx(handle_->file, 0, 1, 0, &where);
    CloseHandle(handle_->file);
    handle_->file = INVALID_HANDLE_VALUE;
}

bool FileLock::replaceText(const std::string& text)
{
    if (!locked() || SetFilePointer(handle_->file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        !SetEndOfFile(handle_->file)) {
        return false;
    }
    DWORD written = 0;
    return WriteFile(handle_->file, text.data(), DWORD(text.size()), &written, nullptr) && written == text.size();
}

bool FileLock::writeText(const std::string& path, const std::string& text, std::string* error)
{
    std::ofstream file(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    file << text;
    file.flush();
    if (!file) {
        *error = path + ": cannot be written";
        return false;
    }
    return true;
}

std::string FileLock::readText(const std::string& path)
{
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

#else

struct FileLock::Handle {
    int fd = -1;
};

namespace {

// fd when it is a plain file; otherwise closed, with errno EINVAL (which
// openFailure names).
int regularOnly(int fd)
{
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

std::string openFailure(const std::string& path)
{
    return path + ": " + (errno == EINVAL ? "not a plain file" : std::strerror(errno));
}

// Opens a file of the shared folder, making it when missing. An existing file
// is opened without O_CREAT: in a shared sticky folder (/run/lock) the system
// refuses O_CREAT on another user's file. A link is never followed: anyone
// may plant one in a folder every user can write.
int openShared(const std::string& path, int access)
{
    // O_NONBLOCK: a named pipe planted there must not hold the program.
    const int flags = access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = open(path.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            // Whatever the umask: another user's program must use it too.
            fchmod(fd, 0666);
        } else if (errno == EEXIST) {
            fd = open(path.c_str(), flags);
        }
    }
    return fd >= 0 ? regularOnly(fd) : fd;
}

}  // namespace

FileLock::Outcome FileLock::tryLock(const std::string& path, std::string* error)
{
    unlock();
    // When the file is another user's and not writable, a read-only
    // descriptor still locks.
    int fd = openShared(path, O_RDWR);
    if (fd < 0 && errno == EACCES) {
        fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        fd = fd >= 0 ? regularOnly(fd) : fd;
    }
    if (fd < 0) {
        *error = openFailure(path);
        return Outcome::Failed;
    }
    int status = 0;
    do {
        status = flock(fd, LOCK_EX | LOCK_NB);
    } while (status != 0 && errno == EINTR);
    if (status != 0) {
        const int code = errno;
        close(fd);
        if (code == EWOULDBLOCK) {
            return Outcome::Busy;
        }
        *error = path + ": " + std::strerror(code);
        return Outcome::Failed;
    }
    handle_->fd = fd;
    return Outcome::Locked;
}

bool FileLock::locked() const { return handle_->fd >= 0; }

void FileLock::unlock()
{
    if (handle_->fd >= 0) {
        // Closing the last descriptor lets go of the lock.
        close(handle_->fd);
        handle_->fd = -1;
    }
}

bool FileLock::replaceText(const std::string& text)
{
    if (!locked() || ftruncate(handle_->fd, 0) != 0) {
        return false;
    }
    return pwrite(handle_->fd, text.data(), text.size(), 0) == ssize_t(text.size());
}

bool FileLock::writeText(const std::string& path, const std::string& text, std::string* error)
{
    const int fd = openShared(path, O_WRONLY);
    bool written = fd >= 0 && ftruncate(fd, 0) == 0 && pwrite(fd, text.data(), text.size(), 0) == ssize_t(text.size());
    if (!written) {
        *error = fd < 0 ? openFailure(path) : path + ": " + std::strerror(errno);
    }
    if (fd >= 0 && close(fd) != 0 && written) {
        *error = path + ": " + std::strerror(errno);
        written = false;
    }
    return written;
}

std::string FileLock::readText(const std::string& path)
{
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || (fd = regularOnly(fd)) < 0) {
        return text;
    }
    char buffer[4096];
    ssize_t count = 0;
    while (text.size() < kMaxTextBytes &&
           ((count = read(fd, buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR))) {
        if (count > 0) {
            text.append(buffer, std::size_t(count));
        }
    }
    close(fd);
    return text;
}

#endif

FileLock::FileLock() : handle_(std::make_unique<Handle>()) {}

FileLock::~FileLock() { unlock(); }

}  // namespace os
