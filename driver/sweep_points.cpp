// The sweep engine's points: linear and logarithmic sweeps, point lists, their
// range check, and the number texts (hertz with SI suffixes, durations,
// amplitudes) the sweep commands read.
#include "sweep_engine.h"

#include "frequency_planner.h"
#include "number_text.h"
#include "synth_registers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vq5320 {

namespace {

const NumberFormat kPointDecimal{".", ""};

std::string quoted(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    out += text;
    out += '"';
    return out;
}

// The result is a view into the caller's characters, so it must not outlive them. A text of blanks
// only comes back empty.
std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix)
{
    if (text.size() < suffix.size()) {
        return false;
    }
    const std::string_view tail = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        // Folds A to Z only, without consulting the locale, so the suffix test gives the same
        // answer under every regional setting.
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(tail[i]) != lower(suffix[i])) {
            return false;
        }
    }
    return true;
}

// A plain decimal number ("." as point, optional exponent) times 10^power,
// rounded once to Extended: the power goes into the exponent of the text.
std::optional<Extended> scaledNumber(std::string_view number, int power)
{
    // The power is added to the exponent in the text instead of being multiplied in afterwards,
    // which would round a second time. "433.92" with power 6 becomes "433.92e6", and "1.5e3" with
    // power 9 becomes "1.5e12". With power 0 the text goes to StrToFloat unchanged.
    std::string text(number);
    if (power != 0) {
        const std::size_t e = text.find_first_of("eE");
        long exponent = 0;
        if (e != std::string::npos) {
            const char* first = text.data() + e + 1;
            const char* last = text.data() + text.size();
            // std::from_chars accepts a minus sign but no plus sign, so the plus is stepped over
            // first.
            if (first != last && *first == '+') {
                ++first;
            }
            const auto [end, error] = std::from_chars(first, last, exponent);
            // Refuses an "e" with nothing after it and an exponent followed by other characters.
            // The limit of 100000 either way keeps exponent + power far from overflowing.
            if (error != std::errc() || end != last || first == last || exponent > 100000 || exponent < -100000) {
                return std::nullopt;
            }
            text.resize(e);
        }
        text += 'e';
        text += std::to_string(exponent + power);
    }
    // StrToFloat reports bad text by throwing. It becomes an empty result here so that the parsers
    // can answer through their reason argument.
    try {
        return StrToFloat(text, kPointDecimal);
    } catch (const InputError&) {
        return std::nullopt;
    }
}

// The shortest text that reads back as the value.
std::string HertzText(Extended value)
{
    char text[128];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    // A value whose fixed notation needs more than the 128 characters of the buffer is shown as
    // "?", since this text only serves messages.
    return result.ec == std::errc() ? std::string(text, result.ptr) : std::string("?");
}

// Both limits are included. NaN fails both comparisons and so counts as out of range.
bool inRange(Extended f) { return f >= PlannerMinFreq && f <= PlannerMaxFreq; }

std::string outOfRange(Extended f) { return HertzText(f) + " Hz is outside 25.0e6 to 6.0e9 Hz"; }

SweepPoints refused(std::string what, std::string reason)
{
    SweepPoints result;
    result.refusal = SweepRefusal{std::move(what), std::move(reason)};
    return result;
}

// Like checkCount and checkDwell below, returns a value only when there is a refusal to pass on;
// empty means carry on.
std::optional<SweepPoints> checkEnds(Extended start, Extended stop)
{
    if (!inRange(start)) {
        return refused("start", outOfRange(start));
    }
    if (!inRange(stop)) {
        return refused("stop", outOfRange(stop));
    }
    return std::nullopt;
}

std::optional<SweepPoints> checkCount(std::int64_t count)
{
    if (count < 1) {
        return refused("points", std::to_string(count) + " is not 1 or more");
    }
    // The cast to unsigned cannot wrap, because counts below 1 were turned away above.
    if (std::uint64_t(count) > kMaxSweepPoints) {
        return refused("points", std::to_string(count) + " is more than the " + std::to_string(kMaxSweepPoints) +
                                     " points a sweep may have");
    }
    return std::nullopt;
}

std::optional<SweepPoints> checkDwell(SweepDuration dwell)
{
    if (dwell < SweepDuration::zero()) {
        return refused("dwell", "is below 0");
    }
    return std::nullopt;
}

