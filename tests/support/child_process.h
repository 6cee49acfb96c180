// Children that tests start, waited for with a bound: a program that hangs
// fails its test by name instead of holding up the whole run. POSIX only.
#pragma once

#if !defined(_WIN32)
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <spawn.h>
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

// What a started program's descriptors are, set in the order given as it
// starts (posix_spawn's file actions). Whatever is not named it inherits.
class ChildStreams {
public:
    ChildStreams();

    // descriptor becomes a copy of the test's from.
    ChildStreams& dup(int from, int descriptor);
    // descriptor is path opened with flags (a new file with mode 0644).
    ChildStreams& open(int descriptor, const std::filesystem::path& path, int flags);
    // The child does not keep the test's descriptor: the test's end of a
    // pipe, which would otherwise never see the other end close.
    ChildStreams& close(int descriptor);

    const posix_spawn_file_actions_t* actions() const { return actions_.get(); }

private:
    struct Destroy {
        void operator()(posix_spawn_file_actions_t* actions) const;
    };
    std::unique_ptr<posix_spawn_file_actions_t, Destroy> actions_;
};

// The environment of a program run on the simulated board: the test's own
// without its VQ5320_ variables (a developer's settings would change the
// run), one board VQ5320_A with serial QM000001 on the simulator back end,
// then additions ("NAME=value").
std::vector<std::string> SimulatorEnvironment(const std::vector<std::string>& additions = {});

// Starts program with arguments after its name and exactly environment, its
// descriptors as streams sets them: its pid, or -1 with errno saying why it
// did not start.
pid_t StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, const ChildStreams& streams);

}  // namespace testsupport
#endif
