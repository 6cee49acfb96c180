// The board keeper in one process: two keepers stand for two programs (each
// holds its own lock file handle, as two processes do), a driver over the
// simulator takes the board through them, and two simulator libraries share
// one board the way two programs do.
#include "board_keeping.h"
#include "file_board_keeper.h"
#include "sim_environment.h"
#include "support/child_process.h"
#include "vq5320_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using vq5320::BoardRecord;

namespace {

// The text of a file, its line ends as "\n" (the captures are text files:
// Windows writes "\r\n").
std::string readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>{});
    std::erase(text, '\r');
    return text;
}

class BoardKeeperTest : public testing::Test {
protected:
    // A folder of each test's own, whether the tests run in one process or each in its own.
    fs::path folder = fs::path(testing::TempDir()) / testing::UnitTest::GetInstance()->current_test_info()->name();
    FileBoardKeeper window{folder, "vq5320_gui"};
    FileBoardKeeper console{folder, "vq5320_cli"};
};

BoardRecord knownRecord(std::int32_t external)
{
    BoardRecord record;
    record.state = BoardRecord::State::Known;
    record.refIsExternal = external;
    record.portByte = external != 0 ? 0x43 : 0x03;
    for (int channel = 1; channel <= 2; ++channel) {
        for (int reg = 0; reg < vq5320::kRegisters; ++reg) {
            record.words[std::size_t(channel)][std::size_t(reg)] = std::uint32_t(channel * 0x1000000 + reg * 0x10 + reg);
        }
    }
    return record;
}

}  // namespace

TEST_F(BoardKeeperTest, OneHolderAtATimeAndTheOtherIsToldWho)
{
    BoardRecord record;
    std::string refusal;
    ASSERT_TRUE(window.take("QM000001", record, refusal)) << refusal;
    EXPECT_EQ(record.state, BoardRecord::State::Missing);
    // Taken again by the same program: it counts, it does not refuse.
    ASSERT_TRUE(window.take("QM000001", record, refusal));

    EXPECT_FALSE(console.take("QM000001", record, refusal));
    EXPECT_NE(refusal.find("vq5320_gui (process "), std::string::npos) << refusal;
    EXPECT_NE(refusal.find(") has held it since 20"), std::string::npos) << refusal;
    // Another board is free.
    EXPECT_TRUE(console.take("QM000002", record, refusal)) << refusal;

    window.release("QM000001");
    EXPECT_FALSE(console.take("QM000001", record, refusal)) << "one take is still held";
    window.giveBack("QM000001", knownRecord(1));
    ASSERT_TRUE(console.take("QM000001", record, refusal)) << refusal;
    EXPECT_EQ(record, knownRecord(1));
}

TEST_F(BoardKeeperTest, AProgramThatEndsWhileChangingLeavesTheBoardUnknown)
{
    BoardRecord record;
    std::string refusal;
    ASSERT_TRUE(console.take("QM000001", record, refusal));
    console.giveBack("QM000001", knownRecord(0));
    {
        FileBoardKeeper dying(folder, "vq5320_cli");
        ASSERT_TRUE(dying.take("QM000001", record, refusal)) << refusal;
        EXPECT_EQ(record.state, BoardRecord::State::Known);
        dying.changing("QM000001");
        // Gone without a give-back, as a killed program: its lock goes with it.
    }
    ASSERT_TRUE(window.take("QM000001", record, refusal)) << refusal;
    EXPECT_EQ(record.state, BoardRecord::State::Unknown);
}

// A record is whole or it is unknown: anything in the folder that is not a
// whole record (cut short, edited, another format) reads as unknown.
TEST(BoardRecordText, AnythingButAWholeRecordIsUnknown)
{
    const std::string whole = boardRecordText("QM000001", knownRecord(1), false);
    EXPECT_EQ(parseBoardRecord(whole), knownRecord(1));
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"cut before its end line", whole.substr(0, whole.rfind("end"))},
        {"cut in a word", whole.substr(0, whole.find("ch2") + 8)},
        {"changing", boardRecordText("QM000001", knownRecord(1), true)},
        {"unknown", [] {
             BoardRecord unknown = knownRecord(0);
             unknown.state = BoardRecord::State::Unknown;
             return boardRecordText("QM000001", unknown, false);
         }()},
        {"another heading", "VQ5320 board record 2" + whole.substr(whole.find('\n'))},
        {"a reference of 2", [&] {
             std::string text = whole;
             text.replace(text.find("reference 1"), 11, "reference 2");
             return text;
         }()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseBoardRecord(c.text).state, BoardRecord::State::Unknown) << c.name;
    }
}

