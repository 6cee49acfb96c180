/*
 * Converts parsed parameters into numbers, switches, keyword choices and lists of doubles, and
 * formats numbers for answers. A numeric parameter goes through unitPower(), valueOf() and
 * withinLimits() in that order, while a word is looked up by isKeyword(). Failures leave as
 * ScpiError, whose code tells a wrong kind, a bad unit, an unknown word and a value out of range
 * apart.
 */
#include "scpi_values.h"

#include "scpi_error.h"
#include "unit_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

namespace scpi {

namespace {

// The power of ten the unit stands for; InvalidSuffix when the quantity has no such unit.
int unitPower(const Parameter& parameter, Quantity quantity)
{
    if (parameter.unit.empty()) {
        return 0;
    }
    auto power = vq5320::UnitPowerOfTen(quantity, parameter.unit);
    // IEEE 488.2 reads the prefix MA as mega (M alone is milli, but for MHZ):
    // MAHZ is megahertz. Levels in dB take no prefix.
    const std::string unit = upperCase(parameter.unit);
    // Tried only when the unit is not known as written. What follows MA must itself have power 0,
    // so MAHZ gives 0 + 6 = 6 and a unit that already carries a prefix gets no second one.
    if (!power && unit.size() > 2 && unit.starts_with("MA") && quantity != Quantity::Power) {
        if (const auto base = vq5320::UnitPowerOfTen(quantity, unit.substr(2)); base && *base == 0) {
            power = *base + 6;
        }
    }
    if (!power) {
        throw ScpiError(InvalidSuffix, "'" + printable(parameter.unit) + "'");
    }
    return *power;
}

Extended valueOf(const Parameter& parameter, int powerOfTen)
{
    // The unit moves the exponent, so the value is rounded once, from the text.
    const auto value = vq5320::ScaledDecimal(parameter.text, parameter.exponent + powerOfTen);
    if (!value) {
        throw ScpiError(DataOutOfRange, printable(parameter.text) + " is beyond any value");
    }
    return *value;
}

void requireKind(const Parameter& parameter, Parameter::Kind kind, std::string_view expected)
{
    if (parameter.kind != kind) {
        throw ScpiError(DataTypeError, std::string(expected) + " expected");
    }
}

}  // namespace

// The capitals at the start of keyword are its short form. For "MINimum" both "min" and "Minimum"
// match but "MINI" does not; a keyword all in capitals, such as "ON", has one form only.
bool isKeyword(std::string_view word, std::string_view keyword)
{
    std::string shortForm;
    for (const char c : keyword) {
        if (c >= 'a' && c <= 'z') {
            break;
        }
        shortForm += c;
    }
    const std::string given = upperCase(word);
    return given == shortForm || given == upperCase(keyword);
}

// The reference points into unit, so it is valid only while the unit lives and its parameter list
// is unchanged.
const Parameter& onlyParameter(const ProgramUnit& unit)
{
    if (unit.parameters.empty()) {
        throw ScpiError(MissingParameter);
    }
    if (unit.parameters.size() > 1) {
        throw ScpiError(ParameterNotAllowed, "one parameter expected");
    }
    return unit.parameters.front();
}

void expectNoParameters(const ProgramUnit& unit)
{
    if (!unit.parameters.empty()) {
        throw ScpiError(ParameterNotAllowed, "no parameter expected");
    }
}

namespace {

// The value a MINimum, MAXimum or DEFault word names.
Extended namedValue(const Parameter& parameter, Limits limits)
{
    if (isKeyword(parameter.text, "MINimum")) {
        return limits.min;
    }
    if (isKeyword(parameter.text, "MAXimum")) {
        return limits.max;
    }
    if (isKeyword(parameter.text, "DEFault")) {
        return limits.byDefault;
    }
    throw ScpiError(IllegalParameterValue, "'" + printable(parameter.text) + "'");
}

}  // namespace

Extended withinLimits(Extended value, Limits limits)
{
    // Both limits are allowed values. The negated form also refuses a NaN, for which each
    // comparison is false.
    if (!(value >= limits.min && value <= limits.max)) {
        throw ScpiError(DataOutOfRange, formatNumber(value) + " outside " + formatNumber(limits.min) + " to " +
                                            formatNumber(limits.max));
    }
    return value;
}

Extended numberIn(const Parameter& parameter, Quantity quantity, Limits limits)
{
    // Named values are returned as they stand, without a range check.
    if (parameter.kind == Parameter::Kind::Word) {
        return namedValue(parameter, limits);
    }
    requireKind(parameter, Parameter::Kind::Number, "a number");
    // The unit is looked up first, so an unknown one is reported before a value out of range.
    return withinLimits(valueOf(parameter, unitPower(parameter, quantity)), limits);
}

// Tells a plain query, which gives nullopt, from one that asks for a limit, such as "FREQ? MAX". A
// number is refused as the wrong kind.
std::optional<Extended> limitAsked(const ProgramUnit& unit, Limits limits)
{
    if (unit.parameters.empty()) {
        return std::nullopt;
    }
    const Parameter& parameter = onlyParameter(unit);
    requireKind(parameter, Parameter::Kind::Word, "MINimum, MAXimum or DEFault");
    return namedValue(parameter, limits);
}

std::vector<double> doublesIn(const Parameter& parameter, bool swapped)
{
    requireKind(parameter, Parameter::Kind::Block, "block data");
    const std::string& bytes = parameter.text;
    // 20 bytes leave a remainder of 4 and are refused; an empty block passes and gives an empty
    // list.
    if (bytes.size() % 8 != 0) {
        throw ScpiError(InvalidBlockData, vq5320::Counted(bytes.size(), "byte") + (bytes.size() == 1 ? " is" : " are") +
                                              " no whole number of 8-byte doubles");
    }
    std::vector<double> values;
    values.reserve(bytes.size() / 8);
    for (std::size_t at = 0; at < bytes.size(); at += 8) {
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            // The byte taken first ends up as the most significant. Unswapped data is thus read as
            // big-endian and swapped data as little-endian, whatever the byte order of the host.
            const std::size_t byte = swapped ? at + 7 - i : at + i;
            // Without the cast to unsigned char, a byte above 0x7F could be sign-extended and
            // overwrite the bits gathered so far.
            bits = (bits << 8) | static_cast<unsigned char>(bytes[byte]);
        }
        values.push_back(std::bit_cast<double>(bits));
    }
    return values;
}

