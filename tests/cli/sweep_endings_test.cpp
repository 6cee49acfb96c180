// Every way a sweep of the real program ends, as a user or a script ends it:
// the exit code, the message, and what the simulated board received (whole
// register frames only, the link closed, nothing after a stop).
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include "support/child_process.h"
#include "support/text_files.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using testsupport::Lines;
using testsupport::ReadFile;

// True once the program's main thread is blocked in a call that waits for
// input (poll, read, or opening a FIFO): read from /proc, never guessed by a
// sleep.
bool waitsForInput(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    if (!(file >> number)) {
        return false;
    }
    return number == SYS_poll || number == SYS_ppoll || number == SYS_read || number == SYS_openat;
}

// True once a thread of the program is blocked writing to standard output.
bool blockedWritingOutput(pid_t pid)
{
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream file(task.path() / "syscall");
        long number = -1;
        std::string descriptor;
        if (file >> number >> descriptor && number == SYS_write && descriptor == "0x1") {
            return true;
        }
    }
    return false;
}

bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit)
{
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= giveUp) {
            return false;
        }
        std::this_thread::sleep_for(200us);
    }
    return true;
}

// The console tool started as a user starts it, on one simulated board whose
// capture goes to captureDir, each library call taking callCost
// microseconds.
pid_t startProgram(const std::vector<std::string>& arguments, const std::filesystem::path& captureDir,
                   const char* callCost, const testsupport::ChildStreams& streams)
{
    return testsupport::StartProgram(VQ5320_CLI_PATH, arguments,
                                     testsupport::SimulatorEnvironment({"VQ5320_SIM_CAPTURE=" + captureDir.string(),
                                                                        std::string("VQ5320_SIM_CALL_US=") + callCost}),
                                     streams);
}

// Pipe: point lines read as they come. ClosedAfterLines: the reader goes
// away. Full: a full disk. Stalled: a reader that never reads (the signals
// come once the program's writer is stuck).
// StalledWithErrors: standard error goes to the same stalled reader.
// StalledPastTheQueue: the signals come once more lines were made than the
// queue holds, so some were dropped.
enum class Output { Pipe, ClosedAfterLines, Full, Stalled, StalledWithErrors, StalledPastTheQueue };

struct Ending {
    const char* what;
    std::vector<std::string> arguments;
    // Microseconds each library call takes on the simulated board.
    const char* callCost;
    Output output;
    // Signals sent once this many point lines were read (none when empty);
    // with 0 once the program waits for its list (or, Stalled, for its
    // output's reader). "{fifo}" in the arguments names a FIFO that no one
    // writes to.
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
    void TearDown() override
    {
        // A case that failed half-way leaves no program running behind it.
        if (pid > 0) {
            testsupport::WaitForChild(pid, 0ms);
        }
        closeInput();
        closeOutput();
        std::filesystem::remove_all(dir);
    }

    // Starts the program as the ending has it. Its standard input stays open
    // and empty ("list -" waits on it), its output is a pipe the test reads
    // (or a full disk), its errors go to err.txt.
    void start(const Ending& c)
    {
        std::vector<std::string> arguments = c.arguments;
        for (auto& argument : arguments) {
            if (argument == "{fifo}") {
                argument = (dir / "list.fifo").string();
                ASSERT_EQ(mkfifo(argument.c_str(), 0600), 0);
            }
        }
        int inPipe[2];
        int outPipe[2];
        ASSERT_EQ(pipe(inPipe), 0);
        ASSERT_EQ(pipe(outPipe), 0);
        inputEnd = inPipe[1];
        outputEnd = outPipe[0];
        const int errFile = open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int full = open("/dev/full", O_WRONLY);
        ASSERT_GE(errFile, 0);
        ASSERT_GE(full, 0);
        {
            testsupport::ChildStreams streams;
            streams.dup(inPipe[0], 0)
                .dup(c.output == Output::Full ? full : outPipe[1], 1)
                .dup(c.output == Output::StalledWithErrors ? outPipe[1] : errFile, 2)
                .close(outPipe[0])
                .close(inPipe[1]);
            pid = startProgram(arguments, dir / "capture", c.callCost, streams);
        }
        close(inPipe[0]);
        close(outPipe[1]);
        close(errFile);
        close(full);
        ASSERT_GT(pid, 0);
        giveUp = std::chrono::steady_clock::now() + 20s;
    }

