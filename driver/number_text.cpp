// Integer and float conversion of the user's texts and the scientific display
// of frequencies.
#include "number_text.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <system_error>

namespace vq5320 {

namespace {

InputError invalidInteger(std::string_view text)
{
    return InputError("\"" + std::string(text) + "\" is an invalid integer");
}

InputError invalidFloat(std::string_view text)
{
    return InputError("\"" + std::string(text) + "\" is an invalid float");
}

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return std::numeric_limits<int>::max();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Removes a base prefix from the front of rest and returns that base.
int takeBasePrefix(std::string_view& rest)
{
    if (rest.starts_with("0x") || rest.starts_with("0X")) {
        rest.remove_prefix(2);
        return 16;
    }
    if (rest.empty())
        return 10;
    int base = 10;
    switch (rest.front()) {
    case '$': case 'x': case 'X': base = 16; break;
    case '%': base = 2; break;
    case '&': base = 8; break;
    default: return 10;
    }
    rest.remove_prefix(1);
    return base;
}

// Blanks and control characters, which a float text may carry at either end.
bool isBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlankOrControl(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlankOrControl(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view takeDigits(std::string_view& rest)
{
    std::size_t n = 0;
    while (n < rest.size() && isDigit(rest[n]))
        ++n;
    const std::string_view digits = rest.substr(0, n);
    rest.remove_prefix(n);
    return digits;
}

// Checks a float text that has "." as its decimal point and rebuilds it in
// the form std::from_chars takes: no "+" sign, at least one digit before the
// point. Returns false when the text is not a plain decimal number.
bool normalisedFloat(std::string_view text, std::string& out)
{
    out.clear();
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        if (text.front() == '-')
            out += '-';
        text.remove_prefix(1);
    }
    const std::string_view whole = takeDigits(text);
    std::string_view fraction;
    if (!text.empty() && text.front() == '.') {
        text.remove_prefix(1);
        fraction = takeDigits(text);
    }
    if (whole.empty() && fraction.empty())
        return false;
    out += whole.empty() ? std::string_view("0") : whole;
    if (!fraction.empty()) {
        out += '.';
        out += fraction;
    }
    if (!text.empty() && (text.front() == 'e' || text.front() == 'E')) {
        text.remove_prefix(1);
        out += 'e';
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
            out += text.front();
            text.remove_prefix(1);
        }
        const std::string_view exponent = takeDigits(text);
        if (exponent.empty())
            return false;
        out += exponent;
    }
    return text.empty();
}

}  // namespace

std::int32_t StrToInt(std::string_view text)
{
    // Integer texts are limited to 255 characters, whatever they hold.
    if (text.size() >= 256)
        throw invalidInteger(text);

    std::string_view rest = text;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);

    bool negative = false;
    if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }

    const int base = takeBasePrefix(rest);

    // Hexadecimal, binary and octal texts give the 32 bits directly; a
    // decimal text must fit the signed range.
    const std::uint64_t limit = base != 10 ? 0xFFFFFFFFu
                                : negative ? std::uint64_t{1} << 31
                                           : (std::uint64_t{1} << 31) - 1;
    if (rest.empty())
        throw invalidInteger(text);
    std::uint64_t value = 0;
    for (const char c : rest) {
        const int digit = digitValue(c);
        if (digit >= base)
            throw invalidInteger(text);
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        if (value > limit)
            throw invalidInteger(text);
    }

    std::uint32_t bits = static_cast<std::uint32_t>(value);
    if (negative)
        bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
}

Extended StrToFloat(std::string_view text, const NumberFormat& format)
{
    const std::string_view decimal = format.decimalSeparator;
    const std::string_view thousand = format.thousandSeparator;

    // The separators are looked for after trimming, so that a blank as
    // thousands separator does not refuse a padded text.
    std::string body(trimmed(text));
    if (!thousand.empty() && thousand != decimal && body.find(thousand) != std::string::npos)
        throw invalidFloat(text);
    if (!decimal.empty() && decimal != ".") {
        if (body.find('.') != std::string::npos)
            throw invalidFloat(text);
        const std::size_t point = body.find(decimal);
        if (point != std::string::npos)
            body = body.substr(0, point) + '.' + body.substr(point + decimal.size());
    }

    std::string plain;
    if (!normalisedFloat(body, plain))
        throw invalidFloat(text);

    // std::from_chars rounds correctly to the type and ignores the C locale.
    // It reports a value beyond the range of Extended (too large, or so
    // small that it underflows) as out of range: such a text is refused.
    Extended value{};
#if defined(__MINGW32__) && VQ5320_EXTENDED_X87
    // MinGW's std::from_chars reads a long double only to double precision;
    // its strtold rounds correctly to the 64-bit significand, but takes the
    // C locale's decimal point.
    if (const std::size_t point = plain.find('.'); point != std::string::npos)
        plain = plain.substr(0, point) + std::localeconv()->decimal_point + plain.substr(point + 1);
    errno = 0;
    char* stop = nullptr;
    value = std::strtold(plain.c_str(), &stop);
    if (stop != plain.c_str() + plain.size() || errno == ERANGE)
        throw invalidFloat(text);
#else
    const char* const end = plain.data() + plain.size();
    const auto [ptr, ec] = std::from_chars(plain.data(), end, value, std::chars_format::general);
    if (ec != std::errc() || ptr != end)
        throw invalidFloat(text);
#endif
    return value;
}

std::string FormatScientific(Extended value, const NumberFormat& format)
{
    // Nine digits after the point make ten significant digits, correctly
    // rounded from the binary value (an exact tie goes to the even digit).
    char buffer[64];
    // The buffer holds any Extended in this form, so to_chars cannot fail.
    const char* const end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 9).ptr;
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    if (!std::isfinite(value))
        return std::string(text);

    // text is "[-]d.dddddddddde±xx": rewrite the separator and the exponent.
    const std::size_t point = text.find('.');
    const std::size_t e = text.find('e');
    std::string_view exponent = text.substr(e + 2);
    while (exponent.size() > 1 && exponent.front() == '0')
        exponent.remove_prefix(1);

    std::string result(text.substr(0, point));
    result += format.decimalSeparator;
    result += text.substr(point + 1, e - point - 1);
    result += 'E';
    result += text[e + 1];
    result += exponent;
    return result;
}

}  // namespace vq5320
