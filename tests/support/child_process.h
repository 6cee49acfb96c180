// Children that tests start, waited for with a bound: a program that hangs
// fails its test by name instead of holding up the whole run. POSIX only.
#pragma once

#if !defined(_WIN32)
#include <chrono>
#include <optional>
#include <string>

#include <sys/resource.h>
#include <sys/types.h>

namespace testsupport {

// How long a test waits for a program it started, unless it says otherwise.
inline constexpr std::chrono::seconds kChildLimit{120};

// The wait status of pid once it ended, or nothing when it was still running
// after limit: it is then killed (SIGKILL) and reaped. With usage, also the
// resources it used (wait4's: Linux and the BSDs have it).
std::optional<int> WaitForChild(pid_t pid, std::chrono::milliseconds limit = kChildLimit, rusage* usage = nullptr);

// command through /bin/sh -c, waited for as above: its wait status (as
// std::system gives it), or nothing when it ran past limit and was killed.
std::optional<int> RunShell(const std::string& command, std::chrono::milliseconds limit = kChildLimit);

// The exit code, or 128 + the signal's number for a program a signal ended
// (as a shell shows it); -1 for a program that was killed for running late.
int ExitCodeOf(const std::optional<int>& status);

}  // namespace testsupport
#endif