// The serial number comes from the USB device: it never names a path.
TEST(BoardKeeperFiles, ASerialNumberNamesNoPathOfItsOwn)
{
    EXPECT_EQ(FileBoardKeeper::fileStem("QM000001"), "QM000001");
    EXPECT_EQ(FileBoardKeeper::fileStem("../../etc/x"), "%2E%2E%2F%2E%2E%2Fetc%2Fx");
    EXPECT_EQ(FileBoardKeeper::fileStem("A\\B:C"), "A%5CB%3AC");
    EXPECT_EQ(FileBoardKeeper::fileStem(""), "no-serial");
}

// The driver takes the board at each open: refused while another program
// holds it (nothing opened); otherwise its shadow starts from the record, and
// a channel kept running is built on it, on the board's own reference.
TEST_F(BoardKeeperTest, TheDriverStartsFromTheRecordAndKeepsTheOtherChannel)
{
    std::string error;
    auto library = sim::makeSimulator("VQ5320_A:QM000001", nullptr, &error);
    vq5320::Vq5320Driver setUp(*library, &console);
    setUp.VQ5320_SetDeviceName("vq5320");
    ASSERT_EQ(setUp.VQ5320_Open(1), vq5320::StatusOk);
    setUp.VQ5320_SetRefClock(1, 1);
    ASSERT_EQ(setUp.vq5320_Initialize(1), vq5320::StatusOk);
    setUp.VQ5320_SetFrequency(1, 2, 2.4e9);
    setUp.VQ5320_EnableOutput(1, 2, 1);

    // A second program meanwhile: refused, nothing opened.
    vq5320::Vq5320Driver other(*library, &window);
    other.VQ5320_SetDeviceName("vq5320");
    EXPECT_EQ(other.VQ5320_Open(1), vq5320::StatusBoardInUse);
    EXPECT_NE(other.boardRefusal().find("vq5320_cli (process "), std::string::npos) << other.boardRefusal();
    EXPECT_TRUE(library->isOpen(0)) << "the first program's link";
    ASSERT_EQ(setUp.VQ5320_Close(1), 0);

    // The second program now: its shadow is the first one's, the reference too.
    ASSERT_EQ(other.VQ5320_Open(1), vq5320::StatusOk);
    EXPECT_EQ(other.state().card(1).RegisterShadow, setUp.state().card(1).RegisterShadow);
    EXPECT_EQ(other.state().card(1).RefIsExternal, 1);
    EXPECT_EQ(other.adoptSetUp(1, 0u), vq5320::StatusReferenceDiffers);
    ASSERT_EQ(other.adoptSetUp(1, std::nullopt), vq5320::StatusOk);
    library->board(0).clearHistory();
    other.VQ5320_SetFrequency(1, 1, 1.1e9);
    ASSERT_EQ(other.VQ5320_Close(1), 0);
    EXPECT_TRUE(library->board(0).latchedWords(2).empty());
    EXPECT_EQ(*library->board(0).output(2).hz, 2.4e9L);
    EXPECT_EQ(library->board(0).output(2).referenceHz, 10.0e6L);
    EXPECT_EQ(*library->board(0).output(1).hz, 1.1e9L);

    // What the record says now is what the board holds.
    BoardRecord record;
    ASSERT_TRUE(console.take("QM000001", record, error));
    EXPECT_EQ(record.state, BoardRecord::State::Known);
    EXPECT_EQ(record.words, other.state().card(1).RegisterShadow);
    console.release("QM000001");
}

TEST_F(BoardKeeperTest, AChannelIsNotKeptOnAnUnknownBoard)
{
    std::string error;
    auto library = sim::makeSimulator("VQ5320_A:QM000001", nullptr, &error);
    vq5320::Vq5320Driver driver(*library, &console);
    driver.VQ5320_SetDeviceName("vq5320");
    // Never recorded, then changed without a reset: neither is known.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(driver.VQ5320_Open(1), vq5320::StatusOk);
        EXPECT_EQ(driver.adoptSetUp(1, std::nullopt), vq5320::StatusBoardStateUnknown) << round;
        driver.VQ5320_SetFrequency(1, 1, 1e9);
        ASSERT_EQ(driver.VQ5320_Close(1), 0);
    }
    EXPECT_NE(readFile(folder / "QM000001.record").find("state unknown"), std::string::npos);
}

