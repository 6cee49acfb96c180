// One owner per board, with the real programs as a user starts them, on one
// shared simulated board (VQ5320_SIM_BOARD): the server, the console tool and
// the window's command-line set-up, side by side. Each row checks the exit
// codes and messages, and decodes what the board latched: no channel ever
// holds a frequency or a reference that no program asked for.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include "sim_board.h"
#include "support/child_process.h"
#include "support/text_files.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ReadFile;

namespace {

// Checks the condition before the clock, so one that already holds succeeds even with a zero
// limit. A timeout returns false and does not fail the test, so callers must assert the result.
// The steady clock keeps a change of the system time from stretching or cutting the wait.
bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit = 60s)
{
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= giveUp) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Filled by finish() once the program has ended, so both texts are complete. Until then the exit
// code is -1, which no row expects.
struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The programs meet only through the files under board. Nothing here empties dir, so a row may
// begin with what an earlier one left and has to make its own set-up or snapshot before it
// compares.
class OneOwnerPerBoard : public testing::Test {
protected:
    fs::path dir = fs::path(testing::TempDir()) / "one-owner";
    fs::path board = dir / "board";
    // Children not yet waited for: start() adds them, finish() takes them out.
    std::vector<pid_t> started;

    void SetUp() override { fs::create_directories(dir); }
    // Also runs after a failed ASSERT, when a server or a long sweep may still be alive and would
    // hold the board against the next row. SIGKILL cannot be caught, and the wait leaves no zombie
    // behind.
    void TearDown() override
    {
        for (const pid_t pid : started) {
            kill(pid, SIGKILL);
            testsupport::WaitForChild(pid, 10s);
        }
    }

    std::vector<std::string> environment(const std::vector<std::string>& more = {}) const
    {
        // The same board path goes to each program, which is what makes them compete for one
        // board. The offscreen platform lets the window program run without a display.
        std::vector<std::string> additions{"VQ5320_SIM_BOARD=" + board.string(), "QT_QPA_PLATFORM=offscreen"};
        additions.insert(additions.end(), more.begin(), more.end());
        return testsupport::SimulatorEnvironment(additions);
    }

    // program in the background, its output in <name>.out and <name>.err.
    pid_t start(const std::string& program, const std::vector<std::string>& arguments, const std::string& name,
                const std::vector<std::string>& more = {})
    {
        testsupport::ChildStreams streams;
        // Standard input is empty, so a child cannot wait for a terminal. O_TRUNC lets a row use a
        // name twice, such as "setup", and read only the later run's text.
        streams.open(STDIN_FILENO, "/dev/null", O_RDONLY)
            .open(STDOUT_FILENO, dir / (name + ".out"), O_WRONLY | O_CREAT | O_TRUNC)
            .open(STDERR_FILENO, dir / (name + ".err"), O_WRONLY | O_CREAT | O_TRUNC);
        const pid_t pid = testsupport::StartProgram(program, arguments, environment(more), streams);
        // A failed start must stay out of the list: TearDown passes each entry to kill(), and
        // kill(-1) would signal every process the user may signal.
        if (pid > 0) {
            started.push_back(pid);
        }
        return pid;
    }

    // Waits first and reads afterwards, or the output could be cut short. The name must be the one
    // given to start(). The pid leaves the list because the system may give it to another process
    // once it has been waited for.
    ProgramRun finish(pid_t pid, const std::string& name)
    {
        ProgramRun run;
        run.exitCode = testsupport::ExitCodeOf(testsupport::WaitForChild(pid));
        std::erase(started, pid);
        run.out = ReadFile(dir / (name + ".out"));
        run.err = ReadFile(dir / (name + ".err"));
        return run;
    }

    // Blocks until the program ends, so it suits only programs that end by themselves, including a
    // server that is expected to be refused.
    ProgramRun run(const std::string& program, const std::vector<std::string>& arguments, const std::string& name)
    {
        return finish(start(program, arguments, name), name);
    }

