// An advisory lock on a file, which the system lets go of when its holder
// ends however it ends (a crash or a kill included): flock on Linux,
// LockFileEx on Windows. The programs' ownership of a board and the shared
// simulated board rest on it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace os {

class FileLock {
public:
    enum class Outcome {
        Locked,  // this object holds the lock
        Busy,    // another holder has it (another process, or another FileLock here)
        Failed,  // the file cannot be opened or locked; error says why
    };

    FileLock();
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Opens path (made when missing, readable and writable by every user)
    // and tries to lock it, without waiting.
    Outcome tryLock(const std::string& path, std::string* error);
    bool locked() const;
    // Lets go of the lock and the file.
    void unlock();

    // Replaces the locked file's text (the holder's note of itself); false
    // when it cannot be written (a file of another user, opened read-only).
    bool replaceText(const std::string& text);

    // A file's whole text, locked or not, up to kMaxTextBytes; empty when
    // it cannot be read or is no plain file.
    static std::string readText(const std::string& path);
    static constexpr std::size_t kMaxTextBytes = 65536;

    // Replaces the text of the file at path in place (made when missing,
    // readable and writable by every user). Meant for a file that only the
    // holder of a lock writes: in a folder every user shares, another user's
    // file can be rewritten but not replaced. false, with error, when it
    // cannot be written. A link at path is never followed, here nor above.
    static bool writeText(const std::string& path, const std::string& text, std::string* error);

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

}  // namespace os
