/*
 * Runs the one-shot set-up from a list of parameter texts on a simulated board, then judges how
 * far it got from the simulator's call log and latched words. The steps go in a fixed order: list
 * the devices, read the card number, open, read the reference, reset, set both frequencies, both
 * output switches, both amplitudes, and close. The texts are read step by step, so a refused one
 * leaves the words of the earlier steps on the board.
 */
#include "parameter_setup.h"
#include "frequency_planner.h"
#include "number_text.h"
#include "sim_fixture.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace vq5320;

namespace {

std::vector<std::string> commandLine(std::vector<std::string> parameters)
{
    // Index 0 takes the program path, so parameter n stands at index n, as in a real argument
    // list.
    parameters.insert(parameters.begin(), "C:\\Tools\\vq5320_gui.exe");
    return parameters;
}

bool opened(const sim::SimUsbLibrary& library)
{
    // The log counts devices from 0, so this is card 1. The entry stays after the link is closed,
    // which is why a finished run still counts as opened.
    return std::find(library.calls.begin(), library.calls.end(), "open 0") != library.calls.end();
}

class CommandLine : public DriverOnSimulator {
protected:
    void SetUp() override
    {
        // The number format is shared by the whole process and RegionalDecimalComma changes it, so
        // it is set here and put back in TearDown to keep the tests independent of their order.
        setDefaultNumberFormat({".", ","});
        library.addBoard();
        driver.VQ5320_SetDeviceName("vq5320");
    }
    void TearDown() override { setDefaultNumberFormat({".", ","}); }

