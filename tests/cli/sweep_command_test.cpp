// The console tool's subcommands sweep, list and plan: in-process over a
// simulated library, and as the real program (its endings: sweep_endings_test).
#include "setup_command.h"
#include "frequency_planner.h"
#include "number_text.h"
#include "subcommands.h"
#include "sweep_engine.h"
#include "sim_usb_library.h"
#include "support/child_process.h"
#include "support/text_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <type_traits>

namespace {

// True when the build's Extended is long double itself. The plan tests need it because the two
// kinds of build settle on neighbouring values of F, 1297 and 1296, for 3716186157.5179 Hz.
constexpr bool kX87 = std::is_same_v<Extended, long double>;

struct CliRun {
    int code;
    std::string out;
    std::string err;
};

// Runs one subcommand in-process and hands back its exit code with both output texts. The program
// name is put in front here, so callers pass only what a user would type after it. A fresh set of
// streams is made per call, but the library is the caller's, so its counters, faults and board
// state carry over from one run to the next.
CliRun runOn(sim::SimUsbLibrary& library, std::vector<std::string> arguments, const std::string& input = "")
{
    arguments.insert(arguments.begin(), "vq5320_cli");
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    // The context refers to the library and to in, so both have to outlive the runSubcommand call.
    // The third field is false here, which keeps the progress bar out of err; the progress bar
    // tests build their own context with true.
    const cli::SubcommandContext context{[&]() -> usb::UsbLibrary& { return library; }, nullptr, false, &in};
    EXPECT_TRUE(cli::isSubcommand(arguments));
    const int code = cli::runSubcommand(arguments, context, out, err);
    return {code, out.str(), err.str()};
}

// A run's errors less the line a machine busy enough to stall the sweep for
// half a dwell adds (points held short), which says nothing of the run.
std::string WithoutShortHolds(const std::string& err)
{
    std::string kept;
    for (const std::string& line : testsupport::Lines(err)) {
        if (line.find(" held less than half their dwell ") == std::string::npos) {
            kept += line + '\n';
        }
    }
    return kept;
}

using testsupport::Columns;
using testsupport::Lines;
using testsupport::ReadFile;

// The words a fresh run of the tool latches for these targets: the reset, the
// output switched on, then VQ5320_SetFrequency for each target.
std::vector<std::uint32_t> expectedWords(int channel, const std::vector<Extended>& targets)
{
    // A library of its own keeps these words apart from the board under test. It holds nothing but
    // the board, which is therefore at index 0, while the fixture's board is at index 1. The order
    // of the calls matters, since the result is compared word by word: for 11 targets on channel 1
    // it holds 6 reset words, 1 for the switch and 66 for the points.
    sim::SimUsbLibrary library;
    library.addBoard();
    vq5320::Vq5320Driver driver(library);
    EXPECT_EQ(driver.VQ5320_Open(1), 0);
    EXPECT_EQ(driver.vq5320_Initialize(1), 0);
    driver.VQ5320_EnableOutput(1, channel, 1);
    for (const Extended target : targets) {
        driver.VQ5320_SetFrequency(1, channel, target);
    }
    return library.board(0).latchedWords(channel);
}

// Gives each test a library with a foreign USB device at index 0 and the one VQ5320 board at index
// 1. The tests open that board as card 1, so card numbers count boards, not devices, and card 2
// does not exist here although there are two devices.
class CliSweep : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected texts write numbers with a decimal point, so the default format is set
        // before each test.
        vq5320::setDefaultNumberFormat({".", ","});
        library.addOtherDevice("FT232R USB UART", "A1");
        library.addBoard("VQ5320_A", "QM000001");
    }
    sim::SimBoard& board() { return library.board(1); }

    sim::SimUsbLibrary library;
};

