// Number texts: integers and floats read from the user's texts, and the
// scientific display of frequencies, with the regional decimal and thousands
// separators.
#pragma once

#include "extended.h"
#include "input_error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vq5320 {

// Decimal and thousands separators (UTF-8 text, usually one character).
struct NumberFormat {
    std::string decimalSeparator = ".";
    std::string thousandSeparator = ",";

    // The separators of the user's regional settings: the POSIX locale of the
    // environment on Linux, the user's locale settings on Windows.
    static NumberFormat fromSystem();
};

// The process-wide settings, read from the system at first use.
const NumberFormat& defaultNumberFormat();
// Replaces them, for tests.
void setDefaultNumberFormat(const NumberFormat& format);

// Signed 32-bit integer: leading blanks and tabs, optional sign, the prefixes
// $ x X 0x 0X (hex), % (binary), & (octal). Throws InputError
// "\"<text>\" is an invalid integer".
std::int32_t StrToInt(std::string_view text);

// Floating-point number under the given separators, correctly rounded to
// Extended: optional sign, digits with one decimal separator, optional
// exponent; blanks and control characters at either end are ignored. A text
// with the thousands separator, or with "." under another decimal separator,
// and a value beyond the range of Extended throw InputError
// "\"<text>\" is an invalid float".
Extended StrToFloat(std::string_view text, const NumberFormat& format = defaultNumberFormat());

// Ten significant digits in scientific notation, whatever the C locale:
// 1.000000000E+8, 1.500000000E-10. Infinities and NaN come out as "inf",
// "-inf" and "nan".
std::string FormatScientific(Extended value, const NumberFormat& format = defaultNumberFormat());

}  // namespace vq5320
