/*
 * Turns typed numbers with units into Extended values, nanosecond durations, counts and amplitude
 * indexes, and formats hertz and amplitude levels back into text. The frequency and duration
 * parsers follow one path: trim, turn away the words for NaN and infinity, strip the unit, then
 * hand the bare number to ScaledDecimal, the one place that calls StrToFloat. A failed parse
 * returns nothing and writes its sentence, with the user's text passed through QuotedText, into
 * reason, which stays untouched on success. No state is kept between calls.
 */
#include "unit_text.h"

#include "input_error.h"
#include "number_text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vq5320 {

namespace {

struct Unit {
    std::string_view name;
    int powerOfTen;
};

constexpr Unit kFrequencyUnits[] = {{"HZ", 0}, {"KHZ", 3}, {"MHZ", 6}, {"GHZ", 9}};
constexpr Unit kTimeUnits[] = {{"S", 0}, {"MS", -3}, {"US", -6}, {"NS", -9}};
constexpr Unit kPowerUnits[] = {{"DBM", 0}};

// ASCII only and independent of the C locale; other bytes come back unchanged, so the two bytes of
// "µ" must match exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool sameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix)
{
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the suffix.
    return text.size() >= suffix.size() && sameIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// NaN and infinities are numbers to StrToFloat, but no frequency or time.
bool notFinite(std::string_view text)
{
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        text.remove_prefix(1);
    }
    return sameIgnoringCase(text, "nan") || sameIgnoringCase(text, "inf") || sameIgnoringCase(text, "infinity");
}

// The result is a view into the caller's characters, so it must not outlive them.
std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string fixedText(Extended value, std::optional<int> decimals)
{
    char text[128];
    const auto result = decimals ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, *decimals)
                                 : std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    // Fixed point is given up when it overflows the buffer or runs past 100 characters: 1e-300 in
    // its shortest form needs about 300, but with six decimals it is simply "0.000000".
    if (result.ec == std::errc() && result.ptr - text <= 100) {
        return std::string(text, result.ptr);
    }
    const auto scientific = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    return std::string(text, scientific.ptr);
}

}  // namespace

std::string AmplitudeText(std::int32_t index)
{
    // at() throws std::out_of_range for an index outside 0 to 3; a negative one becomes a huge
    // size_t and throws as well.
    const int level = kAmplitudeLevelsDbm.at(std::size_t(index));
    // Appended, not "+" + std::string: GCC 12 warns (-Wrestrict) wrongly on
    // a string inserted before a literal.
    std::string text = level > 0 ? "+" : "";
    // A negative level brings its own sign, and ".0" can be fixed text because the levels are
    // whole numbers: index 2 gives "-1.0 dBm".
    text += std::to_string(level);
    text += ".0 dBm";
    return text;
}