TEST_F(CliSweep, SweepPrintsElevenPointsAndTheBoardLatchedEach)
{
    // Both ends belong to the sweep: from 1 GHz to 1.1 GHz in steps of 10 MHz makes 11 points, not
    // 10. Without --power the points go out at +5.0 dBm.
    const CliRun run = runOn(library, {"sweep", "--card", "1", "--channel", "1", "--start", "1G", "--stop", "1.1G",
                                    "--step", "10M", "--dwell", "10ms"});
    EXPECT_EQ(run.code, cli::ExitOk) << run.err;
    EXPECT_EQ(WithoutShortHolds(run.err), "");
    const auto printed = Lines(run.out);
    ASSERT_EQ(printed.size(), 11U);
    EXPECT_EQ(printed.front(), "CH1 #1 1000000000.000000 Hz, +5.0 dBm (target 1000000000 Hz)");
    EXPECT_EQ(printed.back(), "CH1 #11 1100000000.000000 Hz, +5.0 dBm (target 1100000000 Hz)");
    std::vector<Extended> targets;
    for (int i = 0; i <= 10; ++i) {
        // Each target is worked out from its index instead of by repeated adding. All the values
        // are whole numbers that a double holds exactly, so the words can be compared for
        // equality.
        targets.push_back(1e9 + i * 10e6);
    }
    EXPECT_EQ(board().latchedWords(1), expectedWords(1, targets));
    // Channel 2 got its reset words only.
    EXPECT_EQ(board().latchedWords(2).size(), 6U);
    EXPECT_FALSE(library.isOpen(1));
    // The reset's register frames went out in one write each (12 words and
    // the switch), each point's six words in one write, plus the reference
    // and reset pin bytes.
    EXPECT_EQ(library.writeCount, 12U + 1U + 11U + 2U);
}

TEST_F(CliSweep, SweepOptionsAndCsv)
{
    // With --log the middle of three points is the geometric mean, sqrt(100 MHz * 1 GHz) =
    // 316227766.0168 Hz. Going back, the second pass does not repeat the 1 GHz it starts from, so
    // two passes give 3 + 2 = 5 points, and the header makes 6 lines. Options are given both as
    // --card=1 and as --start 100MHz to cover the two spellings.
    const CliRun run = runOn(library, {"sweep", "--card=1", "--channel=2", "--start", "100MHz", "--stop", "1GHz",
                                    "--points", "3", "--log", "--dwell", "0s", "--repeat", "2", "--back-and-forth",
                                    "--power", "-4dBm", "--reference", "ext", "--csv"});
    EXPECT_EQ(run.code, cli::ExitOk) << run.err;
    const auto printed = Lines(run.out);
    ASSERT_EQ(printed.size(), 6U);
    EXPECT_EQ(printed[0], "index,pass,channel,target_hz,reached_hz,dwell_s,time_s,power_dbm,held_s");
    // The compared prefix stops just before time_s, which differs from run to run. For the middle
    // point it stops within the target already, because neither that target nor the frequency
    // reached is a round number.
    EXPECT_EQ(printed[1].substr(0, 35), "1,1,2,100000000,100000000.000000,0,");
    EXPECT_EQ(printed[2].substr(0, 20), "2,1,2,316227766.0168");
    EXPECT_EQ(printed[3].substr(0, 37), "3,1,2,1000000000,1000000000.000000,0,");
    EXPECT_EQ(printed[4].substr(0, 20), "4,2,2,316227766.0168");
    EXPECT_EQ(printed[5].substr(0, 35), "5,2,2,100000000,100000000.000000,0,");
    // time_s from the schedule's clock, in order; power_dbm from --power;
    // held_s the time to the next point's, the last one's to the end.
    double previous = -1;
    // Row 0 is the header. Starting previous at -1 lets the first point have a time of 0.
    for (std::size_t i = 1; i < printed.size(); ++i) {
        SCOPED_TRACE(printed[i]);
        const auto columns = Columns(printed[i]);
        ASSERT_EQ(columns.size(), 9U);
        EXPECT_EQ(columns[7], "-4");
        const double time = std::stod(columns[6]);
        EXPECT_GE(time, previous);
        previous = time;
        if (i + 1 < printed.size()) {
            // Held time and both point times were turned into decimal text separately, so their
            // difference is compared within 2e-6 s and not for equality.
            EXPECT_NEAR(std::stod(columns[8]), std::stod(Columns(printed[i + 1])[6]) - time, 2e-6);
        } else {
            EXPECT_GE(std::stod(columns[8]), 0.0);
        }
    }
    const auto out = board().output(2);
    EXPECT_TRUE(out.enabled);
    // The board's step runs opposite to the number taken by --power: there 0 is +5 dBm and 3 is -4
    // dBm, while the board shows step 0 for -4 dBm and step 3 for +5 dBm.
    EXPECT_EQ(out.powerStep, 0U);
    EXPECT_EQ(out.referenceHz, 10e6L);
    // The second pass runs downwards, so the output is left at the start frequency and not at the
    // stop.
    EXPECT_EQ(*out.hz, 100e6L);
}

