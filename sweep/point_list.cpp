/*
 * Reads sweep points from text, line by line. Two functions cut a stream or a string into lines
 * and feed them to a PointListReader, whose first line with content fixes the separator for the
 * whole list. Each line is split into fields, merged with the defaults, checked and appended to
 * result_. The first refusal is kept in result_ too and stops all further parsing. finish() comes
 * last and once, since it moves the result out.
 */
#include "point_list.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace vq5320 {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The views point into the caller's text, so they must not outlive it.
std::vector<std::string_view> fieldsOf(std::string_view line)
{
    line = line.substr(0, line.find('#'));
    std::vector<std::string_view> fields;
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t first = line.find_first_not_of(" \t\r", i);
        if (first == std::string_view::npos) {
            break;
        }
        // For the last field find_first_of gives npos, which min() turns into the end of the line.
        const std::size_t stop = std::min(line.find_first_of(" \t\r", first), line.size());
        fields.push_back(line.substr(first, stop - first));
        i = stop;
    }
    return fields;
}

std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    // The cast matters because tolower is undefined for negative values, which bytes above 127
    // have where char is signed.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); });
    return lower;
}

// A unit of a list's texts, in any letter case.
bool isUnit(std::string_view field)
{
    const std::string lower = lowerCase(field);
    for (const char* unit : {"hz", "khz", "mhz", "ghz", "k", "m", "g", "s", "ms", "us", "\xC2\xB5s", "dbm"}) {
        if (lower == unit) {
            return true;
        }
    }
    return false;
}

// The fields of a spreadsheet's CSV line: quoted or not ("" a quote within
// quotes); as values (values), blanks within a field dropped ("1 GHz") and in
// a ';' list a ',' taken for the decimal point, else (names) only the blanks
// around a field.
std::vector<std::string> csvFields(std::string_view line, char separator, bool values = true)
{
    // Starting with one empty field means the result is never empty, so callers may use front().
    // "a;;b" gives three fields, the middle one empty.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // The doubled quote has to be tested before the closing one, and the extra ++i skips
            // its second half. A quote left open takes in the rest of the line, separators
            // included.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == separator) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    for (std::string& field : fields) {
        if (!values) {
            field.erase(field.begin(), std::find_if_not(field.begin(), field.end(), blank));
            // base() of the reverse iterator is the position just after the last non-blank, so
            // only trailing blanks go.
            field.erase(std::find_if_not(field.rbegin(), field.rend(), blank).base(), field.end());
            continue;
        }
        std::erase_if(field, blank);
        // "2,4GHz" becomes "2.4GHz", while a field that already has a '.' keeps its commas.
        if (separator == ';' && field.find('.') == std::string::npos) {
            std::replace(field.begin(), field.end(), ',', '.');
        }
    }
    return fields;
}

}  // namespace

PointListReader::PointListReader(SweepDuration defaultDwell, std::optional<std::int32_t> defaultAmplitude)
    : defaultDwell_(defaultDwell), defaultAmplitude_(defaultAmplitude)
{
}

void PointListReader::refuseLongLine()
{
    // The long line never reached addLine, so lineNumber_ still counts the line before it, hence
    // the + 1. An earlier refusal is not overwritten.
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
    // Blank and comment lines are counted as well, so that refusals give the line number an editor
    // shows. The byte order mark must go before the line is examined, or it would become part of
    // the first field.
    if (++lineNumber_ == 1 && line.starts_with(kByteOrderMark)) {
        line.remove_prefix(kByteOrderMark.size());
    }
    // The first line that holds anything tells a spreadsheet's CSV by its separator.
    const std::string_view uncommented = line.substr(0, line.find('#'));
    if (!firstLineSeen_ && uncommented.find_first_not_of(" \t\r") != std::string_view::npos) {
        firstLineSeen_ = true;
        // ';' is looked for first because a ';' list may hold decimal commas: "2,4GHz;5ms" is two
        // fields, not a ',' list.
        separator_ = uncommented.find(';') != std::string_view::npos   ? ';'
                     : uncommented.find(',') != std::string_view::npos ? ','
                                                                        : '\0';
        if (separator_ != '\0') {
            const std::vector<std::string> fields = csvFields(line, separator_);
            std::string reason;
            // Only a first field that fails as a frequency makes the line a header; otherwise it
            // falls through and is read as a point. The fields are split again as names, which
            // keeps the blanks inside them. takeHeader returns true after a refusal as well, so
            // the line is used up either way.
            if (!ParseFrequency(fields.front(), &reason) && takeHeader(csvFields(line, separator_, false))) {
                return;
            }
        }
    }
    if (separator_ != '\0') {
        // In CSV a '#' opens a comment only at the very start of a line. Rows of nothing but
        // separators, such as ";;", count as blank.
        if (line.starts_with('#') || line.find_first_not_of(std::string(" \t\r") + separator_) == std::string_view::npos) {
            return;
        }
        return addFields(csvFields(line, separator_), true);
    }
    const std::vector<std::string_view> views = fieldsOf(line);
    if (views.empty()) {
        return;
    }
    // A unit on its own: the number before it was split off by a blank.
    for (std::size_t i = 1; i < views.size(); ++i) {
        // Without this check "2.4 GHz" would pass "GHz" on as the dwell. The search starts at the
        // second field, as the first is left to ParseFrequency.
        if (isUnit(views[i])) {
            result_ = SweepPoints::refused("line " + std::to_string(lineNumber_),
                                           QuotedText(views[i]) +
                                               " stands alone: a blank separates the fields (FREQ [DWELL] [POWER]), "
                                               "so a unit goes with its number, as in 2.4GHz");
            return;
        }
    }
    addFields(std::vector<std::string>(views.begin(), views.end()), false);
}

