// Frequencies, durations, power levels and statuses as texts: what the console
// tool, the list files and the SCPI server read and write.
#include "driver_status.h"
#include "number_text.h"
#include "unit_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace vq5320;
using namespace std::chrono_literals;

namespace {

// Keeps expected values such as 3716186157.5179 at Extended's own precision, as the tests below
// compare with == and allow no tolerance.
Extended hz(const char* text) { return StrToFloat(text, NumberFormat{".", ""}); }

TEST(UnitText, Frequencies)
{
    // Suffixes are taken in either letter case, with or without Hz and with blanks around or
    // before the unit. 10k is accepted although it lies below the sweep range: parsing checks the
    // text, not the limits.
    const struct {
        const char* text;
        Extended value;
    } good[] = {
        {"2.4G", hz("2.4e9")},      {"433.92M", hz("433.92e6")}, {"433.92MHz", hz("433.92e6")},
        {"10k", 10e3},              {"10K", 10e3},                {"1e9", 1e9},
        {"1e9Hz", 1e9},             {"1e9 Hz", 1e9},              {" 2.4 GHz ", hz("2.4e9")},
        {"1.5e3M", 1.5e9},          {"+100M", 100e6},             {"3716186157.5179", hz("3716186157.5179")},
        {".5G", 0.5e9},             {"2.4ghz", hz("2.4e9")},      {"2.4g", hz("2.4e9")},
        // With a suffix the value is rounded once, as the same number written out.
        {"3716.1861575179M", hz("3716186157.5179")},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.text);
        std::string reason;
        const auto value = ParseFrequency(c.text, &reason);
        ASSERT_TRUE(value) << reason;
        EXPECT_EQ(*value, c.value);
    }
    // A lower-case m is the exception to the free letter case, so 100m is refused instead of being
    // read as 100 MHz. A decimal comma is refused here as well.
    for (const char* bad :
         {"", "G", "Hz", "2.4X", "100m", "100mHz", "1,5G", "1e", "abc", "1..2", "2.4 G Hz x", "nan", "-inf"}) {
        SCOPED_TRACE(bad);
        std::string reason;
        EXPECT_FALSE(ParseFrequency(bad, &reason));
        // The reason must quote the input as given. This holds for the empty text too, which has
        // to appear as a pair of quotes.
        EXPECT_NE(reason.find('"' + std::string(bad) + '"'), std::string::npos) << reason;
    }
}

TEST(UnitText, DurationsAndAmplitudes)
{
    // A number without a unit is in seconds. As case is ignored, 3Ms means 3 milliseconds. The
    // bytes C2 B5 are the micro sign in UTF-8.
    const struct {
        const char* text;
        SweepDuration value;
    } durations[] = {
        {"10ms", 10ms}, {"250us", 250us}, {"250\xC2\xB5s", 250us}, {"1.5s", 1500ms},
        {"2", 2s},      {"0.001s", 1ms},  {"0", 0ms},              {"1e-3 s", 1ms},
        // Units in any letter case, as the frequency units are.
        {"10MS", 10ms}, {"1S", 1s},       {"250US", 250us},        {"3Ms", 3ms},
        // Rounded to the nanosecond, never cut: 1.001 s is 1000999999.99... ns as a double.
        {"1.001s", 1001ms}, {"0.3ms", 300us}, {"1.1us", 1100ns}, {"2.675ms", 2675us}, {"0.000000001s", 1ns},
    };
    for (const auto& c : durations) {
        SCOPED_TRACE(c.text);
        std::string reason;
        const auto value = ParseDuration(c.text, &reason);
        ASSERT_TRUE(value) << reason;
        EXPECT_EQ(*value, c.value);
    }
    // 1e300s is a well-formed number but far too long for a duration to hold, so it must be
    // refused and not converted.
    for (const char* bad : {"", "ms", "-1ms", "10min", "1h", "x", "1e300s", "inf", "nan"}) {
        SCOPED_TRACE(bad);
        std::string reason;
        EXPECT_FALSE(ParseDuration(bad, &reason));
        EXPECT_FALSE(reason.empty());
    }

    // A bare number is an index from 0 to 3, while a number with dBm is a level that is looked up:
    // 5dBm gives 0, 2.0dBm gives 1, -1dbm gives 2 and -4.0 dBm gives 3.
    const struct {
        const char* text;
        std::int32_t index;
    } amplitudes[] = {
        {"0", 0},         {"3", 3},         {"+5dBm", 0},         {"5dBm", 0},
        {"2.0dBm", 1},    {"-1dbm", 2},     {"-4.0 dBm", 3},
    };
    for (const auto& c : amplitudes) {
        SCOPED_TRACE(c.text);
        std::string reason;
        const auto index = ParseAmplitude(c.text, &reason);
        ASSERT_TRUE(index) << reason;
        EXPECT_EQ(*index, c.index);
    }
    // -1 and +2 fail because without dBm they are read as indexes, and 3dBm fails because there is
    // no such level although 3 is a valid index.
    for (const char* bad : {"", "4", "-1", "+2", "3dBm", "x", "dBm"}) {
        SCOPED_TRACE(bad);
        std::string reason;
        EXPECT_FALSE(ParseAmplitude(bad, &reason));
        EXPECT_FALSE(reason.empty());
    }
}