// Whatever made the points, none may leave the range.
SweepPoints checked(SweepPoints points)
{
    // The last gate for each sweep builder. On a refusal the finished points are dropped, which
    // keeps the rule that a refused SweepPoints holds none.
    if (auto refusal = CheckSweepPoints(points.points)) {
        return refused(refusal->what, refusal->reason);
    }
    return points;
}

}  // namespace

SweepPoints LinearSweepByStep(Extended start, Extended stop, Extended step, SweepDuration dwell)
{
    if (auto refusal = checkEnds(start, stop)) {
        return *refusal;
    }
    // Written as a negation so that NaN is refused along with zero and negative steps. An infinite
    // step is caught by the second test.
    if (!(step > 0) || !std::isfinite(step)) {
        return refused("step", HertzText(step) + " Hz is not above 0");
    }
    if (auto refusal = checkDwell(dwell)) {
        return *refusal;
    }
    // The span is never negative; the direction carries the sign. Equal ends give span 0 and
    // therefore a single point.
    const Extended span = stop >= start ? stop - start : start - stop;
    const Extended direction = stop >= start ? 1 : -1;
    // A step that divides the span up to rounding reaches the stop.
    const Extended steps = std::floor(span / step * (1 + Extended(1e-12)));
    // Compared while still a floating-point number, because a tiny step can give a quotient too
    // large for std::size_t. The points number one more than the steps, so 999999 steps still
    // pass.
    if (steps + 1 > Extended(kMaxSweepPoints)) {
        return refused("step", HertzText(step) + " Hz gives more than the " + std::to_string(kMaxSweepPoints) +
                                   " points a sweep may have");
    }
    const auto last = std::size_t(steps);
    SweepPoints result;
    result.points.reserve(last + 1);
    for (std::size_t k = 0; k <= last; ++k) {
        // Each target is computed from the start, not from the previous target, so rounding errors
        // do not add up along the sweep.
        Extended target = start + direction * Extended(k) * step;
        // From 100e6 to 101e6 a step of 0.25e6 gives four steps, and the fifth point is set to
        // exactly the stop. A step of 0.3e6 gives three, and 100.9e6 stays as it is. Without this,
        // a rounding overshoot at the edge of the range would make checked refuse the sweep.
        if (k == last && std::abs(target - stop) <= step * Extended(1e-9)) {
            target = stop;
        }
        result.points.push_back({target, dwell, std::nullopt});
    }
    return checked(std::move(result));
}

SweepPoints LinearSweepByCount(Extended start, Extended stop, std::int64_t count, SweepDuration dwell)
{
    if (auto refusal = checkEnds(start, stop)) {
        return *refusal;
    }
    if (auto refusal = checkCount(count)) {
        return *refusal;
    }
    if (auto refusal = checkDwell(dwell)) {
        return *refusal;
    }
    SweepPoints result;
    result.points.reserve(std::size_t(count));
    for (std::int64_t k = 0; k < count; ++k) {
        // The ends are taken as given, free of rounding. From 100e6 to 200e6 with count 5, k = 1
        // gives 125e6. With count 1 the test for k == 0 comes first, so the division by count - 1
        // = 0 is not reached.
        const Extended target =
            k == 0 ? start : k == count - 1 ? stop : start + (stop - start) * Extended(k) / Extended(count - 1);
        result.points.push_back({target, dwell, std::nullopt});
    }
    return checked(std::move(result));
}

SweepPoints LogSweep(Extended start, Extended stop, std::int64_t count, SweepDuration dwell)
{
    if (auto refusal = checkEnds(start, stop)) {
        return *refusal;
    }
    if (auto refusal = checkCount(count)) {
        return *refusal;
    }
    if (auto refusal = checkDwell(dwell)) {
        return *refusal;
    }
    // checkEnds has made sure that start is at least PlannerMinFreq. A downward sweep simply has a
    // ratio below 1.
    const Extended ratio = stop / start;
    SweepPoints result;
    result.points.reserve(std::size_t(count));
    for (std::int64_t k = 0; k < count; ++k) {
        // Neighbouring points differ by a constant factor. From 100e6 to 1600e6 with count 5 the
        // ratio is 16 and the factor is 16^(1/4) = 2, giving 100, 200, 400, 800 and 1600 MHz.
        const Extended target = k == 0           ? start
                                : k == count - 1 ? stop
                                                 : start * std::pow(ratio, Extended(k) / Extended(count - 1));
        result.points.push_back({target, dwell, std::nullopt});
    }
    return checked(std::move(result));
}

