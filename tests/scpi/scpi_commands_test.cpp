// The command set over a simulated board: answers, error numbers, what reaches
// the board, and sweeps seen from the clients.
#include "scpi_fixture.h"

#include <algorithm>

namespace {

using scpitest::Client;
using scpitest::InstrumentOnSimulator;

using Commands = InstrumentOnSimulator;

TEST_F(Commands, AnswersAndErrorsOfEachLine)
{
    const struct {
        std::string line;
        std::string answer;
        std::vector<int> errors;
    } cases[] = {
        {"*IDN?", "Quellmar,VQ5320,QM000001," VQ5320_VERSION "\n", {}},
        {"*idn?;SYST:VERS?", "Quellmar,VQ5320,QM000001," VQ5320_VERSION ";1999.0\n", {}},
        {"FREQ 2.4 GHz;FREQ?", "2400000000\n", {}},
        // The answer is the setting reached, the first at or above the target.
        {"FREQ 433.92MHz;FREQ?", "433920047.732697\n", {}},
        {"SOURCE2:FREQUENCY:CW 100e6;:SOUR2:FREQ?;:FREQ?", "100000000;2000000000\n", {}},
        // A header without a leading colon continues the previous command's path.
        {"SOUR2:FREQ 1 GHz;FREQ?;:FREQ:FIX?", "1000000000;2000000000\n", {}},
        {"FREQ MIN;FREQ?;FREQ MAX;FREQ?", "25000000;6000000000\n", {}},
        {"*RST;POW?;SOUR2:POW?;OUTP?;OUTP2?;ROSC:SOUR?", "5;5;0;0;INT\n", {}},
        {"POW 2;POW?;POW -1 DBM;POW?;POW:LEV:IMM:AMPL -4;POW?", "2;-1;-4\n", {}},
        {"OUTP ON;OUTP?;OUTP2:STAT 1;OUTP2?;OUTP OFF;OUTP?", "1;1;0\n", {}},
        {"ROSC:SOUR EXT;ROSC:SOUR?;SOUR:ROSC:SOUR int;ROSC:SOUR?", "EXT;INT\n", {}},
        {"FREQ:MODE?;FREQ:STAR?;FREQ:STOP?;SWE:POIN?;SWE:DWEL?;SWE:SPAC?;LIST:DWEL?;INIT:CONT?",
         "CW;25000000;6000000000;11;0.01;LIN;0.01;0\n",
         {}},
        {"FREQ:STAR 1 GHz;STOP 1.5 GHz;STEP 50MHz;STAR?;STOP?;STEP?", "1000000000;1500000000;50000000\n", {}},
        {"SWE:POIN 101;DWEL 10 ms;SPAC LOG;POIN?;DWEL?;SPAC?", "101;0.01;LOG\n", {}},
        {"LIST:FREQ 1e9,2.5 GHz,433.92MHz;FREQ?;LIST:DWEL 1ms,2ms,3ms;DWEL?", "1000000000,2500000000,433920000;"
                                                                              "0.001,0.002,0.003\n",
         {}},
        {"*ESE 36;*ESE?;*ESR?;*STB?", "36;0;0\n", {}},
        {"*OPC;*ESR?;*OPC?;*WAI;*TST?", "1;1;0\n", {}},
        {"SYST:ERR?;SYST:ERR:NEXT?;SYST:ERR:COUN?", "0,\"No error\";0,\"No error\";0\n", {}},
        {"*CLS", "", {}},
        // Errors: the failing unit is skipped, the others run.
        {"FREQ", "", {-109}},
        {"FREQ 1e9,2e9;FREQ?", "2000000000\n", {-108}},
        {"*IDN? 1", "", {-108}},
        {"FREQ 'x'", "", {-104}},
        {"OUTP 'ON'", "", {-104}},
        {"ROSC:SOUR 1", "", {-104}},
        {"FREQ 10 MHz;FREQ 6.1e9", "", {-222, -222}},
        {"POW 3;POW 7;POW?", "5\n", {-222, -222}},
        {"SWE:POIN 0;SWE:DWEL 3601", "", {-222, -222}},
        {"FREQ 1 GV;POW 5 Hz;SWE:DWEL 1 Hz", "", {-131, -131, -131}},
        {"FREQ ON;OUTP MAYBE;ROSC:SOUR OTHER;FREQ:MODE SLOW", "", {-224, -224, -224, -224}},
        {"FROG;FREQ:FOO 1;*FOO;SYST:ERR;*IDN;ABOR?;*RST?", "", {-113, -113, -113, -113, -113, -113, -113}},
        {"SOUR3:FREQ 1e9;OUTP0 ON;OUTP3?;SOUR2:ROSC:SOUR EXT", "", {-114, -114, -114, -114}},
        {"FREQ 1e9;FREQ,2;FREQ?", "", {-102}},
        {"FREQ \"1e9", "", {-102}},
        {"INIT", "", {-221}},
        {"FREQ:MODE SWE;SOUR2:FREQ:MODE LIST;SOUR2:FREQ:MODE?", "CW\n", {-221}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        client->send("*RST;*CLS");
        EXPECT_EQ(client->send(c.line), c.answer);
        EXPECT_EQ(client->errors(), c.errors);
    }
}

TEST_F(Commands, ErrorsSetTheirClassBitAndTheQueueOverflowsAtItsEnd)
{
    const struct {
        std::string line;
        int eventStatus;
    } cases[] = {
        {"FROG", 0x20}, {"FREQ 1", 0x10}, {"FREQ;POW 9", 0x30}, {"*OPC", 0x01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        client->send("*CLS");
        client->send(c.line);
        EXPECT_EQ(client->send("*ESR?;*ESR?"), std::to_string(c.eventStatus) + ";0\n");
    }

    client->send("*CLS;*ESE 32");
    for (int i = 0; i < 40; ++i) {
        client->send("FROG" + std::to_string(i));
    }
    EXPECT_EQ(client->send("*STB?;SYST:ERR:COUN?"), std::to_string(0x20 | 0x04) + ";32\n");
    for (int i = 0; i < 31; ++i) {
        EXPECT_EQ(client->send("SYST:ERR?"), "-113,\"Undefined header;FROG" + std::to_string(i) + "\"\n");
    }
    EXPECT_EQ(client->send("SYST:ERR?;SYST:ERR?"), "-350,\"Queue overflow\";0,\"No error\"\n");
    EXPECT_EQ(client->send("*ESR?"), std::to_string(0x20 | 0x08) + "\n");
}

TEST_F(Commands, FrequencyLoadsThePlannersWordsWithTheLinkOpenOnlyDuringTheCommand)
{
    library.calls.clear();
    client->send("FREQ 2.4 GHz");
    EXPECT_EQ(simBoard().latchedWords(1),
              (std::vector<std::uint32_t>{0x619160DC, 0x00F00000, 0x00F00000, 0x80004179, 0x00F00000, 0x80004179}));
    EXPECT_TRUE(simBoard().latchedWords(2).empty());
    EXPECT_FALSE(library.isOpen(0));
    EXPECT_EQ(std::count(library.calls.begin(), library.calls.end(), "open 0"), 1);
    EXPECT_EQ(std::count(library.calls.begin(), library.calls.end(), "close 0"), 1);
    // One pin change per write, as the specified operations send.
    EXPECT_EQ(simBoard().pinBytes().size(), 6U * 100U);
}

TEST_F(Commands, ACommandThatFailsSendsNothing)
{
    client->send("FREQ 1 GHz;POW 2;OUTP ON");
    simBoard().clearHistory();
    for (const std::string line : {"FREQ 10e6", "FREQ 1 GV", "FREQ", "FREQ ON", "POW 3", "POW 6", "OUTP 'X'",
                                   "OUTP MAYBE", "ROSC:SOUR 1", "SOUR3:FREQ 1e9", "FREQ,1", "INIT", "*RST 1"}) {
        SCOPED_TRACE(line);
        client->send(line);
        EXPECT_EQ(client->errors().size(), 1U);
        EXPECT_TRUE(simBoard().pinBytes().empty());
    }
    EXPECT_EQ(client->send("FREQ?;POW?;OUTP?"), "1000000000;2;1\n");
}

TEST_F(Commands, ReferenceChangeResetsTheBoardAndRestoresBothChannels)
{
    client->send("FREQ 1 GHz;POW -1;OUTP ON;SOUR2:FREQ 433.92 MHz;POW 2");
    simBoard().clearHistory();
    client->send("ROSC:SOUR EXT");
    const std::vector<sim::Latch> latches = simBoard().latches();
    ASSERT_GE(latches.size(), 12U);
    // The reset with the external reference's register 2 and channel 1's register 1.
    EXPECT_EQ(latches[3], (sim::Latch{1, 0x00004E42}));
    EXPECT_EQ(latches[4], (sim::Latch{1, 0x80000001}));
    for (const int channel : {1, 2}) {
        const sim::ChannelOutput output = simBoard().output(channel);
        EXPECT_EQ(output.referenceHz, 10e6L);
        ASSERT_TRUE(output.hz.has_value());
        EXPECT_NEAR(double(*output.hz), channel == 1 ? 1e9 : 433920047.732697, 1e-3);
        EXPECT_EQ(output.powerStep, channel == 1 ? 1U : 2U);
        EXPECT_EQ(output.enabled, channel == 1);
    }
    // Channel 1's output comes on last, with its frequency and power in place.
    const std::vector<std::uint32_t> ch1 = simBoard().latchedWords(1);
    EXPECT_EQ(ch1.back(), 0x61A160EC);
    EXPECT_EQ(std::count_if(ch1.begin(), ch1.end(), [](std::uint32_t word) { return (word & 0x27) == 0x24; }), 1);
    EXPECT_EQ(client->send("ROSC:SOUR?;FREQ?;POW?;OUTP?;SOUR2:FREQ?;POW?;:OUTP2?"),
              "EXT;1000000000;-1;1;433920047.732697;2;0\n");

    simBoard().clearHistory();
    client->send("ROSC:SOUR EXT");
    EXPECT_TRUE(simBoard().pinBytes().empty()) << "the same reference sends nothing";
}

TEST_F(Commands, ResetLeavesTheInternalReferenceOutputsOffAndDefaultSweeps)
{
    client->send("ROSC:SOUR EXT;OUTP ON;POW -4;FREQ:MODE SWE;SWE:POIN 5");
    simBoard().clearHistory();
    client->send("*RST");
    EXPECT_EQ(simBoard().latchedWords(1),
              (std::vector<std::uint32_t>{0x00400005, 0x619160DC, 0xE9000013, 0x00015E42, 0x80000141, 0x00C80000}));
    EXPECT_EQ(simBoard().pins() & 0x40, 0);
    EXPECT_EQ(client->send("ROSC:SOUR?;OUTP?;POW?;FREQ?;FREQ:MODE?;SWE:POIN?"), "INT;0;5;2000000000;CW;11\n");
}

TEST_F(Commands, AMissingBoardIsAHardwareErrorAndSelfTestFails)
{
    library.unplug(0);
    EXPECT_EQ(client->send("FREQ 1 GHz;*TST?;FREQ?"), "1;2000000000\n");
    EXPECT_EQ(client->errors(), (std::vector<int>{-240, -240}));
}

class TwoBoards : public InstrumentOnSimulator {
protected:
    TwoBoards()
    {
        library.addBoard("VQ5320_B", "QM000002");
        choice = {"QM000002", 1};
    }
};

TEST_F(TwoBoards, TheBoardIsFollowedByItsSerialNumberAndReloadedWhenItMoves)
{    EXPECT_EQ(client->send("*IDN?"), "Quellmar,VQ5320,QM000002," VQ5320_VERSION "\n");
    client->send("FREQ 1 GHz;POW 2;OUTP ON");
    EXPECT_TRUE(library.board(0).latches().empty()) << "card 1 is another board";

    // The first board goes: ours becomes card 1, whose shadow the driver never had.
    library.unplug(0);
    library.board(0).clearHistory();
    client->send("SOUR2:FREQ 100 MHz");
    EXPECT_TRUE(client->errors().empty());
    const sim::ChannelOutput ch1 = library.board(0).output(1);
    ASSERT_TRUE(ch1.hz.has_value());
    EXPECT_NEAR(double(*ch1.hz), 1e9, 1e-3);
    EXPECT_EQ(ch1.powerStep, 2U);
    EXPECT_TRUE(ch1.enabled);
    EXPECT_EQ(client->send("FREQ?;SOUR2:FREQ?"), "1000000000;100000000\n");
}

using Sweeps = InstrumentOnSimulator;

TEST_F(Sweeps, ASweepRunsWhileClientsAreAnsweredAndOpcAnswersAtItsEnd)
{
    Client other(*instrument);
    clients.push_back(&other);
    client->send("FREQ:MODE SWE;FREQ:STAR 1 GHz;STOP 1.1 GHz;SWE:POIN 11;DWEL 1 ms");
    EXPECT_EQ(client->send("INIT;*OPC;*ESR?"), "0\n");
    ASSERT_TRUE(client->errors().empty());
    EXPECT_EQ(client->send("*OPC?;FREQ?"), "(waits)");
    ASSERT_TRUE(clock.awaitDwells(1));

    EXPECT_EQ(other.send("FREQ?;FREQ 2 GHz;INIT;POW 2;ROSC:SOUR EXT;*RST?;*TST?;SOUR2:FREQ?;FREQ:MODE CW"),
              "1000000000;1;700000000\n");
    EXPECT_EQ(other.errors(), (std::vector<int>{-221, -213, -221, -221, -113, -221, -221}));
    EXPECT_EQ(other.send("*OPC?"), "(waits)");

    clock.open();
    runPosted();
    EXPECT_FALSE(instrument->sweeping());
    EXPECT_EQ(client->interpreter.takeAnswer(), "1;1100000000\n");
    EXPECT_EQ(other.interpreter.takeAnswer(), "1\n");
    EXPECT_EQ(client->send("*ESR?"), "1\n") << "*OPC completes at the sweep's end";

    // Each point's words, as the planner loads them, and nothing on channel 2.
    const std::vector<std::uint32_t> words = simBoard().latchedWords(1);
    ASSERT_EQ(words.size(), 11U * 6U);
    EXPECT_EQ(words[1], 0x00C80000U) << "1 GHz: N = 400";
    EXPECT_EQ(words[words.size() - 4], 0x00DC0000U) << "1.1 GHz: N = 440";
    EXPECT_TRUE(simBoard().latchedWords(2).empty());
    EXPECT_FALSE(library.isOpen(0));
}

TEST_F(Sweeps, AbortEndsTheSweepAfterThePointBeingLoaded)
{
    clock.letThrough(1);
    client->send("SOUR2:FREQ:MODE LIST;:SOUR2:LIST:FREQ 1GHz,2GHz,3GHz,4GHz;DWEL 1 s;:INIT");
    ASSERT_TRUE(client->errors().empty());
    ASSERT_TRUE(clock.awaitDwells(2));
    EXPECT_EQ(client->send("SOUR2:FREQ?"), "2000000000\n");
    EXPECT_EQ(client->send("ABOR;*OPC?;SOUR2:FREQ?;FREQ:MODE?"), "1;2000000000;LIST\n");
    EXPECT_EQ(simBoard().latchedWords(2).size(), 2U * 6U);
    EXPECT_FALSE(library.isOpen(0));
    // The late notice of the sweep's end changes nothing.
    runPosted();
    EXPECT_FALSE(instrument->sweeping());
}

TEST_F(Sweeps, ContinuousSweepingRunsUntilSwitchedOffAndIsNotAPendingOperation)
{
    client->send("FREQ:MODE SWE;FREQ:STAR 1 GHz;STOP 2 GHz;SWE:POIN 3;INIT:CONT ON");
    ASSERT_TRUE(clock.awaitDwells(1));
    clock.open();
    ASSERT_TRUE(clock.awaitDwells(7)) << "more than two passes";
    EXPECT_EQ(client->send("*OPC?;INIT:CONT?;INIT;INIT:CONT ON"), "1;1\n");
    EXPECT_EQ(client->errors(), (std::vector<int>{-213}));
    EXPECT_EQ(client->send("INIT:CONT OFF;INIT:CONT?"), "0\n");
    EXPECT_FALSE(instrument->sweeping());
    EXPECT_FALSE(library.isOpen(0));
}

TEST_F(Sweeps, ResetEndsARunningSweep)
{
    client->send("FREQ:MODE SWE;FREQ:STAR 1 GHz;STOP 2 GHz;INIT");
    ASSERT_TRUE(clock.awaitDwells(1));
    simBoard().clearHistory();
    EXPECT_EQ(client->send("*RST;FREQ?;FREQ:MODE?"), "2000000000;CW\n");
    EXPECT_EQ(simBoard().latchedWords(1).size(), 6U) << "the reset's words only";
}

TEST_F(Sweeps, RefusedSweepsSendNothing)
{
    const struct {
        std::string setUp;
        int error;
    } cases[] = {
        {"FREQ:MODE LIST", -221},
        {"FREQ:MODE LIST;LIST:FREQ 1e9,2e9;LIST:DWEL 1ms,2ms,3ms", -226},
        {"FREQ:MODE SWE;FREQ:STEP 1 Hz", -222},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setUp);
        client->send("*RST;*CLS");
        simBoard().clearHistory();
        client->send(c.setUp + ";:INIT");
        EXPECT_EQ(client->errors(), std::vector<int>{c.error});
        EXPECT_FALSE(instrument->sweeping());
        EXPECT_TRUE(simBoard().pinBytes().empty());
    }
}

TEST_F(Sweeps, AFailingSweepIsReportedToTheClientThatStartedIt)
{
    Client other(*instrument);
    client->send("FREQ:MODE SWE;FREQ:STAR 1 GHz;STOP 2 GHz");
    library.faults.writeStatus = usb::FT_IO_ERROR;
    client->send("INIT");
    runPosted();
    EXPECT_FALSE(instrument->sweeping());
    EXPECT_EQ(client->errors(), std::vector<int>{-240});
    EXPECT_TRUE(other.errors().empty());
}

}  // namespace
