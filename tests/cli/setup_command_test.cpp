/*
 * Checks the set-up command in two ways: by calling cli::runCli in this process and by running the
 * built program through the shell. The in-process rows make a new simulated USB library for each
 * call, give it boards, faults or a reason for missing devices, and then compare the exit code and
 * both outputs, in one table also what reached the boards. The program tests choose the back end
 * through environment variables, send both outputs to out.txt in a folder of their own and read it
 * after the program ends. They cover what the in-process calls leave out: choosing and loading a
 * back end, capture files and the process's exit code.
 */
#include "setup_command.h"
#include "d2xx_library.h"
#include "number_text.h"
#include "sim_usb_library.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// The two streams are kept apart here, while the program tests below see them merged in one file.
struct CliRun {
    int code;
    std::string out;
    std::string err;
};

// Puts the program's name in front, as in argv, so the rows list only the parameters. The
// arguments are a copy, which leaves the table's row unchanged. The library stays with the caller,
// who sets its faults before the call and can look at its boards afterwards.
CliRun runOn(sim::SimUsbLibrary& library, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "vq5320_cli");
    std::ostringstream out;
    std::ostringstream err;
    const int code = cli::runCli(arguments, library, out, err);
    return {code, out.str(), err.str()};
}

class Cli : public ::testing::Test {
protected:
    // Fixes the decimal point and the thousands separator, so that parsing and the expected texts
    // do not depend on the machine's locale.
    void SetUp() override { vq5320::setDefaultNumberFormat({".", ","}); }
};

