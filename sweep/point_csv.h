// A loaded point as a CSV line, with the header of its columns: the console
// tool prints them and the window saves them, so that both files read alike.
#pragma once

#include "sweep_engine.h"

#include <cstdint>
#include <string>

namespace vq5320 {

// "index,pass,channel,target_hz,reached_hz,dwell_s,time_s,power_dbm" and a newline.
std::string PointCsvHeader();
// One line, newline included: time_s is when the point was in place, from the
// first load; "." is the decimal point.
std::string PointCsvLine(std::int32_t channel, const SweepProgress& step);

}  // namespace vq5320
