// The simulated board without its history, as the programs run it: it must
// decode and capture exactly what a board keeping every byte does, and keep
// nothing that grows with the run.
#include "sim_environment.h"
#include "test_environment.h"
#include "vq5320_driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A text capture (.log, .writes, .link) without the CR of the Windows build's line ends.
std::string readText(const fs::path& path)
{
    std::string text = readFile(path);
    std::erase(text, '\r');
    return text;
}

// A fresh directory per test, removed afterwards.
class CaptureDirectory : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::path(::testing::TempDir()) /
              ("vq5320_sim_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
};

// A reset, both channels tuned, an output level, one output switched on and
// the other off, then the link closed.
void driveABoard(usb::UsbLibrary& library)
{
    vq5320::Vq5320Driver driver(library);
    ASSERT_EQ(driver.VQ5320_Open(1), 0);
    ASSERT_EQ(driver.vq5320_Initialize(1), 0);
    driver.VQ5320_SetFrequency(1, 1, 2.4e9);
    driver.VQ5320_SetFrequency(1, 2, 433.92e6);
    driver.VQ5320_SetAmplitude(1, 2, 2);
    driver.VQ5320_EnableOutput(1, 2, 1);
    driver.VQ5320_EnableOutput(1, 1, 0);
    ASSERT_EQ(driver.VQ5320_Close(1), 0);
}

class SimHistory : public CaptureDirectory {};

TEST_F(SimHistory, OffDecodesAndCapturesAsOnAndKeepsNothing)
{
    std::string error;
    const fs::path kept = dir / "kept";
    const fs::path dropped = dir / "dropped";
    fs::create_directories(kept);
    fs::create_directories(dropped);
    const auto keeping = sim::makeSimulator("VQ5320_A:QM000001", kept.string().c_str(), &error);
    const auto forgetting = sim::makeSimulator("VQ5320_A:QM000001", dropped.string().c_str(), &error);
    ASSERT_NE(keeping, nullptr) << error;
    ASSERT_NE(forgetting, nullptr) << error;
    forgetting->keepHistory(false);
    driveABoard(*keeping);
    driveABoard(*forgetting);

    const sim::SimBoard& reference = keeping->board(0);
    const sim::SimBoard& board = forgetting->board(0);
    ASSERT_FALSE(reference.latches().empty()) << "the run must have latched words to compare";
    EXPECT_EQ(board.pins(), reference.pins());
    for (int channel = 1; channel <= 2; ++channel) {
        SCOPED_TRACE(channel);
        for (int reg = 0; reg < 8; ++reg) {
            EXPECT_EQ(board.registerWord(channel, reg), reference.registerWord(channel, reg)) << "R" << reg;
        }
        const sim::ChannelOutput got = board.output(channel);
        const sim::ChannelOutput want = reference.output(channel);
        EXPECT_EQ(got.referenceHz, want.referenceHz);
        EXPECT_EQ(got.R, want.R);
        EXPECT_EQ(got.N, want.N);
        EXPECT_EQ(got.F, want.F);
        EXPECT_EQ(got.M, want.M);
        EXPECT_EQ(got.d, want.d);
        EXPECT_EQ(got.enabled, want.enabled);
        EXPECT_EQ(got.powerStep, want.powerStep);
        EXPECT_EQ(got.hz, want.hz);
    }
    // What the run set: channel 1 at 2.4 GHz, off; channel 2 near 433.92 MHz
    // (the nearest setting the fraction reaches), on, at level index 2 (power
    // step 1); both on the 50 MHz reference.
    ASSERT_TRUE(board.output(1).hz.has_value());
    EXPECT_NEAR(double(*board.output(1).hz), 2.4e9, 1.0);
    EXPECT_FALSE(board.output(1).enabled);
    ASSERT_TRUE(board.output(2).hz.has_value());
    EXPECT_NEAR(double(*board.output(2).hz), 433.92e6, 100.0);
    EXPECT_TRUE(board.output(2).enabled);
    EXPECT_EQ(board.output(2).powerStep, 1U);
    EXPECT_EQ(board.output(2).referenceHz, 50.0e6L);

    for (const char* extension : {".bin", ".log", ".writes", ".link"}) {
        SCOPED_TRACE(extension);
        const std::string want = readFile(kept / (std::string("QM000001") + extension));
        EXPECT_FALSE(want.empty());
        EXPECT_EQ(readFile(dropped / (std::string("QM000001") + extension)), want);
    }

    EXPECT_TRUE(board.pinBytes().empty());
    EXPECT_TRUE(board.latches().empty());
    EXPECT_TRUE(board.latchedWords(1).empty());
    EXPECT_TRUE(board.latchedWords(2).empty());
    EXPECT_TRUE(forgetting->calls.empty());
    EXPECT_EQ(forgetting->callCount, keeping->callCount);
    EXPECT_EQ(forgetting->writtenByteCount, keeping->writtenByteCount);
}

