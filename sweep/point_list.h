// Point lists as text, the console tool's and the window's list files: one
// point a line, read a line at a time so that no input, however long, is held
// whole.
#pragma once

#include "sweep_points.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <streambuf>
#include <optional>
#include <string_view>

namespace vq5320 {

// The longest line a list may have, in bytes: past it the line is refused
// rather than read on.
inline constexpr std::size_t kMaxListLineBytes = 4096;

// One target per line, "FREQ [DWELL] [POWER]", blanks or tabs between; "#"
// starts a comment; blank lines are skipped; a UTF-8 byte order mark before
// the first line and CR LF line ends are accepted. FREQ and DWELL as
// ParseFrequency and ParseDuration read them, POWER as ParseAmplitude. A line
// without DWELL or POWER takes the defaults given. A refusal names the line
// ("line 7").
class PointListReader {
public:
    PointListReader(SweepDuration defaultDwell, std::optional<std::int32_t> defaultAmplitude);

    // The next line, without its '\n'. After a refusal, further lines are
    // not read.
    void addLine(std::string_view line);
    // The line that is too long to be read, by its number (the next one).
    void refuseLongLine();
    // The points, or the first refusal ("list: holds no frequency" for a
    // list without points).
    SweepPoints finish();
    bool refused() const { return result_.refusal.has_value(); }

private:
    SweepDuration defaultDwell_;
    std::optional<std::int32_t> defaultAmplitude_;
    std::size_t lineNumber_ = 0;
    SweepPoints result_;
};

// Feeds the reader from input a line at a time, never holding more than one
// line (a line past kMaxListLineBytes is refused unread). Returns false when
// stopped (may be empty), asked once a line and at the end of the input,
// says to give up.
bool ReadPointLines(std::streambuf& input, PointListReader& reader, const std::function<bool()>& stopped = {});

// A whole list text through PointListReader.
SweepPoints ParsePointList(std::string_view text, SweepDuration defaultDwell,
                           std::optional<std::int32_t> defaultAmplitude);

}  // namespace vq5320
