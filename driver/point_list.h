// Point lists as text, the console tool's list files: one point a line.
#pragma once

#include "sweep_points.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace vq5320 {

// One target per line, "FREQ [DWELL] [POWER]", blanks or tabs between; "#"
// starts a comment; blank lines are skipped. FREQ and DWELL as
// ParseFrequency and ParseDuration read them, POWER as ParseAmplitude. A line
// without DWELL or POWER takes the defaults given. A refusal names the line
// ("line 7").
SweepPoints ParsePointList(std::string_view text, SweepDuration defaultDwell,
                           std::optional<std::int32_t> defaultAmplitude);

}  // namespace vq5320
