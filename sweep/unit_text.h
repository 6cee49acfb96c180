// Frequencies, durations and power levels as people and instruments write
// them: numbers with units read into the driver's types, and hertz written
// back. One home for the console tool, the SCPI server and the window; "."
// is the decimal point here whatever the regional settings.
#pragma once

#include "extended.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vq5320 {

using SweepDuration = std::chrono::nanoseconds;

// What a number counts: the first three carry units, a count none.
enum class Quantity { Frequency, Time, Power, Count };

// The output power of each amplitude list index, in dBm: index 0 is
// "+5.0 dBm", 3 is "-4.0 dBm", as VQ5320_SetAmplitude takes them.
inline constexpr std::array<int, 4> kAmplitudeLevelsDbm{5, 2, -1, -4};

// The amplitude list item's text of an index 0 to 3: "+5.0 dBm" ... "-4.0 dBm".
std::string AmplitudeText(std::int32_t index);

// The amplitude list index of a level in dBm; nothing for a level the board
// does not have.
std::optional<std::int32_t> AmplitudeOfLevel(Extended dbm);

// A decimal number ("." as point, optional exponent) times 10^powerOfTen,
// rounded once to Extended: the power goes into the number's exponent, so
// "433.92" at 6 is the same value as "433.92e6". Nothing when the text is no
// number or the value lies beyond Extended.
std::optional<Extended> ScaledDecimal(std::string_view number, long powerOfTen);

// The power of ten an instrument's unit name stands for, in any letter case:
// HZ, KHZ, MHZ (mega, as instruments read it), GHZ; S, MS, US, NS; DBM.
// Nothing for a unit the quantity does not have.
std::optional<int> UnitPowerOfTen(Quantity quantity, std::string_view unit);

// The texts of the console tool and the list files. Each returns the value
// or, on failure, sets reason to a sentence naming the text.
// Hertz: a plain number, or with a suffix k, K, M, G or g, optionally followed
// by Hz ("2.4G", "433.92MHz", "10k", "1e9Hz"); rounded correctly to Extended.
std::optional<Extended> ParseFrequency(std::string_view text, std::string* reason);
// A duration of 0 or more: a number with us, ms or s (a plain number is seconds).
std::optional<SweepDuration> ParseDuration(std::string_view text, std::string* reason);
// An amplitude: the list index 0 to 3, or its level in dBm: "+5dBm", "2dBm",
// "-1dBm", "-4dBm" (also "+5.0dBm" and so on).
std::optional<std::int32_t> ParseAmplitude(std::string_view text, std::string* reason);

// A whole number, an optional "+" before it; tooLarge (may be null) tells
// digits that overflow 64 bits from a text that is no number.
std::optional<std::int64_t> ParseWholeNumber(std::string_view text, bool* tooLarge = nullptr);
// A count of points or passes: a whole number of 1 or more.
std::optional<std::int64_t> ParseCount(std::string_view text, std::string* reason);

// A count with its noun, singular for one: "1 point", "2 points".
std::string Counted(std::uint64_t count, std::string_view noun);

// A user's text in double quotes for a message, with control bytes and bytes
// outside ASCII as \xNN, so that binary input never reaches the terminal raw.
std::string QuotedText(std::string_view text);

// Hertz with six decimals, whatever the C locale: "2400000000.000000".
std::string FixedHertz(Extended value);
// The shortest fixed-point text that reads back as the value: "433920000";
// the shortest scientific one where fixed point would run past 100
// characters ("1e-300").
std::string ShortestHertz(Extended value);

}  // namespace vq5320