TEST_F(CliSweep, ListFromStandardInputAndFromAFile)
{
    // The list mixes the forms a line can take: frequency alone, with dwell and power, and with a
    // dash holding the DWELL place so that POWER can follow. Comments and the blank line yield no
    // point, so three points are expected. POWER 2 on the second line means -1 dBm.
    const std::string list = "# receiver check\n"
                             "433.92M\n"
                             "868.3M 1ms 2   # with its own dwell and power\n"
                             "\n"
                             "2.4G - +5dBm\n";
    // The last argument, a lone dash, makes the command read the list from standard input. --dwell
    // 0 serves the lines that give no dwell of their own.
    CliRun run = runOn(library, {"list", "--card", "1", "--channel", "1", "--dwell", "0", "-"}, list);
    EXPECT_EQ(run.code, cli::ExitOk) << run.err;
    EXPECT_EQ(run.out, "CH1 #1 433920047.732697 Hz, +5.0 dBm (target 433920000 Hz)\n"
                       "CH1 #2 868300715.990453 Hz, -1.0 dBm (target 868300000 Hz)\n"
                       "CH1 #3 2400000000.000000 Hz, +5.0 dBm (target 2400000000 Hz)\n");
    EXPECT_EQ(board().output(1).powerStep, 3U);

    const auto file = std::filesystem::path(::testing::TempDir()) / "vq5320_list.txt";
    std::ofstream(file) << list;
    board().clearHistory();
    // --power 3 means -4 dBm and reaches only the first line, the one without a POWER field. The
    // other two keep their own -1 and +5 dBm, so the run ends with the board at step 3 in spite of
    // the option.
    run = runOn(library, {"list", "--card", "1", "--channel", "2", "--power", "3", "--csv", file.string()});
    EXPECT_EQ(run.code, cli::ExitOk) << run.err;
    EXPECT_EQ(Lines(run.out).size(), 4U);
    EXPECT_EQ(Lines(run.out)[2].substr(0, 39), "2,1,2,868300000,868300715.990453,0.001,");
    EXPECT_EQ(Columns(Lines(run.out)[1]).at(7), "-4") << "--power for a line without POWER";
    EXPECT_EQ(Columns(Lines(run.out)[2]).at(7), "-1");
    EXPECT_EQ(board().output(2).powerStep, 3U) << "the last line's +5dBm";
    std::filesystem::remove(file);
}

TEST_F(CliSweep, PlanInThisBuildsArithmetic)
{
    // An empty library stands in for the fixture's, so the plan has to come from arithmetic alone,
    // and its record of calls must stay empty.
    sim::SimUsbLibrary none;
    const CliRun run = runOn(none, {"plan", "3716186157.5179", "2.4G", "433.92MHz"});
    EXPECT_EQ(run.code, cli::ExitOk) << run.err;
    const auto printed = Lines(run.out);
    ASSERT_EQ(printed.size(), 3U);
    // The figures fit reached = 10 MHz * (N + F/2095) / 2^d. With d = 0, N = 371 and F = 1296 that
    // gives the target itself, 3716186157.5179 Hz. The long double build ends up one step of F
    // higher, and one step at d = 0 is 10 MHz / 2095 = 4773.269689 Hz, the offset expected here.
    if (kX87) {
        EXPECT_EQ(printed[0], "3716186157.5179 Hz: d = 0, N = 371, F = 1297, reached 3716190930.787589 Hz, "
                              "offset +4773.269689 Hz (+1.284454 ppm)");
    } else {
        EXPECT_EQ(printed[0], "3716186157.5179 Hz: d = 0, N = 371, F = 1296, reached 3716186157.517900 Hz, "
                              "offset +0.000000 Hz (+0.000000 ppm)");
    }
    EXPECT_EQ(printed[1], "2400000000 Hz: d = 1, N = 480, F = 0, reached 2400000000.000000 Hz, "
                          "offset +0.000000 Hz (+0.000000 ppm)");
    EXPECT_EQ(printed[2], "433920000 Hz: d = 3, N = 347, F = 285, reached 433920047.732697 Hz, "
                          "offset +47.732697 Hz (+0.110003 ppm)");
    EXPECT_TRUE(none.calls.empty()) << "no board needed";

    // At the lowest frequency allowed, the divider is at d = 7: 320 * 10 MHz / 128 = 25 MHz
    // exactly. Offsets carry their sign even when they are zero.
    const CliRun csv = runOn(none, {"plan", "--csv", "25e6"});
    EXPECT_EQ(csv.out, "target_hz,d,N,F,reached_hz,offset_hz,offset_ppm\n"
                       "25000000,7,320,0,25000000.000000,+0.000000,+0.000000\n");
}

