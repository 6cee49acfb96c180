#include "option_parsing.h"

#include "vq5320_driver.h"

#include <charconv>
#include <limits>

namespace cli {

namespace {

// A whole number; tooLarge (may be null) tells digits that overflow 64 bits
// from a text that is no number.
std::optional<std::int64_t> wholeNumber(const std::string& text, bool* tooLarge = nullptr)
{
    std::int64_t value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') {
        ++first;
    }
    const auto [end, error] = std::from_chars(first, last, value);
    if (tooLarge != nullptr) {
        *tooLarge = error == std::errc::result_out_of_range && end == last;
    }
    if (error != std::errc() || end != last || first == last) {
        return std::nullopt;
    }
    return value;
}

std::string quoted(const std::string& text) { return vq5320::QuotedText(text); }

}  // namespace

std::optional<int> parseArguments(CLI::App& app, const std::vector<std::string>& arguments, std::ostream& out,
                                  std::ostream& err)
{
    // CLI11 takes the arguments in reverse order; the program's path and the
    // subcommand's name are not among them.
    const std::size_t skipped = std::min<std::size_t>(2, arguments.size());
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend() - std::ptrdiff_t(skipped));
    // The same options on every system: on Windows, CLI11 would otherwise
    // take a path such as /data/list.txt for a "/option".
    app.allow_windows_style_options(false);
    try {
        app.parse(std::move(reversed));
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return 0;
    } catch (const CLI::ParseError& error) {
        err << app.get_name() << ": " << error.what() << '\n';
        return 2;
    }
    return std::nullopt;
}

std::int32_t cardOption(const std::string& text)
{
    const auto card = wholeNumber(text);
    if (!card || *card < 1 || *card > vq5320::kMaxCards) {
        throw Refusal("--card: " + quoted(text) + " is not a card number (1 to 10)");
    }
    return std::int32_t(*card);
}

std::int32_t channelOption(const std::string& text)
{
    const auto channel = wholeNumber(text);
    if (!channel || (*channel != 1 && *channel != 2)) {
        throw Refusal("--channel: " + quoted(text) + " is not a channel (1 or 2)");
    }
    return std::int32_t(*channel);
}

Extended frequencyOption(const std::string& option, const std::string& text)
{
    std::string reason;
    const auto value = vq5320::ParseFrequency(text, &reason);
    if (!value) {
        throw Refusal(option + ": " + reason);
    }
    return *value;
}

vq5320::SweepDuration durationOption(const std::string& option, const std::string& text)
{
    std::string reason;
    const auto value = vq5320::ParseDuration(text, &reason);
    if (!value) {
        throw Refusal(option + ": " + reason);
    }
    return *value;
}

std::int32_t amplitudeOption(const std::string& option, const std::string& text)
{
    std::string reason;
    const auto value = vq5320::ParseAmplitude(text, &reason);
    if (!value) {
        throw Refusal(option + ": " + reason);
    }
    return *value;
}

std::int64_t countOption(const std::string& option, const std::string& text)
{
    bool tooLarge = false;
    const auto count = wholeNumber(text, &tooLarge);
    if (tooLarge) {
        throw Refusal(option + ": " + quoted(text) + " is too large (at most " +
                      std::to_string(std::numeric_limits<std::int64_t>::max()) + ")");
    }
    if (!count || *count < 1) {
        throw Refusal(option + ": " + quoted(text) + " is not a whole number of 1 or more");
    }
    return *count;
}

}  // namespace cli