    ProgramRun cli(const std::vector<std::string>& arguments, const std::string& name)
    {
        return run(VQ5320_CLI_PATH, arguments, name);
    }

    // What the shared board's hardware holds now.
    std::unique_ptr<sim::SimBoard> latched() const
    {
        auto decoded = std::make_unique<sim::SimBoard>();
        // Decodes the saved state in a simulated board of the test's own, so looking at the
        // channels does not involve the programs that compete for the real file.
        decoded->loadState(ReadFile(board / "QM000001.state"));
        return decoded;
    }

    // The rows look here for "state changing" and "state known", which tell whether a later
    // --no-reset is accepted.
    std::string record() const { return ReadFile(board / "QM000001.record"); }

    // A sweep of channel 1 that takes its time: long enough to be in its
    // middle while the row's other program tries the board.
    pid_t startLongSweep(const std::string& name, const std::vector<std::string>& more = {})
    {
        // With 60 s at each of three points the sweep stands at 1 GHz for a minute after its first
        // line. Rows that stop it in that time expect channel 1 at exactly this start frequency.
        std::vector<std::string> arguments{"sweep", "--card", "1", "--channel", "1", "--start", "1G", "--stop",
                                           "1.01G", "--points", "3", "--dwell", "60s"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        const pid_t pid = start(VQ5320_CLI_PATH, arguments, name);
        // The first point's line shows that the sweep has the board and has set channel 1. Going
        // on earlier would leave it to chance which program came first.
        const bool firstPoint = waitUntil([&] { return ReadFile(dir / (name + ".out")).find("CH1 #1") != std::string::npos; });
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        // The caller gets the pid either way.
        EXPECT_TRUE(firstPoint) << ReadFile(dir / (name + ".err"));
        return pid;
    }

    // The captures two programs wrote in turn are whole: every library
    // write's byte count a number, their sum the pin bytes, every latched
    // word a line of its own.
    void expectWholeCaptures() const
    {
        const auto writes = testsupport::Lines(ReadFile(board / "QM000001.writes"));
        std::size_t bytes = 0;
        for (const std::string& line : writes) {
            // Checked before std::stoul, which throws on text that is not a number.
            ASSERT_TRUE(std::regex_match(line, std::regex("[0-9]+"))) << line;
            bytes += std::stoul(line);
        }
        // Bytes lost or overwritten when the programs took turns would make the file's size differ
        // from the sum of the counts.
        EXPECT_EQ(fs::file_size(board / "QM000001.bin"), bytes);
        for (const std::string& line : testsupport::Lines(ReadFile(board / "QM000001.log"))) {
            ASSERT_TRUE(std::regex_match(line, std::regex("CH[12] R[0-5] 0x[0-9A-F]{8}"))) << line;
        }
    }
};

// The test's notion of a frequency a program asked for: within 1 Hz.
::testing::AssertionResult holds(const sim::SimBoard& decoded, int channel, long double hz, long double reference)
{
    const sim::ChannelOutput output = decoded.output(channel);
    // A channel without a frequency fails before the value is read. The reference has to match
    // exactly, as it is one of a few fixed values and not a result of tuning.
    if (!output.hz || std::abs(*output.hz - hz) > 1 || output.referenceHz != reference) {
        return ::testing::AssertionFailure()
               << "channel " << channel << " holds " << (output.hz ? double(*output.hz) : -1.0) << " Hz on "
               << double(output.referenceHz) << " Hz, not " << double(hz) << " Hz on " << double(reference);
    }
    return ::testing::AssertionSuccess();
}

// In the order CARD, CH1_HZ, CH2_HZ, CH1_ON, CH2_ON, CH1_AMP, CH2_AMP, REF: card 1 with 100 MHz
// and 2.4 GHz, both on. The last "1" is the external reference, which the rows find as 10 MHz.
const std::vector<std::string> kExternalSetUp{"1", "100.0e6", "2.4e9", "1", "1", "3", "3", "1"};

}  // namespace