TEST_F(Cli, OutcomesAndExitCodes)
{
    // A valid set-up for card 1. Rows about one bad parameter change a single text of it, so
    // nothing else can be the cause of the refusal.
    const std::vector<std::string> setUp{"1", "1e8", "1e8", "1", "1", "0", "3", "1"};
    // Positions count from 1, as in the usage: with(2, "2,400e6") replaces arguments[1], which is
    // CH1_HZ. The position must lie between 1 and 8, as nothing checks it.
    const auto with = [&](std::size_t position, const char* text) {
        std::vector<std::string> arguments = setUp;
        arguments[position - 1] = text;
        return arguments;
    };
    const struct {
        const char* what;
        // Counts only the boards. The device that is no board is added in each row on top of
        // these.
        int boards;
        std::vector<std::string> arguments;
        // An empty {} means no fault. A row that sets one status makes just that call fail, which
        // tells a refused open from a refused bit mode or write.
        sim::SimFaults faults;
        int code;
        // The frequency shown is the one reached, not the one asked for: 433.92e6 is reported as
        // 433920047.732697 Hz, about 48 Hz higher. A channel out of range is reported as unchanged
        // while the other one is still set and the run counts as done. Channels that are switched
        // off get a line too.
        std::string out;
        // The message without the usage text that may follow it.
        std::string err;
    } cases[] = {
        {"set-up", 1, {"1", "100.0e6", "2.4e9", "1", "1", "0", "3", "1"}, {}, cli::ExitOk,
         "CH1 100000000.000000 Hz\nCH2 2400000000.000000 Hz\n", ""},
        {"fraction and a channel out of range", 1, {"1", "433.92e6", "10e6", "1", "0", "2", "1", "0"}, {},
         cli::ExitOk, "CH1 433920047.732697 Hz\nCH2 unchanged (target outside 25.0e6 to 6.0e9 Hz)\n", ""},
        {"second of two boards", 2, {"2", "25e6", "6e9", "0", "0", "0", "0", "0"}, {}, cli::ExitOk,
         "CH1 25000000.000000 Hz\nCH2 6000000000.000000 Hz\n", ""},
        {"bad float", 1, with(2, "2,400e6"), {}, cli::ExitBadParameter, "",
         "vq5320_cli: CH1_HZ: \"2,400e6\" is an invalid float\n"},
        {"bad float in the last text", 1, with(3, "2.4.9"), {}, cli::ExitBadParameter, "",
         "vq5320_cli: CH2_HZ: \"2.4.9\" is an invalid float\n"},
        {"bad integer", 1, with(1, "one"), {}, cli::ExitBadParameter, "",
         "vq5320_cli: CARD: \"one\" is an invalid integer\n"},
        {"bad amplitude", 1, with(7, "-4dBm"), {}, cli::ExitBadParameter, "",
         "vq5320_cli: CH2_AMP: \"-4dBm\" is an invalid integer\n"},
        {"negative reference", 1, with(8, "-1"), {}, cli::ExitBadParameter, "",
         "vq5320_cli: REF: Range check error (\"-1\" is below 0)\n"},
        {"reference no number", 1, with(8, "ext"), {}, cli::ExitBadParameter, "",
         "vq5320_cli: REF: \"ext\" is an invalid integer\n"},
        {"too few", 1, {"1", "1e8", "1e8"}, {}, cli::ExitBadParameter, "",
         "vq5320_cli: expected 8 parameters, got 3\n"},
        {"too many", 1, {"1", "1e8", "1e8", "1", "1", "0", "3", "1", "9"}, {}, cli::ExitBadParameter, "",
         "vq5320_cli: expected 8 parameters, got 9\n"},
        {"unknown option", 1, {"--frobnicate"}, {}, cli::ExitBadParameter, "",
         "vq5320_cli: expected 8 parameters, got 1\n"},
        {"no board", 0, setUp, {}, cli::ExitNoBoard, "", "vq5320_cli: no VQ5320 board found\n"},
        {"card beyond the boards", 1, with(1, "2"), {}, cli::ExitCannotOpen, "",
         "vq5320_cli: CARD 2: no such card (status 101: no board has this card number)\n"},
        {"card 11", 1, with(1, "11"), {}, cli::ExitCannotOpen, "", "vq5320_cli: CARD 11: no such card (status 101: no board has this card number)\n"},
        {"card 0", 1, with(1, "0"), {}, cli::ExitCannotOpen, "", "vq5320_cli: CARD 0: no such card (status 102: no such card, channel or register number)\n"},
        {"open refused", 1, setUp, {.openStatus = usb::FT_DEVICE_NOT_OPENED}, cli::ExitCannotOpen, "",
         "vq5320_cli: CARD 1: the board cannot be opened (status 3 FT_DEVICE_NOT_OPENED)\n"},
        {"bit mode refused", 1, setUp, {.bitModeStatus = usb::FT_OTHER_ERROR}, cli::ExitNotTaken, "",
         "vq5320_cli: CARD 1: the board did not take the settings (status 18 FT_OTHER_ERROR)\n"},
        {"writes refused", 1, setUp, {.writeStatus = usb::FT_IO_ERROR}, cli::ExitNotTaken, "",
         "vq5320_cli: CARD 1: the board did not take the settings (status 4 FT_IO_ERROR)\n"},
        {"list", 2, {"--list"}, {}, cli::ExitOk,
         "VQ5320 #1 Detected, S/N = QM000001, Desc = VQ5320_A\nVQ5320 #2 Detected, S/N = QM000002, Desc = VQ5320_B\n",
         ""},
        {"list without boards", 0, {"--list"}, {}, cli::ExitNoBoard, "", "vq5320_cli: no VQ5320 board found\n"},
        {"version", 0, {"--version"}, {}, cli::ExitOk, "vq5320_cli " VQ5320_VERSION "\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // New for each row, so faults, open links and sent bytes cannot pass from one row to the
        // next.
        sim::SimUsbLibrary library;
        // Takes index 0, so card 1 is the device with index 1. Counting cards over all devices
        // would open the wrong one. It also means the rows with no board still have a USB device
        // attached.
        library.addOtherDevice("FT232R USB UART", "A1");
        for (int i = 1; i <= c.boards; ++i) {
            // For i = 2 this gives VQ5320_B with QM000002, the names that the --list row expects.
            library.addBoard(std::string("VQ5320_") + char('A' + i - 1), "QM00000" + std::to_string(i));
        }
        library.faults = c.faults;
        const CliRun run = runOn(library, c.arguments);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.out, c.out);
        // A wrong number of parameters is followed by the usage.
        EXPECT_TRUE(run.err == c.err || run.err.starts_with(c.err + "Usage: vq5320_cli")) << run.err;
        // Starts at 1 to pass over the device that is no board; from there on the index equals the
        // card number.
        for (std::size_t i = 1; i < library.deviceCount(); ++i) {
            // Holds for the failing rows as well: a refused bit mode or write must still close the
            // link, or the board would stay taken.
            EXPECT_FALSE(library.isOpen(i)) << "link left open";
            // A refused parameter or card is refused before anything is sent.
            if (c.code == cli::ExitBadParameter || c.code == cli::ExitCannotOpen) {
                // The rows that end with ExitNotTaken are left out, since there the board was
                // opened and the sending itself failed.
                EXPECT_TRUE(library.board(i).pinBytes().empty()) << "sent to board " << i;
            }
        }
    }
}