TEST_F(CliSweep, RefusalsAreOneLineWithExitCodeTwoAndSendNothing)
{
    // Complete but for --step or --points, so it is itself the case where neither is given. The
    // lambda below copies it and appends a case's options, leaving the base unchanged for the next
    // case.
    const std::vector<std::string> sweep = {"sweep", "--card", "1", "--channel", "1", "--start", "1G", "--stop", "2G"};
    const auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> all = sweep;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string input;
        std::string err;
    } cases[] = {
        {"zero step", with({"--step", "0"}), "", "vq5320_cli sweep: --step: 0 Hz is not above 0\n"},
        {"negative step", with({"--step", "-1M"}), "", "vq5320_cli sweep: --step: -1000000 Hz is not above 0\n"},
        {"zero points", with({"--points", "0"}), "",
         "vq5320_cli sweep: --points: \"0\" is not a whole number of 1 or more\n"},
        {"stop out of range", {"sweep", "--card", "1", "--channel", "1", "--start", "1G", "--stop", "7G", "--points", "5"}, "",
         "vq5320_cli sweep: --stop: 7000000000 Hz is outside 25.0e6 to 6.0e9 Hz\n"},
        {"start out of range", {"sweep", "--card", "1", "--channel", "1", "--start", "10M", "--stop", "1G", "--step", "1M"}, "",
         "vq5320_cli sweep: --start: 10000000 Hz is outside 25.0e6 to 6.0e9 Hz\n"},
        {"bad suffix", {"sweep", "--card", "1", "--channel", "1", "--start", "1Q", "--stop", "2G", "--step", "1M"}, "",
         "vq5320_cli sweep: --start: \"1Q\" has a bad suffix (k, M or G, optionally followed by Hz)\n"},
        {"bad time suffix", with({"--step", "1M", "--dwell", "3h"}), "",
         "vq5320_cli sweep: --dwell: \"3h\" has a bad suffix (us, ms or s)\n"},
        {"neither step nor points", with({}), "", "vq5320_cli sweep: --step/--points: one of them is needed\n"},
        {"both step and points", with({"--step", "1M", "--points", "3"}), "", "vq5320_cli sweep: --step excludes --points\n"},
        {"log with step", with({"--step", "1M", "--log"}), "", "vq5320_cli sweep: --log: needs --points, not --step\n"},
        {"repeat and continuous", with({"--step", "1M", "--repeat", "2", "--continuous"}), "",
         "vq5320_cli sweep: --repeat excludes --continuous\n"},
        {"repeat 0", with({"--step", "1M", "--repeat", "0"}), "",
         "vq5320_cli sweep: --repeat: \"0\" is not a whole number of 1 or more\n"},
        {"card 11", {"sweep", "--card", "11", "--channel", "1", "--start", "1G", "--stop", "2G", "--step", "1M"}, "",
         "vq5320_cli sweep: --card: \"11\" is not a card number (1 to 10)\n"},
        {"channel 3", {"sweep", "--card", "1", "--channel", "3", "--start", "1G", "--stop", "2G", "--step", "1M"}, "",
         "vq5320_cli sweep: --channel: \"3\" is not a channel (1 or 2)\n"},
        {"bad reference", with({"--step", "1M", "--reference", "gps"}), "",
         "vq5320_cli sweep: --reference: \"gps\" is neither int nor ext\n"},
        {"bad power", with({"--step", "1M", "--power", "7"}), "",
         "vq5320_cli sweep: --power: \"7\" is no amplitude (0 to 3, or +5, +2, -1 or -4 dBm)\n"},
        {"missing option", {"sweep", "--card", "1", "--start", "1G", "--stop", "2G", "--step", "1M"}, "",
         "vq5320_cli sweep: --channel is required\n"},
        {"unknown option", with({"--step", "1M", "--frobnicate"}), "",
         "vq5320_cli sweep: The following argument was not expected: --frobnicate\n"},
        {"list line out of range", {"list", "--card", "1", "--channel", "1", "-"}, "1G\n2G\n\n6.5G\n",
         "vq5320_cli list: FILE: standard input line 4: 6500000000 Hz is outside 25.0e6 to 6.0e9 Hz\n"},
        {"unparsable list line", {"list", "--card", "1", "--channel", "1", "-"}, "# x\n1G\n1G 1 2 3\n",
         "vq5320_cli list: FILE: standard input line 3: \"3\" is one field too many (FREQ [DWELL] [POWER])\n"},
        {"empty list", {"list", "--card", "1", "--channel", "1", "-"}, "# nothing\n",
         "vq5320_cli list: FILE: standard input list: holds no frequency\n"},
        {"missing file", {"list", "--card", "1", "--channel", "1", "/nonexistent/vq5320.txt"}, "",
         "vq5320_cli list: FILE: /nonexistent/vq5320.txt cannot be read (No such file or directory)\n"},
        {"plan out of range", {"plan", "1G", "7G"}, "", "vq5320_cli plan: F: \"7G\" is outside 25.0e6 to 6.0e9 Hz\n"},
        {"plan bad suffix", {"plan", "1Gz"}, "",
         "vq5320_cli plan: F: \"1Gz\" has a bad suffix (k, M or G, optionally followed by Hz)\n"},
        {"plan nothing", {"plan"}, "", "vq5320_cli plan: F is required\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The library is shared by all cases, so its records are emptied first; otherwise one case
        // that used the library would make the later ones fail as well.
        library.calls.clear();
        library.writeCount = 0;
        const CliRun run = runOn(library, c.arguments, c.input);
        EXPECT_EQ(run.code, cli::ExitBadParameter);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(library.calls.empty()) << "the library was used";
        EXPECT_EQ(library.writeCount, 0U);
    }
    // Pin bytes are not cleared between the cases, so this one check after the loop covers them
    // all.
    EXPECT_TRUE(board().pinBytes().empty());
}