    // Runs the operation and gives the error's message, if one left it.
    std::optional<std::string> run(const std::vector<std::string>& parameters)
    {
        // The operation's return value is dropped, so nullopt means that no text was refused, not
        // that a board was set up: card 2 with a single board present also gives nullopt.
        try {
            driver.VQ5320_RunCommandLine(commandLine(parameters));
        } catch (const InputError& error) {
            return error.what();
        }
        return std::nullopt;
    }
    sim::SimBoard& board() { return library.board(0); }
};

TEST_F(CommandLine, WhatEachParameterListDoes)
{
    const std::vector<std::string> full = {"1", "100.0e6", "2.4e9", "1", "1", "0", "3", "1"};
    // Positions count from 1, as on the command line, hence the - 1.
    const auto with = [&](std::size_t position, const std::string& text) {
        auto parameters = full;
        parameters[position - 1] = text;
        return parameters;
    };
    // A full run latches 28 words: 12 for the reset, 6 for each frequency, 2 for the switches, 2
    // for the amplitudes. A refused text stops the count where it is read: CH1's frequency at 12,
    // its switch at 12 + 6 + 6 = 24, CH2's amplitude at 24 + 2 + 1 = 27. A readable value out of
    // range skips only its own words: 28 - 6 = 22 for 10e6, 28 - 1 = 27 for amplitude 4. Without
    // parameter 8 the reference fails between open and reset, so the link opens but no word is
    // latched.
    const struct {
        const char* what;
        std::vector<std::string> parameters;
        std::optional<std::string> error;
        bool opens;
        std::size_t latched;  // words latched by both channels together
    } cases[] = {
        {"eight parameters", full, std::nullopt, true, 12 + 6 + 6 + 2 + 2},
        {"a ninth is ignored", {"1", "100.0e6", "2.4e9", "1", "1", "0", "3", "1", "junk"}, std::nullopt, true, 28},
        {"keyword", {"Load_Script", "x", "y", "z", "w", "v"}, std::nullopt, false, 0},
        {"keyword in lower case is a card number", {"load_script", "1", "2", "3", "4"},
         "\"load_script\" is an invalid integer", false, 0},
        {"one parameter", {"1"}, std::nullopt, false, 0},
        {"four parameters", {"1", "100.0e6", "2.4e9", "1"}, std::nullopt, false, 0},
        {"five parameters", {"1", "100.0e6", "2.4e9", "1", "1"}, "\"\" is an invalid integer", true, 0},
        {"seven parameters", {"1", "100.0e6", "2.4e9", "1", "1", "0", "3"}, "\"\" is an invalid integer", true, 0},
        {"ten parameters", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, "Range check error", false, 0},
        {"card beyond the boards", with(1, "2"), std::nullopt, false, 0},
        {"card 0", with(1, "0"), std::nullopt, false, 0},
        {"card -1", with(1, "-1"), std::nullopt, false, 0},
        {"card in hex", with(1, "$1"), std::nullopt, true, 28},
        {"negative reference", with(8, "-1"), "Range check error", true, 0},
        {"reference 2", with(8, "2"), std::nullopt, true, 28},
        {"CH1 text with a thousands separator", with(2, "2,400e6"), "\"2,400e6\" is an invalid float", true, 12},
        {"bad output switch", with(4, "on"), "\"on\" is an invalid integer", true, 24},
        {"bad CH2 amplitude", with(7, "x"), "\"x\" is an invalid integer", true, 27},
        {"CH1 below the planner's range", with(2, "10e6"), std::nullopt, true, 22},
        {"amplitudes outside 0 to 3", with(7, "4"), std::nullopt, true, 27},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The call log and the latches build up over a simulator's life, so each case gets its
        // own; the fixture's would carry words from one case into the next.
        sim::SimUsbLibrary fresh;
        fresh.addBoard();
        Vq5320Driver own(fresh);
        own.VQ5320_SetDeviceName("vq5320");
        std::optional<std::string> error;
        try {
            own.VQ5320_RunCommandLine(commandLine(c.parameters));
        } catch (const InputError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(opened(fresh), c.opens);
        EXPECT_EQ(fresh.board(0).latches().size(), c.latched);
        // This holds for the cases that throw as well: a refused text must still close the link on
        // its way out.
        EXPECT_FALSE(fresh.isOpen(0)) << "link left open";
    }
}

TEST_F(CommandLine, NoBoardEndsBeforeAnyParameterIsRead)
{
    sim::SimUsbLibrary empty;
    Vq5320Driver own(empty);
    // With a board present, ten parameters give a range error and a text such as "x" an integer
    // error; with none, the operation returns 1 before either can happen.
    EXPECT_EQ(own.VQ5320_RunCommandLine(commandLine({"x", "y", "1", "2", "3", "4", "5", "6", "7", "8", "9"})), 1);
    EXPECT_EQ(empty.calls, std::vector<std::string>{"list"});
}

TEST_F(CommandLine, FullSetUpGoesOutInOrder)
{
    ASSERT_EQ(run({"1", "100.0e6", "2.4e9", "1", "1", "0", "3", "1"}), std::nullopt);
    // The low three bits of a word are its register, so each reset runs from register 5 down to 0.
    // The settings are d = 5, N = 320 for 100 MHz (320 * 10 MHz / 32) and d = 1, N = 480 for 2.4
    // GHz (480 * 10 MHz / 2). Amplitudes come after the switches and must keep the output on: CH2
    // ends at 0x619160E4, not 0x619160C4.
    const std::vector<sim::Latch> expected = {
        // reset with the external reference
        {1, 0x00400005}, {1, 0x619160DC}, {1, 0xE9000013}, {1, 0x00004E42}, {1, 0x80000001}, {1, 0x00C80000},
        {2, 0x00400005}, {2, 0x61B160DC}, {2, 0xE9000013}, {2, 0x00004E42}, {2, 0x80000141}, {2, 0x01180000},
        // CH1 to 100 MHz, CH2 to 2.4 GHz
        {1, 0x61D160DC}, {1, 0x00A00000}, {1, 0x00A00000}, {1, 0x80004179}, {1, 0x00A00000}, {1, 0x80004179},
        {2, 0x619160DC}, {2, 0x00F00000}, {2, 0x00F00000}, {2, 0x80004179}, {2, 0x00F00000}, {2, 0x80004179},
        // both outputs on, CH1 +5.0 dBm, CH2 -4.0 dBm
        {1, 0x61D160FC}, {2, 0x619160FC}, {1, 0x61D160FC}, {2, 0x619160E4},
    };
    EXPECT_EQ(board().latches(), expected);
    EXPECT_EQ(board().pins() & 0x40, 0x40);
    EXPECT_EQ(*board().output(1).hz, 100.0e6L);
    EXPECT_EQ(*board().output(2).hz, 2.4e9L);
    EXPECT_EQ(library.calls.back(), "close 0");
}

TEST_F(CommandLine, SwitchesAndReferenceValues)
{
    const struct {
        // Only 1 means on, and only 1 means external. The switch takes -1 as off, but as a
        // reference it would be a range error, so that row uses 0 there.
        std::string ch1On, reference;
        bool enabled, external;
    } cases[] = {{"1", "1", true, true}, {"0", "0", false, false}, {"2", "2", false, false}, {"-1", "0", false, false}};
    for (const auto& c : cases) {
        ASSERT_EQ(run({"1", "100.0e6", "2.4e9", c.ch1On, "1", "0", "3", c.reference}), std::nullopt);
        EXPECT_EQ(board().output(1).enabled, c.enabled) << c.ch1On;
        EXPECT_EQ(board().output(1).referenceHz == 10.0e6L, c.external) << c.reference;
    }
}

TEST_F(CommandLine, RegionalDecimalComma)
{
    setDefaultNumberFormat({",", "."});
    EXPECT_EQ(run({"1", "2,4e9", "100e6", "1", "1", "0", "0", "0"}), std::nullopt);
    EXPECT_EQ(*board().output(1).hz, 2.4e9L);
    // The point is now the thousands separator, which a float text may not contain, so a text that
    // is valid under the usual format is refused.
    EXPECT_EQ(run({"1", "2.4e9", "100e6", "1", "1", "0", "0", "0"}), "\"2.4e9\" is an invalid float");
    EXPECT_FALSE(library.isOpen(0));
}

TEST_F(CommandLine, SharedSetUpReportsWhatEachChannelReached)
{
    // The table is laid out like the command line, program name first. 7e9 lies above the highest
    // setting, (600 + 2094 / 2095) * 10 MHz or just under 6.01 GHz, so CH2 reports no frequency
    // while CH1 is still set.
    ParameterTable table{"vq5320_cli", "1", "433.92e6", "7e9", "1", "0", "2", "1", "0"};
    const SetUpResult result = RunSetUp(driver, table);
    EXPECT_EQ(result.openStatus, 0);
    ASSERT_TRUE(result.reached[0].has_value());
    EXPECT_EQ(*result.reached[0], PlanFrequency(433.92e6).f);
    EXPECT_FALSE(result.reached[1].has_value());
    EXPECT_EQ(RunSetUp(driver, {"", "3", "1e8", "1e8", "1", "1", "0", "0", "0"}).openStatus, StatusCardBeyondCount);
}

}  // namespace