SweepPoints ParsePointList(std::string_view text, SweepDuration defaultDwell,
                           std::optional<std::int32_t> defaultAmplitude)
{
    SweepPoints result;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        // Counted before blank and comment lines are skipped, so the number in a refusal matches
        // the line in the user's text.
        ++lineNumber;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Without a "#" find gives npos, and substr then keeps the whole line.
        line = line.substr(0, line.find('#'));

        std::vector<std::string_view> fields;
        for (std::size_t i = 0; i < line.size();) {
            const std::size_t first = line.find_first_not_of(" \t\r", i);
            if (first == std::string_view::npos) {
                break;
            }
            // The last field on a line has no blank after it; min replaces the npos of that case
            // with the line's length, which also ends the loop.
            const std::size_t stop = std::min(line.find_first_of(" \t\r", first), line.size());
            fields.push_back(line.substr(first, stop - first));
            i = stop;
        }
        if (fields.empty()) {
            continue;
        }
        const std::string where = "line " + std::to_string(lineNumber);
        if (fields.size() > 3) {
            return refused(where, quoted(fields[3]) + " is one field too many (FREQ [DWELL] [POWER])");
        }
        std::string reason;
        // Starts from the caller's defaults; the optional fields below overwrite only what the
        // line states.
        SweepPoint point{0, defaultDwell, defaultAmplitude};
        const auto target = ParseFrequency(fields[0], &reason);
        if (!target) {
            return refused(where, reason);
        }
        point.target = *target;
        // "2.4G - 1" keeps the default dwell and still selects amplitude index 1.
        if (fields.size() >= 2 && fields[1] != "-") {
            const auto dwell = ParseDuration(fields[1], &reason);
            if (!dwell) {
                return refused(where, reason);
            }
            point.dwell = *dwell;
        }
        if (fields.size() == 3) {
            const auto amplitude = ParseAmplitude(fields[2], &reason);
            if (!amplitude) {
                return refused(where, reason);
            }
            point.amplitude = *amplitude;
        }
        // checked would catch this too, but would name the point by its position in the list.
        // Testing here lets the refusal name the line.
        if (!inRange(point.target)) {
            return refused(where, outOfRange(point.target));
        }
        if (result.points.size() == kMaxSweepPoints) {
            return refused(where, "is past the " + std::to_string(kMaxSweepPoints) + " points a sweep may have");
        }
        result.points.push_back(point);
    }
    if (result.points.empty()) {
        return refused("list", "holds no frequency");
    }
    // The line checks do not cover the caller's defaults, so a negative default dwell or an
    // amplitude index out of range is found here, reported as "point K".
    return checked(std::move(result));
}

std::optional<SweepRefusal> CheckSweepPoints(const std::vector<SweepPoint>& points)
{
    for (std::size_t i = 0; i < points.size(); ++i) {
        const SweepPoint& point = points[i];
        const std::string where = "point " + std::to_string(i + 1);
        if (!inRange(point.target)) {
            return SweepRefusal{where, outOfRange(point.target)};
        }
        if (point.dwell < SweepDuration::zero()) {
            return SweepRefusal{where, "its dwell is below 0"};
        }
        // A point without an amplitude passes, since it asks for no change of level.
        if (point.amplitude && (*point.amplitude < 0 || *point.amplitude > kMaxPowerStep)) {
            return SweepRefusal{where, "its amplitude " + std::to_string(*point.amplitude) + " is not 0 to 3"};
        }
    }
    return std::nullopt;
}

