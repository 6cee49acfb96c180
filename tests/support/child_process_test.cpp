// The bounded waits the tests rely on: the exit code as a shell shows it, and
// a program running late killed together with what it started, in time; the
// programs started on the simulated board, and what they wrote read back.
#include "support/child_process.h"
#include "support/text_files.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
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

// A developer's own VQ5320_ settings stay out of a program started on the
// simulated board; the rest of the environment, the simulator's settings and
// the test's additions reach it, and its output goes where the test said.
TEST(ChildProcess, ProgramOnTheSimulatorSeesItsSettingsOnly)
{
    ASSERT_EQ(setenv("VQ5320_BUS", "frame", 1), 0);
    const std::vector<std::string> environment = testsupport::SimulatorEnvironment({"VQ5320_SIM_CALL_US=7"});
    unsetenv("VQ5320_BUS");
    const std::filesystem::path out = std::filesystem::path(testing::TempDir()) / "environment.txt";
    testsupport::ChildStreams streams;
    streams.open(1, out, O_WRONLY | O_CREAT | O_TRUNC);
    const pid_t pid = testsupport::StartProgram("/usr/bin/env", {}, environment, streams);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(testsupport::ExitCodeOf(testsupport::WaitForChild(pid, 20s)), 0);
    const std::vector<std::string> seen = testsupport::Lines(testsupport::ReadFile(out));
    const auto has = [&](const std::string& line) { return std::find(seen.begin(), seen.end(), line) != seen.end(); };
    EXPECT_TRUE(has("VQ5320_USB=simulator"));
    EXPECT_TRUE(has("VQ5320_SIM_DEVICES=VQ5320_A:QM000001"));
    EXPECT_TRUE(has("VQ5320_SIM_CALL_US=7"));
    EXPECT_FALSE(has("VQ5320_BUS=frame"));
    ASSERT_NE(std::getenv("PATH"), nullptr);
    EXPECT_TRUE(has(std::string("PATH=") + std::getenv("PATH")));
}

TEST(ChildProcess, ProgramThatCannotStartSaysWhy)
{
    const testsupport::ChildStreams streams;
    EXPECT_EQ(testsupport::StartProgram("/nonexistent/program", {}, {}, streams), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(TextFiles, LinesWithoutTheirEndsOfEitherPlatform)
{
    EXPECT_EQ(testsupport::Lines("open\r\nclose\n\nlast"),
              (std::vector<std::string>{"open", "close", "", "last"}));
    EXPECT_TRUE(testsupport::Lines("").empty());
    EXPECT_EQ(testsupport::ReadFile(std::filesystem::path(testing::TempDir()) / "missing.txt"), "");
}

}  // namespace
#endif