bool PointListReader::takeHeader(const std::vector<std::string>& fields)
{
    Columns columns;
    // The positional defaults, columns 1 and 2, must not survive a header: a column it does not
    // name then takes the default value instead of reading an unrelated one.
    columns.dwell.reset();
    columns.power.reset();
    std::optional<std::size_t> frequency;
    // The first matching name wins for each role. The header
    // "index,pass,channel,target_hz,reached_hz,dwell_s,time_s,power_dbm,held_s" gives frequency 3,
    // dwell 5 and power 7, with plain power numbers in dBm.
    for (std::size_t column = 0; column < fields.size(); ++column) {
        const std::string name = lowerCase(fields[column]);
        if (!frequency && (name.starts_with("freq") || name.starts_with("target"))) {
            frequency = column;
        } else if (!columns.dwell && name.starts_with("dwell")) {
            columns.dwell = column;
        } else if (!columns.power && (name.starts_with("power") || name.starts_with("amplitude") ||
                                      name.starts_with("level"))) {
            columns.power = column;
            columns.powerInDbm = name.find("dbm") != std::string::npos;
        }
    }
    if (!frequency) {
        result_ = SweepPoints::refused("line " + std::to_string(lineNumber_),
                                       QuotedText(fields.front()) +
                                           " is no frequency, and as a header the line names no frequency column "
                                           "(one whose name begins with freq or target)");
        return true;
    }
    columns.frequency = *frequency;
    // Names being present also tells addFields that a header was read, which lifts its limit of
    // three fields.
    columns.names = fields;
    columns_ = std::move(columns);
    return true;
}

std::string PointListReader::columnName(std::size_t column) const
{
    // Without a header there are no names, so the prefix is empty and the reason follows the line
    // number directly.
    return column < columns_.names.size() ? "column " + QuotedText(columns_.names[column]) + ": " : "";
}

void PointListReader::addFields(const std::vector<std::string>& fields, bool spreadsheet)
{
    const std::string where = "line " + std::to_string(lineNumber_);
    const auto refuse = [&](std::size_t column, std::string reason) {
        result_ = SweepPoints::refused(where, columnName(column) + std::move(reason));
    };
    const std::string_view shape = spreadsheet ? "FREQ, DWELL, POWER" : "FREQ [DWELL] [POWER]";
    if (columns_.names.empty() && fields.size() > 3) {
        return refuse(3, QuotedText(fields[3]) + " is one field too many (" + std::string(shape) + ")");
    }
    // A field the line lacks, empty or "-": the default.
    const auto given = [&fields](std::optional<std::size_t> column) {
        // A row too short to reach the column counts as not giving the value, just like an empty
        // field.
        return column && *column < fields.size() && !fields[*column].empty() && fields[*column] != "-";
    };
    std::string reason;
    SweepPoint point{0, defaultDwell_, defaultAmplitude_};
    if (!given(columns_.frequency)) {
        return refuse(columns_.frequency, "has no frequency");
    }
    const auto target = ParseFrequency(fields[columns_.frequency], &reason);
    if (!target) {
        return refuse(columns_.frequency, reason);
    }
    point.target = *target;
    if (given(columns_.dwell)) {
        const auto dwell = ParseDuration(fields[*columns_.dwell], &reason);
        if (!dwell) {
            return refuse(*columns_.dwell, reason);
        }
        point.dwell = *dwell;
    }
    if (given(columns_.power)) {
        std::string level = fields[*columns_.power];
        // A dBm column's plain numbers: "5" is +5 dBm there, not list index 5.
        if (columns_.powerInDbm && level.find_first_not_of("+-.0123456789") == std::string::npos) {
            level += "dBm";
        }
        const auto amplitude = ParseAmplitude(level, &reason);
        if (!amplitude) {
            return refuse(*columns_.power, reason);
        }
        point.amplitude = *amplitude;
    }
    // Checked once the defaults and the line's own values are merged, so the check sees the point
    // as it would be stored.
    if (auto problem = CheckSweepPoint(point)) {
        return refuse(fields.size(), std::move(*problem));
    }
    // Tested before the append, so exactly kMaxSweepPoints points are accepted and the next one is
    // refused.
    if (result_.points.size() == kMaxSweepPoints) {
        return refuse(fields.size(), "is past the " + std::to_string(kMaxSweepPoints) + " points a sweep may have");
    }
    result_.points.push_back(point);
}

SweepPoints PointListReader::finish()
{
    if (!refused() && result_.points.empty()) {
        return SweepPoints::refused("list", "holds no frequency");
    }
    if (refused()) {
        // Points read before the refusal are dropped, so a caller never gets part of a list.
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
        // The CR has already ended the line. Treating its LF as another end would add an empty
        // line and throw off the line numbers.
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
            // Delivers a last line that has no line end.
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
                // True means only that reading was not stopped; the refusal itself comes out of
                // finish().
                return true;
            }
        } else if (line.size() == kMaxListLineBytes) {
            // Reached on the byte after a full line, so one of exactly kMaxListLineBytes bytes
            // still passes if its end follows.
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
        // CR LF is removed as a pair: in "1GHz\r\n2GHz" end is 4, so 6 characters go and "2GHz" is
        // left. A line end closing the text adds no empty line.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + (crLf ? 2 : 1));
    }
    return reader.finish();
}

}  // namespace vq5320