// With no board, the back end's reason and what to do, once, instead of
// its raw line; nothing extra when none is attached for a plain reason or
// when a board is found.
TEST_F(Cli, NoBoardSaysWhy)
{
    using Cause = usb::MissingDevices::Cause;
    // Each row runs twice, as --list and as a full set-up, and both have to give the same code and
    // the same error text.
    const struct {
        const char* what;
        bool board;
        // The cause, the library's path, the loader's reason and a number of devices. The row
        // without permission gives 1, which appears in its message as "1 USB device". An empty
        // value stands for no special cause.
        usb::MissingDevices missing;
        int code;
        // Compared as a whole, so a reason printed twice or a raw line from the back end would
        // fail the row.
        std::string err;
    } cases[] = {
        {"library not loaded", false, {Cause::LibraryNotLoaded, "/opt/libftd2xx.so", "file too short", 0},
         cli::ExitNoBoard,
         "vq5320_cli: no VQ5320 board found\n"
         "vq5320_cli: FTDI's D2XX library /opt/libftd2xx.so could not be loaded: file too short. Install FTDI's "
         "D2XX driver, or put " +
             usb::d2xxLibraryName() + " beside the program: this build needs " + usb::d2xxLibraryName() + ".\n"},
        {"no permission", false, {Cause::NoPermission, {}, {}, 1}, cli::ExitNoBoard,
         "vq5320_cli: no VQ5320 board found\n"
         "vq5320_cli: 1 USB device of the FTDI family was found but could not be opened: no permission. The udev "
         "rule that lets you use the board is missing: add the rule from the README (\"Using a real board\") or "
         "install the program's package, then plug the board in again.\n"},
        {"none attached", false, {}, cli::ExitNoBoard, "vq5320_cli: no VQ5320 board found\n"},
        {"a board found", true, {Cause::NoPermission, {}, {}, 1}, cli::ExitOk, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first element is written with its type because the loop's list could not be deduced
        // from nested braces alone.
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"--list"}, {"1", "1e8", "1e8", "1", "1", "0", "3", "1"}}) {
            sim::SimUsbLibrary library;
            if (c.board) {
                library.addBoard();
            }
            // Set even in the row that has a board. The reported cause must then be ignored,
            // because a missing permission on some other device is no reason to complain.
            library.missing = c.missing;
            const CliRun run = runOn(library, arguments);
            EXPECT_EQ(run.code, c.code);
            EXPECT_EQ(run.err, c.err);
        }
    }
}

TEST_F(Cli, HelpListsTheExitCodes)
{
    // Left without devices, since the help has to work and end with ExitOk on a machine that has
    // no board.
    sim::SimUsbLibrary library;
    const CliRun run = runOn(library, {"--help"});
    EXPECT_EQ(run.code, cli::ExitOk);
    EXPECT_NE(run.out.find("Usage: vq5320_cli CARD CH1_HZ CH2_HZ CH1_ON CH2_ON CH1_AMP CH2_AMP REF"), std::string::npos);
    // Some of these texts contain a line break, so they also fix where the help wraps. Rewrapping
    // it means changing them here.
    for (const char* code : {"0 done", "1 the USB back end cannot be set up", "2 bad parameter", "3 no board found",
                             "4 card cannot be opened", "5 the board\ndid not take the settings",
                             "128 + the signal's number for a signal\nthat ends the set-up (130 Ctrl-C, 143 SIGTERM)"}) {
        EXPECT_NE(run.out.find(code), std::string::npos) << code;
    }
    for (const char* variable : {"VQ5320_USB = d2xx, libftdi or simulator", "VQ5320_BUS = frame"}) {
        EXPECT_NE(run.out.find(variable), std::string::npos) << variable;
    }
}

}  // namespace

