// The Sweep page's number texts: what the user types, in the regional decimal
// separator, read into frequencies, times and counts with the console tool's
// rules and refusals; values written back for the page; and the list-file
// and CSV texts, which always use ".".
#pragma once

#include "extended.h"
#include "sweep_points.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace sweeptext {

// The decimal separator of the user's regional settings, as the window's
// other fields read it.
QString decimalSeparator();

// A user's text with units ("433,92 MHz" where "," is the separator, "2.4G"
// where it is "."), through the console tool's parse; on failure reason is
// the console tool's sentence, naming the text as the user wrote it.
std::optional<Extended> readFrequency(const QString& text, QString* reason);
std::optional<vq5320::SweepDuration> readDuration(const QString& text, QString* reason);
// A whole number of 1 or more.
std::optional<std::int64_t> readCount(const QString& text, QString* reason);
// A power as the page writes it ("+5,0 dBm" where "," is the separator),
// a level in dBm or the list index 0 to 3, into the amplitude list index.
std::optional<std::int32_t> readPower(const QString& text, QString* reason);

// For the page, in the regional separator: hertz as megahertz with six
// decimals ("2436,000000"), a signed offset in hertz with up to three
// decimals ("+12,5"), parts per million ("-0,0051"), seconds ("12,3").
QString megahertzText(Extended hertz);
QString offsetHertzText(Extended hertz);
QString ppmText(Extended ppm);
QString secondsText(double seconds, int decimals);
// A frequency as the page writes it into its fields, exact and short:
// "433,92 MHz", "2400 MHz".
QString frequencyFieldText(Extended hertz);
// A duration as the page writes it into its fields: "10 ms", "250 us", "1,5 s".
QString durationFieldText(vq5320::SweepDuration duration);
// The power of an amplitude list index 0 to 3: "+5,0 dBm" ... "-4,0 dBm".
QString powerText(std::int32_t amplitude);

// For files, with "." whatever the regional settings: fixed-point decimals
// ("-0.004213"), and a duration in seconds with nine decimals, exact
// ("0.001500000").
std::string fixedText(double value, int decimals);
std::string exactSecondsText(vq5320::SweepDuration duration);

// A point as one line of a list file, "FREQ DWELL POWER" with "." and
// exact: the console tool reads back the same target, dwell and amplitude.
std::string listLine(const vq5320::SweepPoint& point);

}  // namespace sweeptext
