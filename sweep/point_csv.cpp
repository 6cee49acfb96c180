/*
 * Turns one sweep step into a CSV row whose nine fields follow the order of the header string, so
 * the two must change together. Times go through std::to_chars, which ignores the locale and so
 * keeps "." as the decimal point.
 */
#include "point_csv.h"

#include "unit_text.h"

#include <charconv>

namespace vq5320 {

namespace {

// A dwell as short as it reads back exactly.
std::string shortestSeconds(SweepDuration dwell)
{
    char text[64];
    const double value = std::chrono::duration<double>(dwell).count();
    // With no precision given, to_chars writes the fewest digits that parse back to the same
    // double.
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general).ptr;
    return std::string(text, end);
}

// A time on the run's clock, to the microsecond.
std::string fixedSeconds(SweepDuration time)
{
    char text[64];
    const double value = std::chrono::duration<double>(time).count();
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6).ptr;
    return std::string(text, end);
}

}  // namespace

std::string PointCsvHeader() { return "index,pass,channel,target_hz,reached_hz,dwell_s,time_s,power_dbm,held_s\n"; }

std::string PointCsvLine(std::int32_t channel, const SweepProgress& step, std::optional<SweepDuration> held)
{
    // at() throws for an amplitude index outside the level table.
    return std::to_string(step.index) + ',' + std::to_string(step.pass) + ',' + std::to_string(channel) + ',' +
           ShortestHertz(step.target) + ',' + FixedHertz(step.reached) + ',' +
           shortestSeconds(step.dwell) + ',' + fixedSeconds(step.loadedAt) + ',' +
           std::to_string(kAmplitudeLevelsDbm.at(std::size_t(step.amplitude))) + ',' +
           (held ? fixedSeconds(*held) : std::string()) + '\n';
}

}  // namespace vq5320