namespace {

// A missing file gives an empty text and no exception, so a program that wrote nothing shows up as
// a failed comparison.
std::string readFile(const std::string& path)
{
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), {}};
}

// The built program over the simulator back end, as a script would call it.
TEST(CliProgram, SetsUpASimulatedBoardAndCapturesIt)
{
    const std::string dir = ::testing::TempDir() + "vq5320_cli_capture";
    // Captures from an earlier run would upset the line count and the file size checked below.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
#if defined(_WIN32)
    // cmd.exe runs the command and returns the program's exit code; the
    // program inherits the variables from this process.
    _putenv_s("VQ5320_USB", "simulator");
    _putenv_s("VQ5320_SIM_DEVICES", "VQ5320_A:QM000001");
    _putenv_s("VQ5320_SIM_CAPTURE", dir.c_str());
    // cmd.exe takes off the first and last quote of such a command. The outer pair is there for
    // that, so the quotes around the program and the output file survive.
    const std::string command =
        "\"\"" VQ5320_CLI_PATH "\" 1 100.0e6 2.4e9 1 1 0 3 1 >\"" + dir + "/out.txt\" 2>&1\"";
    const bool exitedWithZero = std::system(command.c_str()) == 0;
#else
    // Variables written before the command apply to that command alone and leave this process as
    // it was. LC_ALL=C keeps the language of system messages fixed. Standard error is joined to
    // standard output after the redirection, so both end up in out.txt.
    const std::string command = "VQ5320_USB=simulator VQ5320_SIM_DEVICES=VQ5320_A:QM000001 VQ5320_SIM_CAPTURE=" +
                                dir + " LC_ALL=C " VQ5320_CLI_PATH " 1 100.0e6 2.4e9 1 1 0 3 1 >" + dir +
                                "/out.txt 2>&1";
    // The shell's result is a wait status, in which the exit code is only one part, so it is
    // decoded before the comparison.
    const bool exitedWithZero = testsupport::ExitCodeOf(testsupport::RunShell(command)) == 0;
#endif
    EXPECT_TRUE(exitedWithZero) << readFile(dir + "/out.txt");
    // Standard error is in this file too, so a single warning would break the match.
    EXPECT_EQ(readFile(dir + "/out.txt"), "CH1 100000000.000000 Hz\nCH2 2400000000.000000 Hz\n");
    const std::string log = readFile(dir + "/QM000001.log");
    // One line for each word latched, 28 for a full set-up of both channels.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 28);
    // The first 18 characters are exactly the first line with its line break. It shows that the
    // set-up begins with register 5 of channel 1.
    EXPECT_EQ(log.substr(0, 18), "CH1 R5 0x00400005\n");
    // 28 words of 100 bytes and two single bytes, 2802 in all. The size must agree with the 28
    // lines of the log, so a change to the number of words has to be made in both checks.
    EXPECT_EQ(std::filesystem::file_size(dir + "/QM000001.bin"), 1U + 1U + 28U * 100U);
    std::filesystem::remove_all(dir);
}

#if !defined(_WIN32)
// A capture that cannot be written stops the program before it sends
// anything, with a line that names the program, the file and the reason.
TEST(CliProgram, UnwritableCaptureEndsBeforeSending)
{
    const std::string dir = ::testing::TempDir() + "vq5320_cli_no_capture";
    std::filesystem::remove_all(dir);
    // Creates dir for out.txt but not dir/missing, so the capture is the only thing that cannot be
    // written.
    std::filesystem::create_directories(dir);
    const std::string command = "VQ5320_USB=simulator VQ5320_SIM_DEVICES=VQ5320_A:QM000001 VQ5320_SIM_CAPTURE=" +
                                dir + "/missing LC_ALL=C " VQ5320_CLI_PATH " 1 100.0e6 2.4e9 1 1 0 3 1 >" + dir +
                                "/out.txt 2>&1";
    EXPECT_EQ(testsupport::ExitCodeOf(testsupport::RunShell(command)), cli::ExitSetUpError);
    // The whole output is this one line. A "CH1" line here would mean that the program had gone on
    // to the set-up.
    EXPECT_EQ(readFile(dir + "/out.txt"), "vq5320_cli: cannot write the capture file " + dir +
                                              "/missing/QM000001.bin: No such file or directory\n");
    std::filesystem::remove_all(dir);
}
#endif

