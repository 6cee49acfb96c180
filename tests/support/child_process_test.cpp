// The bounded waits the tests rely on: the exit code as a shell shows it, and
// a program running late killed together with what it started, in time.
#include "support/child_process.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <spawn.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, ExitCodesAsAShellShowsThem)
{
    const struct {
        const char* command;
        int code;
    } cases[] = {
        {"true", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -TERM $$", 128 + SIGTERM},
        {"kill -KILL $$", 128 + SIGKILL},
        {"/nonexistent/program", 127},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(testsupport::ExitCodeOf(testsupport::RunShell(c.command, 20s)), c.code);
    }
}

// Ended, or a zombie that only its new parent can reap.
bool ended(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) {
        return true;
    }
    const auto close = text.rfind(')');
    return close != std::string::npos && text.compare(close, 4, ") Z ") == 0;
}

TEST(ChildProcess, ProgramRunningLateIsKilledWithWhatItStarted)
{
    const std::filesystem::path pidFile = std::filesystem::path(testing::TempDir()) / "sleeper.pid";
    const auto started = std::chrono::steady_clock::now();
    const auto status = testsupport::RunShell("sleep 60 & echo $! >" + pidFile.string() + "; wait", 1s);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(status.has_value());
    EXPECT_EQ(testsupport::ExitCodeOf(status), -1);
    EXPECT_LT(took, 20s);
    pid_t sleeper = 0;
    ASSERT_TRUE(std::ifstream(pidFile) >> sleeper) << "the shell started no sleep";
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!ended(sleeper) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(ended(sleeper)) << "sleep " << sleeper << " outlived its shell";
}

TEST(ChildProcess, WaitReportsTheResourcesTheProgramUsed)
{
    std::string shell = "/bin/sh";
    std::string flag = "-c";
    std::string command = "exit 4";
    char* argv[] = {shell.data(), flag.data(), command.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, shell.c_str(), nullptr, nullptr, argv, environ), 0);
    rusage usage{};
    const auto status = testsupport::WaitForChild(pid, 20s, &usage);
    EXPECT_EQ(testsupport::ExitCodeOf(status), 4);
    EXPECT_GT(usage.ru_maxrss, 0);
}

}  // namespace
#endif
