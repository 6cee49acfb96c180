#include "point_list.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace vq5320 {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::vector<std::string_view> fieldsOf(std::string_view line)
{
    line = line.substr(0, line.find('#'));
    std::vector<std::string_view> fields;
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t first = line.find_first_not_of(" \t\r", i);
        if (first == std::string_view::npos) {
            break;
        }
        const std::size_t stop = std::min(line.find_first_of(" \t\r", first), line.size());
        fields.push_back(line.substr(first, stop - first));
        i = stop;
    }
    return fields;
}

// A unit of a list's texts, in any letter case.
bool isUnit(std::string_view field)
{
    std::string lower(field);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); });
    for (const char* unit : {"hz", "khz", "mhz", "ghz", "k", "m", "g", "s", "ms", "us", "\xC2\xB5s", "dbm"}) {
        if (lower == unit) {
            return true;
        }
    }
    return false;
}

}  // namespace

PointListReader::PointListReader(SweepDuration defaultDwell, std::optional<std::int32_t> defaultAmplitude)
    : defaultDwell_(defaultDwell), defaultAmplitude_(defaultAmplitude)
{
}

void PointListReader::refuseLongLine()
{
    if (!refused()) {
        result_ = SweepPoints::refused("line " + std::to_string(lineNumber_ + 1),
                                       "is longer than " + std::to_string(kMaxListLineBytes) + " bytes");
    }
}

void PointListReader::addLine(std::string_view line)
{
    if (refused()) {
        return;
    }
    if (++lineNumber_ == 1 && line.starts_with(kByteOrderMark)) {
        line.remove_prefix(kByteOrderMark.size());
    }
    const std::vector<std::string_view> fields = fieldsOf(line);
    if (fields.empty()) {
        return;
    }
    const std::string where = "line " + std::to_string(lineNumber_);
    const auto refuse = [&](std::string reason) { result_ = SweepPoints::refused(where, std::move(reason)); };
    // A unit on its own: the number before it was split off by a blank.
    for (std::size_t i = 1; i < fields.size(); ++i) {
        if (isUnit(fields[i])) {
            return refuse(QuotedText(fields[i]) + " stands alone: a blank separates the fields (FREQ [DWELL] [POWER]), "
                          "so a unit goes with its number, as in 2.4GHz");
        }
    }
    if (fields.size() > 3) {
        return refuse(QuotedText(fields[3]) + " is one field too many (FREQ [DWELL] [POWER])");
    }
    std::string reason;
    SweepPoint point{0, defaultDwell_, defaultAmplitude_};
    const auto target = ParseFrequency(fields[0], &reason);
    if (!target) {
        return refuse(reason);
    }
    point.target = *target;
    if (fields.size() >= 2 && fields[1] != "-") {
        const auto dwell = ParseDuration(fields[1], &reason);
        if (!dwell) {
            return refuse(reason);
        }
        point.dwell = *dwell;
    }
    if (fields.size() == 3) {
        const auto amplitude = ParseAmplitude(fields[2], &reason);
        if (!amplitude) {
            return refuse(reason);
        }
        point.amplitude = *amplitude;
    }
    if (auto problem = CheckSweepPoint(point)) {
        return refuse(std::move(*problem));
    }
    if (result_.points.size() == kMaxSweepPoints) {
        return refuse("is past the " + std::to_string(kMaxSweepPoints) + " points a sweep may have");
    }
    result_.points.push_back(point);
}

SweepPoints PointListReader::finish()
{
    if (!refused() && result_.points.empty()) {
        return SweepPoints::refused("list", "holds no frequency");
    }
    if (refused()) {
        result_.points.clear();
    }
    return std::move(result_);
}

bool ReadPointLines(std::streambuf& input, PointListReader& reader, const std::function<bool()>& stopped)
{
    const auto stop = [&stopped] { return stopped && stopped(); };
    std::string line;
    // A line ends with LF, CR LF or CR alone (as old Mac spreadsheets save).
    bool afterCr = false;
    for (;;) {
        const auto c = input.sbumpc();
        const bool lf = c == '\n';
        if (lf && afterCr) {
            afterCr = false;
            continue;
        }
        afterCr = c == '\r';
        if (c == std::char_traits<char>::eof()) {
            // A read cut short by a signal ends the input too.
            if (stop()) {
                return false;
            }
            if (!line.empty()) {
                reader.addLine(line);
            }
            return true;
        }
        if (lf || afterCr) {
            if (stop()) {
                return false;
            }
            reader.addLine(line);
            line.clear();
            if (reader.refused()) {
                return true;
            }
        } else if (line.size() == kMaxListLineBytes) {
            reader.refuseLongLine();
            return true;
        } else {
            line.push_back(std::char_traits<char>::to_char_type(c));
        }
    }
}

SweepPoints ParsePointList(std::string_view text, SweepDuration defaultDwell,
                           std::optional<std::int32_t> defaultAmplitude)
{
    PointListReader reader(defaultDwell, defaultAmplitude);
    while (!text.empty() && !reader.refused()) {
        const std::size_t end = text.find_first_of("\r\n");
        reader.addLine(text.substr(0, end));
        const bool crLf = end != std::string_view::npos && text.substr(end, 2) == "\r\n";
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + (crLf ? 2 : 1));
    }
    return reader.finish();
}

}  // namespace vq5320