    // Until the moment the ending comes: the writer stuck in a write, the
    // program waiting for its list, or so many point lines read.
    void waitForTheMomentToStop(const Ending& c)
    {
        if (c.output == Output::Stalled || c.output == Output::StalledWithErrors) {
            // The signals come once the writer is stuck in a write.
            EXPECT_TRUE(waitUntil([&] { return blockedWritingOutput(pid); }, 20s)) << "standard output never filled";
        } else if (c.output == Output::StalledPastTheQueue) {
            // 4 MiB of queue and a pipe's 64 KiB hold fewer than 80,000 point
            // lines: the capture's 18 bytes a register word tell when the board
            // has loaded more points than that.
            const auto log = dir / "capture" / "QM000001.log";
            EXPECT_TRUE(waitUntil(
                [&] {
                    std::error_code error;
                    return std::filesystem::file_size(log, error) > 18U * 6U * 80000U && !error;
                },
                30s))
                << "the board never loaded enough points";
        } else if (c.afterLines == 0 && !c.signals.empty()) {
            EXPECT_TRUE(waitUntil([&] { return waitsForInput(pid); }, 20s)) << "the program never waited for its list";
        }
        while (c.afterLines > 0 && printedLines() < c.afterLines && std::chrono::steady_clock::now() < giveUp) {
            if (!readFor(100ms)) {
                break;
            }
        }
    }

    // The reader goes away, or the signals come, a moment apart.
    void sendTheSignals(const Ending& c)
    {
        if (c.output == Output::ClosedAfterLines) {
            closeOutput();
        }
        for (const int signal : c.signals) {
            ASSERT_EQ(kill(pid, signal), 0);
            std::this_thread::sleep_for(5ms);
        }
    }

    // What the program still prints, read until it ends by itself (a reader
    // that went away or never reads waits for that end only), and its exit
    // code.
    void collectTheEnding(const Ending& c)
    {
        if (c.output == Output::Pipe || c.output == Output::Full) {
            while (std::chrono::steady_clock::now() < giveUp && readFor(100ms)) {
                int status = 0;
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    pid = 0;
                    while (readFor(0ms) && printed.size() < (64U << 20)) {
                    }
                    closeOutput();
                    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal, not by itself";
                    EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
                    break;
                }
            }
        }
        if (pid != 0) {
            // A stopped run whose reader stalls ends within a second; the
            // bound is loose for a loaded machine.
            const bool stalled = c.output == Output::Stalled || c.output == Output::StalledWithErrors ||
                                 c.output == Output::StalledPastTheQueue;
            const auto limit = stalled ? 3s : 20s;
            const auto status = testsupport::WaitForChild(pid, limit);
            pid = 0;
            ASSERT_TRUE(status.has_value()) << "still running " << limit.count() << " s after its stop; killed";
            ASSERT_TRUE(WIFEXITED(*status)) << "ended by a signal, not by itself";
            EXPECT_EQ(WEXITSTATUS(*status), c.exitCode);
            closeOutput();
        }
        closeInput();
    }

    // The message, and what the board received: whole frames only, the link
    // closed, nothing loaded after the points the message counts.
    void checkTheCapture(const Ending& c) const
    {
        const std::string err = ReadFile(dir / "err.txt");
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // Whole frames only: the two pin bytes of the reference and the reset,
        // then 100 pin bytes a register frame.
        const std::string bin = capture("bin");
        const auto log = Lines(capture("log"));
        const auto link = Lines(capture("link"));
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
        if (const std::size_t at = err.find(after); at != std::string::npos) {
            const std::size_t points = std::stoul(err.substr(at + after.size()));
            EXPECT_EQ(log.size(), 13U + 6U * points) << err;
        }
    }

    std::string capture(const char* extension) const
    {
        return ReadFile(dir / "capture" / (std::string("QM000001.") + extension));
    }

    std::filesystem::path dir;