TEST_F(OneOwnerPerBoard, TheServerHoldsItsBoardFromStartToEnd)
{
    // Port 0 lets the system choose a free port, so the second server below cannot fail over a
    // port in use and its exit code 7 comes from the board.
    const pid_t server = start(VQ5320_SCPI_PATH, {"--port", "0", "--listen", "127.0.0.1", "--no-vxi11"}, "server");
    ASSERT_TRUE(waitUntil([&] { return ReadFile(dir / "server.out").find("serving board") != std::string::npos; }))
        << ReadFile(dir / "server.err");
    const std::string before = ReadFile(board / "QM000001.state");

    const ProgramRun refused = cli(kExternalSetUp, "setup");
    EXPECT_EQ(refused.exitCode, 7);
    // The pattern covers the whole message and holds the server's own pid, so naming some other
    // owner would fail.
    EXPECT_TRUE(std::regex_search(refused.err,
                                  std::regex("^vq5320_cli: CARD 1: the board is in use: vq5320_scpi \\(process " +
                                             std::to_string(server) + "\\) has held it since 20[0-9-]+ [0-9:]+; "
                                             "nothing was sent\n$")))
        << refused.err;
    EXPECT_EQ(ReadFile(board / "QM000001.state"), before);

    // A second server on the same board does not start.
    const ProgramRun second = run(VQ5320_SCPI_PATH, {"--port", "0", "--listen", "127.0.0.1", "--no-vxi11"}, "second");
    EXPECT_EQ(second.exitCode, 7);
    EXPECT_NE(second.err.find("vq5320_scpi: board QM000001 is in use: vq5320_scpi (process " + std::to_string(server)),
              std::string::npos)
        << second.err;

    // The signal has to come before finish(), which would otherwise wait for a server that keeps
    // running. The set-up that follows shows that the board is free again.
    kill(server, SIGTERM);
    EXPECT_EQ(finish(server, "server").exitCode, 0);
    const ProgramRun taken = cli(kExternalSetUp, "setup");
    EXPECT_EQ(taken.exitCode, 0) << taken.err;
    EXPECT_TRUE(holds(*latched(), 2, 2.4e9L, 10e6L));
    expectWholeCaptures();
}

TEST_F(OneOwnerPerBoard, ASweepKeepsOtherProgramsOutForItsRun)
{
    ASSERT_EQ(cli(kExternalSetUp, "setup").exitCode, 0);
    const pid_t sweep = startLongSweep("sweep", {"--no-reset"});
    // Taken during the first point's long dwell, when the sweep itself changes nothing, so a
    // difference later would come from another program.
    const std::string during = ReadFile(board / "QM000001.state");

    // Another sweep, and the window's command-line set-up: nothing reaches the board.
    const ProgramRun other = cli({"sweep", "--card", "1", "--channel", "2", "--start", "3G", "--stop", "3.1G", "--points",
                           "2", "--dwell", "1ms"},
                          "other");
    EXPECT_EQ(other.exitCode, 7);
    EXPECT_NE(other.err.find("vq5320_cli sweep: card 1: the board is in use: vq5320_cli (process " + std::to_string(sweep) +
                             ") has held it since "),
              std::string::npos)
        << other.err;
#if VQ5320_WITH_GUI
    // The window's exit code and output are not looked at; the state comparison below decides.
    run(VQ5320_GUI_PATH, {"1", "3.0e9", "3.0e9", "1", "1", "0", "0", "0"}, "window");
#endif
    EXPECT_EQ(ReadFile(board / "QM000001.state"), during);

    kill(sweep, SIGTERM);
    const ProgramRun ended = finish(sweep, "sweep");
    // 143 is 128 + 15, the number of SIGTERM.
    EXPECT_EQ(ended.exitCode, 143) << ended.err;
    const auto decoded = latched();
    // The sweep was stopped in its first dwell, so channel 1 stays at the start frequency and does
    // not go back to 100 MHz.
    EXPECT_TRUE(holds(*decoded, 1, 1e9L, 10e6L));
    EXPECT_TRUE(holds(*decoded, 2, 2.4e9L, 10e6L)) << "the channel the sweep kept";
    expectWholeCaptures();
}

