/*
 * Turns the texts of a subcommand's command line into checked values. parseArguments lets CLI11
 * sort the arguments into the variables the caller has bound to its app, and the option functions
 * then convert single texts through the driver's parsers. A text that does not convert raises
 * Refusal with the option's name in front, which the caller has to catch and report.
 */
#include "option_parsing.h"

#include "vq5320_driver.h"

namespace cli {

namespace {

std::string quoted(const std::string& text) { return vq5320::QuotedText(text); }

}  // namespace

std::optional<int> parseArguments(CLI::App& app, const std::vector<std::string>& arguments, std::ostream& out,
                                  std::ostream& err)
{
    // CLI11 takes the arguments in reverse order; the program's path and the
    // subcommand's name are not among them.
    const std::size_t skipped = std::min<std::size_t>(2, arguments.size());
    // The two skipped entries come last in reverse order, so they are cut from that end: {path,
    // plan, 1G, --csv} becomes {--csv, 1G}. The minimum above keeps the end iterator in range when
    // fewer than two arguments exist.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend() - std::ptrdiff_t(skipped));
    // The same options on every system: on Windows, CLI11 would otherwise
    // take a path such as /data/list.txt for a "/option".
    app.allow_windows_style_options(false);
    try {
        // CallForHelp derives from ParseError, so it has to be caught first; otherwise --help
        // would end as an error with code 2.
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
    const auto card = vq5320::ParseWholeNumber(text);
    // The range is tested before the conversion to 32 bits below, so a huge number is refused
    // rather than cut down to a valid card.
    if (!card || *card < 1 || *card > vq5320::kMaxCards) {
        throw Refusal("--card: " + quoted(text) + " is not a card number (1 to 10)");
    }
    return std::int32_t(*card);
}

std::int32_t channelOption(const std::string& text)
{
    const auto channel = vq5320::ParseWholeNumber(text);
    if (!channel || (*channel != 1 && *channel != 2)) {
        throw Refusal("--channel: " + quoted(text) + " is not a channel (1 or 2)");
    }
    return std::int32_t(*channel);
}

// Checks only that the text reads as a frequency; the permitted range is left to the caller, as
// runPlanCommand does with the planner's limits.
Extended frequencyOption(const std::string& option, const std::string& text)
{
    // Filled in by the parser on failure, so the refusal gives the parser's own wording after the
    // option's name.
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
    std::string reason;
    const auto count = vq5320::ParseCount(text, &reason);
    if (!count) {
        throw Refusal(option + ": " + reason);
    }
    return *count;
}

}  // namespace cli