private:
    // What the program printed within wait added to printed: false once its
    // output has ended.
    bool readFor(std::chrono::milliseconds wait)
    {
        pollfd ready{outputEnd, POLLIN, 0};
        if (poll(&ready, 1, int(wait.count())) > 0) {
            char buffer[4096];
            const ssize_t got = read(outputEnd, buffer, sizeof buffer);
            if (got > 0) {
                printed.append(buffer, std::size_t(got));
            }
            return got > 0;
        }
        return true;
    }
    std::size_t printedLines() const { return std::size_t(std::count(printed.begin(), printed.end(), '\n')); }
    void closeInput() { closeEnd(inputEnd); }
    void closeOutput() { closeEnd(outputEnd); }
    static void closeEnd(int& end)
    {
        if (end >= 0) {
            close(end);
            end = -1;
        }
    }

    pid_t pid = 0;
    // The test's ends of the program's standard input and output.
    int inputEnd = -1;
    int outputEnd = -1;
    std::string printed;
    std::chrono::steady_clock::time_point giveUp;
};

// Each ending in steps: the start, the moment to stop, the stop, the
// program's own ending, and what it left.
TEST_P(SweepEndings, FinishThePointCloseTheLinkAndSayHow)
{
    const Ending& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(c));
    waitForTheMomentToStop(c);
    ASSERT_NO_FATAL_FAILURE(sendTheSignals(c));
    ASSERT_NO_FATAL_FAILURE(collectTheEnding(c));
    checkTheCapture(c);
}

const std::vector<std::string> kContinuous = {"sweep", "--card", "1",  "--channel", "1",   "--start", "1G",
                                              "--stop", "2G",     "--points", "7", "--dwell", "0", "--continuous"};

INSTANTIATE_TEST_SUITE_P(
    Program, SweepEndings,
    ::testing::Values(
        Ending{"end", {"sweep", "--card", "1", "--channel", "1", "--start", "1G", "--stop", "2G", "--points", "5",
                       "--dwell", "0"}, "0", Output::Pipe, {}, 0, 0, ""},
        Ending{"error", {"sweep", "--card", "2", "--channel", "1", "--start", "1G", "--stop", "2G", "--points", "5"},
               "0", Output::Pipe, {}, 0, 4, "vq5320_cli sweep: card 2 cannot be opened (status 101: no board has this card number)"},
        Ending{"ctrl_c", kContinuous, "100", Output::Pipe, {SIGINT}, 20, 130,
               "vq5320_cli sweep: interrupted after "},
        Ending{"sigterm", kContinuous, "100", Output::Pipe, {SIGTERM}, 20, 143,
               "vq5320_cli sweep: interrupted by SIGTERM after "},
        Ending{"sighup", kContinuous, "100", Output::Pipe, {SIGHUP}, 20, 129,
               "vq5320_cli sweep: interrupted by SIGHUP after "},
        Ending{"sigquit", kContinuous, "100", Output::Pipe, {SIGQUIT}, 20, 131,
               "vq5320_cli sweep: interrupted by SIGQUIT after "},
        Ending{"sigusr1", kContinuous, "100", Output::Pipe, {SIGUSR1}, 20, 138,
               "vq5320_cli sweep: interrupted by SIGUSR1 after "},
        Ending{"closed_pipe", kContinuous, "100", Output::ClosedAfterLines, {}, 3, 141,
               "vq5320_cli sweep: standard output was closed after "},
        Ending{"full_disk", kContinuous, "0", Output::Full, {}, 0, 6,
               "vq5320_cli sweep: standard output cannot be written (No space left on device) after "},
        Ending{"stop_while_reading", {"list", "--card", "1", "--channel", "1", "-"}, "0", Output::Pipe, {SIGINT},
               0, 130, "vq5320_cli list: interrupted by Ctrl-C while reading the list; nothing was sent"},
        Ending{"stop_while_opening_a_fifo", {"list", "--card", "1", "--channel", "1", "{fifo}"}, "0", Output::Pipe,
               {SIGTERM}, 0, 143, "vq5320_cli list: interrupted by SIGTERM while reading the list; nothing was sent"},
        Ending{"stop_with_a_stalled_reader", kContinuous, "0", Output::Stalled, {SIGINT}, 0, 130,
               "vq5320_cli sweep: standard output is not being read; up to "},
        Ending{"stop_after_lines_were_dropped", kContinuous, "0", Output::StalledPastTheQueue, {SIGTERM}, 0, 143,
               " point lines were dropped: standard output was read too slowly\nvq5320_cli sweep: interrupted by "
               "SIGTERM after "},
        Ending{"sigterm_with_errors_to_the_stalled_reader", kContinuous, "0", Output::StalledWithErrors, {SIGTERM}, 0,
               143, ""}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.what); });


