/*
 * Turns a text into sweep points, one for each line that still holds a field after its comment is
 * cut off. A line is split at blanks into at most three fields, which ParseFrequency,
 * ParseDuration and ParseAmplitude convert over the caller's defaults. CheckSweepPoint then judges
 * the finished point before it joins the result. The first line that fails ends the parse with a
 * refusal carrying its number, so points read before it are not handed back.
 */
#include "point_list.h"

#include <algorithm>
#include <string>
#include <vector>

namespace vq5320 {

namespace {

std::string quoted(std::string_view text)
{
    return '"' + std::string(text) + '"';
}

}  // namespace

SweepPoints ParsePointList(std::string_view text, SweepDuration defaultDwell,
                           std::optional<std::int32_t> defaultAmplitude)
{
    SweepPoints result;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Consumes the line together with its newline. A last line without one empties the text,
        // which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        line = line.substr(0, line.find('#'));

        std::vector<std::string_view> fields;
        for (std::size_t i = 0; i < line.size();) {
            const std::size_t first = line.find_first_not_of(" \t\r", i);
            if (first == std::string_view::npos) {
                break;
            }
            // find_first_of gives npos when the field runs to the end of the line; min turns that
            // into the line's length.
            const std::size_t stop = std::min(line.find_first_of(" \t\r", first), line.size());
            fields.push_back(line.substr(first, stop - first));
            i = stop;
        }
        if (fields.empty()) {
            continue;
        }
        const std::string where = "line " + std::to_string(lineNumber);
        if (fields.size() > 3) {
            return SweepPoints::refused(where, quoted(fields[3]) + " is one field too many (FREQ [DWELL] [POWER])");
        }
        std::string reason;
        SweepPoint point{0, defaultDwell, defaultAmplitude};
        const auto target = ParseFrequency(fields[0], &reason);
        if (!target) {
            return SweepPoints::refused(where, reason);
        }
        point.target = *target;
        // A "-" keeps the default dwell, so that a POWER can be given without a DWELL.
        if (fields.size() >= 2 && fields[1] != "-") {
            const auto dwell = ParseDuration(fields[1], &reason);
            if (!dwell) {
                return SweepPoints::refused(where, reason);
            }
            point.dwell = *dwell;
        }
        if (fields.size() == 3) {
            const auto amplitude = ParseAmplitude(fields[2], &reason);
            if (!amplitude) {
                return SweepPoints::refused(where, reason);
            }
            point.amplitude = *amplitude;
        }
        // This reason is a new variable that hides the string above it and exists only when the
        // point is refused.
        if (auto reason = CheckSweepPoint(point)) {
            return SweepPoints::refused(where, std::move(*reason));
        }
        // Tested before the append, so exactly kMaxSweepPoints points are accepted and the next
        // one is refused.
        if (result.points.size() == kMaxSweepPoints) {
            return SweepPoints::refused(where, "is past the " + std::to_string(kMaxSweepPoints) + " points a sweep may have");
        }
        result.points.push_back(point);
    }
    if (result.points.empty()) {
        return SweepPoints::refused("list", "holds no frequency");
    }
    return result;
}

}  // namespace vq5320
