// The console tool as a user starts it on the simulated board: a long sweep
// must run in bounded memory, with a capture and without, and leave its link
// closed.
#include "support/child_process.h"
#include "support/text_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

using testsupport::ReadFile;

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
        testsupport::ChildStreams streams;
        streams.open(1, "/dev/null", O_WRONLY).open(2, dir / "err.txt", O_WRONLY | O_CREAT | O_TRUNC);
        const pid_t pid = testsupport::StartProgram(VQ5320_CLI_PATH, arguments,
                                                    testsupport::SimulatorEnvironment(variables), streams);
        Run result;
        if (pid < 0) {
            const int error = errno;
            ADD_FAILURE() << "cannot start " VQ5320_CLI_PATH ": error " << error;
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

    std::string err() const { return ReadFile(dir / "err.txt"); }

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
    const std::string link = ReadFile(capture / "QM000001.link");
    const std::vector<std::string> events = testsupport::Lines(link);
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