// A run stalled for a tenth of a second (SIGSTOP, as a loaded machine
// stalls it), as each late policy takes it: the CSV tells each point's real
// hold, and the closing message what the schedule did to the points.
TEST(StalledRun, TheCsvAndTheEndSayWhatEachPointWasHeld)
{
    const auto dir = std::filesystem::path(::testing::TempDir()) / "vq5320_stalled_run";
    for (const char* late : {"catch-up", "skip", "stretch"}) {
        SCOPED_TRACE(late);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "capture");
        testsupport::ChildStreams streams;
        streams.open(1, dir / "out.csv", O_WRONLY | O_CREAT | O_TRUNC)
            .open(2, dir / "err.txt", O_WRONLY | O_CREAT | O_TRUNC);
        const std::size_t count = 400;
        const pid_t pid = startProgram({"sweep", "--card", "1", "--channel", "1", "--start", "1G", "--stop", "2G",
                                        "--points", std::to_string(count), "--dwell", "1ms", "--csv", "--late", late},
                                       dir / "capture", "0", streams);
        ASSERT_GT(pid, 0);
        // Stalled once some points are out: the reset's 13 words and 20 points.
        const auto log = dir / "capture" / "QM000001.log";
        EXPECT_TRUE(waitUntil([&] { return Lines(ReadFile(log)).size() >= 13 + 6 * 20; }, 20s));
        ASSERT_EQ(kill(pid, SIGSTOP), 0);
        std::this_thread::sleep_for(100ms);  // the stall itself
        ASSERT_EQ(kill(pid, SIGCONT), 0);
        ASSERT_EQ(testsupport::ExitCodeOf(testsupport::WaitForChild(pid, 20s)), 0);

        const std::string err = ReadFile(dir / "err.txt");
        const auto rows = Lines(ReadFile(dir / "out.csv"));
        ASSERT_GE(rows.size(), 2U);
        EXPECT_EQ(rows[0], "index,pass,channel,target_hz,reached_hz,dwell_s,time_s,power_dbm,held_s");
        std::size_t shortRows = 0;
        double longest = 0;
        for (std::size_t i = 1; i < rows.size(); ++i) {
            const auto columns = testsupport::Columns(rows[i]);
            ASSERT_EQ(columns.size(), 9U) << rows[i];
            const double held = std::stod(columns[8]);
            shortRows += held < 0.0005 ? 1 : 0;
            longest = std::max(longest, held);
            if (i + 1 < rows.size()) {
                EXPECT_NEAR(held, std::stod(testsupport::Columns(rows[i + 1])[6]) - std::stod(columns[6]), 2e-6);
            }
        }
        // The stall shows in the CSV as one point held through it.
        EXPECT_GE(longest, 0.09) << "the stall is not in held_s";
        const std::size_t loaded = rows.size() - 1;
        const std::string shortText = " held less than half their dwell";
        if (std::string(late) == "catch-up") {
            // The points whose time passed in the stall went out back to back.
            EXPECT_GT(shortRows, 10U);
            EXPECT_EQ(loaded, count);
            EXPECT_NE(err.find("vq5320_cli sweep: " + std::to_string(shortRows) + " of " + std::to_string(count) +
                               " points were" + shortText),
                      std::string::npos)
                << err;
            EXPECT_NE(err.find("; the shortest, #"), std::string::npos) << err;
        } else {
            EXPECT_EQ(shortRows, 0U);
            EXPECT_EQ(err.find(shortText), std::string::npos) << err;
        }
        if (std::string(late) == "skip") {
            const std::string left = " points were left out, their time had passed: pass 1, points ";
            const std::size_t at = err.find(left);
            ASSERT_NE(at, std::string::npos) << err;
            const std::size_t skipped = std::stoul(err.substr(err.rfind(' ', at - 1) + 1));
            EXPECT_EQ(loaded + skipped, count) << err;
            EXPECT_GT(skipped, 10U);
        } else {
            EXPECT_EQ(loaded, count);
            EXPECT_EQ(err.find("left out"), std::string::npos) << err;
        }
    }
    std::filesystem::remove_all(dir);
}