std::optional<std::int64_t> ParseWholeNumber(std::string_view text, bool* tooLarge)
{
    std::int64_t value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    // std::from_chars takes a minus sign but no plus, so the plus is stepped over here.
    if (first != last && *first == '+') {
        ++first;
    }
    const auto [end, error] = std::from_chars(first, last, value);
    if (tooLarge != nullptr) {
        *tooLarge = error == std::errc::result_out_of_range && end == last;
    }
    // The end test refuses trailing characters, such as "12x", which from_chars would otherwise
    // read as 12.
    if (error != std::errc() || end != last || first == last) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> ParseCount(std::string_view text, std::string* reason)
{
    bool tooLarge = false;
    const auto count = ParseWholeNumber(text, &tooLarge);
    // Tested before the general failure, because an overflow also returns no value and would be
    // reported as not being a whole number.
    if (tooLarge) {
        *reason = QuotedText(text) + " is too large (at most " +
                  std::to_string(std::numeric_limits<std::int64_t>::max()) + ")";
        return std::nullopt;
    }
    if (!count || *count < 1) {
        *reason = QuotedText(text) + " is not a whole number of 1 or more";
        return std::nullopt;
    }
    return count;
}

std::string QuotedText(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char c : text) {
        // char may be signed: without the cast a byte such as 0xC2 would be negative, pass for a
        // control byte and index outside kHex. As unsigned it splits into 12 and 2, giving "\xC2".
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out + '"';
}

std::optional<std::int32_t> AmplitudeOfLevel(Extended dbm)
{
    for (std::size_t index = 0; index < kAmplitudeLevelsDbm.size(); ++index) {
        // The comparison is exact: 2.0 gives index 1, while 2.5 and NaN match no level.
        if (dbm == Extended(kAmplitudeLevelsDbm[index])) {
            return std::int32_t(index);
        }
    }
    return std::nullopt;
}

std::optional<Extended> ScaledDecimal(std::string_view number, long powerOfTen)
{
    std::string text(number);
    // The power is merged into the exponent as text, so no floating-point multiplication adds a
    // second rounding. "1.5e3" at 6 is cut to "1.5" and becomes "1.5e9"; a number without an
    // exponent counts as having exponent 0.
    if (powerOfTen != 0) {
        const std::size_t e = text.find_first_of("eE");
        long exponent = 0;
        if (e != std::string::npos) {
            const char* first = text.data() + e + 1;
            const char* last = text.data() + text.size();
            if (first != last && *first == '+') {
                ++first;
            }
            const auto [end, error] = std::from_chars(first, last, exponent);
            // The limit of 100000 either way keeps the sum with powerOfTen below from overflowing
            // a long.
            if (error != std::errc() || end != last || first == last || exponent > 100000 || exponent < -100000) {
                return std::nullopt;
            }
            text.resize(e);
        }
        text += 'e';
        text += std::to_string(exponent + powerOfTen);
    }
    try {
        return StrToFloat(text, NumberFormat{".", ""});
    } catch (const InputError&) {
        return std::nullopt;
    }
}

std::optional<int> UnitPowerOfTen(Quantity quantity, std::string_view unit)
{
    // A generic lambda, because the unit tables differ in length and so in type.
    const auto find = [&](const auto& units) -> std::optional<int> {
        for (const Unit& candidate : units) {
            if (sameIgnoringCase(candidate.name, unit)) {
                return candidate.powerOfTen;
            }
        }
        return std::nullopt;
    };
    switch (quantity) {
    case Quantity::Frequency: return find(kFrequencyUnits);
    case Quantity::Time: return find(kTimeUnits);
    case Quantity::Power: return find(kPowerUnits);
    case Quantity::Count: break;
    }
    return std::nullopt;
}

std::optional<Extended> ParseFrequency(std::string_view text, std::string* reason)
{
    std::string_view body = trimmed(text);
    // "Hz" goes first so that the prefix letter is last: "433.92 MHz" becomes "433.92 M", then
    // "433.92 " with power 6, and is read as "433.92e6". Sign and range are not checked in this
    // function.
    if (endsWithIgnoringCase(body, "hz")) {
        body.remove_suffix(2);
    }
    // Must precede the suffix test, which would take the last letter of "nan" or "inf" for a bad
    // suffix.
    if (notFinite(trimmed(body))) {
        *reason = QuotedText(text) + " is not a finite frequency";
        return std::nullopt;
    }
    int power = 0;
    if (!body.empty()) {
        switch (body.back()) {
        case 'k': case 'K': power = 3; break;
        // Only the capital counts as mega; "5mHz" falls through to the bad suffix message, since a
        // small m would mean milli.
        case 'M': power = 6; break;
        case 'G': case 'g': power = 9; break;
        default: break;
        }
    }
    if (power != 0) {
        body.remove_suffix(1);
    } else if (!body.empty() && isLetter(body.back()) && body.back() != 'e' && body.back() != 'E') {
        *reason = QuotedText(text) + " has a bad suffix (k, M or G, optionally followed by Hz)";
        return std::nullopt;
    }
    const auto value = ScaledDecimal(trimmed(body), power);
    if (!value) {
        *reason = QuotedText(text) + " is not a frequency (a number, optionally with k, M or G and Hz)";
        return std::nullopt;
    }
    return value;
}

std::optional<SweepDuration> ParseDuration(std::string_view text, std::string* reason)
{
    std::string_view body = trimmed(text);
    if (notFinite(body)) {
        *reason = QuotedText(text) + " is not a finite time";
        return std::nullopt;
    }
    // In any letter case, as the frequency units are.
    Extended toNanoseconds = 1e9;
    // The two-letter units are tried before plain "s", which they also end in; otherwise "5us"
    // would be cut to "5u" and refused.
    if (endsWithIgnoringCase(body, "us")) {
        toNanoseconds = 1e3;
        body.remove_suffix(2);
    } else if (endsWithIgnoringCase(body, "\xC2\xB5s")) {  // µs
        toNanoseconds = 1e3;
        // Three bytes, since "µ" takes two in UTF-8.
        body.remove_suffix(3);
    } else if (endsWithIgnoringCase(body, "ms")) {
        toNanoseconds = 1e6;
        body.remove_suffix(2);
    } else if (endsWithIgnoringCase(body, "s")) {
        body.remove_suffix(1);
    } else if (!body.empty() && isLetter(body.back())) {
        *reason = QuotedText(text) + " has a bad suffix (us, ms or s)";
        return std::nullopt;
    }
    const auto value = ScaledDecimal(trimmed(body), 0);
    // The finite test is still needed here: "inf ms" passes the earlier word check because of its
    // unit, and only becomes "inf" once that is stripped.
    if (!value || !std::isfinite(*value)) {
        *reason = QuotedText(text) + " is not a time (a number with us, ms or s)";
        return std::nullopt;
    }
    if (*value < 0) {
        *reason = QuotedText(text) + " is below 0";
        return std::nullopt;
    }
    // Rounds to the nearest nanosecond, so "1.5ms" gives 1500000 and "0.0004us" gives 0.
    const Extended nanoseconds = std::round(*value * toNanoseconds);
    // Checked before the conversion to 64 bits, which would be undefined for a value out of range;
    // a product that overflowed to infinity stops here too.
    if (nanoseconds > Extended(1e15)) {
        *reason = QuotedText(text) + " is longer than 1000000 s";
        return std::nullopt;
    }
    return SweepDuration(std::int64_t(nanoseconds));
}

std::optional<std::int32_t> ParseAmplitude(std::string_view text, std::string* reason)
{
    std::string_view body = trimmed(text);
    const std::string expected = " is no amplitude (0 to 3, or +5, +2, -1 or -4 dBm)";
    // The unit decides the meaning: "2dBm" is a level and gives index 1, while a bare "2" is index
    // 2, which stands for -1 dBm.
    if (endsWithIgnoringCase(body, "dbm")) {
        body.remove_suffix(3);
        const auto level = ScaledDecimal(trimmed(body), 0);
        if (const auto index = level ? AmplitudeOfLevel(*level) : std::nullopt) {
            return index;
        }
        *reason = QuotedText(text) + expected;
        return std::nullopt;
    }
    // Exactly one digit is accepted, so "02" and "+1" are refused.
    if (body.size() == 1 && body[0] >= '0' && body[0] <= '3') {
        return std::int32_t(body[0] - '0');
    }
    *reason = QuotedText(text) + expected;
    return std::nullopt;
}

std::string FixedHertz(Extended value) { return fixedText(value, 6); }

std::string ShortestHertz(Extended value) { return fixedText(value, std::nullopt); }

std::string Counted(std::uint64_t count, std::string_view noun)
{
    // Zero takes the plural, "0 points"; the noun must be one that forms its plural with a plain
    // "s".
    return std::to_string(count) + ' ' + std::string(noun) + (count == 1 ? "" : "s");
}

}  // namespace vq5320