// Leaving out --reference with --no-reset once turned 2.4 GHz into 12 GHz:
// the record gives the board's own reference; another one is refused.
TEST_F(OneOwnerPerBoard, KeepingAChannelUsesTheBoardsReference)
{
    ASSERT_EQ(cli(kExternalSetUp, "setup").exitCode, 0);
    const std::vector<std::string> sweep{"sweep", "--card", "1", "--channel", "1", "--start", "1.1G", "--stop",
                                         "1.2G", "--points", "2", "--dwell", "1ms", "--no-reset"};

    std::vector<std::string> otherReference = sweep;
    otherReference.insert(otherReference.end(), {"--reference", "int"});
    const ProgramRun refused = cli(otherReference, "refused");
    // 2.4 GHz is 240 times 10 MHz; the same factor on a 50 MHz reference gives the 12 GHz named
    // above.
    EXPECT_EQ(refused.exitCode, 8);
    EXPECT_EQ(refused.err, "vq5320_cli sweep: --no-reset: card 1 runs on the 10 MHz external reference (ext); another "
                           "would move the channel that is kept: leave out --reference, or --no-reset to reset; "
                           "nothing was sent\n");
    // Channel 1 still has the set-up's 100 MHz and not the sweep's 1.1 GHz, so the refusal came
    // before anything was sent.
    EXPECT_TRUE(holds(*latched(), 1, 100e6L, 10e6L));

    const ProgramRun kept = cli(sweep, "kept");
    EXPECT_EQ(kept.exitCode, 0) << kept.err;
    const auto decoded = latched();
    EXPECT_TRUE(holds(*decoded, 1, 1.2e9L, 10e6L));
    EXPECT_TRUE(holds(*decoded, 2, 2.4e9L, 10e6L));
}

TEST_F(OneOwnerPerBoard, AKilledSweepLeavesTheBoardUnknownUntilAReset)
{
    ASSERT_EQ(cli(kExternalSetUp, "setup").exitCode, 0);
    const pid_t sweep = startLongSweep("killed", {"--no-reset"});
    kill(sweep, SIGKILL);
    // The refusals below give 8 and not 7: the killed sweep no longer owns the board, but what it
    // left there cannot be relied on.
    EXPECT_EQ(finish(sweep, "killed").exitCode, 128 + SIGKILL);
    // SIGKILL gives the sweep no chance to complete its record, so the mark it made before
    // changing the board remains.
    EXPECT_NE(record().find("state changing"), std::string::npos) << record();
    // Channel 2 still holds its set-up: the sweep never touched it.
    EXPECT_TRUE(holds(*latched(), 2, 2.4e9L, 10e6L));

    const std::vector<std::string> keep{"sweep", "--card", "1", "--channel", "2", "--start", "3G", "--stop", "3.1G",
                                        "--points", "2", "--dwell", "1ms", "--no-reset"};
    const ProgramRun refused = cli(keep, "refused");
    EXPECT_EQ(refused.exitCode, 8);
    EXPECT_NE(refused.err.find("vq5320_cli sweep: --no-reset: what card 1 holds is not known"), std::string::npos)
        << refused.err;
    EXPECT_TRUE(holds(*latched(), 2, 2.4e9L, 10e6L));

    // Drops the last argument, so --no-reset has to stay at the end of keep.
    std::vector<std::string> reset(keep.begin(), keep.end() - 1);
    const ProgramRun again = cli(reset, "reset");
    EXPECT_EQ(again.exitCode, 0) << again.err;
    // The reset puts the board on 50 MHz in place of the set-up's 10 MHz, and the last of the two
    // points is 3.1 GHz.
    EXPECT_TRUE(holds(*latched(), 2, 3.1e9L, 50e6L));
    EXPECT_NE(record().find("state known"), std::string::npos) << record();
    // The very arguments refused above are accepted now that the record says the state is known.
    EXPECT_EQ(cli(keep, "kept").exitCode, 0);
}

#endif