// The capture files say what the kept history says, in their own formats.
TEST_F(SimHistory, CaptureFilesMatchTheKeptHistory)
{
    std::string error;
    const auto library = sim::makeSimulator("VQ5320_A:QM000001", dir.string().c_str(), &error);
    ASSERT_NE(library, nullptr) << error;
    driveABoard(*library);
    const sim::SimBoard& board = library->board(0);

    const std::string bin = readFile(dir / "QM000001.bin");
    EXPECT_EQ(std::vector<std::uint8_t>(bin.begin(), bin.end()), board.pinBytes());
    std::string log;
    for (const sim::Latch& latch : board.latches()) {
        char line[32];
        std::snprintf(line, sizeof line, "CH%d R%u 0x%08X\n", latch.channel, unsigned(latch.word & 0x7),
                      unsigned(latch.word));
        log += line;
    }
    EXPECT_EQ(readText(dir / "QM000001.log"), log);
    std::istringstream writes(readText(dir / "QM000001.writes"));
    std::uint64_t total = 0;
    std::uint64_t lines = 0;
    for (std::uint64_t count = 0; writes >> count; ++lines) {
        total += count;
    }
    EXPECT_EQ(total, bin.size());
    EXPECT_EQ(lines, library->writeCount);
}

// Turning the history off lets go of what was kept, and the setting reaches
// the boards already listed and those added later.
TEST(SimHistorySwitch, OffDropsTheKeptHistoryOnEveryBoard)
{
    sim::SimUsbLibrary library;
    library.addBoard("VQ5320_A", "QM000001");
    driveABoard(library);
    ASSERT_FALSE(library.calls.empty());
    ASSERT_FALSE(library.board(0).pinBytes().empty());
    ASSERT_FALSE(library.board(0).latches().empty());
    const auto registers = library.board(0).registerWord(1, 0);

    library.keepHistory(false);
    library.addBoard("VQ5320_B", "QM000002");
    EXPECT_FALSE(library.keepsHistory());
    for (std::size_t index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        const sim::SimBoard& board = library.board(index);
        EXPECT_FALSE(board.keepsHistory());
        EXPECT_EQ(board.pinBytes().capacity(), 0U) << "the memory must be given back";
        EXPECT_EQ(board.latches().capacity(), 0U);
    }
    EXPECT_EQ(library.calls.capacity(), 0U);
    EXPECT_EQ(library.board(0).registerWord(1, 0), registers) << "the register contents are the board's state";

    // The history switched on again keeps from then on, on every board.
    library.keepHistory(true);
    const std::uint8_t byte = 0x03;
    for (std::int32_t index = 0; index < 2; ++index) {
        usb::FtHandle handle = 0;
        ASSERT_EQ(library.FT_Open(index, &handle), usb::FT_OK);
        std::uint32_t written = 0;
        ASSERT_EQ(library.FT_Write(handle, &byte, 1, &written), usb::FT_OK);
        ASSERT_EQ(library.FT_Close(handle), usb::FT_OK);
        EXPECT_EQ(library.board(std::size_t(index)).pinBytes(), std::vector<std::uint8_t>{byte});
    }
    EXPECT_EQ(library.calls, (std::vector<std::string>{"open 0", "close 0", "open 1", "close 1"}));
}

