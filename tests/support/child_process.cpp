/*
 * Starts child processes with posix_spawn and collects them with wait4, so that a wait has a time
 * limit. RunShell puts its shell in a process group of its own and hands the pid to WaitForChild,
 * which on a timeout kills that whole group. StartProgram leaves the child in the caller's group,
 * so there a timeout kills the one process, and its caller has to do the waiting. The wait status
 * from either route goes through ExitCodeOf to become a single number.
 */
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
        // A return of 0 means the child is still running. That and an interrupted call go on to
        // the deadline check; another error, such as ECHILD for a pid that is no child of this
        // process, ends the wait without a kill.
        if (got < 0 && errno != EINTR) {
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // A shell's own children go with it: RunShell gives it a group.
            kill(getpgid(pid) == pid ? -pid : pid, SIGKILL);
            // Blocks until the killed child is reaped, so that no zombie stays behind.
            while (wait4(pid, &status, 0, usage) < 0 && errno == EINTR) {
            }
            return std::nullopt;
        }
        std::this_thread::sleep_for(pause);
        // Doubles from 200 us: 400, 800 and so on to 12800, then 20 ms from there on, so short
        // programs are noticed quickly and long ones cost few wakeups.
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
    // Group 0 means a new group whose id is the child's pid, which is what the getpgid test in
    // WaitForChild recognises.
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

ChildStreams::ChildStreams() : actions_(new posix_spawn_file_actions_t)
{
    posix_spawn_file_actions_init(actions_.get());
}

void ChildStreams::Destroy::operator()(posix_spawn_file_actions_t* actions) const
{
    posix_spawn_file_actions_destroy(actions);
    delete actions;
}

ChildStreams& ChildStreams::dup(int from, int descriptor)
{
    posix_spawn_file_actions_adddup2(actions_.get(), from, descriptor);
    return *this;
}

ChildStreams& ChildStreams::open(int descriptor, const std::filesystem::path& path, int flags)
{
    posix_spawn_file_actions_addopen(actions_.get(), descriptor, path.c_str(), flags, 0644);
    return *this;
}

ChildStreams& ChildStreams::close(int descriptor)
{
    posix_spawn_file_actions_addclose(actions_.get(), descriptor);
    return *this;
}

std::vector<std::string> SimulatorEnvironment(const std::vector<std::string>& additions)
{
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        // rfind from position 0 can match only at the start, so this is a prefix test.
        if (std::string(*variable).rfind("VQ5320_", 0) != 0) {
            environment.emplace_back(*variable);
        }
    }
    environment.push_back("VQ5320_USB=simulator");
    environment.push_back("VQ5320_SIM_DEVICES=VQ5320_A:QM000001");
    environment.insert(environment.end(), additions.begin(), additions.end());
    return environment;
}

namespace {

// The texts as an exec call takes them: pointers into texts, then a null.
std::vector<char*> nullTerminated(std::vector<std::string>& texts)
{
    // The pointers hold only while texts lives and its strings stay unchanged.
    std::vector<char*> pointers;
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

pid_t StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, const ChildStreams& streams)
{
    std::vector<std::string> argumentTexts = {program};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentTexts = environment;
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program.c_str(), streams.actions(), nullptr,
                                  nullTerminated(argumentTexts).data(), nullTerminated(environmentTexts).data());
    if (error != 0) {
        // posix_spawn returns its error number, so it is copied to errno for the caller.
        errno = error;
        return -1;
    }
    return pid;
}

}  // namespace testsupport
#endif
