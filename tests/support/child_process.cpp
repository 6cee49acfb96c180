#include "child_process.h"

#if !defined(_WIN32)
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

std::optional<int> WaitForChild(pid_t pid, std::chrono::milliseconds limit, rusage* usage)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        int status = 0;
        const pid_t got = wait4(pid, &status, WNOHANG, usage);
        if (got == pid) {
            return status;
        }
        if (got < 0 && errno != EINTR) {
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // A shell's own children go with it: RunShell gives it a group.
            kill(getpgid(pid) == pid ? -pid : pid, SIGKILL);
            while (wait4(pid, &status, 0, usage) < 0 && errno == EINTR) {
            }
            return std::nullopt;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
    }
}

std::optional<int> RunShell(const std::string& command, std::chrono::milliseconds limit)
{
    std::string shell = "/bin/sh";
    std::string flag = "-c";
    std::string text = command;
    char* argv[] = {shell.data(), flag.data(), text.data(), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, shell.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        return std::nullopt;
    }
    return WaitForChild(pid, limit);
}

int ExitCodeOf(const std::optional<int>& status)
{
    if (!status) {
        return -1;
    }
    if (WIFEXITED(*status)) {
        return WEXITSTATUS(*status);
    }
    return WIFSIGNALED(*status) ? 128 + WTERMSIG(*status) : -1;
}

}  // namespace testsupport
#endif
