// A loaded point as a CSV line, with the header of its columns: the console
// tool prints them and the window saves them, so that both files read alike.
#pragma once

#include "sweep_engine.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vq5320 {

// "index,pass,channel,target_hz,reached_hz,dwell_s,time_s,power_dbm,held_s" and a newline.
std::string PointCsvHeader();
// One line, newline included: time_s is when the point was in place, from the
// first load; held_s how long it was in place (until the next point was, or
// the run ended), empty when not known yet; "." is the decimal point.
std::string PointCsvLine(std::int32_t channel, const SweepProgress& step,
                         std::optional<SweepDuration> held = std::nullopt);

}  // namespace vq5320
