// The console tool as a user starts it on the simulated board: a long sweep
// must run in bounded memory, with a capture and without, and leave its link
// closed.
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace fs = std::filesystem;

namespace {

#if defined(VQ5320_SANITIZED)
// The sanitizer's shadow memory and its quarantine of freed blocks (up to
// 256 MB) say nothing about what the program keeps: the run checks the link
// and the capture only, on fewer points, as each costs several times more.
constexpr const char* kPoints = "20000";
constexpr long kBoundKiB = 0;
#else
// Far more points than the bound could hold if the board kept its history
// (about 650 bytes a point: this run took 150 MiB when it did).
constexpr const char* kPoints = "200000";
// Measured at about 9 MiB with a capture and without: the program, its point
// list (some 24 bytes a point) and the file buffers. The child's peak can
// include the test process's own resident size, which Linux carries over the
// start of a child; the margin covers it.
constexpr long kBoundKiB = 48 * 1024;
#endif

std::string readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

#if !defined(_WIN32)
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}
#endif

class CliSweepMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::path(::testing::TempDir()) / "vq5320_cli_sweep_memory";
        fs::remove_all(dir);
        fs::create_directories(dir / "capture");
    }
    void TearDown() override { fs::remove_all(dir); }

#if !defined(_WIN32)
    struct Run {
        int status = -1;
        long maxRssKiB = 0;
    };

    // Starts the program with the simulator's variables (and none other of
    // the project's), its points thrown away and its errors in err.txt, and
    // waits for it (killed past the usual limit), taking its peak resident
    // size.
    Run run(const std::vector<std::string>& arguments, const std::vector<std::string>& variables)
    {
        std::vector<std::string> environment;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string text = *variable;
            if (text.rfind("VQ5320_", 0) != 0) {
                environment.push_back(text);
            }
        }
        environment.push_back("VQ5320_USB=simulator");
        environment.push_back("VQ5320_SIM_DEVICES=VQ5320_A:QM000001");
        environment.insert(environment.end(), variables.begin(), variables.end());
        std::vector<char*> envp;
        for (auto& text : environment) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);
        std::vector<std::string> command = {VQ5320_CLI_PATH};
        command.insert(command.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& text : command) {
            argv.push_back(text.data());
        }
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, VQ5320_CLI_PATH, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        Run result;
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " VQ5320_CLI_PATH ": error " << spawned;
            return result;
        }
        rusage usage{};
        const std::optional<int> status = testsupport::WaitForChild(pid, testsupport::kChildLimit, &usage);
        if (!status) {
            ADD_FAILURE() << VQ5320_CLI_PATH " ran past " << testsupport::kChildLimit.count() << " s and was killed";
            return result;
        }
        result.status = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
        result.maxRssKiB = usage.ru_maxrss;  // kilobytes on Linux
        return result;
    }
#endif

    std::string err() const { return readFile(dir / "err.txt"); }

    fs::path dir;
};

TEST_F(CliSweepMemory, LongSweepRunsInBoundedMemoryAndClosesItsLink)
{
#if defined(_WIN32)
    GTEST_SKIP() << "wait4 and the peak resident size of a child are Linux's";
#else
    const std::vector<std::string> sweep = {"sweep", "--card", "1", "--channel", "1", "--start", "1G",
                                            "--stop", "2G", "--points", kPoints, "--dwell", "0"};
    const fs::path capture = dir / "capture";
    struct Case {
        const char* name;
        std::vector<std::string> variables;
    };
    const Case cases[] = {
        {"with a capture", {"VQ5320_SIM_CAPTURE=" + capture.string()}},
        {"without a capture", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run result = run(sweep, c.variables);
        ASSERT_EQ(result.status, 0) << err();
        std::printf("[ measured ] vq5320_cli sweep of %s points %s: peak resident size %ld KiB\n", kPoints, c.name,
                    result.maxRssKiB);
        if (kBoundKiB > 0) {
            EXPECT_LT(result.maxRssKiB, kBoundKiB);
        }
    }

    // Each open of the link was closed before the next, the last one too.
    const std::string link = readFile(capture / "QM000001.link");
    const std::vector<std::string> events = lines(link);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "open");
    EXPECT_EQ(events.back(), "close");
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i], i % 2 == 0 ? "open" : "close") << "line " << i + 1 << " of\n" << link;
    }
    // Every point reached the board with its history off: at least one word
    // latched per point, and every byte written is in the capture.
    std::ifstream log(capture / "QM000001.log");
    std::uint64_t words = 0;
    for (std::string line; std::getline(log, line);) {
        ++words;
    }
    EXPECT_GE(words, std::stoull(kPoints));
    std::ifstream writes(capture / "QM000001.writes");
    std::uint64_t written = 0;
    for (std::uint64_t count = 0; writes >> count;) {
        written += count;
    }
    EXPECT_EQ(written, fs::file_size(capture / "QM000001.bin"));
#endif
}

}  // namespace
