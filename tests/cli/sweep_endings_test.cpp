// Every way a sweep of the real program ends, as a user or a script ends it:
// the exit code, the message, and what the simulated board received (whole
// register frames only, the link closed, nothing after a stop).
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        out.push_back(line);
    }
    return out;
}

enum class Output { Pipe, ClosedAfterLines, Full };

struct Ending {
    const char* what;
    std::vector<std::string> arguments;
    // Microseconds each library call takes on the simulated board.
    const char* callCost;
    Output output;
    // Signals sent once this many point lines were read (none when empty);
    // with "before" the signal comes while the program waits for its list.
    std::vector<int> signals;
    std::size_t afterLines;
    int exitCode;
    const char* message;
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.what; }

class SweepEndings : public ::testing::TestWithParam<Ending> {
protected:
    void SetUp() override
    {
        dir = std::filesystem::path(::testing::TempDir()) / ("vq5320_endings_" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "capture");
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string capture(const char* extension) const
    {
        return readFile(dir / "capture" / (std::string("QM000001.") + extension));
    }

    std::filesystem::path dir;
};

TEST_P(SweepEndings, FinishThePointCloseTheLinkAndSayHow)
{
    const Ending& c = GetParam();
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::string(*variable).rfind("VQ5320_", 0) != 0) {
            environment.emplace_back(*variable);
        }
    }
    environment.push_back("VQ5320_USB=simulator");
    environment.push_back("VQ5320_SIM_DEVICES=VQ5320_A:QM000001");
    environment.push_back("VQ5320_SIM_CAPTURE=" + (dir / "capture").string());
    environment.push_back(std::string("VQ5320_SIM_CALL_US=") + c.callCost);
    std::vector<char*> envp;
    for (auto& text : environment) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> arguments = {VQ5320_CLI_PATH};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    for (auto& text : arguments) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    // Standard input stays open and empty: "list -" waits on it.
    int inPipe[2];
    int outPipe[2];
    ASSERT_EQ(pipe(inPipe), 0);
    ASSERT_EQ(pipe(outPipe), 0);
    const int errFile = open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(errFile, 0);
    ASSERT_GE(full, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, c.output == Output::Full ? full : outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errFile, 2);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, inPipe[1]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, VQ5320_CLI_PATH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(inPipe[0]);
    close(outPipe[1]);
    close(errFile);
    close(full);
    ASSERT_EQ(spawned, 0);

    std::string printed;
    char buffer[4096];
    const auto readFor = [&](std::chrono::milliseconds wait) {
        pollfd ready{outPipe[0], POLLIN, 0};
        if (poll(&ready, 1, int(wait.count())) > 0) {
            const ssize_t got = read(outPipe[0], buffer, sizeof buffer);
            if (got > 0) {
                printed.append(buffer, std::size_t(got));
            }
            return got > 0;
        }
        return true;
    };
    const auto printedLines = [&] { return std::size_t(std::count(printed.begin(), printed.end(), '\n')); };
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    if (c.afterLines == 0 && !c.signals.empty()) {
        // Nothing to wait for on standard output: give the program time to
        // start and block in its read.
        std::this_thread::sleep_for(300ms);
    }
    while (c.afterLines > 0 && printedLines() < c.afterLines && std::chrono::steady_clock::now() < giveUp) {
        if (!readFor(100ms)) {
            break;
        }
    }
    if (c.output == Output::ClosedAfterLines) {
        close(outPipe[0]);
    }
    for (const int signal : c.signals) {
        ASSERT_EQ(kill(pid, signal), 0);
        std::this_thread::sleep_for(5ms);
    }
    if (c.output != Output::ClosedAfterLines) {
        while (std::chrono::steady_clock::now() < giveUp && readFor(100ms)) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                while (readFor(0ms) && printed.size() < (64U << 20)) {
                }
                close(outPipe[0]);
                ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal, not by itself";
                EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
                pid = 0;
                break;
            }
        }
    }
    if (pid != 0) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal, not by itself";
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        if (c.output != Output::ClosedAfterLines) {
            close(outPipe[0]);
        }
    }
    close(inPipe[1]);

    const std::string err = readFile(dir / "err.txt");
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // Whole frames only: the two pin bytes of the reference and the reset,
    // then 100 pin bytes a register frame.
    const std::string bin = capture("bin");
    const auto log = lines(capture("log"));
    const auto link = lines(capture("link"));
    // Whatever was opened was closed again.
    EXPECT_EQ(std::count(link.begin(), link.end(), "open"), std::count(link.begin(), link.end(), "close"));
    if (!link.empty()) {
        EXPECT_EQ(link.back(), "close");
    }
    if (c.exitCode != 0 && std::string(c.message).find("nothing was sent") != std::string::npos) {
        EXPECT_TRUE(link.empty()) << "a stop before the start opens nothing";
    }
    if (bin.empty()) {
        EXPECT_TRUE(log.empty());
        return;
    }
    EXPECT_EQ((bin.size() - 2) % 100, 0U) << bin.size();
    EXPECT_EQ(bin.size(), 2 + 100 * log.size());
    ASSERT_FALSE(link.empty());
    // A run stopped after its points had been counted loaded no word after
    // them: the reset (12 words), the output switch, six words a point.
    const std::string after = "after ";
    if (const std::size_t at = err.find(after); at != std::string::npos && c.signals.size() < 2) {
        const std::size_t points = std::stoul(err.substr(at + after.size()));
        EXPECT_EQ(log.size(), 13U + 6U * points) << err;
    }
}

const std::vector<std::string> kContinuous = {"sweep", "--card", "1",  "--channel", "1",   "--start", "1G",
                                              "--stop", "2G",     "--points", "7", "--dwell", "0", "--continuous"};

INSTANTIATE_TEST_SUITE_P(
    Program, SweepEndings,
    ::testing::Values(
        Ending{"end", {"sweep", "--card", "1", "--channel", "1", "--start", "1G", "--stop", "2G", "--points", "5",
                       "--dwell", "0"}, "0", Output::Pipe, {}, 0, 0, ""},
        Ending{"error", {"sweep", "--card", "2", "--channel", "1", "--start", "1G", "--stop", "2G", "--points", "5"},
               "0", Output::Pipe, {}, 0, 4, "vq5320_cli sweep: card 2 cannot be opened (status 101)"},
        Ending{"ctrl_c", kContinuous, "100", Output::Pipe, {SIGINT}, 20, 130,
               "vq5320_cli sweep: interrupted after "},
        Ending{"second_ctrl_c", kContinuous, "20000", Output::Pipe, {SIGINT, SIGINT}, 1, 130,
               "vq5320_cli sweep: interrupted after "},
        Ending{"sigterm", kContinuous, "100", Output::Pipe, {SIGTERM}, 20, 143,
               "vq5320_cli sweep: interrupted by SIGTERM after "},
        Ending{"sighup", kContinuous, "100", Output::Pipe, {SIGHUP}, 20, 129,
               "vq5320_cli sweep: interrupted by SIGHUP after "},
        Ending{"closed_pipe", kContinuous, "100", Output::ClosedAfterLines, {}, 3, 141,
               "vq5320_cli sweep: standard output was closed after "},
        Ending{"full_disk", kContinuous, "0", Output::Full, {}, 0, 6,
               "vq5320_cli sweep: standard output cannot be written (No space left on device) after "},
        Ending{"stop_while_reading", {"list", "--card", "1", "--channel", "1", "-"}, "0", Output::Pipe, {SIGINT},
               0, 130, "vq5320_cli list: interrupted by Ctrl-C while reading the list; nothing was sent"}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.what); });

}  // namespace
#endif