#if !defined(_WIN32)
// The vendor library's back end given a file that is not there, as a user
// meets it: the reason once, with the "no board" exit.
TEST(CliProgram, MissingD2xxLibraryIsNamed)
{
    const std::string dir = ::testing::TempDir() + "vq5320_cli_no_d2xx";
    std::filesystem::create_directories(dir);
    // Uses --list, so no parameter can be at fault, and LC_ALL=C, because the reason is the
    // system's own text and would otherwise be translated.
    const std::string command = "VQ5320_USB=d2xx VQ5320_D2XX_LIBRARY=/nonexistent.so LC_ALL=C " VQ5320_CLI_PATH
                                " --list >" + dir + "/out.txt 2>&1";
    // The same code as for a board that is not plugged in, so a script sees one outcome and the
    // text gives the cause.
    EXPECT_EQ(testsupport::ExitCodeOf(testsupport::RunShell(command)), cli::ExitNoBoard);
    // The path appears twice because the loader's own reason begins with the file's name.
    EXPECT_EQ(readFile(dir + "/out.txt"),
              "vq5320_cli: no VQ5320 board found\n"
              "vq5320_cli: FTDI's D2XX library /nonexistent.so could not be loaded: /nonexistent.so: cannot open "
              "shared object file: No such file or directory. Install FTDI's D2XX driver, or put libftd2xx.so "
              "beside the program: this build needs libftd2xx.so.\n");
    std::filesystem::remove_all(dir);
}
#endif

#if !defined(_WIN32)
// FTDI's library on Linux is looked for beside the program first (a bare
// name given to dlopen never looks there), then on the system's paths, and
// a failure names each place tried. The program runs from a folder of its
// own, as an unpacked archive would hold it.
TEST(CliProgram, D2xxLibraryBesideTheProgramIsFound)
{
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "vq5320_cli_beside";
    std::filesystem::create_directories(dir);
    const auto program = dir / "vq5320_cli";
    // A copy, so that the folder the program runs from is dir and not the build's. Overwriting
    // lets the test run again after one that stopped before its clean-up.
    std::filesystem::copy_file(VQ5320_CLI_PATH, program, std::filesystem::copy_options::overwrite_existing);
    // Removes an inherited VQ5320_D2XX_LIBRARY, which would name a file directly and leave the
    // search untested. The same command is used for both runs.
    const std::string run = "env -u VQ5320_D2XX_LIBRARY VQ5320_USB=d2xx VQ5320_SIM_DEVICES=VQ5320_A:QM000001 "
                            "LC_ALL=C " + program.string() + " --list >" + (dir / "out.txt").string() + " 2>&1";

    // The first run needs a folder without the library and a system that has no libftd2xx.so on
    // its paths, since the expected text lists both places as failed, the folder first.
    EXPECT_EQ(testsupport::ExitCodeOf(testsupport::RunShell(run)), cli::ExitNoBoard);
    const std::string beside = (dir / "libftd2xx.so").string();
    EXPECT_EQ(readFile((dir / "out.txt").string()),
              "vq5320_cli: no VQ5320 board found\n"
              "vq5320_cli: FTDI's D2XX library libftd2xx.so could not be loaded: tried " + beside +
                  ": cannot open shared object file: No such file or directory; libftd2xx.so: cannot open shared "
                  "object file: No such file or directory. Install FTDI's D2XX driver, or put libftd2xx.so beside "
                  "the program: this build needs libftd2xx.so.\n");

    // Only this file changes between the two runs, so the success that follows comes from looking
    // beside the program. It has to be copied after the first run, which relies on its absence.
    std::filesystem::copy_file(VQ5320_STANDIN_D2XX, beside);
    EXPECT_EQ(testsupport::ExitCodeOf(testsupport::RunShell(run)), 0) << readFile((dir / "out.txt").string());
    // The serial number comes from VQ5320_SIM_DEVICES, so seeing it shows that the library was not
    // just loaded but also asked for its devices.
    EXPECT_NE(readFile((dir / "out.txt").string()).find("QM000001"), std::string::npos)
        << readFile((dir / "out.txt").string());
    std::filesystem::remove_all(dir);
}
#endif

}  // namespace