long integerIn(const Parameter& parameter, long min, long max, long byDefault)
{
    const Limits limits{Extended(min), Extended(max), Extended(byDefault)};
    if (parameter.kind == Parameter::Kind::Word) {
        return static_cast<long>(namedValue(parameter, limits));
    }
    requireKind(parameter, Parameter::Kind::Number, "a number");
    // Negative values are mirrored before rounding: -2.5 becomes -floor(2.5 + 0.5) = -3, where
    // floor(-2.5 + 0.5) would give -2.
    const Extended value = valueOf(parameter, unitPower(parameter, Quantity::Count));
    // IEEE 488.2 rounds to the nearest whole number (halves away from zero)
    // first, and the rounded value must be in range: 255.5 is 256.
    const Extended rounded = value < 0 ? -std::floor(-value + Extended(0.5)) : std::floor(value + Extended(0.5));
    // The range check must come before the cast, because converting a floating-point value that
    // long cannot hold is undefined.
    return static_cast<long>(withinLimits(rounded, limits));
}

bool booleanIn(const Parameter& parameter)
{
    if (parameter.kind == Parameter::Kind::Word) {
        if (isKeyword(parameter.text, "ON")) {
            return true;
        }
        if (isKeyword(parameter.text, "OFF")) {
            return false;
        }
        throw ScpiError(IllegalParameterValue, "'" + printable(parameter.text) + "'");
    }
    requireKind(parameter, Parameter::Kind::Number, "ON, OFF or a number");
    // Called only for its check, which throws InvalidSuffix when Count does not have the unit; the
    // power is not used.
    unitPower(parameter, Quantity::Count);
    // Rounded to a whole number, anything but 0 is on.
    return std::fabs(valueOf(parameter, 0)) >= Extended(0.5);
}

// The result is the keyword's place in the caller's list, counted from 0, so reordering that list
// changes what the result means. The first match wins.
int choiceIn(const Parameter& parameter, std::initializer_list<std::string_view> keywords)
{
    requireKind(parameter, Parameter::Kind::Word, "a keyword");
    int index = 0;
    for (const std::string_view keyword : keywords) {
        if (isKeyword(parameter.text, keyword)) {
            return index;
        }
        ++index;
    }
    throw ScpiError(IllegalParameterValue, "'" + printable(parameter.text) + "'");
}

std::string formatNumber(Extended value)
{
    char text[128];
    // Values this large only appear in error details; they keep the exponent form.
    if (!(std::fabs(value) < Extended(1e15))) {
        // NaN and infinity also come here, because the test above is negated. to_chars writes no
        // terminator, so the string is built from its end pointer.
        std::string out(text, std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 6).ptr);
        std::replace(out.begin(), out.end(), 'e', 'E');
        return out;
    }
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6).ptr;
    std::string out(text, end);
    if (out.find('.') != std::string::npos) {
        // The loop cannot run past the point, so zeros of the whole part stay: 100.000000 becomes
        // "100." and then "100", and 2.500000 becomes "2.5".
        while (out.back() == '0') {
            out.pop_back();
        }
        if (out.back() == '.') {
            out.pop_back();
        }
    }
    // A tiny negative value such as -0.0000001 rounds to "-0.000000" and is stripped to "-0"; the
    // sign is dropped here.
    return out == "-0" ? "0" : out;
}

std::string formatSeconds(double value)
{
    // A dwell of -0 is 0.
    if (value == 0) {
        // -0 compares equal to 0, so this assignment removes the sign that to_chars would print.
        value = 0;
    }
    char text[64];
    // Without a precision, to_chars gives the shortest text that reads back as the same double:
    // 0.1 stays "0.1", and 0.000001 becomes "1E-06" after the replacement below.
    std::string out(text, std::to_chars(text, text + sizeof text, value).ptr);
    std::replace(out.begin(), out.end(), 'e', 'E');
    return out;
}

}  // namespace scpi
