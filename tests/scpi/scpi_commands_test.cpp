// The command set over a simulated board: answers, error numbers, what reaches
// the board, and sweeps seen from the clients.
#include "scpi_fixture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace {

using scpitest::Client;
using scpitest::InstrumentOnSimulator;

using Commands = InstrumentOnSimulator;

// Each row is one line sent to an instrument just reset, with the answer of the whole line and the
// errors it leaves in their order. The rows are not wholly independent: the service request mask
// outlives both *RST and *CLS, so the *STB? row expects 80 (64 + 16) only because the earlier row
// left *SRE 16 set. Moving or removing rows that set masks changes later answers.
TEST_F(Commands, AnswersAndErrorsOfEachLine)
{
    // The answers of a line are joined by ';' and closed by one newline, and a line without an
    // answer gives an empty string. A unit may be empty too: three empty lists among four queries
    // still leave their semicolons. Some values come back reduced, such as *SRE 255 answering 191,
    // because bit 6 (64) cannot be enabled.
    const struct {
        std::string line;
        std::string answer;
        std::vector<int> errors;
    } cases[] = {
        {"*IDN?", "Quellmar,VQ5320,QM000001," VQ5320_VERSION "\n", {}},
        {"SYST:VERS?;*idn?", "1999.0;Quellmar,VQ5320,QM000001," VQ5320_VERSION "\n", {}},
        // *IDN?'s answer must be its line's last.
        {"*IDN?;SYST:VERS?;*RST", "Quellmar,VQ5320,QM000001," VQ5320_VERSION "\n", {-440}},
        {"*OPT?", "0\n", {}},
        {"FREQ 2.4 GHz;FREQ?", "2400000000\n", {}},
        // The answer is the setting reached, the first at or above the target.
        {"FREQ 433.92MHz;FREQ?", "433920047.732697\n", {}},
        {"SOURCE2:FREQUENCY:CW 100e6;:SOUR2:FREQ?;:FREQ?", "100000000;2000000000\n", {}},
        // A header without a leading colon continues the previous command's path.
        {"SOUR2:FREQ 1 GHz;FREQ?;:FREQ:FIX?", "1000000000;2000000000\n", {}},
        {"FREQ MIN;FREQ?;FREQ MAX;FREQ?;FREQ DEF;FREQ?", "25000000;6000000000;2000000000\n", {}},
        {"FREQ? MIN;FREQ? MAX;FREQ? DEF;POW? MIN;POW? MAX;SOUR2:POW? DEF", "25000000;6000000000;2000000000;-4;5;5\n",
         {}},
        {"*RST;POW?;SOUR2:POW?;:OUTP?;OUTP2?;ROSC:SOUR?", "5;5;0;0;INT\n", {}},
        {"POW 2;POW?;POW -1 DBM;POW?;POW:LEV:IMM:AMPL -4;:POW?;POW DEF;POW?", "2;-1;-4;5\n", {}},
        {"OUTP ON;OUTP?;OUTP2:STAT 1;:OUTP2?;OUTP OFF;OUTP?", "1;1;0\n", {}},
        {"ROSC:SOUR EXT;SOUR?;:SOUR:ROSC:SOUR int;:ROSC:SOUR?", "EXT;INT\n", {}},
        {"FREQ:MODE?;STAR?;STOP?;CENT?;SPAN?;:SWE:POIN?;DWEL?;SPAC?;DIR?;:LIST:DWEL?;:INIT:CONT?;:TRIG:SOUR?",
         "CW;25000000;6000000000;3012500000;5975000000;11;0.01;LIN;UP;0.01;0;IMM\n",
         {}},
        {"FREQ:SPAN 100 MHz;CENT 1 GHz;STAR?;STOP?;SPAN -2e8;STAR?;STOP?", "950000000;1050000000;1100000000;900000000\n",
         {}},
        {"FREQ:CENT 100 MHz;SPAN 6 GHz;CENT?;SPAN?", "3012500000;5975000000\n", {-222, -222}},
        {"SWE:STEP 1 MHz;:FREQ:STEP?;STEP? MAX;:SWE:POIN? MAX;DWEL? MAX;DWEL 100 us;DWEL?",
         "1000000;5975000000;1000000;3600;1E-04\n", {}},
        {"SWE:POIN 5;DWEL 20 ms;TIME?;DIR DOWN;DIR?;TIME?", "0.1;DOWN;0.1\n", {}},
        {"LIST:FREQ 1e9,2e9;DWEL 1ms,2ms;POW 2,-1;POIN?;POW?;:FREQ:MODE LIST;:SWE:TIME?", "2;2,-1;0.003\n", {}},
        // Empty lists answer an empty unit, so every query has its answer.
        {"FREQ?;LIST:FREQ?;POW?;POIN?", "2000000000;;;0\n", {}},
        {"LIST:POW 3;POW 2,4;POW?", "\n", {-222, -222}},
        {"FORM:BORD?;BORD SWAP;BORD?", "NORM;SWAP\n", {}},
        {"TRIG:SOUR BUS;SOUR?;:TRIG:SEQ:SOUR IMM;SOUR?", "BUS;IMM\n", {}},
        {"*TRG;TRIG", "", {-211, -211}},
        {"*SRE 255;*SRE?;*SRE 16;*SRE?", "191;16\n", {}},
        {"STAT:OPER:COND?;EVEN?;ENAB 40;ENAB?;:STAT:QUES:COND?;EVEN?;:STAT:PRES;:STAT:OPER:ENAB?",
         "0;0;40;0;0;0\n", {}},
        {"FREQ:STAR 1 GHz;STOP 1.5 GHz;STEP 50MHz;STAR?;STOP?;STEP?", "1000000000;1500000000;50000000\n", {}},
        {"SWE:POIN 101;DWEL 10 ms;SPAC LOG;POIN?;DWEL?;SPAC?", "101;0.01;LOG\n", {}},
        {"LIST:FREQ 1e9,2.5 GHz,433.92MHz;FREQ?;DWEL 1ms,2ms,3ms;DWEL?", "1000000000,2500000000,433920000;"
                                                                         "0.001,0.002,0.003\n",
         {}},
        // MAV (16) while the answers before *STB? wait; with *SRE 16 from above, MSS (64) too.
        {"*ESE 36;*ESE?;*ESR?;*STB?", "36;0;80\n", {}},
        {"*OPC;*ESR?;*OPC?;*WAI;*TST?", "1;1;0\n", {}},
        {"SYST:ERR?;:SYST:ERR:NEXT?;:SYST:ERR:COUN?;:SYST:ERR:ALL?", "0,\"No error\";0,\"No error\";0;0,\"No error\"\n",
         {}},
        {"*CLS", "", {}},
        // A command error ends its line; after an execution error the line goes on.
        {"FREQ", "", {-109}},
        {"FREQ 1e9,2e9;FREQ?", "", {-108}},
        {"*IDN? 1", "", {-108}},
        {"FREQ 'x'", "", {-104}},
        {"OUTP 'ON'", "", {-104}},
        {"ROSC:SOUR 1", "", {-104}},
        {"FREQ 10 MHz;FREQ 6.1e9", "", {-222, -222}},
        {"POW 3;POW 7;POW?", "5\n", {-222, -222}},
        {"SWE:POIN 0;DWEL 3601", "", {-222, -222}},
        {"FREQ 1 GV;POW 5 Hz;SWE:DWEL 1 Hz", "", {-131}},
        {"FREQ ON;OUTP MAYBE;ROSC:SOUR OTHER;:FREQ:MODE SLOW", "", {-224, -224, -224, -224}},
        {"FROG;FREQ?", "", {-113}},
        {"FREQ?;FREQ:FOO 1;FREQ?", "2000000000\n", {-113}},
        {"*FOO", "", {-113}},
        {"SYST:ERR", "", {-113}},
        {"ABOR?", "", {-113}},
        {"*RST?", "", {-113}},
        {"SOUR3:FREQ 1e9", "", {-114}},
        {"OUTP0 ON", "", {-114}},
        {"SOUR2:ROSC:SOUR EXT", "", {-114}},
        {"FREQ 1e9;FREQ,2;FREQ?", "", {-102}},
        {"FREQ \"1e9", "", {-102}},
        {"INIT", "", {-221}},
        {"FREQ:MODE SWE;:SOUR2:FREQ:MODE LIST;MODE?", "CW\n", {-221}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        client->send("*RST;*CLS");
        EXPECT_EQ(client->send(c.line), c.answer);
        // Reading the errors also empties the queue. Later loops count on this, as they check one
        // refusal after another without a *CLS between them.
        EXPECT_EQ(client->errors(), c.errors);
    }
}

// The event status bits used here are 0x20 for a command error, 0x10 for an execution error, 0x04
// for a query error and 0x01 for operation complete. "POW 9;FREQ" gives 0x30 because the refused
// power does not end the line, so the missing parameter is met as well.
TEST_F(Commands, ErrorsSetTheirClassBitAndTheQueueOverflowsAtItsEnd)
{
    const struct {
        std::string line;
        int eventStatus;
    } cases[] = {
        {"FROG", 0x20}, {"FREQ 1", 0x10}, {"POW 9;FREQ", 0x30}, {"*OPC", 0x01}, {"*IDN?;*OPC?", 0x04},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        client->send("*CLS");
        client->send(c.line);
        // The second *ESR? in the same line must answer 0, since reading the register clears it.
        EXPECT_EQ(client->send("*ESR?;*ESR?"), std::to_string(c.eventStatus) + ";0\n");
    }

    client->send("*CLS;*ESE 32");
    for (int i = 0; i < 40; ++i) {
        client->send("FROG" + std::to_string(i));
    }
    // The 40 errors leave 32 entries, the queue's full size. *STB? comes first in its line, so no
    // answer is waiting yet and the message available bit (0x10) stays out of the expected sum.
    EXPECT_EQ(client->send("*STB?;SYST:ERR:COUN?"), std::to_string(0x20 | 0x04) + ";32\n");
    // The oldest errors survive an overflow. FROG0 to FROG30 take 31 places, the last place holds
    // -350, and FROG31 to FROG39 are lost.
    for (int i = 0; i < 31; ++i) {
        EXPECT_EQ(client->send("SYST:ERR?"), "-113,\"Undefined header;FROG" + std::to_string(i) + "\"\n");
    }
    EXPECT_EQ(client->send("SYST:ERR?;ERR?"), "-350,\"Queue overflow\";0,\"No error\"\n");
    // Besides the command errors' 0x20, the overflow itself sets the device-dependent error bit,
    // 0x08.
    EXPECT_EQ(client->send("*ESR?"), std::to_string(0x20 | 0x08) + "\n");
}

TEST_F(Commands, ACommandNeverActsOnAChannelItsLineDidNotName)
{
    // OUTP after SOUR2:FREQ does not lead back to channel 1's output: it is
    // undefined, and nothing after it runs.
    client->send("SOUR2:FREQ 1 GHz;OUTP ON;:OUTP2 ON");
    EXPECT_EQ(client->errors(), std::vector<int>{-113});
    // The 1 GHz answer shows that the command before the error took effect, while both outputs
    // being off shows that neither the undefined OUTP nor the valid OUTP2 after it ran.
    EXPECT_EQ(client->send(":OUTP?;OUTP2?;SOUR2:FREQ?"), "0;0;1000000000\n");
    EXPECT_FALSE(simBoard().output(1).enabled);
    // Within the path, the channel carries on; a leading ':' starts again from channel 1.
    EXPECT_EQ(client->send("SOUR2:FREQ 2 GHz;POW 2;POW?;:POW?"), "2;5\n");
    // The four power steps 0 to 3 stand for -4, -1, +2 and +5 dBm.
    EXPECT_EQ(simBoard().output(2).powerStep, 2U) << "+2 dBm";
    EXPECT_EQ(simBoard().output(1).powerStep, 3U) << "+5 dBm, as the reset left it";
}

TEST_F(Commands, TheStatusByteSummarisesWhatIsEnabled)
{
    // The bits of the status byte seen here are 0x04 for a filled error queue, 0x10 for a waiting
    // answer, 0x20 for an enabled event status bit and 0x40 for the summary of whatever *SRE
    // enables. A row that enables 32 without an error stays 0, as the mask alone sets nothing.
    const struct {
        std::string setUp;
        int statusByte;
    } cases[] = {
        {"", 0},
        {"FROG", 0x04},                        // an error in the queue
        {"*ESE 32;FROG", 0x04 | 0x20},         // ... and an enabled command error
        {"*SRE 32;*ESE 32;FROG", 0x04 | 0x20 | 0x40},  // MSS: an enabled summary bit is set
        {"*SRE 4;FROG", 0x04 | 0x40},
        {"*SRE 16;FROG", 0x04},                // MAV: no answer waits before this *STB?
        {"*SRE 32;FREQ 1 GHz", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setUp);
        // The masks are zeroed by hand because *CLS leaves them as they are, and the previous
        // row's masks would otherwise add to this row's status byte.
        client->send("*CLS;*ESE 0;*SRE 0");
        client->send(c.setUp);
        EXPECT_EQ(client->send("*STB?"), std::to_string(c.statusByte) + "\n");
    }
    // An answer waiting to be read sets MAV, and with *SRE 16 the MSS.
    EXPECT_EQ(client->send("*CLS;*SRE 16;*OPT?;*STB?"), "0;" + std::to_string(0x10 | 0x40) + "\n");
    // With the service request mask at 0 the waiting answer gives 16 without the 64. The second
    // *STB? gives the same, so reading the status byte does not clear it.
    EXPECT_EQ(client->send("*SRE 0;*OPT?;*STB?;*STB?"), "0;16;16\n");
    // *CLS empties the queue and the event registers, not the enable masks.
    EXPECT_EQ(client->send("*SRE 32;*ESE 32;FROG"), "");
    EXPECT_EQ(client->send("*CLS;*STB?;*SRE?;*ESE?"), "0;32;32\n");
    client->send("FROG");
    client->send("*IDN");
    // ALL? takes every error out at once, oldest first, and COUN? then finds none. COUN? needs no
    // longer header because it continues the path SYST:ERR.
    EXPECT_EQ(client->send("SYST:ERR:ALL?;COUN?"),
              "-113,\"Undefined header;FROG\",-113,\"Undefined header;*IDN is a query only\";0\n");
}

TEST_F(Commands, OneLineCannotAnswerWithoutBound)
{
    std::string list = "LIST:FREQ ";
    for (int i = 0; i < 10'000; ++i) {
        // Every value has ten digits, so the list's answer is 10,000 × 11 - 1 = 109,999 characters
        // long. That size is what lets two answers fit and a third not: the count and two lists
        // take 5 + 1 + 109,999 + 1 + 109,999 = 220,005 characters.
        list += (i == 0 ? "" : ",") + std::to_string(1'000'000'000 + i);
    }
    client->send(list);
    ASSERT_TRUE(client->errors().empty());
    // Two of these answers fit in a line's room, the third does not, and the line ends there.
    std::string line = "LIST:POIN?";
    for (int i = 0; i < 3'000; ++i) {
        // These are LIST:FREQ? queries, since LIST:POIN? before them leaves the path at LIST.
        line += ";FREQ?";
    }
    const std::string answer = client->send(line);
    EXPECT_EQ(std::count(answer.begin(), answer.end(), ';'), 2) << "10000, then two lists";
    // The one byte beyond the bound is the newline that closes the answer.
    EXPECT_LE(answer.size(), scpi::kMaxLineAnswerBytes + 1);
    EXPECT_EQ(answer.substr(0, 17), "10000;1000000000,");
    // A single -225 for the thousands of queries left shows that the line stops at the first
    // answer that does not fit, instead of failing once for each.
    EXPECT_EQ(client->errors(), std::vector<int>{-225});
}

TEST_F(Commands, ListsTakeBlockDataOfDoublesInEitherByteOrder)
{
    // Builds a definite-length block: '#', the number of digits in the length, the length, then
    // the bytes. Three doubles make 24 bytes and the header "#224". The bytes are taken by
    // shifting the value's bits, so the result does not depend on the byte order of the machine
    // running the test: the normal order starts with bits 56 to 63, the swapped one with bits 0 to
    // 7.
    const auto block = [](const std::vector<double>& values, bool swapped) {
        std::string bytes;
        for (const double value : values) {
            const auto bits = std::bit_cast<std::uint64_t>(value);
            for (int i = 0; i < 8; ++i) {
                bytes += char((bits >> (swapped ? 8 * i : 56 - 8 * i)) & 0xFF);
            }
        }
        const std::string length = std::to_string(bytes.size());
        return "#" + std::to_string(length.size()) + length + bytes;
    };
    client->send("LIST:FREQ " + block({1e9, 2.5e9, 433.92e6}, false) + ";DWEL " + block({0.001, 0.25, 1e-4}, false));
    EXPECT_TRUE(client->errors().empty());
    EXPECT_EQ(client->send("LIST:FREQ?;DWEL?;POIN?"), "1000000000,2500000000,433920000;0.001,0.25,1E-04;3\n");
    // The swapped order stays in force for the rest of the test, which is why the refused blocks
    // below are built swapped as well. In the normal order they would be read as other numbers and
    // could fail for another reason.
    client->send("FORM:BORD SWAP;:LIST:FREQ " + block({6e9, 25e6}, true));
    EXPECT_EQ(client->send("LIST:FREQ?"), "6000000000,25000000\n");

    // One way to fail for each row: out of range, not a number, cut short, a length that is no
    // multiple of 8, a value after a block, a block after a value, and one point more than the
    // 10,000 that the list holds. The cut block is "#18" and 8 bytes, 11 characters in all, of
    // which 10 are kept.
    const struct {
        std::string parameters;
        int error;
    } refusals[] = {
        {block({7e9}, true), -222},
        {block({std::nan("")}, true), -222},
        {block({1e9}, true).substr(0, 10), -161},  // the length says 8 bytes, 7 follow
        {"#15abcde", -161},
        {block({1e9}, true) + ",2e9", -108},
        {"1e9," + block({1e9}, true), -104},
        {block(std::vector<double>(10'001, 1e9), true), -223},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.error);
        client->send("LIST:FREQ " + c.parameters);
        EXPECT_EQ(client->errors(), std::vector<int>{c.error});
        EXPECT_EQ(client->send("LIST:POIN?"), "2\n") << "the list stays as it was";
    }
}

TEST_F(Commands, FrequencyLoadsThePlannersWordsWithTheLinkOpenOnlyDuringTheCommand)
{
    // Drops the calls made while the fixture was set up, so that the one open and one close
    // counted below belong to this command.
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
    // The set-up above sends bytes of its own. Without clearing them, the check for no pin bytes
    // would fail on the first refusal.
    simBoard().clearHistory();
    for (const std::string line : {"FREQ 10e6", "FREQ 1 GV", "FREQ", "FREQ ON", "POW 3", "POW 6", "OUTP 'X'",
                                   "OUTP MAYBE", "ROSC:SOUR 1", "SOUR3:FREQ 1e9", "FREQ,1", "INIT", "*RST 1"}) {
        SCOPED_TRACE(line);
        client->send(line);
        EXPECT_EQ(client->errors().size(), 1U);
        EXPECT_TRUE(simBoard().pinBytes().empty());
    }
    // The refused lines changed the stored settings no more than the board: the values are still
    // those of the set-up, and "*RST 1" did not reset them.
    EXPECT_EQ(client->send("FREQ?;POW?;OUTP?"), "1000000000;2;1\n");
}

TEST_F(Commands, ReferenceChangeResetsTheBoardAndRestoresBothChannels)
{
    client->send("FREQ 1 GHz;POW -1;OUTP ON;SOUR2:FREQ 433.92 MHz;POW 2");
    simBoard().clearHistory();
    client->send("ROSC:SOUR EXT");
    const std::vector<sim::Latch> latches = simBoard().latches();
    // Guards the fixed positions read below. A reset latches registers 5 down to 0, the low three
    // bits of a word being its register, so position 3 is register 2 and position 4 is register 1.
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
    // The low three bits make this register 4, and bit 5 (0x20) switches the output on.
    EXPECT_EQ(ch1.back(), 0x61A160EC);
    // The mask 0x27 keeps the register number and the output bit, so 0x24 is a register 4 word
    // with the output on. 0x61A160EC matches, while the reset's 0x619160DC gives 0x04 and does
    // not. One match in all, together with the check that it is the last word, shows that the
    // output was off throughout the reload.
    EXPECT_EQ(std::count_if(ch1.begin(), ch1.end(), [](std::uint32_t word) { return (word & 0x27) == 0x24; }), 1);
    EXPECT_EQ(client->send("ROSC:SOUR?;:FREQ?;POW?;OUTP?;SOUR2:FREQ?;POW?;:OUTP2?"),
              "EXT;1000000000;-1;1;433920047.732697;2;0\n");

    simBoard().clearHistory();
    client->send("ROSC:SOUR EXT");
    EXPECT_TRUE(simBoard().pinBytes().empty()) << "the same reference sends nothing";
}

TEST_F(Commands, ResetLeavesTheInternalReferenceOutputsOffAndDefaultSweeps)
{
    client->send("ROSC:SOUR EXT;:OUTP ON;POW -4;FREQ:MODE SWE;:SWE:POIN 5");
    simBoard().clearHistory();
    client->send("*RST");
    EXPECT_EQ(simBoard().latchedWords(1),
              (std::vector<std::uint32_t>{0x00400005, 0x619160DC, 0xE9000013, 0x00015E42, 0x80000141, 0x00C80000}));
    EXPECT_EQ(simBoard().pins() & 0x40, 0);
    EXPECT_EQ(client->send("ROSC:SOUR?;:OUTP?;POW?;FREQ?;FREQ:MODE?;:SWE:POIN?"), "INT;0;5;2000000000;CW;11\n");
}

TEST_F(Commands, AMissingBoardIsAHardwareErrorAndSelfTestFails)
{
    library.unplug(0);
    // A hardware error does not end the line, so *TST? still answers, with 1 for failure. FREQ?
    // answers the reset's 2 GHz, since a frequency that never reached the board does not become
    // the setting.
    EXPECT_EQ(client->send("FREQ 1 GHz;*TST?;FREQ?"), "1;2000000000\n");
    EXPECT_EQ(client->errors(), (std::vector<int>{-240, -240}));
}

// The second board and the choice of it are put in place in the constructor, which GoogleTest runs
// before SetUp().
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
    // From here on board(0) is the chosen board, which was board(1) before the unplugging. Its
    // history is cleared so that what is checked below was sent after the move.
    library.board(0).clearHistory();
    // Only channel 2 is set, yet channel 1 is checked afterwards: its frequency, power and output
    // can only be there if the whole set-up was loaded again.
    client->send("SOUR2:FREQ 100 MHz");
    EXPECT_TRUE(client->errors().empty());
    const sim::ChannelOutput ch1 = library.board(0).output(1);
    ASSERT_TRUE(ch1.hz.has_value());
    EXPECT_NEAR(double(*ch1.hz), 1e9, 1e-3);
    EXPECT_EQ(ch1.powerStep, 2U);
    EXPECT_TRUE(ch1.enabled);
    EXPECT_EQ(client->send("FREQ?;SOUR2:FREQ?"), "1000000000;100000000\n");
}

TEST_F(Commands, LearnSaveAndRecallTheWholeSetUp)
{
    client->send("ROSC:SOUR EXT;:SOUR2:FREQ 433.92 MHz;POW -1;:OUTP2 ON;:SOUR1:FREQ:STAR 1 GHz;STOP 1.5 GHz;"
                 ":SWE:STEP 10 MHz;DWEL 1E-4;SPAC LOG;DIR DOWN;:LIST:FREQ 1 GHz,2.5 GHz;DWEL 1 ms,2 ms;POW 2,-4;"
                 ":SOUR2:SWE:POIN 7;:SOUR1:FREQ:MODE LIST;:TRIG:SOUR BUS");
    ASSERT_TRUE(client->errors().empty());
    const std::string learned = client->send("*LRN?");
    const std::string reached = client->send("SOUR2:FREQ?");
    ASSERT_NE(reached, "433920000\n") << "a frequency the board reaches only near";
    // The line sets it all up again after a reset, the frequency reached included.
    client->send("*RST");
    // Shows that the reset really changed the set-up, as otherwise the comparison after sending
    // the learned line back would prove nothing.
    ASSERT_NE(client->send("*LRN?"), learned);
    // The learned answer is itself a line of commands. Its last character is the newline of the
    // answer and is cut off before sending.
    client->send(learned.substr(0, learned.size() - 1));
    EXPECT_EQ(client->send("*LRN?"), learned);
    EXPECT_EQ(client->send("SOUR2:FREQ?;:OUTP2?;:ROSC:SOUR?"), reached.substr(0, reached.size() - 1) + ";1;EXT\n");
    // *SAV keeps it in a file; *RCL sets it up again, from another instrument's store too.
    client->send("*SAV 9;*RST");
    client->send("*RCL 9");
    EXPECT_EQ(client->send("*LRN?"), learned);
    // A second store object made from the same folder and serial number finds the state, so it is
    // kept in the file and not only in the instrument.
    EXPECT_EQ(scpi::SavedStates(std::getenv("TEST_TMPDIR"), "QM000001").load(9), learned.substr(0, learned.size() - 1));
    EXPECT_TRUE(client->errors().empty());

    // State 9 was accepted above, so 10 and -1 lie just outside the slots, while 4 is a valid slot
    // that nothing here has saved. *LRN? must end its line, as *IDN? must.
    const struct {
        std::string line;
        std::vector<int> errors;
    } refusals[] = {
        {"*SAV 10", {-222}},
        {"*RCL -1", {-222}},
        {"*RCL 4", {-256}},
        {"*LRN?;*OPT?", {-440}},
        {"*SAV", {-109}},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.line);
        client->send(c.line);
        EXPECT_EQ(client->errors(), c.errors);
    }
    // A saved state that would save or recall: refused inside the recall.
    scpi::SavedStates(std::getenv("TEST_TMPDIR"), "QM000001").save(5, "*RST;*RCL 9;*SAV 6;:FREQ 1 GHz");
    client->send("*RCL 5");
    // The two errors are those of *RCL 9 and *SAV 6. Both are execution errors, so the rest of the
    // state still runs and sets 1 GHz. Refusing them keeps a state from recalling itself without
    // end.
    EXPECT_EQ(client->errors(), (std::vector<int>{-221, -221}));
    EXPECT_EQ(client->send("FREQ?"), "1000000000\n");
}

using Sweeps = InstrumentOnSimulator;

TEST_F(Sweeps, ASweepRunsWhileClientsAreAnsweredAndOpcAnswersAtItsEnd)
{
    Client other(*instrument);
    clients.push_back(&other);
    client->send("FREQ:MODE SWE;STAR 1 GHz;STOP 1.1 GHz;:SWE:POIN 11;DWEL 1 ms");
    // The event register is still 0 because *OPC marks completion only when the sweep ends.
    EXPECT_EQ(client->send("INIT;*OPC;*ESR?"), "0\n");
    ASSERT_TRUE(client->errors().empty());
    // *OPC? holds its line back, so the FREQ? after it is answered only at the end of the sweep,
    // with the last point, 1.1 GHz, and not with the point in place now.
    EXPECT_EQ(client->send("*OPC?;FREQ?"), "(waits)");
    // The sweep runs on its own thread. Waiting for its first dwell, which the test's clock holds,
    // makes sure that the first point is loaded before the other client asks for it.
    ASSERT_TRUE(clock.awaitDwells(1));

    EXPECT_EQ(other.send("FREQ?;FREQ 2 GHz;INIT;POW 2;*TST?;SOUR2:FREQ?;FREQ:MODE CW;:ROSC:SOUR EXT;*RST?"),
              "1000000000;700000000\n")
        << "*TST? cannot run in a sweep: it answers nothing, and says so in the queue";
    // In order: FREQ 2 GHz, INIT (already sweeping, hence -213), POW 2, *TST?, the mode, the
    // reference and the undefined *RST?. Queries go on answering, and none of the refusals but the
    // last ends the line.
    EXPECT_EQ(other.errors(), (std::vector<int>{-221, -213, -221, -221, -221, -221, -113}));
    EXPECT_EQ(other.send("*OPC?"), "(waits)");

    clock.open();
    runPosted();
    EXPECT_FALSE(instrument->sweeping());
    EXPECT_EQ(client->interpreter.takeAnswer(), "1;1100000000\n");
    EXPECT_EQ(other.interpreter.takeAnswer(), "1\n");
    EXPECT_EQ(client->send("*ESR?"), "1\n") << "*OPC completes at the sweep's end";

    // Each point's words, as the planner loads them, and nothing on channel 2.
    const std::vector<std::uint32_t> words = simBoard().latchedWords(1);
    // Six words for each of the 11 points. The word that carries N is the first point's second
    // word and, at size - 4 = 62, the last point's third. N stands from bit 15 up: 0x00DC0000 /
    // 32768 = 440.
    ASSERT_EQ(words.size(), 11U * 6U);
    EXPECT_EQ(words[1], 0x00C80000U) << "1 GHz: N = 400";
    EXPECT_EQ(words[words.size() - 4], 0x00DC0000U) << "1.1 GHz: N = 440";
    EXPECT_TRUE(simBoard().latchedWords(2).empty());
    EXPECT_FALSE(library.isOpen(0));
}

TEST_F(Sweeps, AbortEndsTheSweepAfterThePointBeingLoaded)
{
    // One dwell may end, so the sweep loads its second point and stays there. That fixes the
    // counts below: two points of six words, and 2 GHz as the frequency that stays after the
    // abort.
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
    client->send("FREQ:MODE SWE;STAR 1 GHz;STOP 2 GHz;:SWE:POIN 3;:INIT:CONT ON");
    ASSERT_TRUE(clock.awaitDwells(1));
    clock.open();
    // A pass has three points, so the seventh dwell belongs to the third pass.
    ASSERT_TRUE(clock.awaitDwells(7)) << "more than two passes";
    // *OPC? answers at once although the sweep goes on. INIT is refused with -213, while switching
    // continuous sweeping on a second time is no error.
    EXPECT_EQ(client->send("*OPC?;INIT:CONT?;:INIT;:INIT:CONT ON"), "1;1\n");
    EXPECT_EQ(client->errors(), (std::vector<int>{-213}));
    EXPECT_EQ(client->send("INIT:CONT OFF;CONT?"), "0\n");
    // No posted work has been run here: switching off waits for the sweep to end before the line
    // goes on.
    EXPECT_FALSE(instrument->sweeping());
    EXPECT_FALSE(library.isOpen(0));
}

TEST_F(Sweeps, ResetEndsARunningSweep)
{
    client->send("FREQ:MODE SWE;STAR 1 GHz;STOP 2 GHz;:INIT");
    ASSERT_TRUE(clock.awaitDwells(1));
    // The first point's words are dropped while the clock holds the sweep in its dwell. The six
    // words counted below are then the reset's, and a further point would show as six more.
    simBoard().clearHistory();
    EXPECT_EQ(client->send("*RST;FREQ?;FREQ:MODE?"), "2000000000;CW\n");
    EXPECT_EQ(simBoard().latchedWords(1).size(), 6U) << "the reset's words only";
}

TEST_F(Sweeps, RefusedSweepsSendNothing)
{
    // An empty list, dwell and power lists whose lengths do not match the frequencies, and a step
    // that makes too many points: 25 MHz to 6 GHz in 1 Hz steps is 5,975,000,001 points against a
    // maximum of 1,000,000. The settings themselves are accepted, and INIT is what refuses.
    const struct {
        std::string setUp;
        int error;
    } cases[] = {
        {"FREQ:MODE LIST", -221},
        {"FREQ:MODE LIST;:LIST:FREQ 1e9,2e9;DWEL 1ms,2ms,3ms", -226},
        {"FREQ:MODE LIST;:LIST:FREQ 1e9,2e9;POW 2,2,2", -226},
        {"FREQ:MODE SWE;STEP 1 Hz", -222},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setUp);
        client->send("*RST;*CLS");
        // Cleared after the reset, which sends words of its own.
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
    client->send("FREQ:MODE SWE;STAR 1 GHz;STOP 2 GHz");
    // Set only after the sweep's settings are in place, so that the sweep's own writes are the
    // ones that fail.
    library.faults.writeStatus = usb::FT_IO_ERROR;
    client->send("INIT");
    // The failure happens on the sweep's thread and comes back as posted work, so the error is
    // looked for only once that work has run.
    runPosted();
    EXPECT_FALSE(instrument->sweeping());
    EXPECT_EQ(client->errors(), std::vector<int>{-240});
    EXPECT_TRUE(other.errors().empty());
}

}  // namespace

TEST_F(Sweeps, OperationStatusShowsTheSweepWhileItRunsAndLatchesIt)
{
    Client other(*instrument);
    clients.push_back(&other);
    client->send("STAT:OPER:ENAB 8;*SRE 128");
    client->send("FREQ:MODE LIST;:LIST:FREQ 1 GHz,2 GHz;DWEL 1 ms;:INIT");
    ASSERT_TRUE(clock.awaitDwells(1));
    // Bit 8 is "sweeping". The status byte adds the operation summary (0x80), the service request
    // it causes through *SRE 128 (0x40), and the answer to COND? that already waits (0x10).
    EXPECT_EQ(client->send("STAT:OPER:COND?;*STB?"), "8;" + std::to_string(0x80 | 0x40 | 0x10) + "\n");
    clock.open();
    runPosted();
    EXPECT_EQ(client->send("STAT:OPER:COND?;EVEN?;EVEN?"), "0;8;0\n") << "the event is read and cleared once";
    EXPECT_EQ(other.send("STAT:OPER?"), "8\n") << "each client latches it for itself";
    // Reading the event register also took back its summary bit, and with it the service request.
    EXPECT_EQ(client->send("*STB?"), "0\n");
}

TEST_F(Sweeps, TransitionFiltersLatchTheEndOfASweep)
{
    // The falling edge of "sweeping" only, as a service request.
    EXPECT_EQ(client->send("STAT:OPER:PTR 0;NTR 8;ENAB 8;PTR?;NTR?;*SRE 128"), "0;8\n");
    client->send("FREQ:MODE LIST;:LIST:FREQ 1 GHz,2 GHz;DWEL 1 ms;:INIT");
    ASSERT_TRUE(clock.awaitDwells(1));
    EXPECT_EQ(client->send("STAT:OPER:COND?;EVEN?;*STB?"), "8;0;16\n") << "the rise is not latched";
    clock.open();
    runPosted();
    // The sweep's end, a fall of bit 8, is now latched and requests service. No answer waits at
    // this point, so 0x10 is missing.
    EXPECT_EQ(client->send("*STB?"), std::to_string(0x80 | 0x40) + "\n");
    EXPECT_EQ(client->send("STAT:OPER?;:STAT:OPER?"), "8;0\n");
    // Both edges; a filter changed later does not latch what came before it.
    client->send("STAT:OPER:PTR 8;NTR 0;:INIT");
    clock.open();
    runPosted();
    client->send("STAT:OPER:NTR 8");
    EXPECT_EQ(client->send("STAT:OPER?;:STAT:OPER?"), "8;0\n") << "the rise latched, the fall before NTR not again";
    // STAT:PRES: rises only, nothing enabled; the questionable register has them too.
    EXPECT_EQ(client->send("STAT:PRES;:STAT:OPER:PTR?;NTR?;ENAB?;:STAT:QUES:PTR?;NTR?"), "32767;0;0;32767;0\n");
    // The highest bit of a 16-bit mask is dropped, so 65535 answers 32767. 65536 does not fit in
    // 16 bits and is refused.
    EXPECT_EQ(client->send("STAT:QUES:NTR 512;NTR?;PTR 65535;PTR?;PTR 65536"), "512;65535\n");
    EXPECT_EQ(client->errors(), std::vector<int>{-222});
}

TEST_F(Sweeps, ABusTriggerLoadsOnePointEach)
{
    client->send("TRIG:SOUR BUS;:SOUR2:FREQ:MODE LIST;:SOUR2:LIST:FREQ 1 GHz,2 GHz,3 GHz;POW 2,-1,-4;:INIT");
    ASSERT_TRUE(client->errors().empty());
    // 40 is 8 for sweeping and 32 for waiting for a trigger.
    EXPECT_EQ(client->send("STAT:OPER:COND?"), "40\n") << "sweeping, waiting for a trigger";
    EXPECT_TRUE(simBoard().latchedWords(2).empty()) << "nothing before the first trigger";
    // The query right after the trigger already sees the new point, so a trigger's point is loaded
    // before the next command of the line runs.
    EXPECT_EQ(client->send("*TRG;SOUR2:FREQ?;POW?"), "1000000000;2\n");
    EXPECT_EQ(client->send("TRIG;:SOUR2:FREQ?;POW?;:STAT:OPER:COND?"), "2000000000;-1;40\n");
    // The gate clock never lets a dwell end: the sweep runs on triggers alone.
    // The trigger that loads the last point ends the sweep for every command after it.
    EXPECT_EQ(client->send("*TRG;*OPC?;SOUR2:FREQ?;POW?;:STAT:OPER:COND?"), "1;3000000000;-4;0\n");
    // With the sweep over, a further trigger has nothing to act on and is an error.
    EXPECT_EQ(client->send("STAT:OPER:COND?;*TRG"), "0\n");
    EXPECT_EQ(client->errors(), std::vector<int>{-211});
    EXPECT_EQ(simBoard().output(2).powerStep, 0U) << "-4 dBm";
    EXPECT_FALSE(library.isOpen(0));

    // ABORt ends a sweep waiting for its trigger.
    client->send("INIT");
    EXPECT_EQ(client->send("ABOR;*OPC?;STAT:OPER:COND?"), "1;0\n");
    EXPECT_FALSE(library.isOpen(0));
}

TEST_F(Sweeps, DownRunsThePointsFromTheLast)
{
    client->send("FREQ:MODE SWE;STAR 1 GHz;STOP 1.2 GHz;:SWE:POIN 3;DIR DOWN;DWEL 1 ms;:INIT");
    clock.open();
    runPosted();
    const std::vector<std::uint32_t> words = simBoard().latchedWords(1);
    ASSERT_EQ(words.size(), 3U * 6U);
    EXPECT_EQ(words[1], 0x00F00000U) << "1.2 GHz first: N = 480";
    // With 18 words, size - 4 = 14 is the third word of the last point, where N is 400.
    EXPECT_EQ(words[words.size() - 4], 0x00C80000U) << "1 GHz last";
}

TEST_F(Sweeps, QuestionableStatusFollowsTheBoard)
{
    client->send("STAT:QUES:ENAB 512");
    library.faults.openStatus = usb::FT_DEVICE_NOT_OPENED;
    client->send("FREQ 1 GHz");
    // A board that cannot be opened sets bit 512. The status byte holds the questionable summary
    // (0x08), the queued error (0x04) and the waiting answer (0x10), without 0x40 because nothing
    // is enabled by *SRE.
    EXPECT_EQ(client->send("STAT:QUES:COND?;*STB?"), "512;" + std::to_string(0x08 | 0x04 | 0x10) + "\n");
    library.faults.openStatus = usb::FT_OK;
    client->send("FREQ 1 GHz");
    // A command that reaches the board again clears the condition, but the event stays latched
    // until it is read once.
    EXPECT_EQ(client->send("STAT:QUES:COND?;EVEN?;EVEN?"), "0;512;0\n");

    library.faults.writeStatus = usb::FT_IO_ERROR;
    client->send("FREQ:MODE SWE;STAR 1 GHz;STOP 2 GHz;:INIT");
    runPosted();
    EXPECT_EQ(client->send("STAT:QUES:COND?"), "512\n") << "a sweep's failed write";
}
