// The built programs as a user starts them, once on the simulator and once
// through Debian's libftdi1 on emulated FTDI chips: the boards must capture
// the same pin bytes and latch the same words, and the programs must print
// the same.
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kSimulatedDevices = "VQ5320_SIM_DEVICES=Dual RS232-HS:FT4XK2QA,VQ5320_A:QM000001,VQ5320_B:QM000002";
// The same devices as FTDI chips, held by the kernel's serial driver as after
// plugging in; then the same chips with the boards' ports still in the bit
// mode an earlier run of the program set.
const std::string kFreshChips =
    "VQ5320_FTDI_CHIPS=FT2232H:Dual RS232-HS:FT4XK2QA,FT232R:VQ5320_A:QM000001:sio,FT232H:VQ5320_B:QM000002:sio";
const std::string kUsedChips = "VQ5320_FTDI_CHIPS=FT2232H:Dual RS232-HS:FT4XK2QA,"
                               "FT232R:VQ5320_A:QM000001:sio:left-in-bitbang,"
                               "FT232H:VQ5320_B:QM000002:sio:left-in-bitbang";

std::string readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// This process's environment without anything of this program's own or of
// the locale and Qt's platform, plus the C locale, offscreen Qt and settings.
std::vector<std::string> environmentWith(std::vector<std::string> settings)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string setting = *entry;
        if (setting.rfind("VQ5320_", 0) != 0 && setting.rfind("LC_", 0) != 0 && setting.rfind("LANG", 0) != 0 &&
            setting.rfind("QT_QPA_PLATFORM=", 0) != 0) {
            environment.push_back(setting);
        }
    }
    settings.push_back("LC_ALL=C");
    settings.push_back("QT_QPA_PLATFORM=offscreen");
    for (const std::string& setting : settings) {
        // A library path of our own goes before the one the tests run with.
        const std::string name = setting.substr(0, setting.find('=') + 1);
        const auto inherited = std::find_if(environment.begin(), environment.end(),
                                            [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        if (name == "LD_LIBRARY_PATH=" && inherited != environment.end()) {
            *inherited = setting + ":" + inherited->substr(name.size());
        } else {
            environment.push_back(setting);
        }
    }
    return environment;
}

std::vector<char*> nullTerminated(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Runs program with the settings and with directory, made empty first, as
// its capture directory and the place for its output.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      std::vector<std::string> settings, const fs::path& directory)
{
    fs::remove_all(directory);
    fs::create_directories(directory);
    settings.push_back("VQ5320_SIM_CAPTURE=" + directory.string());
    // What the window keeps for its next start stays with the run.
    settings.push_back("XDG_CONFIG_HOME=" + (directory / "config").string());
    std::vector<std::string> environment = environmentWith(settings);
    std::vector<std::string> argumentTexts{program};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());

    const std::string outPath = (directory / "stdout.txt").string();
    const std::string errPath = (directory / "stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t child = 0;
    ProgramRun run;
    if (posix_spawn(&child, program.c_str(), &actions, nullptr, nullTerminated(argumentTexts).data(),
                    nullTerminated(environment).data()) == 0) {
        const std::optional<int> status = testsupport::WaitForChild(child);
        EXPECT_TRUE(status.has_value()) << program << " ran past " << testsupport::kChildLimit.count() << " s and was killed";
        run.exitCode = testsupport::ExitCodeOf(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

// A directory of the running test's own, in the temporary folder of this run.
fs::path testDirectory()
{
    return fs::path(testing::TempDir()) / testing::UnitTest::GetInstance()->current_test_info()->name();
}

// The capture files a run left, by name.
std::set<std::string> capturesIn(const fs::path& directory)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string extension = entry.path().extension().string();
        if (extension == ".bin" || extension == ".log") {
            names.insert(entry.path().filename().string());
        }
    }
    return names;
}

class LibftdiCaptures : public testing::Test {
protected:
    // The same program, arguments and devices over the simulator and over
    // libftdi on fresh and on used chips.
    void runAll(const std::string& program, const std::vector<std::string>& arguments,
                const std::vector<std::string>& settings = {})
    {
        const fs::path base = testDirectory();
        const auto run = [&](const char* name, std::vector<std::string> backEnd) {
            backEnd.insert(backEnd.end(), settings.begin(), settings.end());
            return runProgram(program, arguments, backEnd, base / name);
        };
        simulator = run("simulator", {"VQ5320_USB=simulator", kSimulatedDevices});
        const std::string libraryPath = "LD_LIBRARY_PATH=" VQ5320_EMULATED_LIBUSB_DIR;
        // Emulated chips are new boards each run: no record of another run's.
        const auto locks = [&](const char* name) { return "VQ5320_BOARD_LOCKS=" + (base / name).string() + "-locks"; };
        fresh = run("fresh", {"VQ5320_USB=libftdi", kFreshChips, libraryPath, locks("fresh")});
        used = run("used", {"VQ5320_USB=libftdi", kUsedChips, libraryPath, locks("used")});
    }

    // Every run ended alike. The used chips' boards capture byte for byte
    // what the simulated boards capture. Fresh chips stay in UART mode until
    // the first reset sets the bit mode: the pin bytes sent before that leave
    // as serial frames, so their capture lacks those first bytes, and latches
    // the same words. board is the one set up; its reset must be in the
    // capture, so that empty captures never pass.
    void expectSameCaptures(const std::string& board, std::size_t bytesBeforeBitMode)
    {
        const fs::path base = testDirectory();
        const std::set<std::string> names = capturesIn(base / "simulator");
        EXPECT_TRUE(names.count(board + ".log"));
        EXPECT_NE(readFile(base / "simulator" / (board + ".log")).find("CH1 R5 0x00400005\n"), std::string::npos)
            << board << " latched no reset";
        for (const auto& [name, run] : {std::pair{"used", &used}, std::pair{"fresh", &fresh}}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(run->exitCode, simulator.exitCode) << run->err;
            EXPECT_EQ(run->out, simulator.out);
            EXPECT_EQ(run->err, simulator.err);
            EXPECT_EQ(capturesIn(base / name), names);
            for (const std::string& file : names) {
                std::string expected = readFile(base / "simulator" / file);
                if (run == &fresh && file == board + ".bin") {
                    expected.erase(0, bytesBeforeBitMode);
                }
                EXPECT_EQ(readFile(base / name / file), expected) << file << " differs";
            }
        }
    }

    ProgramRun simulator;
    ProgramRun fresh;
    ProgramRun used;
};

TEST_F(LibftdiCaptures, ConsoleToolSetUp)
{
    // The set-up sends the reference select once before the reset.
    const struct {
        std::vector<std::string> arguments;
        const char* board;
    } cases[] = {
        {{"1", "100.0e6", "2.4e9", "1", "1", "0", "3", "1"}, "QM000001"},
        {{"2", "433.92e6", "6e9", "0", "1", "2", "1", "0"}, "QM000002"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.board);
        runAll(VQ5320_CLI_PATH, c.arguments);
        EXPECT_EQ(used.exitCode, 0) << used.err;
        EXPECT_EQ(used.out.rfind("CH1 ", 0), 0u);
        expectSameCaptures(c.board, 1);
    }
}

TEST_F(LibftdiCaptures, ConsoleToolList)
{
    runAll(VQ5320_CLI_PATH, {"--list"});
    EXPECT_EQ(fresh.exitCode, 0);
    EXPECT_EQ(fresh.out, "VQ5320 #1 Detected, S/N = QM000001, Desc = VQ5320_A\n"
                         "VQ5320 #2 Detected, S/N = QM000002, Desc = VQ5320_B\n");
    EXPECT_EQ(fresh.out, simulator.out);
    EXPECT_EQ(fresh.err, "");
}

TEST_F(LibftdiCaptures, NoPermissionPointsAtTheUdevRule)
{
    const fs::path directory = testDirectory();
    const ProgramRun run = runProgram(VQ5320_CLI_PATH, {"--list"},
                               {"VQ5320_USB=libftdi", "VQ5320_FTDI_CHIPS=FT232R:VQ5320_A:QM000001:sio:no-access",
                                "LD_LIBRARY_PATH=" VQ5320_EMULATED_LIBUSB_DIR},
                               directory);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.err, "vq5320_cli: no VQ5320 board found\n"
                       "vq5320_cli: 1 USB device of the FTDI family was found but could not be opened: no "
                       "permission. The udev rule that lets you use the board is missing: add the rule from the "
                       "README (\"Using a real board\") or install the program's package, then plug the board in "
                       "again.\n");
}

#if defined(VQ5320_GUI_PATH)
// The window's start-up lists the boards and resets card 1, which loads its
// targets and switches; the screenshot setting ends the program once that is
// done. With parameters the window program runs the command-line set-up.
TEST_F(LibftdiCaptures, WindowStartUpAndCommandLine)
{
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        const char* board;
        std::size_t bytesBeforeBitMode;
    } cases[] = {
        {"start-up", {}, "QM000001", 0},
        {"command line", {"2", "100.0e6", "2.4e9", "1", "1", "0", "3", "1"}, "QM000002", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string screenshot =
            "VQ5320_SCREENSHOT=" + (testDirectory() / "window.png").string();
        runAll(VQ5320_GUI_PATH, c.arguments, {screenshot});
        EXPECT_EQ(used.exitCode, 0) << used.err;
        expectSameCaptures(c.board, c.bytesBeforeBitMode);
    }
}
#endif

}  // namespace
