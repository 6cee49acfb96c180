// Splits one received line into program message units: a header (common
// "*IDN?" or a path of mnemonics such as ":SOUR2:FREQ:CW"), whether it is a
// query, and its parameters. It knows the grammar only, not the commands.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace scpi {

struct Mnemonic {
    std::string name;  // letters first, as sent, numeric suffix removed
    // The numeric suffix as sent (FREQ2 -> 2); a suffix too long to be a
    // number is kept as -1, which no node accepts.
    std::optional<int> suffix;
};

struct Header {
    bool common = false;  // *XXX
    bool rooted = false;  // leading ':'
    bool query = false;   // trailing '?'
    std::vector<Mnemonic> path;

    // As a client would write it, for messages: SOUR2:FREQ:CW?
    std::string text() const;
};

struct Parameter {
    enum class Kind { Number, Word, String, Block };
    Kind kind = Kind::Number;
    // Number: sign and digits with at most one '.', as sent ("-1.5", ".5");
    // Word: the character data as sent; String: the contents, quotes undone;
    // Block: the bytes of definite-length block data (#<n><length><bytes>).
    std::string text;
    long exponent = 0;  // Number: the power of ten after E, clamped to +-99999
    std::string unit;   // Number: the suffix unit as sent, "" when none
};

// A unit with more parameters than this is refused (-223) while it is read,
// so that one line cannot make the parser hold more than a bounded amount.
inline constexpr std::size_t kMaxParameters = 10'000;

struct ProgramUnit {
    Header header;
    std::vector<Parameter> parameters;
};

struct ParseError {
    int code;
    std::string detail;
};

// Mnemonics and keywords compare in any letter case: text with a-z made A-Z.
std::string upperCase(std::string_view text);

// The units of one line, one at a time. A unit that does not parse ends the
// line: the units before it stand, the rest of the line is dropped.
class MessageParser {
public:
    // line holds no terminator; parsing starts at offset start.
    explicit MessageParser(std::string_view line, std::size_t start = 0);

    // The next unit, a parse error (after which there is nothing more), or
    // std::monostate at the end of the line. Empty units (";;") are skipped.
    std::variant<std::monostate, ProgramUnit, ParseError> next();

    // Where the next unit starts, for resuming later.
    std::size_t position() const { return position_; }

private:
    bool atEnd() const { return position_ >= line_.size(); }
    char peek() const { return line_[position_]; }
    void skipWhitespace();
    std::optional<ParseError> parseHeader(Header& header);
    std::optional<ParseError> parseMnemonic(Mnemonic& mnemonic, bool common);
    std::optional<ParseError> parseParameter(Parameter& parameter);
    std::optional<ParseError> parseNumber(Parameter& parameter);
    std::optional<ParseError> parseString(Parameter& parameter);
    std::optional<ParseError> parseBlock(Parameter& parameter);
    // #H, #Q and #B numbers (hexadecimal, octal, binary), as a decimal Number.
    std::optional<ParseError> parseNonDecimal(Parameter& parameter);
    ParseError unexpected(std::string_view where) const;

    std::string_view line_;
    std::size_t position_;
    bool failed_ = false;
};

}  // namespace scpi
