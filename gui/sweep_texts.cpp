/*
 * Turns typed text into values and values back into text, keeping nothing between calls. Page
 * input has its decimal separator changed to "." and then goes through the vq5320 parse functions;
 * when one refuses, its sentence is reworded to quote what the user typed. Fixed-point numbers are
 * written with "." first, which the file texts keep and the page texts exchange for the regional
 * separator.
 */
#include "sweep_texts.h"

#include "number_text.h"
#include "unit_text.h"

#include <charconv>
#include <string_view>

namespace sweeptext {

namespace {

// The text the console tool's parse reads: the regional separator becomes
// ".". Where the separator is not ".", a "." is refused rather than guessed
// at: "2.500 GHz" could be a grouped 2500 or a decimal 2.5.
std::optional<std::string> consoleText(const QString& text, QString* reason)
{
    const QString separator = decimalSeparator();
    if (separator != u"." && text.contains(u'.')) {
        *reason = QString::fromStdString(vq5320::QuotedText(text.toStdString())) +
                  QStringLiteral(" has a \".\": the decimal separator here is \"%1\"").arg(separator);
        return std::nullopt;
    }
    QString converted = text;
    converted.replace(separator, QStringLiteral("."));
    return converted.toStdString();
}

// The console tool's reason names the converted text: name the user's own.
QString userReason(const std::string& reason, const std::string& converted, const QString& original)
{
    std::string text = reason;
    const std::string quoted = vq5320::QuotedText(converted);
    // A reason that does not open with the quoted text is passed on unchanged.
    if (text.starts_with(quoted)) {
        text.replace(0, quoted.size(), vq5320::QuotedText(original.toStdString()));
    }
    return QString::fromStdString(text);
}

// The return type is the parse function's own optional, so one template serves frequencies,
// durations and powers. reason is written only on failure, by consoleText or from the parse's
// sentence.
template <typename Parse>
auto readWith(const QString& text, QString* reason, Parse parse) -> decltype(parse(std::string_view(), nullptr))
{
    const auto converted = consoleText(text, reason);
    if (!converted) {
        return std::nullopt;
    }
    std::string why;
    auto value = parse(*converted, &why);
    if (!value) {
        *reason = userReason(why, *converted, text);
    }
    return value;
}

QString regional(double value, int decimals)
{
    return QString::fromStdString(fixedText(value, decimals)).replace(u'.', decimalSeparator());
}

// Trailing zeros of the decimals dropped, and the separator with them.
QString trimmedDecimals(QString text)
{
    const QString separator = decimalSeparator();
    // Without this check the zeros of a whole number would go too: "2400" would become "24".
    if (!text.contains(separator)) {
        return text;
    }
    // The separator ends the loop at the latest: "2400,000000" shrinks to "2400," and then loses
    // the separator as well.
    while (text.endsWith(u'0')) {
        text.chop(1);
    }
    if (text.endsWith(separator)) {
        text.chop(separator.size());
    }
    return text;
}

}  // namespace

std::string fixedText(double value, int decimals)
{
    char buffer[64];
    // to_chars ignores the locale, so the point is "." on any system. A text longer than the
    // buffer gives an empty string.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, error == std::errc() ? end : buffer);
}

std::string exactSecondsText(vq5320::SweepDuration duration)
{
    // From integers: exact for any duration.
    const auto nanoseconds = duration.count();
    // The remainder loses its leading zeros as a number and gets them back as padding: 1500000 ns
    // leaves "1500000", seven digits, so two zeros go in front and the result is "0.001500000".
    std::string fraction = std::to_string(nanoseconds % 1'000'000'000);
    fraction.insert(0, 9 - fraction.size(), '0');
    return std::to_string(nanoseconds / 1'000'000'000) + '.' + fraction;
}

QString decimalSeparator() { return QString::fromStdString(vq5320::defaultNumberFormat().decimalSeparator); }

std::optional<Extended> readFrequency(const QString& text, QString* reason)
{
    return readWith(text, reason, vq5320::ParseFrequency);
}

std::optional<vq5320::SweepDuration> readDuration(const QString& text, QString* reason)
{
    return readWith(text, reason, vq5320::ParseDuration);
}

std::optional<std::int64_t> readCount(const QString& text, QString* reason)
{
    std::string why;
    // A count has no decimals, so the separator is not converted. The trimmed text is kept because
    // userReason must look for exactly what the parse was given.
    const std::string trimmed = text.trimmed().toStdString();
    auto count = vq5320::ParseCount(trimmed, &why);
    if (!count) {
        *reason = userReason(why, trimmed, text);
    }
    return count;
}

std::optional<std::int32_t> readPower(const QString& text, QString* reason)
{
    return readWith(text, reason, vq5320::ParseAmplitude);
}

QString megahertzText(Extended hertz) { return regional(double(hertz / 1e6), 6); }

QString offsetHertzText(Extended hertz)
{
    const QString text = trimmedDecimals(regional(double(hertz), 3));
    // Only the plus is added here; a minus already comes with the number, and zero stays unsigned.
    return hertz > 0 ? u'+' + text : text;
}

QString ppmText(Extended ppm)
{
    const QString text = trimmedDecimals(regional(double(ppm), 4));
    return ppm > 0 ? u'+' + text : text;
}

QString secondsText(double seconds, int decimals) { return regional(seconds, decimals); }

QString frequencyFieldText(Extended hertz)
{
    // The shortest decimal that reads back as the value, its point moved six
    // places: the same decimal, so it reads back as the same value.
    const std::string text = vq5320::ShortestHertz(hertz);
    if (text.find_first_of("e-") != std::string::npos) {
        return QString::fromStdString(text) + QStringLiteral(" Hz");
    }
    const std::size_t point = text.find('.');
    std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    // Seven digits leave at least one in front of the six that become decimals. 433920 Hz is
    // padded to "0433920", split into "0" and "433920", and ends as "0,43392 MHz"; 433920000 Hz
    // needs no padding and gives "433,92 MHz".
    if (whole.size() < 7) {
        whole.insert(0, 7 - whole.size(), '0');
    }
    const std::string mega = whole.substr(0, whole.size() - 6);
    const QString decimals = QString::fromStdString(whole.substr(whole.size() - 6) + fraction);
    // The unit is added last, since trimmedDecimals looks for zeros at the very end of the text.
    return trimmedDecimals(QString::fromStdString(mega) + decimalSeparator() + decimals) + QStringLiteral(" MHz");
}

QString durationFieldText(vq5320::SweepDuration duration)
{
    const auto nanoseconds = duration.count();
    // The first unit that divides evenly wins, so zero is "0 s" and 1500000000 ns, not being whole
    // seconds, is "1500 ms". Decimals appear only below a whole microsecond: 1500 ns becomes
    // "0,0000015 s".
    if (nanoseconds % 1'000'000'000 == 0) {
        return QStringLiteral("%1 s").arg(nanoseconds / 1'000'000'000);
    }
    if (nanoseconds % 1'000'000 == 0) {
        return QStringLiteral("%1 ms").arg(nanoseconds / 1'000'000);
    }
    if (nanoseconds % 1'000 == 0) {
        return QStringLiteral("%1 us").arg(nanoseconds / 1'000);
    }
    return trimmedDecimals(QString::fromStdString(exactSecondsText(duration)).replace(u'.', decimalSeparator())) +
           QStringLiteral(" s");
}

QString powerText(std::int32_t amplitude)
{
    return QString::fromStdString(vq5320::AmplitudeText(amplitude)).replace(u'.', decimalSeparator());
}

std::string listLine(const vq5320::SweepPoint& point)
{
    // The dwell in the largest unit that holds it whole, else in seconds
    // with nine decimals.
    const auto nanoseconds = point.dwell.count();
    std::string dwell;
    // Whole seconds are written in milliseconds too: 2 s is "2000ms".
    if (nanoseconds % 1'000'000 == 0) {
        dwell = std::to_string(nanoseconds / 1'000'000) + "ms";
    } else if (nanoseconds % 1'000 == 0) {
        dwell = std::to_string(nanoseconds / 1'000) + "us";
    } else {
        dwell = exactSecondsText(point.dwell) + "s";
    }
    // A point without an amplitude is written with the level of index 0.
    const int level = vq5320::kAmplitudeLevelsDbm.at(std::size_t(point.amplitude.value_or(0)));
    return vq5320::ShortestHertz(point.target) + ' ' + dwell + ' ' + (level > 0 ? "+" : "") + std::to_string(level) +
           "dBm";
}

}  // namespace sweeptext