// The progress bar on a real terminal of 44 columns (a pseudo-terminal), with
// the point lines going to a file: every drawing fits the width, and there
// are at most ten a second.
TEST(ProgressBarOnATerminal, FitsItsWidthAndIsDrawnAtMostTenTimesASecond)
{
    const auto dir = std::filesystem::path(::testing::TempDir()) / "vq5320_bar_on_a_terminal";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "capture");
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    winsize size{};
    size.ws_col = 44;
    size.ws_row = 20;
    ASSERT_EQ(ioctl(terminal, TIOCSWINSZ, &size), 0);
    testsupport::ChildStreams streams;
    streams.open(1, dir / "out.txt", O_WRONLY | O_CREAT | O_TRUNC).dup(terminal, 2).close(master);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = startProgram({"sweep", "--card", "1", "--channel", "1", "--start", "1G", "--stop", "2G",
                                    "--points", "1000", "--dwell", "1ms"},
                                   dir / "capture", "0", streams);
    close(terminal);
    ASSERT_GT(pid, 0);
    // What the terminal got, read as it comes so that the program never waits on it.
    std::string shown;
    std::optional<int> status;
    while (!status && std::chrono::steady_clock::now() - start < 20s) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 50) > 0 && (ready.revents & POLLIN) != 0) {
            char buffer[4096];
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got > 0) {
                shown.append(buffer, std::size_t(got));
            }
        }
        int raw = 0;
        if (waitpid(pid, &raw, WNOHANG) == pid) {
            status = raw;
        }
    }
    const auto took = std::chrono::steady_clock::now() - start;
    if (!status) {
        status = testsupport::WaitForChild(pid, 0ms);
    }
    close(master);
    EXPECT_EQ(testsupport::ExitCodeOf(status), 0);
    EXPECT_EQ(Lines(ReadFile(dir / "out.txt")).size(), 1000U);
    // The bar, without the closing message a loaded machine may add (points
    // held short): that one is lines of its own after the bar is wiped.
    shown = shown.substr(0, shown.find("vq5320_cli"));
    std::size_t draws = 0;
    for (std::size_t at = shown.find('\r'); at != std::string::npos; at = shown.find('\r', at + 1)) {
        const std::size_t next = shown.find('\r', at + 1);
        const std::string drawn = shown.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        EXPECT_LT(drawn.size(), 44U) << "wider than the terminal: " << drawn;
        draws += drawn.find("points") != std::string::npos ? 1 : 0;
    }
    EXPECT_GE(draws, 1U) << shown;
    EXPECT_LE(draws, std::size_t(std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 100 + 2));
    EXPECT_EQ(shown.find('\n'), std::string::npos);
    std::filesystem::remove_all(dir);
}

