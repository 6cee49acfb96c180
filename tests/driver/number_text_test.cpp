// Tests of the number texts: integer and float conversion, the scientific
// display and the regional separators.
#include "number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <locale.h>

namespace vq5320 {
namespace {

// The decimal separator comes first and the thousands separator second. The two formats mirror
// each other, so a text read under the wrong one is noticed.
const NumberFormat dotDecimal{".", ","};
const NumberFormat commaDecimal{",", "."};

// Runs the conversion and returns the text of its InputError. A conversion that succeeds gives
// "(no error)", which equals none of the expected messages, while an exception of another type
// leaves the helper and fails the test.
std::string messageOf(auto&& convert)
{
    try {
        convert();
    } catch (const InputError& error) {
        return error.what();
    }
    return "(no error)";
}

// The nearest Extended to a decimal text, by the C library under the C
// locale: an independent, correctly rounded reference in both flavours.
Extended nearestExtended(const std::string& text)
{
    // The double flavour calls strtod directly, because going through strtold and then narrowing
    // would round twice and could miss the nearest double.
    if constexpr (std::is_same_v<Extended, double>)
        return std::strtod(text.c_str(), nullptr);
    else
        return std::strtold(text.c_str(), nullptr);
}

// ---- Integers ----

TEST(StrToInt, AcceptsSignsPrefixesAndTheFull32Bits)
{
    // Prefixed digits fill a 32-bit pattern, so "$FFFFFFFF" is -1, and a minus sign then negates
    // that to 1. Negating "$80000000" wraps back to the minimum. The last text has 255 characters,
    // the longest length accepted here.
    const struct {
        std::string text;
        std::int32_t value;
    } cases[] = {
        {"0", 0},
        {"-0", 0},
        {"42", 42},
        {"+42", 42},
        {"-42", -42},
        {" \t 7", 7},
        {"000000000000000000000000000042", 42},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"$ff", 255},
        {"$FF", 255},
        {"xA", 10},
        {"XA", 10},
        {"0x1f", 31},
        {"0X1F", 31},
        {"%101", 5},
        {"&17", 15},
        {"$7FFFFFFF", 2147483647},
        {"$80000000", std::numeric_limits<std::int32_t>::min()},
        {"$FFFFFFFF", -1},
        {"%11111111111111111111111111111111", -1},
        {"&37777777777", -1},
        {"-$1", -1},
        {"-$FFFFFFFF", 1},
        {"-$80000000", std::numeric_limits<std::int32_t>::min()},
        {"+&10", 8},
        {std::string(254, ' ') + "7", 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrToInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(StrToInt, RefusesOtherTextsWithTheTextInItsMessage)
{
    // Spaces and tabs may lead but not follow, and nothing may stand between sign and digits.
    // Decimal 2147483648 is refused although "$80000000" is accepted, because only prefixed digits
    // may use the top bit. The text of 255 spaces and a 7 has 256 characters, one more than the
    // longest accepted case above.
    const std::string cases[] = {
        "", " ", "\t", "+", "-", "$", "x", "0x", "%", "&",
        "12 ", "1 2", "\n5", "- 1", "+-1", "--1", "$$1", "0$1", "0x-1",
        "1.0", "1e3", "abc", "load_script", "0b101", "%2", "&8", "$G", "12a",
        "2147483648", "-2147483649", "99999999999999999999999",
        "$100000000", "%100000000000000000000000000000000", "&40000000000",
        std::string(255, ' ') + "7",
        std::string(256, '1'),
    };
    for (const auto& text : cases)
        EXPECT_EQ(messageOf([&] { StrToInt(text); }), '"' + text + "\" is an invalid integer")
            << '"' << text << '"';
    // The expected messages are written out in full here, so the exact wording is pinned without
    // the concatenation used in the loop.
    EXPECT_EQ(messageOf([] { StrToInt("2147483648"); }), "\"2147483648\" is an invalid integer");
    EXPECT_EQ(messageOf([] { StrToInt(" 5 "); }), "\" 5 \" is an invalid integer");
}

// ---- Floats ----

struct FloatCase {
    std::string text;
    NumberFormat format;
    // Held in long double for both flavours and narrowed to Extended where it is compared.
    std::optional<long double> value;  // nothing: refused
};

// The thousands separator is not skipped on input: "2,400e6" fails under the dot format and
// "1.000" under the comma format. Only the decimal separator has a meaning inside a number.
TEST(StrToFloat, ReadsAndRefusesUnderTheGivenSeparators)
{
    const NumberFormat noThousands{".", ""};
    // With the same text for both separators, the comma must still be read as the decimal one.
    const NumberFormat commaBoth{",", ","};
    // These separators take two bytes each in UTF-8, so they have to be matched as strings and not
    // as single characters.
    const NumberFormat arabic{"\xd9\xab", "\xd9\xac"};  // U+066B, U+066C
    const NumberFormat spaceThousands{",", " "};
    const NumberFormat narrowSpaceThousands{",", "\xe2\x80\xaf"};  // U+202F

    // Blanks and control characters around the number are dropped, and a zero mantissa stays 0
    // however large its exponent is. Some literals are split, as in "\xd9\xab" "5e3", because a
    // hex escape would otherwise swallow the digit that follows it.
    const FloatCase cases[] = {
        {"2.4e9", dotDecimal, 2.4e9L},
        {"2400000000", dotDecimal, 2.4e9L},
        {"  2.4E9  ", dotDecimal, 2.4e9L},
        {"\t\n2.4e+9\r\x01", dotDecimal, 2.4e9L},
        {"+100.0e6", dotDecimal, 100.0e6L},
        {"-1.5", dotDecimal, -1.5L},
        {"1.", dotDecimal, 1.0L},
        {".5", dotDecimal, 0.5L},
        {"25.0E-0", dotDecimal, 25.0L},
        {"1e-3", dotDecimal, 1e-3L},
        {"007", dotDecimal, 7.0L},
        {"1e0000000000000000000002", dotDecimal, 100.0L},
        {"0e99999999999", dotDecimal, 0.0L},
        {"", dotDecimal, {}},
        {"  ", dotDecimal, {}},
        {"abc", dotDecimal, {}},
        {"2,400e6", dotDecimal, {}},
        {"1,5e8", dotDecimal, {}},
        {"1.2.3", dotDecimal, {}},
        {"1 000", dotDecimal, {}},
        {".", dotDecimal, {}},
        {"+", dotDecimal, {}},
        {"+-1", dotDecimal, {}},
        {"e5", dotDecimal, {}},
        {"1e", dotDecimal, {}},
        {"1e+", dotDecimal, {}},
        {"1e5.0", dotDecimal, {}},
        {"1.5e8x", dotDecimal, {}},
        {"1d5", dotDecimal, {}},
        {"$10", dotDecimal, {}},
        {"0x10", dotDecimal, {}},
        {"nan", dotDecimal, {}},
        {"inf", dotDecimal, {}},
        {"-Infinity", dotDecimal, {}},
        // Beyond the range of Extended in either flavour.
        {"1e5000", dotDecimal, {}},
        {"-1e5000", dotDecimal, {}},
        {"1e-5000", dotDecimal, {}},

        {"2,4e9", commaDecimal, 2.4e9L},
        {" 1,5 ", commaDecimal, 1.5L},
        {",5", commaDecimal, 0.5L},
        {"25000000", commaDecimal, 2.5e7L},
        {"2.4e9", commaDecimal, {}},
        {"1.000", commaDecimal, {}},
        {"1,2,3", commaDecimal, {}},

        {"2.5", noThousands, 2.5L},
        {"1,5", commaBoth, 1.5L},
        {"2\xd9\xab" "5e3", arabic, 2500.0L},
        {"2.5", arabic, {}},
        {"2\xd9\xac" "500", arabic, {}},
        {" 2,5 ", spaceThousands, 2.5L},
        {"2 500", spaceThousands, {}},
        {"2,5", narrowSpaceThousands, 2.5L},
        {"2\xe2\x80\xaf" "500", narrowSpaceThousands, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE('"' + c.text + "\" under \"" + c.format.decimalSeparator + "\" / \"" +
                     c.format.thousandSeparator + '"');
        // This asks whether a value is present, not whether it is nonzero, so the case that
        // expects 0.0 still takes the first branch.
        if (c.value) {
            EXPECT_EQ(StrToFloat(c.text, c.format), static_cast<Extended>(*c.value));
        } else {
            EXPECT_EQ(messageOf([&] { StrToFloat(c.text, c.format); }),
                      '"' + c.text + "\" is an invalid float");
        }
    }
}

TEST(StrToFloat, MessageQuotesTheTextAsGiven)
{
    EXPECT_EQ(messageOf([] { StrToFloat("2,400e6", dotDecimal); }), "\"2,400e6\" is an invalid float");
    // The blanks around the text are kept in the message even though the conversion itself ignores
    // them.
    EXPECT_EQ(messageOf([] { StrToFloat(" abc ", dotDecimal); }), "\" abc \" is an invalid float");
    EXPECT_EQ(messageOf([] { StrToFloat("2.4e9", commaDecimal); }), "\"2.4e9\" is an invalid float");
}

TEST(StrToFloat, RoundsCorrectlyToExtended)
{
    const std::string cases[] = {
        // Reaches different settings in the two flavours only if each reads
        // it to its own nearest value.
        "3716186157.5179",
        "25.1e6",
        "123456789.123",
        "0.1",
        "6.0e9",
        // Exact ties between two doubles (2^53 + 1) and between two x87
        // values (2^64 + 1), and just above them: a conversion that rounds
        // twice or truncates gets one of each pair wrong.
        "9007199254740993",
        "9007199254740993.000000000000000000000000001",
        "18446744073709551617",
        "18446744073709551617.000000000000000000000000001",
        // More digits than either type holds.
        "2400000000.00000000000000000000000000000000000000000000000000000000001",
        "0.30000000000000000000000000000000000000000000000000000000000000000001",
    };
    for (const auto& text : cases) {
        const Extended value = StrToFloat(text, dotDecimal);
        // Compared for exact equality, since a result one rounding step away is already an error
        // here.
        EXPECT_EQ(value, nearestExtended(text)) << text;
        std::string commaText = text;
        // The same digits with a comma must give the identical value. Whole numbers have no point
        // to replace and are simply read again under the other format.
        if (const auto point = commaText.find('.'); point != std::string::npos)
            commaText[point] = ',';
        EXPECT_EQ(StrToFloat(commaText, commaDecimal), value) << commaText;
    }
}

TEST(StrToFloat, FlavoursDifferWhereTheSignificandDoes)
{
    // 2^53 + 1 is exact in the x87 format and a tie (to even, downwards) in
    // double: this pins which type StrToFloat really converts to.
    const Extended value = StrToFloat("9007199254740993", dotDecimal);
    if constexpr (std::is_same_v<Extended, double>)
        EXPECT_EQ(value, 9007199254740992.0);
    else
        EXPECT_EQ(value, 9007199254740993.0L);
}

// ---- Scientific display ----

TEST(FormatScientific, TenSignificantDigits)
{
    const NumberFormat arabic{"\xd9\xab", "\xd9\xac"};
    // For 999999999.96 the digits beyond the tenth round up and carry through all the nines,
    // giving 1.000000000E+9. With .94 they round down and the exponent stays at 8.
    const struct {
        long double value;
        NumberFormat format;
        std::string text;
    } cases[] = {
        {100000000.0L, dotDecimal, "1.000000000E+8"},
        {2400000000.0L, dotDecimal, "2.400000000E+9"},
        {25000000.0L, dotDecimal, "2.500000000E+7"},
        {6000000000.0L, dotDecimal, "6.000000000E+9"},
        {123456789.123L, dotDecimal, "1.234567891E+8"},
        {25100014.91646778043L, dotDecimal, "2.510001492E+7"},
        {3716190930.787589L, dotDecimal, "3.716190931E+9"},
        {0.0L, dotDecimal, "0.000000000E+0"},
        {7.0L, dotDecimal, "7.000000000E+0"},
        {1e-5L, dotDecimal, "1.000000000E-5"},
        {1.5e-10L, dotDecimal, "1.500000000E-10"},
        {1e10L, dotDecimal, "1.000000000E+10"},
        {1e100L, dotDecimal, "1.000000000E+100"},
        {-2.5e7L, dotDecimal, "-2.500000000E+7"},
        // Rounding at the tenth digit, carrying into the exponent.
        {9.9999999995e8L, dotDecimal, "1.000000000E+9"},
        {999999999.96L, dotDecimal, "1.000000000E+9"},
        {999999999.94L, dotDecimal, "9.999999999E+8"},
        {1.2345678906e9L, dotDecimal, "1.234567891E+9"},
        {1.2345678904e9L, dotDecimal, "1.234567890E+9"},
        {2400000000.0L, commaDecimal, "2,400000000E+9"},
        {2400000000.0L, arabic, "2\xd9\xab" "400000000E+9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatScientific(static_cast<Extended>(c.value), c.format), c.text) << c.text;

    const Extended infinity = std::numeric_limits<Extended>::infinity();
    // These texts go one way: StrToFloat refuses "inf" and "nan".
    EXPECT_EQ(FormatScientific(infinity, dotDecimal), "inf");
    EXPECT_EQ(FormatScientific(-infinity, dotDecimal), "-inf");
    EXPECT_EQ(FormatScientific(std::numeric_limits<Extended>::quiet_NaN(), dotDecimal), "nan");
}

TEST(FormatScientific, ReadsBackWhatItWrites)
{
    // Each value fits in ten significant digits, so the display loses nothing. One with more
    // digits, such as 25100014.916, would not come back equal.
    for (const long double value : {25.0e6L, 2.4e9L, 6.0e9L, 1234567890.0L})
        EXPECT_EQ(StrToFloat(FormatScientific(static_cast<Extended>(value), commaDecimal), commaDecimal),
                  static_cast<Extended>(value));
}

// ---- Regional separators ----

// Linux takes the separators from the locale the environment names. Windows
// takes them from the user's regional settings, which a test cannot change.
#ifndef _WIN32

// Sets LC_ALL in the environment for one test and puts it back afterwards.
class EnvironmentLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The optional keeps an unset variable apart from an empty one. The value is copied
        // because a later setenv may invalidate the pointer.
        if (const char* value = std::getenv("LC_ALL"))
            saved_ = value;
        // A null argument only queries the locale. The returned text is copied, since later calls
        // to setlocale may overwrite it.
        processLocale_ = std::setlocale(LC_ALL, nullptr);
    }
    void TearDown() override
    {
        if (saved_)
            setenv("LC_ALL", saved_->c_str(), 1);
        else
            unsetenv("LC_ALL");
        // Reading the system's separators must not switch the locale of the whole process, as that
        // would change number handling in unrelated code.
        EXPECT_EQ(std::setlocale(LC_ALL, nullptr), processLocale_) << "the process locale changed";
    }

private:
    std::optional<std::string> saved_;
    std::string processLocale_;
};

TEST_F(EnvironmentLocale, CLocaleAndUnknownLocaleGiveTheDefaults)
{
    // LC_ALL takes precedence over LC_NUMERIC and LANG, so setting it alone decides the result. A
    // locale that is not installed must lead to the defaults and not to an error.
    for (const char* name : {"C", "xx_NOWHERE.UTF-8"}) {
        setenv("LC_ALL", name, 1);
        const NumberFormat format = NumberFormat::fromSystem();
        EXPECT_EQ(format.decimalSeparator, ".") << name;
        EXPECT_EQ(format.thousandSeparator, ",") << name;
    }
}

TEST_F(EnvironmentLocale, ReadsTheEnvironmentsLocale)
{
    const char* name = nullptr;
    // Systems spell the same locale in different ways, so the first name that newlocale accepts is
    // used. The probe is freed at once, as only the name is needed.
    for (const char* candidate : {"de_DE.UTF-8", "de_DE.utf8"}) {
        if (const locale_t probe = newlocale(LC_NUMERIC_MASK, candidate, static_cast<locale_t>(nullptr))) {
            freelocale(probe);
            name = candidate;
            break;
        }
    }
    // scripts/install-deps.sh generates it: never a reason to skip.
    ASSERT_NE(name, nullptr) << "no German locale installed";
    setenv("LC_ALL", name, 1);
    // The variable is read at the time of the call, so it has to be set before this line.
    const NumberFormat format = NumberFormat::fromSystem();
    EXPECT_EQ(format.decimalSeparator, ",");
    EXPECT_EQ(format.thousandSeparator, ".");
}

#endif

// Puts the process-wide settings back after a test that replaces them.
class DefaultFormat : public ::testing::Test {
protected:
    void TearDown() override { setDefaultNumberFormat(saved_); }

private:
    // Initialised when the fixture object is constructed, before the test body runs, so it holds
    // the settings that were in force before the replacement.
    NumberFormat saved_ = defaultNumberFormat();
};

TEST_F(DefaultFormat, ConversionsUseTheReplacedSettings)
{
    // The calls below pass no format and so depend on this process-wide setting. Without the
    // fixture's TearDown, later tests would also read a comma as the decimal separator.
    setDefaultNumberFormat(commaDecimal);
    EXPECT_EQ(StrToFloat("2,4e9"), static_cast<Extended>(2.4e9L));
    EXPECT_EQ(messageOf([] { StrToFloat("2.4e9"); }), "\"2.4e9\" is an invalid float");
    EXPECT_EQ(FormatScientific(static_cast<Extended>(2.4e9L)), "2,400000000E+9");
}

}  // namespace
}  // namespace vq5320