// The programs' library keeps no history; the tests' keeps it.
TEST(SimHistorySwitch, OffOnlyForTheProgramsLibrary)
{
    setEnvironment("VQ5320_SIM_DEVICES", "VQ5320_A:QM000001,FT232R:A1,VQ5320_B:QM000002");
    clearEnvironment("VQ5320_SIM_CAPTURE");
    clearEnvironment("VQ5320_SIM_CALL_US");
    clearEnvironment("VQ5320_SIM_PIN_RATE");
    std::string error;
    const auto programs = sim::makeSimulatorFromEnvironment(&error);
    clearEnvironment("VQ5320_SIM_DEVICES");
    ASSERT_NE(programs, nullptr) << error;
    const auto tests = sim::makeSimulator("VQ5320_A:QM000001,FT232R:A1,VQ5320_B:QM000002", nullptr, &error);
    ASSERT_NE(tests, nullptr) << error;

    struct Case {
        const char* name;
        sim::SimUsbLibrary& library;
        bool keeps;
    };
    for (const Case& c : {Case{"from the environment", *programs, false}, Case{"made for a test", *tests, true}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.library.keepsHistory(), c.keeps);
        ASSERT_EQ(c.library.deviceCount(), 3U);
        EXPECT_EQ(c.library.board(0).keepsHistory(), c.keeps);
        EXPECT_EQ(c.library.board(2).keepsHistory(), c.keeps);
        driveABoard(c.library);
        EXPECT_EQ(c.library.calls.empty(), !c.keeps);
        EXPECT_EQ(c.library.board(0).pinBytes().empty(), !c.keeps);
        EXPECT_EQ(c.library.board(0).latches().empty(), !c.keeps);
        EXPECT_TRUE(c.library.board(0).registerWord(1, 0).has_value());
    }
}

class SimLink : public CaptureDirectory {};

// One line per open and per close that took place, flushed at once, in the
// file of the board whose link it was.
TEST_F(SimLink, EachOpenAndCloseOfTheBoardsLink)
{
    std::string error;
    const auto library = sim::makeSimulator("VQ5320_A:QM000001,VQ5320_B:QM000002,VQ5320_C:QM000003",
                                            dir.string().c_str(), &error);
    ASSERT_NE(library, nullptr) << error;
    library->keepHistory(false);
    const auto link = [&](const char* serial) { return readText(dir / (std::string(serial) + ".link")); };
    // Listing and asking for details, as a program does around its opens,
    // leave no line.
    const auto list = [&] {
        std::uint32_t count = 0;
        ASSERT_EQ(library->FT_CreateDeviceInfoList(&count), usb::FT_OK);
        for (std::uint32_t index = 0; index < count; ++index) {
            std::uint32_t flags = 0, type = 0, id = 0, locId = 0;
            char serial[usb::kSerialNumberSize];
            char description[usb::kDescriptionSize];
            usb::FtHandle handle = 0;
            ASSERT_EQ(library->FT_GetDeviceInfoDetail(index, &flags, &type, &id, &locId, serial, description, &handle),
                      usb::FT_OK);
        }
    };

    list();
    usb::FtHandle first = 0;
    ASSERT_EQ(library->FT_Open(0, &first), usb::FT_OK);
    list();
    ASSERT_EQ(library->FT_SetBitMode(first, 0xCF, usb::kBitModeAsyncBitbang), usb::FT_OK);
    const std::uint8_t byte = 0x03;
    std::uint32_t written = 0;
    ASSERT_EQ(library->FT_Write(first, &byte, 1, &written), usb::FT_OK);
    EXPECT_EQ(link("QM000001"), "open\n");
    usb::FtHandle again = 0;
    EXPECT_EQ(library->FT_Open(0, &again), usb::FT_DEVICE_NOT_OPENED);
    library->faults.openStatus = usb::FT_DEVICE_NOT_FOUND;
    usb::FtHandle refused = 0;
    EXPECT_EQ(library->FT_Open(1, &refused), usb::FT_DEVICE_NOT_FOUND);
    library->faults.openStatus = usb::FT_OK;
    EXPECT_EQ(link("QM000001"), "open\n") << "a refused open opened nothing";
    EXPECT_EQ(link("QM000002"), "");
    ASSERT_EQ(library->FT_Close(first), usb::FT_OK);
    EXPECT_EQ(library->FT_Close(first), usb::FT_INVALID_HANDLE);
    list();
    EXPECT_EQ(link("QM000001"), "open\nclose\n");

    // A board unplugged while open: the program's close still ends its link.
    usb::FtHandle second = 0;
    ASSERT_EQ(library->FT_Open(1, &second), usb::FT_OK);
    library->unplug(1);
    EXPECT_EQ(link("QM000002"), "open\n");
    ASSERT_EQ(library->FT_Close(second), usb::FT_OK);
    EXPECT_EQ(link("QM000002"), "open\nclose\n");

    EXPECT_EQ(link("QM000001"), "open\nclose\n");
    EXPECT_EQ(link("QM000003"), "") << "a board never opened";
}

}  // namespace