// The SCPI server reads mantissa, exponent and unit apart; the value must be
// the one the whole number written out would give.
TEST(UnitText, ScaledDecimalsAndInstrumentUnits)
{
    // The second argument is a power of ten applied to the text: 1.5e3 with 6 gives 1.5e9. Exact
    // equality shows that no second rounding creeps in.
    EXPECT_EQ(ScaledDecimal("433.92", 6), hz("433.92e6"));
    EXPECT_EQ(ScaledDecimal("3716.1861575179", 6), hz("3716186157.5179"));
    EXPECT_EQ(ScaledDecimal("1.5e3", 6), 1.5e9);
    EXPECT_EQ(ScaledDecimal("2.5", 0), 2.5);
    // A result too large to represent gives no value, the same as malformed text.
    EXPECT_FALSE(ScaledDecimal("1", 100000));
    EXPECT_FALSE(ScaledDecimal("1e", 3));
    EXPECT_FALSE(ScaledDecimal("x", 0));

    // The result is the power of ten that leads to the base unit. 0 means a valid unit without
    // scaling, while an empty result means the unit does not belong to that quantity. A count
    // takes no unit.
    const struct {
        Quantity quantity;
        const char* unit;
        std::optional<int> power;
    } units[] = {
        {Quantity::Frequency, "HZ", 0},   {Quantity::Frequency, "khz", 3}, {Quantity::Frequency, "MHz", 6},
        {Quantity::Frequency, "GHZ", 9},  {Quantity::Frequency, "S", {}},  {Quantity::Time, "ms", -3},
        {Quantity::Time, "US", -6},       {Quantity::Time, "ns", -9},      {Quantity::Time, "HZ", {}},
        {Quantity::Power, "dBm", 0},      {Quantity::Power, "DB", {}},     {Quantity::Count, "HZ", {}},
    };
    for (const auto& c : units) {
        SCOPED_TRACE(c.unit);
        EXPECT_EQ(UnitPowerOfTen(c.quantity, c.unit), c.power);
    }
}

TEST(UnitText, LevelsHertzAndStatuses)
{
    // The table's order defines the indexes, so looking up each level must lead back to its own
    // position.
    for (std::size_t index = 0; index < kAmplitudeLevelsDbm.size(); ++index) {
        EXPECT_EQ(AmplitudeOfLevel(kAmplitudeLevelsDbm[index]), std::int32_t(index));
    }
    // 3 lies between two levels, and it is not moved to the nearest one.
    EXPECT_FALSE(AmplitudeOfLevel(3));
    EXPECT_FALSE(AmplitudeOfLevel(std::numeric_limits<Extended>::quiet_NaN()));

    const struct {
        const char* text;
        const char* reason;
    } named[] = {
        {"nan", "\"nan\" is not a finite frequency"},
        {"+Infinity Hz", "\"+Infinity Hz\" is not a finite frequency"},
        {"\x1b[2J2.4Q", "\"\\x1B[2J2.4Q\" has a bad suffix (k, M or G, optionally followed by Hz)"},
    };
    for (const auto& c : named) {
        std::string reason;
        EXPECT_FALSE(ParseFrequency(c.text, &reason));
        EXPECT_EQ(reason, c.reason);
    }
    // Bytes outside plain printable ASCII are escaped one by one, so the two-byte micro sign
    // becomes two escapes.
    EXPECT_EQ(QuotedText("10\xC2\xB5s\n"), "\"10\\xC2\\xB5s\\x0A\"");
    EXPECT_EQ(AmplitudeText(0), "+5.0 dBm");
    EXPECT_EQ(AmplitudeText(3), "-4.0 dBm");

    EXPECT_EQ(FixedHertz(2.4e9), "2400000000.000000");
    // Too long for fixed point: the shortest scientific text, never "?".
    EXPECT_EQ(ShortestHertz(hz("1e-300")), "1e-300");
    // Fixed text has six decimals and is rounded, not cut: .7326968 becomes .732697.
    EXPECT_EQ(FixedHertz(hz("433920047.7326968")), "433920047.732697");
    EXPECT_EQ(ShortestHertz(hz("433.92e6")), "433920000");
    EXPECT_EQ(ShortestHertz(hz("3716186157.5179")), "3716186157.5179");

    EXPECT_EQ(StatusText(4), "status 4 FT_IO_ERROR");
    EXPECT_EQ(StatusText(0), "status 0 FT_OK");
    EXPECT_EQ(StatusText(StatusCardBeyondCount), "status 101: no board has this card number");
    EXPECT_EQ(StatusText(StatusNoHandle), "status 200: the card's link was never opened");
    // A code without a known name still yields its number.
    EXPECT_EQ(StatusText(-1), "status -1");

    EXPECT_EQ(Counted(0, "point"), "0 points");
    EXPECT_EQ(Counted(1, "point"), "1 point");
    // The plural s goes to the end of the whole phrase, and 0 takes the plural.
    EXPECT_EQ(Counted(2, "point line"), "2 point lines");
}

}  // namespace