TEST_F(CliSweep, NoBoardAndCardsThatCannotBeOpened)
{
    // The same arguments are run against an empty library and then against the fixture's. Without
    // a board the answer is that none was found, whatever the card number; with one board, card 2
    // is reported as a number nobody has. The exit codes differ so that scripts can tell the two
    // apart.
    sim::SimUsbLibrary empty;
    const std::vector<std::string> arguments = {"sweep", "--card", "2", "--channel", "1", "--start", "1G",
                                                "--stop", "2G", "--step", "100M"};
    CliRun run = runOn(empty, arguments);
    EXPECT_EQ(run.code, cli::ExitNoBoard);
    EXPECT_EQ(run.err, "vq5320_cli sweep: no VQ5320 board found\n");
    run = runOn(library, arguments);
    EXPECT_EQ(run.code, cli::ExitCannotOpen);
    EXPECT_EQ(run.err, "vq5320_cli sweep: card 2 cannot be opened (status 101: no board has this card number)\n");
    // This fault lets the card be opened and then makes its reset fail. The check of isOpen at the
    // end shows that the card is closed again on this path too. The fault stays set in the
    // library, so it comes last.
    library.faults.bitModeStatus = usb::FT_IO_ERROR;
    run = runOn(library, {"sweep", "--card", "1", "--channel", "1", "--start", "1G", "--stop", "2G", "--step", "100M"});
    EXPECT_EQ(run.code, cli::ExitUsbFailed);
    EXPECT_EQ(run.err, "vq5320_cli sweep: card 1 cannot be reset (status 4 FT_IO_ERROR)\n");
    EXPECT_FALSE(library.isOpen(1));
}

TEST_F(CliSweep, ProgressBarOnATerminalIsWipedAtTheEnd)
{
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    // The third field, true here, is what brings the progress bar out on the error stream; runOn
    // passes false.
    const cli::SubcommandContext context{[&]() -> usb::UsbLibrary& { return library; }, nullptr, true, &in};
    const int code = cli::runSubcommand({"vq5320_cli", "sweep", "--card", "1", "--channel", "1", "--start", "1G",
                                         "--stop", "2G", "--points", "4", "--dwell", "0"},
                                        context, out, err);
    EXPECT_EQ(code, cli::ExitOk);
    EXPECT_EQ(Lines(out.str()).size(), 4U) << "the point lines stay on standard output";
    const std::string bar = err.str();
    // The bar starts with a carriage return and holds no line feed, so each drawing overwrites the
    // one before on the same terminal line. At the end it is full, at 4/4.
    EXPECT_NE(bar.find("\r[##############################] 4/4 points"), std::string::npos) << bar;
    EXPECT_EQ(bar.find('\n'), std::string::npos);
    // The wipe writes blanks over the bar and returns to the start of the line, so whatever is
    // printed next begins on an empty line.
    EXPECT_EQ(bar.substr(bar.size() - 2), " \r") << "wiped";
}