// A second signal ends a sweep at once: within the reset, whose register
// frames go out a write each, between two of them. (A point goes out in one
// write, so within the points a stop comes between two points.)
TEST(SecondSignal, CutsTheResetBetweenTwoFrames)
{
    const auto dir = std::filesystem::path(::testing::TempDir()) / "vq5320_second_signal";
    for (const int signal : {SIGINT, SIGALRM}) {
        SCOPED_TRACE(signal);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "capture");
        testsupport::ChildStreams streams;
        streams.open(1, dir / "out.txt", O_WRONLY | O_CREAT | O_TRUNC)
            .open(2, dir / "err.txt", O_WRONLY | O_CREAT | O_TRUNC);
        const pid_t pid = startProgram(kContinuous, dir / "capture", "20000", streams);
        ASSERT_GT(pid, 0);
        const auto log = dir / "capture" / "QM000001.log";
        EXPECT_TRUE(waitUntil([&] { return Lines(ReadFile(log)).size() >= 3; }, 20s));
        ASSERT_EQ(kill(pid, signal), 0);
        std::this_thread::sleep_for(5ms);
        ASSERT_EQ(kill(pid, signal), 0);
        EXPECT_EQ(testsupport::ExitCodeOf(testsupport::WaitForChild(pid, 20s)), 128 + signal);
        const std::string err = ReadFile(dir / "err.txt");
        EXPECT_NE(err.find("interrupted"), std::string::npos) << err;
        EXPECT_NE(err.find(" after 0 points; the link of card 1 is closed"), std::string::npos) << err;
        const auto words = Lines(ReadFile(log));
        EXPECT_GE(words.size(), 3U);
        EXPECT_LT(words.size(), 13U) << "the reset ran to its end: the second signal did not cut it";
        EXPECT_EQ(ReadFile(dir / "capture" / "QM000001.bin").size(), 2 + 100 * words.size()) << "whole frames only";
        EXPECT_EQ(Lines(ReadFile(dir / "capture" / "QM000001.link")).back(), "close");
    }
    std::filesystem::remove_all(dir);
}

// The eight-parameter set-up stopped in its middle, at a millisecond a USB
// call: the frame being sent is finished, no other is sent, the link is closed.
TEST(StoppedSetUp, FinishesTheFrameClosesTheLinkAndExits143)
{
    const auto dir = std::filesystem::path(::testing::TempDir()) / "vq5320_stopped_set_up";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "capture");
    testsupport::ChildStreams streams;
    streams.open(1, dir / "out.txt", O_WRONLY | O_CREAT | O_TRUNC).open(2, dir / "err.txt", O_WRONLY | O_CREAT | O_TRUNC);
    const pid_t pid = startProgram({"1", "1e9", "2e9", "1", "1", "0", "0", "0"}, dir / "capture", "1000", streams);
    ASSERT_GT(pid, 0);
    const auto log = dir / "capture" / "QM000001.log";
    // Some words in, and the next frame under way: more pin bytes than whole frames.
    EXPECT_TRUE(waitUntil(
        [&] {
            std::error_code error;
            const auto bytes = std::filesystem::file_size(dir / "capture" / "QM000001.bin", error);
            return !error && Lines(ReadFile(log)).size() >= 3 && (bytes - 2) % 100 > 10;
        },
        20s));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(testsupport::ExitCodeOf(testsupport::WaitForChild(pid, 20s)), 143);
    EXPECT_EQ(ReadFile(dir / "err.txt"), "vq5320_cli: interrupted by SIGTERM; CARD 1 is set up part-way, its link is closed\n");
    EXPECT_EQ(ReadFile(dir / "out.txt"), "");
    const auto words = Lines(ReadFile(log));
    EXPECT_GE(words.size(), 4U) << "the frame under way was finished";
    EXPECT_LT(words.size(), 28U) << "the set-up went on after the stop";
    EXPECT_EQ(ReadFile(dir / "capture" / "QM000001.bin").size(), 2 + 100 * words.size()) << "whole frames only";
    const auto link = Lines(ReadFile(dir / "capture" / "QM000001.link"));
    ASSERT_FALSE(link.empty());
    EXPECT_EQ(link.back(), "close");
    std::filesystem::remove_all(dir);
}

