// The SCPI grammar: splitting lines into units, matching headers against
// patterns, and reading parameter values.
#include "header_pattern.h"
#include "line_framer.h"
#include "message_parser.h"
#include "scpi_error.h"
#include "scpi_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using scpi::MessageParser;
using scpi::Parameter;
using scpi::ParseError;
using scpi::ProgramUnit;

std::string repeated(std::string_view text, std::size_t times)
{
    // Zero times gives an empty string. The parser test asks for "1," ten thousand times and adds
    // a last "1", which makes 10,001 parameters in one line.
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// The units of a line in a compact form: header text, then each parameter as
// N<text>e<exp>[unit], W<word>, S<string> or B<bytes>; an error ends the list as E<code>.
std::vector<std::string> describe(std::string_view line)
{
    std::vector<std::string> out;
    MessageParser parser(line);
    // Each call of next() gives one of three alternatives: std::monostate once the line is used
    // up, a ParseError, or a ProgramUnit. The loop leaves on the first two, so the std::get
    // further down can't throw.
    while (true) {
        auto next = parser.next();
        if (std::holds_alternative<std::monostate>(next)) {
            return out;
        }
        if (const auto* error = std::get_if<ParseError>(&next)) {
            out.push_back("E" + std::to_string(error->code));
            // An error has to be the last thing a line yields. The extra call checks this for
            // every malformed line in the table, since the early return would otherwise hide units
            // parsed after the error.
            EXPECT_TRUE(std::holds_alternative<std::monostate>(parser.next())) << "nothing follows an error";
            return out;
        }
        const ProgramUnit& unit = std::get<ProgramUnit>(next);
        std::string text = unit.header.text();
        for (const Parameter& p : unit.parameters) {
            switch (p.kind) {
            case Parameter::Kind::Number:
                // Mantissa and exponent are kept apart, and the exponent is shown even when it is
                // zero: ".5E+3MHz" becomes "N.5e3[MHz]" and "5" becomes "N5e0". The digits appear
                // as the client typed them, so a parser that converted decimal numbers early would
                // fail here.
                text += " N" + p.text + "e" + std::to_string(p.exponent) + (p.unit.empty() ? "" : "[" + p.unit + "]");
                break;
            case Parameter::Kind::Word: text += " W" + p.text; break;
            case Parameter::Kind::String: text += " S" + p.text; break;
            case Parameter::Kind::Block: text += " B" + p.text; break;
            }
        }
        out.push_back(text);
    }
}

// The expected codes are SCPI's: -102 is a syntax error, -161 invalid block data and -223 too much
// data. Headers, words and units keep the client's case, and empty units between semicolons vanish
// without an error.
TEST(ScpiMessageParser, SplitsLinesIntoUnits)
{
    // Oversized numbers in the text must not overflow. The suffix in SOUR12345678901 is still a
    // well-formed header and shows as "<suffix>", and the exponent 99999999 is capped at 99999.
    // Hexadecimal goes up to sixteen F digits, 18446744073709551615, the largest 64-bit value; one
    // digit more is a syntax error.
    const struct {
        // A std::string with an explicit length can carry the zero byte of the "*IDN?" case; a
        // plain C string would end before it and look like a valid query.
        std::string line;
        // For blocks, the digit after '#' tells how many length digits follow. "#15ab;\nc" has one
        // length digit, 5, and so takes the five bytes "ab;\nc", whose semicolon and newline
        // separate nothing. "#15abc" promises five bytes and has three, hence -161, while "#12ab
        // 5" has a complete block followed by a stray value, hence -102.
        std::vector<std::string> units;
    } cases[] = {
        {"*IDN?", {"*IDN?"}},
        {"*rst", {"*rst"}},
        {"FREQ 2.4 GHz", {"FREQ N2.4e0[GHz]"}},
        {"freq 2.4GHZ", {"freq N2.4e0[GHZ]"}},
        {":SOUR2:FREQ:CW 1e9", {":SOUR2:FREQ:CW N1e9"}},
        {"SOUR12:FREQ?", {"SOUR12:FREQ?"}},
        {"SOUR12345678901:FREQ?", {"SOUR<suffix>:FREQ?"}},
        {"POW -4", {"POW N-4e0"}},
        {"POW +5 dBm", {"POW N+5e0[dBm]"}},
        {"FREQ .5E+3MHz", {"FREQ N.5e3[MHz]"}},
        {"FREQ 1.e-2", {"FREQ N1.e-2"}},
        {"FREQ 1e99999999", {"FREQ N1e99999"}},
        {"FREQ 1EXT", {"FREQ N1e0[EXT]"}},
        {"LIST:FREQ 1e9, 2e9 ,3 GHz", {"LIST:FREQ N1e9 N2e9 N3e0[GHz]"}},
        {"OUTP ON", {"OUTP WON"}},
        {"ROSC:SOUR ext_1", {"ROSC:SOUR Wext_1"}},
        {"X \"a\"\"b\",'c''d;'", {"X Sa\"b Sc'd;"}},
        {"FREQ 1e9;POW 5;OUTP1 ON", {"FREQ N1e9", "POW N5e0", "OUTP1 WON"}},
        {"  *CLS ; ;; *ESR? ;", {"*CLS", "*ESR?"}},
        {"FREQ 1e9\t;\t:OUTP 1\r", {"FREQ N1e9", ":OUTP N1e0"}},
        {"", {}},
        {" ;; ", {}},
        // Syntax errors end the line; the units before them stand.
        {"FREQ 1e9;FREQ,2", {"FREQ N1e9", "E-102"}},
        {"FREQ 1e9,", {"E-102"}},
        {"FREQ 1e9,,2", {"E-102"}},
        {"FREQ 1e9 2e9", {"E-102"}},
        {"FREQ ::", {"E-102"}},
        {"FREQ::CW 1", {"E-102"}},
        {"FREQ: 1", {"E-102"}},
        {"1FREQ", {"E-102"}},
        {"*", {"E-102"}},
        {"*IDN??", {"E-102"}},
        {"FREQ? ;", {"FREQ?"}},
        {"FREQ \"open", {"E-102"}},
        {"FREQ +", {"E-102"}},
        {"FREQ .", {"E-102"}},
        // Non-decimal numbers: hexadecimal, octal, binary, as their decimal value.
        {"FREQ #H1F;FREQ #hff;FREQ #Q17;FREQ #B101", {"FREQ N31e0", "FREQ N255e0", "FREQ N15e0", "FREQ N5e0"}},
        {"FREQ #HFFFFFFFFFFFFFFFF", {"FREQ N18446744073709551615e0"}},
        {"FREQ #H10000000000000000", {"E-102"}},
        {"FREQ #H", {"E-102"}},
        {"FREQ #B2", {"E-102"}},
        {"FREQ #X1", {"E-102"}},
        {"FREQ (@1)", {"E-102"}},
        {std::string("*IDN?\0", 6), {"E-102"}},
        {"\xff\xfe garbage", {"E-102"}},
        // Definite-length blocks: any bytes, ';' and newlines included.
        {"LIST:FREQ #15ab;\nc;POW 2", {"LIST:FREQ Bab;\nc", "POW N2e0"}},
        {"LIST:FREQ #210" + std::string("0123456789"), {"LIST:FREQ B0123456789"}},
        {"LIST:FREQ #10", {"LIST:FREQ B"}},
        {"LIST:FREQ #15abc", {"E-161"}},
        {"LIST:FREQ #3", {"E-161"}},
        {"LIST:FREQ #0abc", {"E-161"}},
        {"LIST:FREQ #", {"E-102"}},
        {"LIST:FREQ #12ab 5", {"E-102"}},
        // More parameters than a list may hold are refused while they are read.
        {"LIST:FREQ " + repeated("1,", 10'000) + "1", {"E-223"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(describe(c.line), c.units);
    }
}

TEST(ScpiMessageParser, ResumesWhereItStopped)
{
    // Both parsers get this whole string, since position() counts from the start of the line and
    // not from the last unit.
    const std::string line = "INIT;*OPC?;FREQ?";
    MessageParser first(line);
    // The two calls consume INIT and *OPC?, so the position handed to the second parser lies
    // behind them and its first unit is FREQ?.
    first.next();
    first.next();
    MessageParser rest(line, first.position());
    auto unit = rest.next();
    ASSERT_TRUE(std::holds_alternative<ProgramUnit>(unit));
    EXPECT_EQ(std::get<ProgramUnit>(unit).header.text(), "FREQ?");
}

TEST(ScpiMessageParser, SyntaxErrorsNameTheCharacterPrintably)
{
    // The length 7 is five characters of "FREQ ", the control byte and the quote. The error must
    // name the control byte, the first character that can't start a parameter, and not the
    // unclosed string after it.
    MessageParser parser(std::string_view("FREQ \x01\"", 7));
    const auto error = std::get<ParseError>(parser.next());
    EXPECT_EQ(error.code, scpi::SyntaxError);
    // The doubled backslash means the detail holds the four visible characters \x01 and not the
    // raw byte, which could upset a client's terminal or log.
    EXPECT_EQ(error.detail, "unexpected character '\\x01' where a parameter was expected");
}

// The lines a framer with a 16-byte limit cuts from chunks, a dropped line as
// "<too long>", a refused block as "<block of N>".
std::vector<std::string> framed(const std::vector<std::string>& chunks)
{
    scpi::LineFramer framer(16);
    std::vector<std::string> lines;
    for (const std::string& chunk : chunks) {
        framer.append(chunk.data(), chunk.size());
        // One chunk may complete several lines or none, so the framer is drained after each
        // append. An empty result means that more bytes are needed.
        while (auto line = framer.next()) {
            // The order of the tests matters: a dropped line or a refused block is reported by its
            // mark, and the text counts only when neither applies. A refusedBlock other than zero
            // is the length the block claimed.
            lines.push_back(line->tooLong            ? "<too long>"
                            : line->refusedBlock != 0 ? "<block of " + std::to_string(line->refusedBlock) + ">"
                                                      : line->text);
        }
        // Bytes of a line already known to be too long must not pile up. In the case sent as
        // chunks of 10, 10, 11 and 6 bytes, a framer that kept them all would hold 31 after the
        // third chunk, above the bound of 16 + 1 + 11 = 28.
        EXPECT_LE(framer.buffered(), 16U + 1U + chunk.size());
    }
    return lines;
}

// A client's buffer of many short lines is taken in time linear in its
// bytes: four million line ends, and lines appended while others are taken,
// come out whole and in order within a bound that copying the rest of the
// buffer for each line (minutes here) could not keep.
TEST(ScpiLineFramer, ManyShortLinesCostNoCopyOfTheRestEach)
{
    scpi::LineFramer framer(scpi::kMaxLineBytes);
    const auto started = std::chrono::steady_clock::now();
    // The temporary string is gone after this statement, so append has to take over the bytes and
    // not the pointer. Moving the rest of the buffer for each line would copy about two million
    // bytes on average, some eight trillion in all.
    framer.append(std::string(4'000'000, '\n').data(), 4'000'000);
    std::size_t empty = 0;
    std::size_t queries = 0;
    while (auto line = framer.next()) {
        if (line->text.empty()) {
            // The queries come after every line end that was there first.
            ASSERT_EQ(queries, 0u);
            // Appending on every thousandth empty line gives 4,000,000 / 1000 = 4000 queries, the
            // count checked below. It also mixes appending with taking, which a framer that
            // compacts its buffer has to survive. Queries append nothing themselves, so the loop
            // ends.
            if (++empty % 1000 == 0) {
                framer.append("*IDN?\n", 6);
            }
        } else {
            ASSERT_EQ(line->text, "*IDN?");
            ++queries;
        }
    }
    EXPECT_EQ(empty, 4'000'000u);
    EXPECT_EQ(queries, 4000u);
    // Every byte sent belongs to a finished line, so a remainder here would mean that taken lines
    // are still counted as buffered.
    EXPECT_EQ(framer.buffered(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

// Text without its newline stays in the framer: "A\nB\r\nC" yields A and B, the CR goes with the
// line end, and C is not reported.
TEST(ScpiLineFramer, CutsLinesOutsideBlocksAndDropsOverlongOnes)
{
    // A block is weighed together with the text before it. "L #210" and ten bytes make exactly 16
    // and pass. "0123456789 #15" is 14 bytes and would need 5 more, 19 in all, so even this small
    // block is refused.
    const struct {
        std::vector<std::string> chunks;
        // For a false block length, take "#14ab\ncd": the four bytes are "ab\nc" and the next is
        // 'd', no separator, so the line is cut at the first newline and "cd" becomes a line of
        // its own. With ';' or ',' in place of 'd', the same block is accepted and its newline
        // stays inside the line.
        std::vector<std::string> lines;
    } cases[] = {
        {{"A\nB\r\nC"}, {"A", "B"}},
        {{"FR", "EQ?\n", "\n"}, {"FREQ?", ""}},
        // A block's bytes may hold newlines, in any chunking.
        {{"L #13a\nb\nX\n"}, {"L #13a\nb", "X"}},
        {{"L #", "1", "3a\n", "b;c\n"}, {"L #13a\nb;c"}},
        {{"L #210\n\n\n\n\n\n\n\n\n\n\n"}, {"L #210\n\n\n\n\n\n\n\n\n\n"}},
        // Not blocks: #0, #H, '#' inside a string.
        {{"L #0\nX\n"}, {"L #0", "X"}},
        {{"L #H1F\n"}, {"L #H1F"}},
        {{"S '#19'\nX\n"}, {"S '#19'", "X"}},
        // 16 bytes fit, with a CR; 17 do not, and the line is dropped whole, reported once.
        {{"0123456789abcdef\r\n"}, {"0123456789abcdef"}},
        {{"0123456789abcdefg\nOK\n"}, {"<too long>", "OK"}},
        {{"0123456789", "abcdefghij", "klmnopqrstu", "vw\nOK\n"}, {"<too long>", "OK"}},
        // A block no line can hold is refused as soon as its length is read,
        // and the framer starts again after the next newline.
        {{"L #230"}, {"<block of 30>"}},
        {{"L #230", "\nOK\n"}, {"<block of 30>", "OK"}},
        {{"L #230 '\"#19\n", "OK\n"}, {"<block of 30>", "OK"}},
        {{"L #9999999999\nOK\n"}, {"<block of 999999999>", "OK"}},
        {{"0123456789 #15\nX\nOK\n"}, {"<block of 5>", "X", "OK"}},
        // A block whose end is not followed by a separator lied about its
        // length: its line ends at its first newline, and the next lines stay.
        {{"L #17ab\nX?\nYZ\n"}, {"L #17ab", "X?", "YZ"}},
        {{"L #17ab\nX?\n", "YZ\n"}, {"L #17ab", "X?", "YZ"}},
        {{"L #14ab\ncd\n"}, {"L #14ab", "cd"}},
        {{"L #14ab\nc;X\n"}, {"L #14ab\nc;X"}},
        {{"L #14ab\nc,X\n"}, {"L #14ab\nc,X"}},
    };
    for (const auto& c : cases) {
        // The trace shows the first chunk only. Two cases begin with "L #230", so compare the
        // expected lines to tell which of them failed.
        SCOPED_TRACE(c.chunks.front());
        EXPECT_EQ(framed(c.chunks), c.lines);
    }
}

std::vector<scpi::Mnemonic> pathOf(std::string_view header)
{
    // The header has to parse: for a malformed one std::get throws std::bad_variant_access, which
    // fails the test. Errors of matching are left to the pattern.
    auto unit = MessageParser(header).next();
    return std::get<ProgramUnit>(unit).header.path;
}

TEST(ScpiHeaderPattern, MatchesShortAndLongFormsOptionalNodesAndChannelSuffixes)
{
    // In a pattern, capitals spell the short form, brackets enclose optional nodes, '|' separates
    // alternatives and '#' marks the node that may carry a channel number. A mnemonic matches in
    // its short or its full form and nothing between: FREQ and FREQUENCY fit, FREQU doesn't.
    const scpi::HeaderPattern frequency("[SOURce#:]FREQuency[:CW|:FIXed]");
    // Optional nodes may be left out one by one but keep their order, so POW:IMM matches and
    // POW:AMPL:IMM is undefined.
    const scpi::HeaderPattern power("[SOURce#:]POWer[:LEVel][:IMMediate][:AMPLitude]");
    const scpi::HeaderPattern output("OUTPut#[:STATe]");
    // Without a '#' there is no channel to choose, so SOUR2 is refused here although the two
    // patterns above accept it.
    const scpi::HeaderPattern reference("[SOURce:]ROSCillator:SOURce");
    // A wrong name outranks a wrong suffix: SOUR3:FROG is an undefined header, while SOUR3:FREQ is
    // a suffix out of range. Channels are 1 and 2, and a header without a number means 1. A node
    // without '#' refuses even the suffix 1, as in OUTP:STAT1.
    const struct {
        const scpi::HeaderPattern& pattern;
        std::string header;
        int error;
        int channel;
    } cases[] = {
        {frequency, "FREQ", 0, 1},
        {frequency, "frequency", 0, 1},
        {frequency, "FrEqUeNcY:cw", 0, 1},
        {frequency, "SOUR:FREQ:FIX", 0, 1},
        {frequency, "SOURCE2:FREQUENCY:FIXED", 0, 2},
        {frequency, "SOUR1:FREQ", 0, 1},
        {frequency, "FREQU", scpi::UndefinedHeader, 1},
        {frequency, "FRE", scpi::UndefinedHeader, 1},
        {frequency, "FREQ:CW:FIX", scpi::UndefinedHeader, 1},
        {frequency, "SOUR", scpi::UndefinedHeader, 1},
        {frequency, "SOUR3:FREQ", scpi::HeaderSuffixOutOfRange, 1},
        {frequency, "SOUR0:FREQ", scpi::HeaderSuffixOutOfRange, 1},
        {frequency, "SOUR12345678901:FREQ", scpi::HeaderSuffixOutOfRange, 1},
        {frequency, "SOUR2:FREQ2", scpi::HeaderSuffixOutOfRange, 1},
        {frequency, "SOUR3:FROG", scpi::UndefinedHeader, 1},
        {power, "POW", 0, 1},
        {power, "SOUR2:POW:LEV:IMM:AMPL", 0, 2},
        {power, "POWER:AMPLITUDE", 0, 1},
        {power, "POW:IMM", 0, 1},
        {power, "POW:AMPL:IMM", scpi::UndefinedHeader, 1},
        {output, "OUTP", 0, 1},
        {output, "OUTP2:STAT", 0, 2},
        {output, "output2:state", 0, 2},
        {output, "OUTP3", scpi::HeaderSuffixOutOfRange, 1},
        {output, "OUTP:STAT1", scpi::HeaderSuffixOutOfRange, 1},
        {reference, "ROSC:SOUR", 0, 1},
        {reference, "SOURCE:ROSCILLATOR:SOURCE", 0, 1},
        {reference, "SOUR2:ROSC:SOUR", scpi::HeaderSuffixOutOfRange, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern.text() + " <- " + c.header);
        const scpi::HeaderMatch match = c.pattern.match(pathOf(c.header));
        EXPECT_EQ(match.error, c.error);
        // A failed match has no meaningful channel; the 1 in those rows only fills the column.
        if (match.matched()) {
            EXPECT_EQ(match.channel, c.channel);
        }
    }
}

Parameter parameterOf(std::string_view text)
{
    // A parameter can't be parsed alone, so a dummy header X goes in front of it. Text that
    // doesn't parse, or that holds no parameter, throws a standard exception and not a ScpiError,
    // so outcome() can't mistake it for an expected code.
    auto unit = MessageParser("X " + std::string(text)).next();
    return std::get<ProgramUnit>(unit).parameters.at(0);
}

// The value of a parameter, or the code of the error it raises.
template <typename Read>
std::string outcome(std::string_view text, Read read)
{
    // Only ScpiError turns into text such as "E-222"; other exceptions pass through and fail the
    // test.
    try {
        return read(parameterOf(text));
    } catch (const scpi::ScpiError& error) {
        return "E" + std::to_string(error.code());
    }
}

TEST(ScpiValues, NumbersTakeTheirQuantitysUnitsAndLimits)
{
    // The limits are given as minimum, maximum and default, in the quantity's base unit: MIN reads
    // as 25000000 and DEF as 2000000000.
    const auto frequency = [](const Parameter& p) {
        return scpi::formatNumber(scpi::numberIn(p, scpi::Quantity::Frequency, {25e6, 6e9, 2e9}));
    };
    const auto time = [](const Parameter& p) {
        return scpi::formatSeconds(double(scpi::numberIn(p, scpi::Quantity::Time, {0, 3600, 0.01})));
    };
    const auto power = [](const Parameter& p) {
        return scpi::formatNumber(scpi::numberIn(p, scpi::Quantity::Power, {-4, 5, 5}));
    };
    // Each text is read as all three quantities. The unit is judged before the range: as a time,
    // "2.4 GHz" gives -131 for the unit, while the bare "2.4e9" gives -222 for exceeding 3600
    // seconds. "24.999999999 MHz" is 24999999.999 Hz, a thousandth below the minimum, and must not
    // be rounded up into the range.
    const struct {
        std::string text;
        std::string frequency;
        std::string time;
        std::string power;
    } cases[] = {
        {"2.4 GHz", "2400000000", "E-131", "E-131"},
        {"2.4e9", "2400000000", "E-222", "E-222"},
        {"2400 MHZ", "2400000000", "E-131", "E-131"},
        {"2400mhz", "2400000000", "E-131", "E-131"},
        {"433.92e3 kHz", "433920000", "E-131", "E-131"},
        {"25e6 Hz", "25000000", "E-131", "E-131"},
        {"24.999999999 MHz", "E-222", "E-131", "E-131"},
        {"6.000000001 GHz", "E-222", "E-131", "E-131"},
        {"1e99999", "E-222", "E-222", "E-222"},
        {"MIN", "25000000", "0", "-4"},
        {"maximum", "6000000000", "3600", "5"},
        {"def", "2000000000", "0.01", "5"},
        {"DEFAULT", "2000000000", "0.01", "5"},
        {"MAXI", "E-224", "E-224", "E-224"},
        {"1.5", "E-222", "1.5", "1.5"},
        {"10 ms", "E-131", "0.01", "E-131"},
        {"250 US", "E-131", "0.00025", "E-131"},
        {"-1 s", "E-131", "E-222", "E-131"},
        {"+2 DBM", "E-131", "E-131", "2"},
        {"-4dBm", "E-131", "E-131", "-4"},
        {"2 GV", "E-131", "E-131", "E-131"},
        {"\"1e9\"", "E-104", "E-104", "E-104"},
        {"ON", "E-224", "E-224", "E-224"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(outcome(c.text, frequency), c.frequency);
        EXPECT_EQ(outcome(c.text, time), c.time);
        EXPECT_EQ(outcome(c.text, power), c.power);
    }
}

TEST(ScpiValues, UnitsScaleTheTextNotTheRoundedNumber)
{
    // 2.129804604 read as a double and multiplied by 1e9 misses 2129804604 by one bit.
    EXPECT_EQ(scpi::numberIn(parameterOf("2.129804604 GHz"), scpi::Quantity::Frequency, {0, 1e10, 0}),
              Extended(2129804604));
    // The exponent in the text and the one from the unit are added before conversion: -3 and 9
    // make 6, and 2129.804604e6 is exactly 2129804604. The wide limits keep the range check out of
    // this test.
    EXPECT_EQ(scpi::numberIn(parameterOf("2129.804604e-3GHZ"), scpi::Quantity::Frequency, {0, 1e10, 0}),
              Extended(2129804604));
}

TEST(ScpiValues, BooleansChoicesAndWholeNumbers)
{
    // A number counts as a boolean after rounding: 0.4 is off, 0.5 is on, and -2 is on because it
    // isn't zero.
    const auto boolean = [](const Parameter& p) { return std::string(scpi::booleanIn(p) ? "1" : "0"); };
    const auto reference = [](const Parameter& p) {
        // The result is the index in the list, 0 for INTernal and 1 for EXTernal, so reordering
        // the list changes what callers get.
        return std::to_string(scpi::choiceIn(p, {"INTernal", "EXTernal"}));
    };
    // Rounding comes before the range check. 0.5 becomes 1 and is accepted, 100000.4 becomes
    // 100000, but 100000.6 becomes 100001 and gives -222.
    const auto whole = [](const Parameter& p) { return std::to_string(scpi::integerIn(p, 1, 100000, 7)); };
    const struct {
        std::string text;
        std::string boolean;
        std::string reference;
        std::string whole;
    } cases[] = {
        {"ON", "1", "E-224", "E-224"},
        {"off", "0", "E-224", "E-224"},
        {"1", "1", "E-104", "1"},
        {"0", "0", "E-104", "E-222"},
        {"0.4", "0", "E-104", "E-222"},
        {"0.5", "1", "E-104", "1"},
        {"-2", "1", "E-104", "E-222"},
        {"11.5", "1", "E-104", "12"},
        {"100000.4", "1", "E-104", "100000"},
        {"100000.6", "1", "E-104", "E-222"},
        {"1 Hz", "E-131", "E-104", "E-131"},
        {"INT", "E-224", "0", "E-224"},
        {"external", "E-224", "1", "E-224"},
        {"EXTERN", "E-224", "E-224", "E-224"},
        {"'ON'", "E-104", "E-104", "E-104"},
        {"MAX", "E-224", "E-224", "100000"},
        {"DEF", "E-224", "E-224", "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(outcome(c.text, boolean), c.boolean);
        EXPECT_EQ(outcome(c.text, reference), c.reference);
        EXPECT_EQ(outcome(c.text, whole), c.whole);
    }
}

TEST(ScpiValues, AnswersAreShortDecimals)
{
    EXPECT_EQ(scpi::formatNumber(2400000000), "2400000000");
    EXPECT_EQ(scpi::formatNumber(Extended(433920047.732697L)), "433920047.732697");
    EXPECT_EQ(scpi::formatNumber(-4), "-4");
    // A negative zero equals zero but would print with its sign in the usual C and C++ formatting,
    // so it needs its own check.
    EXPECT_EQ(scpi::formatNumber(-0.0), "0");
    // Very large values switch to an exponent, since 301 digits would be no short answer.
    EXPECT_EQ(scpi::formatNumber(Extended(1e300)), "1.000000E+300");
    // This is the smallest power of ten written out here; the next one down already takes an
    // exponent.
    EXPECT_EQ(scpi::formatSeconds(0.001), "0.001");
    // NR3 with an upper-case E, as instruments answer.
    EXPECT_EQ(scpi::formatSeconds(0.0001), "1E-04");
    EXPECT_EQ(scpi::formatSeconds(2.5e-7), "2.5E-07");
}

TEST(ScpiValues, QueriesNameTheirLimitsAndBlocksHoldDoubles)
{
    const scpi::Limits limits{25e6, 6e9, 2e9};
    const auto asked = [&](const std::string& line) {
        auto unit = MessageParser(line).next();
        // The result is optional: empty for a plain query, which asks for the current setting, and
        // a limit when MIN, MAX or DEF is given.
        const auto value = scpi::limitAsked(std::get<ProgramUnit>(unit), limits);
        return value ? scpi::formatNumber(*value) : std::string("none");
    };
    EXPECT_EQ(asked("FREQ?"), "none");
    EXPECT_EQ(asked("FREQ? MIN"), "25000000");
    EXPECT_EQ(asked("FREQ? maximum"), "6000000000");
    EXPECT_EQ(asked("FREQ? DEF"), "2000000000");
    // A query accepts no number, no second parameter and no unknown word. Ignoring them would
    // answer something the client didn't ask.
    for (const std::string bad : {"FREQ? 5", "FREQ? MIN,MAX", "FREQ? UP"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(asked(bad), scpi::ScpiError);
    }

    // 1 GHz and 10 ms as IEEE 754 doubles, most significant byte first.
    const std::string big("\x41\xCD\xCD\x65\x00\x00\x00\x00\x3F\x84\x7A\xE1\x47\xAE\x14\x7B", 16);
    // The block is built by hand, so this part tests the decoding of the bytes apart from the
    // parser.
    Parameter block;
    block.kind = Parameter::Kind::Block;
    block.text = big;
    EXPECT_EQ(scpi::doublesIn(block, false), (std::vector<double>{1e9, 0.01}));
    std::string little = big;
    // Each group of eight bytes is reversed by itself. Reversing all sixteen at once would also
    // swap the two numbers.
    std::reverse(little.begin(), little.begin() + 8);
    std::reverse(little.begin() + 8, little.end());
    block.text = little;
    EXPECT_EQ(scpi::doublesIn(block, true), (std::vector<double>{1e9, 0.01}));
    // Twelve bytes are one double and half of another. The whole block has to be refused, not cut
    // down to the first value.
    block.text = big.substr(0, 12);
    // EXPECT_THROW would check the type alone; catching the error by hand lets the test look at
    // its code too.
    try {
        scpi::doublesIn(block, false);
        ADD_FAILURE() << "12 bytes are no whole doubles";
    } catch (const scpi::ScpiError& error) {
        EXPECT_EQ(error.code(), scpi::InvalidBlockData);
    }
}

TEST(ScpiError, EntriesCarryTheStandardTextAndAPrintableDetail)
{
    // Without a detail the entry has no semicolon after the standard text.
    EXPECT_EQ(scpi::ScpiError(scpi::NoError).entry(), "0,\"No error\"");
    EXPECT_EQ(scpi::ScpiError(scpi::UndefinedHeader, "FREQ:FOO").entry(), "-113,\"Undefined header;FREQ:FOO\"");
    // A raw quote would end the quoted text of an error entry early, and a raw newline would split
    // the answer line, so both become \x and two hexadecimal digits.
    EXPECT_EQ(scpi::printable("a\"b\n\xff"), "a\\x22b\\x0A\\xFF");
    // The limit counts the characters kept, not the dots: with a limit of 10 the result is 13
    // characters long.
    EXPECT_EQ(scpi::printable(std::string(50, 'x'), 10), std::string(10, 'x') + "...");
}

}  // namespace