// Standard output and error on one terminal: the bar is wiped before point
// lines, so no line shows both.
TEST_F(CliSweep, ProgressBarNeverSharesALineWithAPoint)
{
    std::istringstream in;
    std::ostringstream terminal;
    cli::SubcommandContext context{[&]() -> usb::UsbLibrary& { return library; }, nullptr, true, &in};
    // Both streams are the same string here, in the order a terminal would receive them. 300
    // points of 1 ms make a run of about 0.3 s, which gives the bar time to be redrawn among the
    // point lines.
    context.outputIsTerminal = true;
    const int code = cli::runSubcommand({"vq5320_cli", "sweep", "--card", "1", "--channel", "1", "--start", "1G",
                                         "--stop", "2G", "--points", "300", "--dwell", "1ms"},
                                        context, terminal, terminal);
    EXPECT_EQ(code, cli::ExitOk);
    std::size_t points = 0;
    for (const std::string& line : Lines(terminal.str())) {
        // What a terminal shows of a line: the text after its last carriage return.
        const std::string shown = line.substr(line.rfind('\r') == std::string::npos ? 0 : line.rfind('\r') + 1);
        // Text such as a drawn bar, a wipe and then "CH1 #4 ..." is one line as split here, but
        // only the part after the last carriage return stays visible. That part has to begin with
        // the point and hold nothing of the bar. Lines without a point are passed over.
        if (line.find("CH1 #") != std::string::npos) {
            ++points;
            EXPECT_EQ(shown.rfind("CH1 #", 0), 0U) << line;
            EXPECT_EQ(shown.find("points"), std::string::npos) << line;
        }
    }
    // Counting the points keeps the loop from passing merely because it found no line to check.
    EXPECT_EQ(points, 300U);
}

TEST_F(CliSweep, HelpOfEachSubcommand)
{
    for (const char* name : {"sweep", "list", "plan"}) {
        SCOPED_TRACE(name);
        // Help has to work with no other option given, although --card and others are required for
        // a run, and it must not use the library.
        const CliRun run = runOn(library, {name, "--help"});
        EXPECT_EQ(run.code, cli::ExitOk);
        EXPECT_NE(run.out.find(std::string("Usage: vq5320_cli ") + name), std::string::npos) << run.out;
        EXPECT_TRUE(library.calls.empty());
    }
    // The run's help names every way it ends, and what each late policy gives.
    for (const char* name : {"sweep", "list"}) {
        SCOPED_TRACE(name);
        const std::string help = runOn(library, {name, "--help"}).out;
        for (const char* text : {"1 the USB back end cannot be set up", "2 bad parameter", "6 standard output",
                                 "131 SIGQUIT, 138 SIGUSR1", "catch-up|stretch|skip", "held_s"}) {
            EXPECT_NE(help.find(text), std::string::npos) << text << " in\n" << help;
        }
    }
}

TEST_F(CliSweep, TheEightParameterFormStaysAsItIs)
{
    // The first argument after the program name is a number, so isSubcommand says no and the call
    // goes to runCli instead of runSubcommand.
    std::vector<std::string> arguments = {"vq5320_cli", "1", "100.0e6", "2.4e9", "1", "1", "0", "3", "1"};
    EXPECT_FALSE(cli::isSubcommand(arguments));
    std::ostringstream out, err;
    EXPECT_EQ(cli::runCli(arguments, library, out, err), cli::ExitOk);
    EXPECT_EQ(out.str(), "CH1 100000000.000000 Hz\nCH2 2400000000.000000 Hz\n");
    EXPECT_EQ(library.writeCount, library.writtenByteCount) << "one write per pin change";

    // The same set-up with frame writes: the same bytes, far fewer writes.
    sim::SimUsbLibrary framed;
    // The same devices in the same order as the fixture's, so the board is at index 1 in both
    // libraries and the pin bytes can be compared directly.
    framed.addOtherDevice("FT232R USB UART", "A1");
    framed.addBoard("VQ5320_A", "QM000001");
    std::ostringstream out2, err2;
    EXPECT_EQ(cli::runCli(arguments, framed, out2, err2, vq5320::BusMode::Frame), cli::ExitOk);
    EXPECT_EQ(out2.str(), out.str());
    EXPECT_EQ(framed.board(1).pinBytes(), board().pinBytes());
    // 28 frames go out in one write each, plus the two single writes for the reference and reset
    // pins. A frame is 100 pin bytes, so writing byte by byte takes 2800 writes for the frames
    // alone.
    EXPECT_EQ(framed.writeCount, 28U + 2U);
}

// ---- The real program ----

class CliSweepProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder carries the test's name, so tests of this fixture running at the same time do
        // not overwrite each other's files. Clearing it first removes what an interrupted run may
        // have left behind.
        dir = std::filesystem::path(::testing::TempDir()) /
              ("vq5320_cli_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "capture");
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Runs the program through the shell with the simulator's variables.
    int shell(const std::string& arguments, const std::string& extraEnvironment = "")
    {
#if defined(_WIN32)
        // These settings are made in the test process itself and inherited by the program, so they
        // last beyond this call. That is why VQ5320_BUS is written every time: an empty value
        // removes it after a run with frame. This branch recognises no other extraEnvironment than
        // VQ5320_BUS=frame.
        _putenv_s("VQ5320_USB", "simulator");
        _putenv_s("VQ5320_SIM_DEVICES", "VQ5320_A:QM000001");
        _putenv_s("VQ5320_SIM_CAPTURE", (dir / "capture").string().c_str());
        _putenv_s("VQ5320_BUS", extraEnvironment == "VQ5320_BUS=frame" ? "frame" : "");
        // cmd strips the outermost pair of quotes from such a command, so an extra pair is put
        // around the whole line to keep the quotes around the paths.
        const std::string command = "\"\"" VQ5320_CLI_PATH "\" " + arguments + " >\"" + (dir / "out.txt").string() +
                                    "\" 2>\"" + (dir / "err.txt").string() + "\"\"";
        return std::system(command.c_str());
#else
        // The variables stand in front of the command and hold for this one run only. The
        // arguments are pasted in as shell text, which the shell splits into words. Redirecting
        // with > empties the files first, so out() and err() show the latest run alone.
        const std::string command = "VQ5320_USB=simulator VQ5320_SIM_DEVICES=VQ5320_A:QM000001 VQ5320_SIM_CAPTURE=" +
                                    (dir / "capture").string() + " " + extraEnvironment + " " VQ5320_CLI_PATH " " +
                                    arguments + " >" + (dir / "out.txt").string() + " 2>" +
                                    (dir / "err.txt").string();
        return testsupport::ExitCodeOf(testsupport::RunShell(command));
#endif
    }
    std::string out() const { return ReadFile(dir / "out.txt"); }
    std::string err() const { return ReadFile(dir / "err.txt"); }
    // The simulator names its capture files after the board's serial number, so QM000001 here must
    // match the one in VQ5320_SIM_DEVICES.
    std::string capture(const char* extension) const { return ReadFile(dir / "capture" / (std::string("QM000001.") + extension)); }

    std::filesystem::path dir;
};

TEST_F(CliSweepProgram, SweepOnTheSimulatedBoard)
{
    EXPECT_EQ(shell("sweep --card 1 --channel 1 --start 1G --stop 1.1G --step 10M --dwell 10ms"), 0) << err();
    EXPECT_EQ(Lines(out()).size(), 11U);
    EXPECT_EQ(WithoutShortHolds(err()), "") << "no progress bar when standard error is no terminal";
    const auto log = Lines(capture("log"));
    ASSERT_EQ(log.size(), 12U + 1U + 66U);
    // The last six words are those of 1.1 GHz: d = 2, N = 440, F = 0.
    EXPECT_EQ(log[73], "CH1 R4 0x61A160FC");
    // The low three bits of a word are its register number, 0 here. Above them come F, which is 0,
    // and N from bit 15 on: 440 * 32768 = 0x00DC0000.
    EXPECT_EQ(log[74], "CH1 R0 0x00DC0000");
    EXPECT_EQ(log[78], "CH1 R1 0x80004179");
    // The reset's 13 frames a write each, then each point's 600 pin bytes in one.
    const auto writes = Lines(capture("writes"));
    EXPECT_EQ(std::count(writes.begin(), writes.end(), "100"), 13);
    EXPECT_EQ(std::count(writes.begin(), writes.end(), "600"), 11);
    // Two single pin bytes, then 79 words of 100 pin bytes each, 7902 in all. It agrees with the
    // writes counted above: 13 * 100 + 11 * 600 = 7900.
    EXPECT_EQ(capture("bin").size(), 2U + 79U * 100U);
}

// A list line without POWER takes --power, else +5.0 dBm, in every pass; the
// CSV shows each point's power and when it was in place.
TEST_F(CliSweepProgram, PowerRuleAndCsvColumns)
{
    // The first line asks for power 3, which is -4 dBm, and the second leaves POWER out.
    std::ofstream(dir / "list.txt") << "1G 1ms 3\n1.1G 1ms\n";
    const std::string list = (dir / "list.txt").string();
    ASSERT_EQ(shell("list --card 1 --channel 1 --repeat 2 --csv " + list), 0) << err();
    auto printed = Lines(out());
    ASSERT_EQ(printed.size(), 5U);
    EXPECT_EQ(printed[0], "index,pass,channel,target_hz,reached_hz,dwell_s,time_s,power_dbm,held_s");
    // The second and fourth rows show that a line without POWER goes back to the default of +5 dBm
    // and does not keep the -4 dBm of the point before it.
    const char* powers[] = {"-4", "5", "-4", "5"};
    for (std::size_t i = 1; i < printed.size(); ++i) {
        EXPECT_EQ(Columns(printed[i]).at(7), powers[i - 1]) << printed[i];
    }
    ASSERT_EQ(shell("list --card 1 --channel 1 --power -1dBm " + list), 0) << err();
    printed = Lines(out());
    ASSERT_EQ(printed.size(), 2U);
    EXPECT_EQ(printed[0], "CH1 #1 1000000000.000000 Hz, -4.0 dBm (target 1000000000 Hz)");
    EXPECT_EQ(printed[1], "CH1 #2 1100000000.000000 Hz, -1.0 dBm (target 1100000000 Hz)");
}