// Ctrl-C at any moment of a list's start, before the program's handler is in
// place, while it is being put in place, and once the program waits for its
// list: no stop is lost (the program never stays waiting for input), and
// nothing reaches the board.
TEST(StopAtRandomMoments, NeverHangsAndSendsNothing)
{
    const auto dir = std::filesystem::path(::testing::TempDir()) / "vq5320_random_stops";
    std::filesystem::create_directories(dir / "capture");
    const std::vector<std::string> arguments = {"list", "--card", "1", "--channel", "1", "-"};
    struct Run {
        pid_t pid;
        int in;
    };
    const auto start = [&]() -> Run {
        int inPipe[2];
        if (pipe(inPipe) != 0) {
            return {-1, -1};
        }
        testsupport::ChildStreams streams;
        streams.dup(inPipe[0], 0)
            .open(1, "/dev/null", O_WRONLY)
            .open(2, dir / "err.txt", O_WRONLY | O_CREAT | O_TRUNC)
            .close(inPipe[1]);
        const pid_t pid = startProgram(arguments, dir / "capture", "0", streams);
        close(inPipe[0]);
        return {pid, inPipe[1]};
    };

    // How long the program takes to reach its wait: the stops are spread
    // over one and a half times that.
    const auto begun = std::chrono::steady_clock::now();
    const Run first = start();
    ASSERT_GT(first.pid, 0);
    ASSERT_TRUE(waitUntil([&] { return waitsForInput(first.pid); }, 20s));
    const auto reach = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begun);
    kill(first.pid, SIGINT);
    ASSERT_EQ(testsupport::ExitCodeOf(testsupport::WaitForChild(first.pid, 20s)), 130);
    close(first.in);

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(reach.count()) + " us to the wait");
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> moment(0, reach.count() * 3 / 2);
    int handled = 0;
    int beforeHandler = 0;
    for (int run = 0; run < 300; ++run) {
        const Run child = start();
        ASSERT_GT(child.pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ASSERT_EQ(kill(child.pid, SIGINT), 0);
        const auto status = testsupport::WaitForChild(child.pid, 20s);
        close(child.in);
        ASSERT_TRUE(status.has_value()) << "run " << run << ": still waiting for input 20 s after Ctrl-C";
        const std::string err = ReadFile(dir / "err.txt");
        if (WIFSIGNALED(*status)) {
            // Ended by the system's default action before the handler was in
            // place: the shell shows 130 as for the program's own ending.
            EXPECT_EQ(WTERMSIG(*status), SIGINT) << "run " << run;
            EXPECT_EQ(err, "") << "run " << run;
            ++beforeHandler;
        } else {
            EXPECT_EQ(testsupport::ExitCodeOf(status), 130) << "run " << run << ": " << err;
            EXPECT_EQ(err, "vq5320_cli list: interrupted by Ctrl-C while reading the list; nothing was sent\n")
                << "run " << run;
            ++handled;
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "capture" / "QM000001.link")) << "run " << run << " opened the board";
    }
    std::cout << handled << " runs stopped by the program's handler, " << beforeHandler << " before it\n";
    // Both sides of the handler's start were hit, or the moments said little.
    EXPECT_GT(handled, 0);
    std::filesystem::remove_all(dir);
}

}  // namespace
#endif
