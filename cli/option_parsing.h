// What the subcommands share in reading their arguments: CLI11's parse with
// one-line refusals (exit code 2), and the texts of cards, channels,
// frequencies, durations and amplitudes with the option's name in the refusal.
#pragma once

#include "extended.h"
#include "unit_text.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

// A refusal: "<option>: <reason>", exit code 2, nothing sent.
class Refusal : public std::runtime_error {
public:
    explicit Refusal(const std::string& message) : std::runtime_error(message) {}
};

// Parses arguments[2...] for the subcommand's app. Returns an exit code when
// the run ends here: 0 after --help (printed on out), 2 after a parse error
// (one line on err, prefixed with the app's name).
std::optional<int> parseArguments(CLI::App& app, const std::vector<std::string>& arguments, std::ostream& out,
                                  std::ostream& err);

std::int32_t cardOption(const std::string& text);
std::int32_t channelOption(const std::string& text);
Extended frequencyOption(const std::string& option, const std::string& text);
vq5320::SweepDuration durationOption(const std::string& option, const std::string& text);
std::int32_t amplitudeOption(const std::string& option, const std::string& text);
// A whole number of at least 1.
std::int64_t countOption(const std::string& option, const std::string& text);

}  // namespace cli
