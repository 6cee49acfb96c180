// The register port's two bus modes: one library write per pin change (the
// default) and one per register frame must put the same pin bytes on
// the board, in the same order.
#include "sim_fixture.h"
#include "support/every_card.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace vq5320;
using testsupport::EveryCard;

namespace {

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// One board, captured into dir, driven through every operation that writes.
struct CapturedRun {
    sim::SimUsbLibrary library;
    Vq5320Driver driver{library};

    CapturedRun(BusMode mode, const std::filesystem::path& dir)
    {
        library.addBoard("VQ5320_A", "QM000001");
        library.addBoard("VQ5320_B", "QM000002");
        std::filesystem::create_directories(dir);
        std::string error;
        EXPECT_TRUE(library.board(0).startCapture((dir / "QM000001").string(), &error)) << error;
        driver.setBusMode(mode);

        // What the command-line set-up and the window's handlers do.
        EXPECT_EQ(driver.VQ5320_Open(1), 0);
        driver.VQ5320_SetRefClock(1, 1);
        EXPECT_EQ(driver.vq5320_Initialize(1), 0);
        for (const Extended target : {433.92e6, 3.002e9, 25.1e6, 6.0e9}) {
            driver.VQ5320_SetFrequency(1, 1, target);
            driver.VQ5320_SetFrequency(1, 2, target / 2 + 20e6);
        }
        driver.VQ5320_EnableOutput(1, 1, 1);
        driver.VQ5320_EnableOutput(1, 2, 0);
        driver.VQ5320_SetAmplitude(1, 1, 2);
        driver.VQ5320_SetAmplitude(1, 2, 3);
        driver.VQ5320_SetRefClock(1, 0);
        EXPECT_EQ(driver.VQ5320_WriteRegister(1, 2, 0xFFFFFFFD), 0);
        EXPECT_EQ(driver.VQ5320_WriteRegister(1, 1, 0x00000000), 0);
        EXPECT_EQ(driver.takeWriteFailure(), 0);
        // Card 2 was never opened: nothing reaches it, either way.
        EXPECT_EQ(driver.VQ5320_WriteRegister(2, 1, 0x12345678), 0);
        EXPECT_EQ(driver.takeWriteFailure(), StatusNoHandle);
        EXPECT_EQ(driver.takeWriteFailure(), 0);
        EXPECT_EQ(driver.VQ5320_Close(1), 0);
    }
};

TEST(BusMode, FrameAndPinByPinWritesGiveTheSameCapturedBytes)
{
    const auto dir = std::filesystem::path(::testing::TempDir()) / "vq5320_bus_mode";
    std::filesystem::remove_all(dir);
    std::uint64_t pinByPinWrites = 0;
    std::uint64_t frameWrites = 0;
    std::uint64_t bytes = 0;
    {
        CapturedRun pinByPin(BusMode::PinByPin, dir / "byte");
        CapturedRun frame(BusMode::Frame, dir / "frame");
        EXPECT_EQ(frame.library.board(0).pinBytes(), pinByPin.library.board(0).pinBytes());
        EXPECT_EQ(frame.library.board(0).latches(), pinByPin.library.board(0).latches());
        EXPECT_EQ(EveryCard(frame.driver.state(), &CardState::PortByte),
                  EveryCard(pinByPin.driver.state(), &CardState::PortByte));
        EXPECT_EQ(EveryCard(frame.driver.state(), &CardState::RegisterShadow),
                  EveryCard(pinByPin.driver.state(), &CardState::RegisterShadow));
        EXPECT_TRUE(frame.library.board(1).pinBytes().empty());
        pinByPinWrites = pinByPin.library.writeCount;
        frameWrites = frame.library.writeCount;
        bytes = frame.library.writtenByteCount;
        EXPECT_EQ(pinByPin.library.writtenByteCount, bytes);
    }
    // The capture files, closed now, byte for byte.
    const auto sent = readBytes(dir / "byte" / "QM000001.bin");
    EXPECT_EQ(sent.size(), bytes);
    EXPECT_EQ(readBytes(dir / "frame" / "QM000001.bin"), sent);
    EXPECT_EQ(readBytes(dir / "frame" / "QM000001.log"), readBytes(dir / "byte" / "QM000001.log"));

    // 12 reset words, 8 frequencies of 6 words, 4 switch and power words, 2
    // more: 66 frames. Single bytes: 2 reference changes and the reset's.
    constexpr std::uint64_t frames = 12 + 8 * 6 + 4 + 2;
    EXPECT_EQ(bytes, frames * 100 + 3);
    EXPECT_EQ(pinByPinWrites, bytes);
    EXPECT_EQ(frameWrites, frames + 3);
    std::uint64_t hundreds = 0;
    std::uint64_t ones = 0;
    {
        // Closed before the directory is removed: Windows removes no open file.
        std::ifstream writes(dir / "frame" / "QM000001.writes");
        for (std::string line; std::getline(writes, line);) {
            (line == "100" ? hundreds : ones) += 1;
            EXPECT_TRUE(line == "100" || line == "1") << line;
        }
    }
    EXPECT_EQ(hundreds, frames);
    EXPECT_EQ(ones, 3U);
    std::filesystem::remove_all(dir);
}

TEST(BusMode, AFailedFrameWriteIsNotedAndTheShadowsStillChange)
{
    sim::SimUsbLibrary library;
    library.addBoard();
    Vq5320Driver driver(library);
    driver.setBusMode(BusMode::Frame);
    ASSERT_EQ(driver.VQ5320_Open(1), 0);
    library.faults.writeStatus = usb::FT_IO_ERROR;
    EXPECT_EQ(driver.VQ5320_WriteRegister(1, 1, 0x00400005), 0);
    EXPECT_EQ(driver.state().card(1).RegisterShadow[1][5], 0x00400005U);
    EXPECT_EQ(driver.state().card(1).PortByte, 0x0B);
    EXPECT_EQ(library.writeCount, 1U);
    EXPECT_EQ(driver.takeWriteFailure(), std::int32_t(usb::FT_IO_ERROR));
    // A refused word sends nothing and notes nothing.
    library.faults.writeStatus = usb::FT_OK;
    EXPECT_EQ(driver.VQ5320_WriteRegister(1, 3, 0x5), StatusInvalidArgument);
    EXPECT_EQ(driver.VQ5320_WriteRegister(1, 1, 0x7), StatusInvalidArgument);
    EXPECT_EQ(library.writeCount, 1U);
    EXPECT_EQ(driver.takeWriteFailure(), 0);
}

}  // namespace
