/*
 * Checks how a 32-bit register word becomes pin bytes on a card and what the driver remembers of
 * it. One write sends a frame of 100 bytes, which the simulator decodes back into a latched word,
 * so both the raw bytes and their meaning can be compared. For each card the driver keeps the last
 * pin byte, from which the next one is built, and a shadow of the last word per channel and
 * register.
 */
#include "sim_fixture.h"
#include "support/every_card.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

using namespace vq5320;
using testsupport::EveryCard;

namespace {

class RegisterPort : public TwoBoardsOnSimulator {};

// The frame for channel 1 of word 0x00400005 on a card whose pins are at 0x03.
std::vector<std::uint8_t> workedExampleFrame()
{
    // Both latch lines rest high, 0x01 for CH1 and 0x02 for CH2; then CH1's drops for the shift.
    // These 3 bytes, 3 for each of the 32 bits and 1 at the end make 100.
    std::vector<std::uint8_t> bytes = {0x03, 0x03, 0x02};
    // The highest bit goes first. Data is 0x08 and clock is 0x04, so a 1 is 0x0A, 0x0E, 0x0A: the
    // data line is set before the clock rises and held until it has fallen.
    for (int bit = 31; bit >= 0; --bit) {
        const bool one = bit == 22 || bit == 2 || bit == 0;
        const std::vector<std::uint8_t> step =
            one ? std::vector<std::uint8_t>{0x0A, 0x0E, 0x0A} : std::vector<std::uint8_t>{0x02, 0x06, 0x02};
        bytes.insert(bytes.end(), step.begin(), step.end());
    }
    // CH1's latch goes high again and ends the frame. Data is still high from bit 0, hence 0x0B
    // and not 0x03.
    bytes.push_back(0x0B);
    return bytes;
}

TEST_F(RegisterPort, WorkedExampleByteForByteIntoTheCapture)
{
    const auto dir = std::filesystem::path(::testing::TempDir()) / "vq5320_capture";
    std::filesystem::create_directories(dir);
    // Windows removes no file that is still open: the capture and its readers
    // are closed at the end of this block.
    {
        sim::SimUsbLibrary captured;
        captured.addBoard("VQ5320_A", "QM000001");
        std::string error;
        ASSERT_TRUE(captured.board(0).startCapture((dir / "QM000001").string(), &error)) << error;
        Vq5320Driver own(captured);
        ASSERT_EQ(own.VQ5320_Open(1), 0);

        EXPECT_EQ(own.VQ5320_WriteRegister(1, 1, 0x00400005), 0);

        // The files are read while the card is still open, so the bytes must be in them as soon as
        // the write returns. The match also shows that opening the card sends no pin byte of its
        // own.
        std::ifstream bin(dir / "QM000001.bin", std::ios::binary);
        const std::vector<std::uint8_t> sent{std::istreambuf_iterator<char>(bin), {}};
        EXPECT_EQ(sent, workedExampleFrame());
        std::ifstream log(dir / "QM000001.log");
        std::string line;
        ASSERT_TRUE(std::getline(log, line));
        EXPECT_EQ(line, "CH1 R5 0x00400005");
        EXPECT_FALSE(std::getline(log, line));
        EXPECT_EQ(own.state().card(1).PortByte, 0x0B);
        EXPECT_EQ(own.state().card(1).RegisterShadow[1][5], 0x00400005U);
    }
    std::filesystem::remove_all(dir);
}

TEST_F(RegisterPort, FrameKeepsTheOtherLatchAndTheReferenceSelect)
{
    ASSERT_EQ(driver.VQ5320_Open(1), 0);
    driver.VQ5320_SetRefClock(1, 1);
    // SetRefClock sends one byte, which would make the first count 101.
    board(1).clearHistory();
    for (const int channel : {1, 2}) {
        // If the other channel's latch line fell and rose during the frame, that channel would
        // take in the word too.
        const std::uint8_t otherLatch = channel == 1 ? 0x02 : 0x01;
        driver.VQ5320_WriteRegister(1, channel, 0xA5A5A5A3);
        const auto& bytes = board(1).pinBytes();
        ASSERT_EQ(bytes.size(), 100U);
        for (const std::uint8_t byte : bytes) {
            EXPECT_EQ(byte & otherLatch, otherLatch);
            EXPECT_EQ(byte & 0x40, 0x40);
            EXPECT_EQ(byte & 0xB0, 0x00);  // inputs and the unused pin stay low
        }
        board(1).clearHistory();
    }
}

TEST_F(RegisterPort, DataLineKeepsTheLastBitForTheNextByte)
{
    ASSERT_EQ(driver.VQ5320_Open(1), 0);
    driver.VQ5320_WriteRegister(1, 1, 0x00000001);
    EXPECT_EQ(driver.state().card(1).PortByte, 0x0B);
    board(1).clearHistory();
    // Word 1 ends on a 1 bit, so the data line rests high. Choosing the internal reference may
    // touch only 0x40 and has to send the 0x08 along as it was.
    driver.VQ5320_SetRefClock(1, 0);
    EXPECT_EQ(board(1).pinBytes(), std::vector<std::uint8_t>{0x0B});
}

TEST_F(RegisterPort, FramesDecodeBackToTheWordsSent)
{
    ASSERT_EQ(driver.VQ5320_Open(1), 0);
    std::mt19937 random(5320);
    // Indexed by channel, so slot 0 stays empty.
    std::vector<std::uint32_t> sent[3];
    for (int i = 0; i < 200; ++i) {
        const int channel = 1 + int(random() % 2);
        // The low three bits are the address; they are replaced by 0 to 5 because 6 and 7 would be
        // refused.
        const std::uint32_t word = (random() & ~7U) | (random() % 6);
        ASSERT_EQ(driver.VQ5320_WriteRegister(1, channel, word), 0);
        sent[channel].push_back(word);
        EXPECT_EQ(driver.state().card(1).RegisterShadow[channel][word & 7], word);
    }
    EXPECT_EQ(board(1).latchedWords(1), sent[1]);
    EXPECT_EQ(board(1).latchedWords(2), sent[2]);
    EXPECT_EQ(board(1).pinBytes().size(), 200U * 100U);
}

TEST_F(RegisterPort, SecondWordToARegisterReplacesTheFirstInTheShadowOnly)
{
    ASSERT_EQ(driver.VQ5320_Open(1), 0);
    // The whole shadow is kept, so the comparison also catches a change to another register or to
    // channel 1.
    const auto before = driver.state().card(1).RegisterShadow;
    driver.VQ5320_WriteRegister(1, 2, 0x11111115);
    driver.VQ5320_WriteRegister(1, 2, 0x22222225);
    auto expected = before;
    expected[2][5] = 0x22222225;
    EXPECT_EQ(driver.state().card(1).RegisterShadow, expected);
}

TEST_F(RegisterPort, RefusedChannelOrAddressChangesNothing)
{
    ASSERT_EQ(driver.VQ5320_Open(1), 0);
    const DriverState before = driver.state();
    // The last two rows have valid channels but bad addresses: 0x00400006 & 7 is 6 and 0x00400007
    // & 7 is 7.
    const std::vector<std::pair<int, std::uint32_t>> refused = {
        {0, 0x00400005}, {3, 0x00400005}, {-1, 0x00400005}, {1, 0x00400006}, {2, 0x00400007},
    };
    for (const auto& [channel, word] : refused) {
        EXPECT_EQ(driver.VQ5320_WriteRegister(1, channel, word), StatusInvalidArgument);
    }
    EXPECT_EQ(driver.VQ5320_WriteRegister(11, 1, 0x00400005), StatusInvalidArgument);
    // A refusal has to come before the first pin byte and before the shadow is stored, for every
    // card and not just the one addressed.
    EXPECT_TRUE(board(1).pinBytes().empty());
    EXPECT_EQ(EveryCard(driver.state(), &CardState::RegisterShadow),
              EveryCard(before, &CardState::RegisterShadow));
    EXPECT_EQ(EveryCard(driver.state(), &CardState::PortByte), EveryCard(before, &CardState::PortByte));
}

TEST_F(RegisterPort, NeverOpenedCardStillUpdatesTheShadows)
{
    // A single pin byte reports the missing handle, but a register write returns 0 and updates the
    // shadow and the pin byte regardless. Word 4 ends on a 0 bit and leaves 0x03; word 9 ends on a
    // 1 bit and leaves 0x0B.
    EXPECT_EQ(driver.VQ5320_WritePortByte(1, 0x03), StatusNoHandle);
    EXPECT_EQ(driver.VQ5320_WriteRegister(1, 1, 0x00000004), 0);
    EXPECT_EQ(driver.state().card(1).RegisterShadow[1][4], 0x00000004U);
    EXPECT_EQ(driver.state().card(1).PortByte, 0x03);
    EXPECT_EQ(driver.VQ5320_WriteRegister(1, 1, 0x00000009), 0);
    EXPECT_EQ(driver.state().card(1).PortByte, 0x0B);
    EXPECT_TRUE(board(1).pinBytes().empty());
}

TEST_F(RegisterPort, FailingWritesDoNotStopTheFrame)
{
    ASSERT_EQ(driver.VQ5320_Open(1), 0);
    library.faults.writeStatus = usb::FT_IO_ERROR;
    EXPECT_EQ(driver.VQ5320_WritePortByte(1, 0x03), usb::FT_IO_ERROR);
    // Failed bytes do not show in the result, and the shadow takes the word although the board
    // received nothing. A shadow therefore tells what was asked for, not what the chip holds.
    EXPECT_EQ(driver.VQ5320_WriteRegister(1, 1, 0x00000015), 0);
    EXPECT_EQ(driver.state().card(1).RegisterShadow[1][5], 0x00000015U);
    EXPECT_TRUE(board(1).pinBytes().empty());
}

TEST_F(RegisterPort, OneCardsPinsAndWordsNeverReachAnother)
{
    ASSERT_EQ(driver.VQ5320_Open(1), 0);
    ASSERT_EQ(driver.VQ5320_Open(2), 0);
    // Card 1 first gets a select pin and a register 5 word of its own, so a pin byte or shadow
    // shared between cards would show up on card 2.
    driver.VQ5320_SetRefClock(1, 1);
    driver.VQ5320_WriteRegister(1, 1, 0x12345675);
    const auto shadow2 = driver.state().card(2).RegisterShadow;

    driver.VQ5320_WriteRegister(2, 1, 0x00000003);
    for (const std::uint8_t byte : board(2).pinBytes()) {
        EXPECT_EQ(byte & 0x40, 0) << "card 1's external reference select reached card 2";
    }
    EXPECT_EQ(board(2).latchedWords(1), std::vector<std::uint32_t>{0x00000003});
    EXPECT_EQ(driver.state().card(2).RegisterShadow[1][5], shadow2[1][5]);
    EXPECT_EQ(driver.state().card(1).RegisterShadow[1][5], 0x12345675U);
    EXPECT_EQ(driver.state().card(1).PortByte & 0x40, 0x40);
}

}  // namespace
