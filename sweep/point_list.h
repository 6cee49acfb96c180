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
#include <string>
#include <string_view>
#include <vector>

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
//
// A spreadsheet's CSV is read too: when the first line holds a ';' or a ','
// that is the separator of every line; fields may be quoted ("..." with ""
// for a quote), a ',' in a field of a ';' list is a decimal comma, and blanks
// in a field go ("1 GHz"). A first line that is no point is a header naming
// the columns: FREQ from the one whose name begins with "freq" or "target",
// DWELL "dwell", POWER "power", "amplitude" or "level" (its plain numbers in
// dBm when the name says dBm); other columns are left, so the loaded points'
// CSV both programs save reads back as a list. A refusal then names the
// column too.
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
    // Where FREQ, DWELL and POWER are among a line's fields; the names a
    // header gave them.
    struct Columns {
        std::size_t frequency = 0;
        std::optional<std::size_t> dwell = 1;
        std::optional<std::size_t> power = 2;
        std::vector<std::string> names;
        bool powerInDbm = false;
    };

    void addFields(const std::vector<std::string>& fields, bool spreadsheet);
    // The first line of a spreadsheet's CSV that is no point: its columns.
    bool takeHeader(const std::vector<std::string>& fields);
    std::string columnName(std::size_t column) const;

    SweepDuration defaultDwell_;
    std::optional<std::int32_t> defaultAmplitude_;
    std::size_t lineNumber_ = 0;
    bool firstLineSeen_ = false;
    // '\0': blanks and tabs separate the fields (the list format).
    char separator_ = '\0';
    Columns columns_;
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