std::optional<Extended> ParseFrequency(std::string_view text, std::string* reason)
{
    std::string_view body = trimmed(text);
    // "Hz" goes first so that the SI letter, if there is one, becomes the last character:
    // "433.92MHz" turns into "433.92M", then "433.92" with power 6.
    if (endsWithIgnoringCase(body, "hz")) {
        body.remove_suffix(2);
    }
    int power = 0;
    if (!body.empty()) {
        switch (body.back()) {
        case 'k': case 'K': power = 3; break;
        // Only the capital stands for mega. A small "m" keeps power 0 and is refused below as a
        // bad suffix.
        case 'M': power = 6; break;
        case 'G': case 'g': power = 9; break;
        default: break;
        }
    }
    // Power 0 means no SI letter was found. Another letter at the end is then a bad suffix, except
    // "e" or "E", which may belong to an exponent and is left for scaledNumber to judge.
    if (power != 0) {
        body.remove_suffix(1);
    } else if (!body.empty() && ((body.back() >= 'a' && body.back() <= 'z') || (body.back() >= 'A' && body.back() <= 'Z')) &&
               body.back() != 'e' && body.back() != 'E') {
        *reason = quoted(text) + " has a bad suffix (k, M or G, optionally followed by Hz)";
        return std::nullopt;
    }
    // Trimmed again because taking off the suffix can expose a blank, as in "2.4 GHz". The range
    // of the value is not tested here; that is up to the caller.
    const auto value = scaledNumber(trimmed(body), power);
    if (!value) {
        *reason = quoted(text) + " is not a frequency (a number, optionally with k, M or G and Hz)";
        return std::nullopt;
    }
    return value;
}

std::optional<SweepDuration> ParseDuration(std::string_view text, std::string* reason)
{
    std::string_view body = trimmed(text);
    // Nanoseconds per unit. This starting value holds for seconds, written with "s" or as a plain
    // number.
    Extended toNanoseconds = 1e9;
    // The longer suffixes must be tried before "s", because they end in "s" as well; otherwise
    // "5ms" would lose only its last letter.
    if (body.ends_with("us")) {
        toNanoseconds = 1e3;
        body.remove_suffix(2);
    } else if (body.ends_with("\xC2\xB5s")) {  // µs
        toNanoseconds = 1e3;
        // The micro sign takes two bytes in UTF-8, so three bytes are removed together with the
        // "s".
        body.remove_suffix(3);
    } else if (body.ends_with("ms")) {
        toNanoseconds = 1e6;
        body.remove_suffix(2);
    } else if (body.ends_with("s")) {
        body.remove_suffix(1);
    } else if (!body.empty() && ((body.back() >= 'a' && body.back() <= 'z') || (body.back() >= 'A' && body.back() <= 'Z'))) {
        *reason = quoted(text) + " has a bad suffix (us, ms or s)";
        return std::nullopt;
    }
    const auto value = scaledNumber(trimmed(body), 0);
    if (!value || !std::isfinite(*value)) {
        *reason = quoted(text) + " is not a time (a number with us, ms or s)";
        return std::nullopt;
    }
    if (*value < 0) {
        *reason = quoted(text) + " is below 0";
        return std::nullopt;
    }
    // Rounded to the nearest whole nanosecond: "2.5ms" gives 2.5 * 1e6 = 2500000.
    const Extended nanoseconds = std::round(*value * toNanoseconds);
    // 1e15 ns are 1000000 s. The limit also keeps the cast below well inside std::int64_t.
    if (nanoseconds > Extended(1e15)) {
        *reason = quoted(text) + " is longer than 1000000 s";
        return std::nullopt;
    }
    return SweepDuration(std::int64_t(nanoseconds));
}

std::optional<std::int32_t> ParseAmplitude(std::string_view text, std::string* reason)
{
    std::string_view body = trimmed(text);
    const std::string expected = " is no amplitude (0 to 3, or +5, +2, -1 or -4 dBm)";
    // The unit decides how a number is read: "2dBm" is a level and gives index 1, while a plain
    // "2" is index 2, which is -1 dBm.
    if (endsWithIgnoringCase(body, "dbm")) {
        body.remove_suffix(3);
        const auto level = scaledNumber(trimmed(body), 0);
        constexpr int levels[] = {5, 2, -1, -4};
        // An unreadable level skips the loop and shares the refusal below with levels that are not
        // in the table.
        for (std::int32_t index = 0; level && index < 4; ++index) {
            // Exact comparison works because these small whole numbers have exact floating-point
            // forms; "2.5dBm" matches none of them.
            if (*level == Extended(levels[index])) {
                return index;
            }
        }
        *reason = quoted(text) + expected;
        return std::nullopt;
    }
    // Exactly one digit is taken as an index, so "+2" or "02" without a unit is refused.
    if (body.size() == 1 && body[0] >= '0' && body[0] <= '3') {
        return std::int32_t(body[0] - '0');
    }
    *reason = quoted(text) + expected;
    return std::nullopt;
}

}  // namespace vq5320
