/*
 * Checks the synthesizer operations of a card: reset, reference choice, frequency, output switch
 * and amplitude. The register operations send whole words, and the board's own decoding of the
 * pins shows what they did. Choosing a reference moves only a pin; the register defaults that go
 * with it are loaded by the next reset, so the tests call VQ5320_SetRefClock before
 * vq5320_Initialize.
 */
#include "frequency_planner.h"
#include "sim_fixture.h"
#include "synth_registers.h"
#include "support/every_card.h"

#include <array>
#include <cmath>
#include <random>

using namespace vq5320;
using testsupport::EveryCard;

namespace {

class SynthSetup : public TwoBoardsOnSimulator {
protected:
    void SetUp() override
    {
        TwoBoardsOnSimulator::SetUp();
        // Only card 1 is opened. Card 2 stays without a handle, which the failure tests rely on; a
        // test that needs it opens it itself.
        openAndConfigure(1);
    }
};

std::vector<sim::Latch> resetLatches(bool external)
{
    // The reference changes register 2 on both channels but register 1 on CH1 only: CH2 loads
    // 0x80000141 either way. Each channel goes from register 5 down to 0, all of CH1 first.
    const std::uint32_t reg2 = external ? 0x00004E42 : 0x00015E42;
    return {
        {1, 0x00400005}, {1, 0x619160DC}, {1, 0xE9000013}, {1, reg2}, {1, external ? 0x80000001U : 0x80000141U},
        {1, 0x00C80000}, {2, 0x00400005}, {2, 0x61B160DC}, {2, 0xE9000013}, {2, reg2}, {2, 0x80000141},
        {2, 0x01180000},
    };
}

TEST_F(SynthSetup, ResetLoadsTheDefaultsOfEachReferenceInOrder)
{
    // Internal comes again after external, so a default left behind by the external set would be
    // noticed.
    for (const bool external : {false, true, false}) {
        SCOPED_TRACE(external ? "external" : "internal");
        driver.VQ5320_SetRefClock(1, external ? 1 : 0);
        board(1).clearHistory();

        ASSERT_EQ(driver.vq5320_Initialize(1), 0);

        EXPECT_EQ(board(1).latches(), resetLatches(external));
        // The pin byte once, then twelve frames.
        ASSERT_EQ(board(1).pinBytes().size(), 1U + 12U * 100U);
        // 0x03 is both latch lines high; the external reference adds the select pin, 0x40.
        EXPECT_EQ(board(1).pinBytes()[0], external ? 0x43 : 0x03);
        for (const sim::Latch& latch : resetLatches(external)) {
            EXPECT_EQ(driver.state().card(1).RegisterShadow[latch.channel][latch.word & 7], latch.word);
        }
    }
}

TEST_F(SynthSetup, ResetLeavesBothChannelsOnTheirDefaultFrequencies)
{
    for (const std::uint32_t reference : {0U, 1U}) {
        driver.VQ5320_SetRefClock(1, reference);
        ASSERT_EQ(driver.vq5320_Initialize(1), 0);
        const sim::ChannelOutput ch1 = board(1).output(1);
        const sim::ChannelOutput ch2 = board(1).output(2);
        // Whichever reference is chosen, its divider R has to bring it to 10 MHz, the unit in
        // which the planner counts N. Otherwise the planner's settings would come out as other
        // frequencies.
        EXPECT_EQ(ch1.referenceHz / ch1.R, 10.0e6L);
        EXPECT_EQ(ch1.N, 400U);
        EXPECT_EQ(ch1.d, 1U);
        EXPECT_FALSE(ch1.enabled);
        EXPECT_EQ(ch1.powerStep, 3U);
        ASSERT_TRUE(ch2.hz.has_value());
        EXPECT_EQ(*ch2.hz, 700.0e6L);
        EXPECT_FALSE(ch2.enabled);
    }
}

TEST_F(SynthSetup, ResetFailsWithoutTouchingAnythingWhenThePortCannotBeConfigured)
{
    // A register write stores its shadow even when its pin bytes fail, so unchanged shadows prove
    // that the reset gave up before its first word.
    const auto shadow = EveryCard(driver.state(), &CardState::RegisterShadow);
    EXPECT_EQ(driver.vq5320_Initialize(2), StatusNoHandle);
    EXPECT_TRUE(board(2).pinBytes().empty());

    // The library counts devices from 0, so this unplugs card 1.
    library.unplug(0);
    EXPECT_EQ(driver.vq5320_Initialize(1), usb::FT_IO_ERROR);
    EXPECT_EQ(EveryCard(driver.state(), &CardState::RegisterShadow), shadow);
}

TEST_F(SynthSetup, ReferenceChoiceMovesOnlyTheSelectPinAndSendsItOnce)
{
    driver.VQ5320_WriteRegister(1, 1, 0x00000009);  // data line left high
    // With the data line high the pins rest at 0x0B, and the external choice makes that 0x4B. Only
    // index 1 is external; 2 selects the internal reference just as 0 does.
    const struct {
        std::uint32_t index;
        std::uint8_t pins;
        int external;
    } cases[] = {{1, 0x4B, 1}, {2, 0x0B, 0}, {1, 0x4B, 1}, {0, 0x0B, 0}};
    for (const auto& c : cases) {
        board(1).clearHistory();
        EXPECT_EQ(driver.VQ5320_SetRefClock(1, c.index), 0);
        EXPECT_EQ(board(1).pinBytes(), std::vector<std::uint8_t>{c.pins}) << c.index;
        EXPECT_TRUE(board(1).latches().empty());
        EXPECT_EQ(driver.state().card(1).RefIsExternal, c.external);
    }
    // Never opened: nothing reaches the board, but the choice is kept.
    EXPECT_EQ(driver.VQ5320_SetRefClock(2, 1), 0);
    EXPECT_EQ(driver.state().card(2).PortByte, 0x43);
    EXPECT_TRUE(board(2).pinBytes().empty());
}

TEST_F(SynthSetup, ReferenceIsKeptPerCard)
{
    openAndConfigure(2);
    driver.VQ5320_SetRefClock(1, 1);
    ASSERT_EQ(driver.vq5320_Initialize(2), 0);
    EXPECT_EQ(board(2).latches(), resetLatches(false));
    EXPECT_EQ(board(2).pinBytes()[0], 0x03);
}

TEST_F(SynthSetup, OutputSwitchAndPowerStepWords)
{
    ASSERT_EQ(driver.vq5320_Initialize(1), 0);
    // The switch is bit 0x20 of the word: 0xDC at the end is off, 0xFC is on. Each amplitude index
    // is 3 dB lower and takes 8 off: 0xDC, 0xD4, 0xCC, 0xC4. An amplitude outside 0 to 3 sends
    // nothing, while a switch value of 2 is sent as off. A word that changes nothing is sent all
    // the same.
    const struct {
        const char* what;
        bool enable;
        std::int32_t value;
        std::vector<std::uint32_t> words;
    } cases[] = {
        {"on", true, 1, {0x619160FC}},      {"off", true, 0, {0x619160DC}},
        {"2 is off", true, 2, {0x619160DC}}, {"off again still sent", true, 0, {0x619160DC}},
        {"+5.0 dBm", false, 0, {0x619160DC}}, {"+2.0 dBm", false, 1, {0x619160D4}},
        {"-1.0 dBm", false, 2, {0x619160CC}}, {"-4.0 dBm", false, 3, {0x619160C4}},
        {"4 ignored", false, 4, {}},         {"-1 ignored", false, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The reset brings back 0x619160DC; without it the bits set by one case would still be in
        // the next case's word.
        ASSERT_EQ(driver.vq5320_Initialize(1), 0);
        board(1).clearHistory();
        if (c.enable) {
            driver.VQ5320_EnableOutput(1, 1, c.value);
        } else {
            driver.VQ5320_SetAmplitude(1, 1, c.value);
        }
        EXPECT_EQ(board(1).latchedWords(1), c.words);
        EXPECT_TRUE(board(1).latchedWords(2).empty());
    }
    board(1).clearHistory();
    driver.VQ5320_EnableOutput(1, 3, 1);
    driver.VQ5320_SetAmplitude(1, 0, 1);
    EXPECT_TRUE(board(1).pinBytes().empty());
}

TEST_F(SynthSetup, ResetReturnsThePowerStepToItsTop)
{
    ASSERT_EQ(driver.vq5320_Initialize(1), 0);
    // Index 3 is the lowest power, so a reset that kept it could not pass for the top step.
    driver.VQ5320_SetAmplitude(1, 2, 3);
    driver.VQ5320_EnableOutput(1, 2, 1);
    ASSERT_EQ(driver.vq5320_Initialize(1), 0);
    EXPECT_EQ(board(1).output(2).powerStep, 3U);
    EXPECT_FALSE(board(1).output(2).enabled);
}

TEST_F(SynthSetup, BeforeAnyResetEveryWordCarriesItsOwnAddress)
{
    driver.VQ5320_SetFrequency(1, 1, 433.92e6);
    const auto words = board(1).latchedWords(1);
    ASSERT_EQ(words.size(), 6U);
    // Register 4, which holds the output divider, goes first. A word built on a shadow without its
    // address bits would land in register 0 instead.
    const std::uint32_t addresses[] = {4, 0, 0, 1, 0, 1};
    for (std::size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(words[i] & 7, addresses[i]) << "word " << i;
    }
    // 433.92 MHz * 2^3 / 10 MHz = 347.136, so N is 347 and the rest becomes a fraction of 2095. d
    // = 3 is the largest exponent that will do: with d = 4 the highest setting is just under 376
    // MHz.
    EXPECT_EQ(IntegerN.extract(*board(1).registerWord(1, 0)), 347U);
    EXPECT_EQ(DividerExp.extract(*board(1).registerWord(1, 4)), 3U);
    EXPECT_EQ(ModulusM.extract(*board(1).registerWord(1, 1)), 2095U);
}

TEST_F(SynthSetup, BoardOutputsWhatThePlannerReturns)
{
    for (const std::uint32_t reference : {0U, 1U}) {
        driver.VQ5320_SetRefClock(1, reference);
        ASSERT_EQ(driver.vq5320_Initialize(1), 0);
        const Extended reached = driver.VQ5320_SetFrequency(1, 1, 2.4e9);
        // Exact, since 2.4 GHz is 480 * 10 MHz / 2 with no fraction; most targets fall between two
        // settings.
        EXPECT_EQ(reached, 2.4e9);
        EXPECT_EQ(*board(1).output(1).hz, 2.4e9L);

        std::mt19937_64 random(reference);
        std::uniform_real_distribution<double> across(25.0e6, 6.0e9);
        for (int i = 0; i < 300; ++i) {
            const int channel = 1 + i % 2;
            const Extended target = across(random);
            const long double got = static_cast<long double>(driver.VQ5320_SetFrequency(1, channel, target));
            const auto out = board(1).output(channel);
            ASSERT_TRUE(out.hz.has_value());
            // The board is compared with the returned frequency, not the target, as the planner
            // can only reach its own steps. One step of F is at least 10 MHz / 2095 / 128, about
            // 37 Hz, while the tolerance at 6 GHz is 0.006 Hz, so a setting one step off fails.
            ASSERT_LE(std::fabs(*out.hz - got), got * 1e-12L) << static_cast<double>(target);
        }
    }
}

// What the driver reads back from its register words must be what the board,
// decoding the pins on its own, holds.
TEST_F(SynthSetup, ChannelSettingsAgreeWithTheBoard)
{
    ASSERT_EQ(driver.vq5320_Initialize(1), 0);
    const Extended reached = driver.VQ5320_SetFrequency(1, 1, 433.92e6);
    driver.VQ5320_SetAmplitude(1, 1, 2);
    driver.VQ5320_EnableOutput(1, 1, 1);
    driver.VQ5320_EnableOutput(1, 2, 0);
    for (const int channel : {1, 2}) {
        SCOPED_TRACE(channel);
        const ChannelSettings settings = driver.channelSettings(1, channel);
        const sim::ChannelOutput out = board(1).output(channel);
        EXPECT_EQ(std::uint32_t(settings.d), out.d);
        EXPECT_EQ(std::uint32_t(settings.N), out.N);
        EXPECT_EQ(std::uint32_t(settings.F), out.F);
        // The two scales run in opposite directions: index 0 is the top power step, 3, so the
        // index 2 set above reads back from the board as step 1.
        EXPECT_EQ(settings.amplitude, kMaxPowerStep - std::int32_t(out.powerStep));
        EXPECT_EQ(settings.outputOn, out.enabled);
        ASSERT_TRUE(out.hz.has_value());
        EXPECT_LE(std::fabs(*out.hz - static_cast<long double>(settings.reached)), *out.hz * 1e-12L);
    }
    const ChannelSettings first = driver.channelSettings(1, 1);
    // Exact equality here: the frequency worked out from the stored words must be the very value
    // SetFrequency returned. Only the board, which does its own arithmetic, gets a tolerance.
    EXPECT_EQ(first.reached, reached);
    EXPECT_EQ(first.amplitude, 2);
    EXPECT_TRUE(first.outputOn);
    EXPECT_FALSE(driver.channelSettings(1, 2).outputOn);
}

}  // namespace