// Bad inputs: one line naming what is wrong, exit code 2, nothing sent.
TEST_F(CliSweepProgram, BadInputsAreNamedAndSendNothing)
{
    std::ofstream(dir / "binary.txt", std::ios::binary) << std::string("1G\n\x1b]0;x\x07\xff 1ms\n", 14);
    std::filesystem::create_directories(dir / "folder");
    const struct {
        std::string arguments;
        std::string message;
    } cases[] = {
        {"list --card 1 --channel 1 " + (dir / "folder").string(),
         "FILE: " + (dir / "folder").string() + " is a directory, not a list"},
        {"list --card 1 --channel 1 " + (dir / "binary.txt").string(),
         "line 2: \"\\x1B]0;x\\x07\\xFF\" is not a frequency"},
        {"sweep --card 1 --channel 1 --start 1G --stop 2G --step 1e-300",
         "--step: 1e-300 Hz gives more than the 1000000 points a sweep may have"},
        {"sweep --card 1 --channel 1 --start nan --stop 2G --points 3", "--start: \"nan\" is not a finite frequency"},
        {"sweep --card 1 --channel 1 --start 1G --stop 2G --points 3 --repeat 99999999999999999999",
         "--repeat: \"99999999999999999999\" is too large (at most 9223372036854775807)"},
        {"sweep --card 1 --channel 1 --start 1G --stop 2G --points 3 --late soon",
         "--late: \"soon\" is not catch-up, stretch or skip"},
#if !defined(_WIN32)
        {"list --card 1 --channel 1 /dev/zero", "FILE: /dev/zero line 1: is longer than 4096 bytes"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        // The cases run before the good list further down, because that one does send bytes and
        // the capture has to be empty for each refusal.
        EXPECT_EQ(shell(c.arguments), 2);
        EXPECT_NE(err().find(c.message), std::string::npos) << err();
        EXPECT_EQ(Lines(err()).size(), 1U) << err();
        EXPECT_EQ(err().find('\x1b'), std::string::npos) << "no raw control byte reaches the terminal";
        EXPECT_TRUE(capture("bin").empty());
    }
    // A byte order mark and CR LF, as a Windows editor saves a list, are read.
    std::ofstream(dir / "windows.txt", std::ios::binary) << "\xEF\xBB\xBF" "1G 1ms\r\n1.1G\r\n";
    // In the text written above, the literal is split after \xBF because a hex escape takes in
    // every hex digit that follows, and would swallow the 1 of 1G. Neither the mark before the
    // first frequency nor the CR after the dwell may count as part of a field.
    EXPECT_EQ(shell("list --card 1 --channel 1 " + (dir / "windows.txt").string()), 0) << err();
    EXPECT_EQ(Lines(out()).size(), 2U);
}

TEST_F(CliSweepProgram, PlanGivesTheFlavoursNeighbouringSettings)
{
    EXPECT_EQ(shell("plan 3716186157.5179"), 0) << err();
    // kX87 is worked out in the test's own build, so the program and the test have to be built
    // with the same Extended.
    EXPECT_NE(out().find(kX87 ? ", F = 1297," : ", F = 1296,"), std::string::npos) << out();
}

TEST_F(CliSweepProgram, BusFrameInTheEnvironmentKeepsTheBytesOfTheEightParameterForm)
{
    ASSERT_EQ(shell("1 100.0e6 2.4e9 1 1 0 3 1"), 0) << err();
    // Bytes and output are kept before the second run, which replaces the files they are read
    // from.
    const std::string bytes = capture("bin");
    const std::string printed = out();
    EXPECT_EQ(Lines(capture("writes")).size(), bytes.size()) << "one write per pin change";
    ASSERT_EQ(shell("1 100.0e6 2.4e9 1 1 0 3 1", "VQ5320_BUS=frame"), 0) << err();
    EXPECT_EQ(capture("bin"), bytes);
    EXPECT_EQ(out(), printed);
    const auto writes = Lines(capture("writes"));
    EXPECT_EQ(writes.size(), 28U + 2U);
    // 28 of the 30 writes are whole frames of 100 pin bytes; the other two are the reference and
    // reset pins.
    EXPECT_EQ(std::count(writes.begin(), writes.end(), "100"), 28);
}


}  // namespace