#if !defined(_WIN32)
// On Linux the folder is every user's (/run/lock/vq5320): sticky, so that no
// user removes another's lock, and a link planted there is never followed.
TEST_F(BoardKeeperTest, TheSharedFolderIsStickyAndFollowsNoPlantedLink)
{
    BoardRecord record;
    std::string refusal;
    ASSERT_TRUE(window.take("QM000001", record, refusal)) << refusal;
    window.release("QM000001");
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::all | fs::perms::sticky_bit);

    const fs::path victim = fs::path(testing::TempDir()) / "a-users-file";
    std::ofstream(victim) << "kept\n";
    fs::create_symlink(victim, folder / "QM000002.record");
    fs::create_symlink(victim, folder / "QM000003.lock");

    ASSERT_TRUE(window.take("QM000002", record, refusal)) << refusal;
    EXPECT_EQ(record.state, BoardRecord::State::Unknown) << "a link is no record";
    window.changing("QM000002");
    window.giveBack("QM000002", knownRecord(1));
    EXPECT_FALSE(console.take("QM000003", record, refusal));
    EXPECT_NE(refusal.find("its lock cannot be taken"), std::string::npos) << refusal;

    EXPECT_EQ(readFile(victim), "kept\n");
    EXPECT_TRUE(fs::is_symlink(folder / "QM000002.record"));

    // A named pipe for a record holds no program: it is no record.
    ASSERT_EQ(mkfifo((folder / "QM000004.record").c_str(), 0666), 0);
    ASSERT_TRUE(window.take("QM000004", record, refusal)) << refusal;
    EXPECT_EQ(record.state, BoardRecord::State::Unknown);
    window.release("QM000004");

    // A folder every user may write, not sticky: anyone could remove a held lock.
    fs::permissions(folder, fs::perms::all);
    EXPECT_FALSE(console.take("QM000005", record, refusal));
    EXPECT_NE(refusal.find("it is not sticky"), std::string::npos) << refusal;
}

// Programs of two users take the board in turn: each finds what the other
// left, although the record's file belongs to the first of them and the
// sticky folder lets no user replace another's file.
TEST_F(BoardKeeperTest, AnotherUsersProgramFindsAndRewritesTheRecord)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "acting as two users needs root";
    }
    // In a child that becomes user uid: takes the board, expects to find
    // found, leaves left. Its exit code says which step failed.
    const auto asUser = [this](uid_t uid, const BoardRecord& found, const BoardRecord& left) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (setgid(uid) != 0 || setuid(uid) != 0) {
                _exit(10);
            }
            FileBoardKeeper program(folder, "vq5320_cli");
            BoardRecord record;
            std::string refusal;
            if (!program.take("QM000001", record, refusal)) {
                _exit(11);
            }
            if (!(record == found)) {
                _exit(12);
            }
            program.changing("QM000001");
            program.giveBack("QM000001", left);
            _exit(0);
        }
        return testsupport::ExitCodeOf(testsupport::WaitForChild(pid, std::chrono::seconds(30)));
    };
    // The folder's parent as /run/lock is: every user may make the folder.
    fs::permissions(folder.parent_path(), fs::perms::all | fs::perms::sticky_bit);
    BoardRecord missing;
    EXPECT_EQ(asUser(61001, missing, knownRecord(1)), 0);
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::all | fs::perms::sticky_bit);
    EXPECT_EQ(asUser(61002, knownRecord(1), knownRecord(0)), 0) << "the second user";
    BoardRecord record;
    std::string refusal;
    ASSERT_TRUE(console.take("QM000001", record, refusal)) << refusal;
    EXPECT_EQ(record, knownRecord(0));
    console.release("QM000001");
}
#endif

// Two libraries standing for two programs on one shared simulated board: one
// link at a time, the latched state passed on, the captures added to.
TEST(SharedSimulatedBoard, OneLinkAtATimeAndTheStatePassesOn)
{
    const fs::path folder = fs::path(testing::TempDir()) / "board";
    std::string error;
    auto first = sim::makeSimulator("VQ5320_A:QM000001", nullptr, &error, folder.string().c_str());
    auto second = sim::makeSimulator("VQ5320_A:QM000001", nullptr, &error, folder.string().c_str());
    ASSERT_TRUE(first && second) << error;
    vq5320::Vq5320Driver one(*first);
    vq5320::Vq5320Driver two(*second);
    one.VQ5320_SetDeviceName("vq5320");
    two.VQ5320_SetDeviceName("vq5320");

    ASSERT_EQ(one.VQ5320_Open(1), 0);
    ASSERT_EQ(one.vq5320_Initialize(1), 0);
    one.VQ5320_SetFrequency(1, 1, 3e9);
    EXPECT_EQ(two.VQ5320_Open(1), std::int32_t(usb::FT_DEVICE_NOT_OPENED));
    ASSERT_EQ(one.VQ5320_Close(1), 0);

    ASSERT_EQ(two.VQ5320_Open(1), 0);
    EXPECT_EQ(*second->board(0).output(1).hz, 3e9L) << "the first program's words";
    two.VQ5320_SetFrequency(1, 2, 5e9);
    ASSERT_EQ(two.VQ5320_Close(1), 0);

    ASSERT_EQ(one.VQ5320_Open(1), 0);
    EXPECT_EQ(*first->board(0).output(2).hz, 5e9L) << "the second program's words";
    ASSERT_EQ(one.VQ5320_Close(1), 0);
    EXPECT_EQ(readFile(folder / "QM000001.link"), "open\nclose\nopen\nclose\nopen\nclose\n");
    // Every latched word of both programs, in order: 12 of the reset, 6 and 6.
    const std::string log = readFile(folder / "QM000001.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 24);
}
