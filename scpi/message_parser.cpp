/*
 * Reads a command line with one cursor, position_, which the parse functions share. next() skips
 * blanks and empty units, lets parseHeader() collect the mnemonics, then calls parseParameter()
 * for each comma-separated parameter; that one picks a reader by the first character. A reader
 * returns nullopt on success and leaves the cursor just behind what it took, so that next() alone
 * judges the separators. parseHeader() and parseParameter() peek without a bounds check, so next()
 * must make sure that a character is left. The first error ends the parsing for good.
 */
#include "message_parser.h"

#include "scpi_error.h"
#include "unit_text.h"

#include <algorithm>
#include <cstdint>

namespace scpi {

namespace {

// Small enough that one more step, 99999 * 10 + 9 = 999999, still fits a 32-bit long.
constexpr long kExponentLimit = 99999;
// Nine digits give at most 999999999, which fits a 32-bit int; ten could pass 2147483647 and make
// std::stoi throw.
constexpr std::size_t kSuffixDigits = 9;

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// '\r' counts as a blank, so a carriage return left at the end of the line does no harm. '\n' does
// not count and is reported as an unexpected character.
bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

// Works on ASCII ranges rather than toupper(), so the result does not depend on the locale and
// bytes above 0x7F pass unchanged.
std::string upperCase(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = char(c - 'a' + 'A');
        }
    }
    return out;
}

std::string Header::text() const
{
    std::string out = common ? "*" : (rooted ? ":" : "");
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i > 0) {
            out += ':';
        }
        out += path[i].name;
        if (path[i].suffix) {
            // A suffix of -1 marks one that was too long to convert; its digits are gone, so a
            // placeholder is shown.
            out += *path[i].suffix < 0 ? std::string("<suffix>") : std::to_string(*path[i].suffix);
        }
    }
    return query ? out + '?' : out;
}

// line_ is a view, so the caller's text must outlive the parser. The units handed out hold copies
// and do not depend on it.
MessageParser::MessageParser(std::string_view line, std::size_t start) : line_(line), position_(start) {}

void MessageParser::skipWhitespace()
{
    while (!atEnd() && isWhitespace(peek())) {
        ++position_;
    }
}

// where completes the sentence, as in "after a parameter". The end of the line needs its own
// wording because there is no character to show.
ParseError MessageParser::unexpected(std::string_view where) const
{
    if (atEnd()) {
        return {SyntaxError, "line ends " + std::string(where)};
    }
    return {SyntaxError, "unexpected character '" + printable(line_.substr(position_, 1)) + "' " + std::string(where)};
}

std::variant<std::monostate, ProgramUnit, ParseError> MessageParser::next()
{
    // Repeated calls after an error keep giving monostate, so a caller's loop ends.
    if (failed_) {
        return std::monostate{};
    }
    skipWhitespace();
    while (!atEnd() && peek() == ';') {
        ++position_;
        skipWhitespace();
    }
    if (atEnd()) {
        return std::monostate{};
    }
    // Moving the cursor to the end as well makes position() agree with failed_: nothing is left to
    // resume.
    const auto fail = [this](ParseError error) -> std::variant<std::monostate, ProgramUnit, ParseError> {
        failed_ = true;
        position_ = line_.size();
        return error;
    };

    ProgramUnit unit;
    if (auto error = parseHeader(unit.header)) {
        return fail(*error);
    }
    // A blank must part the header from its parameters: "*IDN?5" fails at the 5, while "*IDN? ;"
    // is a unit with no parameters.
    if (!atEnd() && peek() != ';') {
        if (!isWhitespace(peek())) {
            return fail(unexpected("after the header"));
        }
        skipWhitespace();
        while (!atEnd() && peek() != ';') {
            Parameter parameter;
            if (auto error = parseParameter(parameter)) {
                return fail(*error);
            }
            unit.parameters.push_back(std::move(parameter));
            // Checked right after the push, so the list holds at most one parameter above the
            // limit before the unit is given up.
            if (unit.parameters.size() > kMaxParameters) {
                // Appended: GCC 12 warns (-Wrestrict) wrongly on a literal
                // followed by "+ std::string" in an optimised 32-bit build.
                std::string reason = "more than ";
                reason += std::to_string(kMaxParameters);
                reason += " parameters";
                return fail({TooMuchData, std::move(reason)});
            }
            skipWhitespace();
            if (atEnd() || peek() == ';') {
                break;
            }
            if (peek() != ',') {
                return fail(unexpected("after a parameter"));
            }
            ++position_;
            skipWhitespace();
            // A comma promises another parameter, so "1,2," is an error. The check also keeps the
            // loop condition from quietly accepting that line.
            if (atEnd() || peek() == ';') {
                return fail(unexpected("after ','"));
            }
        }
    }
    // The parameter loop stops only at the end or at a ';'. Taking the ';' here makes position()
    // point behind this unit.
    if (!atEnd()) {
        ++position_;  // the ';'
    }
    return unit;
}

std::optional<ParseError> MessageParser::parseHeader(Header& header)
{
    // A common header is a single mnemonic: after "*RST" a ':' is not taken here, and next() then
    // refuses it.
    if (peek() == '*') {
        ++position_;
        header.common = true;
        Mnemonic mnemonic;
        if (auto error = parseMnemonic(mnemonic, true)) {
            return error;
        }
        header.path.push_back(std::move(mnemonic));
    } else {
        if (peek() == ':') {
            header.rooted = true;
            ++position_;
        }
        while (true) {
            Mnemonic mnemonic;
            // Also reached right after a ':', so a path that ends in one, such as "FREQ:", fails
            // here with "line ends where a command header was expected".
            if (auto error = parseMnemonic(mnemonic, false)) {
                return error;
            }
            header.path.push_back(std::move(mnemonic));
            if (atEnd() || peek() != ':') {
                break;
            }
            ++position_;
        }
    }
    if (!atEnd() && peek() == '?') {
        header.query = true;
        ++position_;
    }
    return std::nullopt;
}

std::optional<ParseError> MessageParser::parseMnemonic(Mnemonic& mnemonic, bool common)
{
    if (atEnd() || !isLetter(peek())) {
        return unexpected("where a command header was expected");
    }
    const std::size_t begin = position_;
    while (!atEnd() && (isLetter(peek()) || isDigit(peek()) || peek() == '_')) {
        ++position_;
    }
    std::string_view name = line_.substr(begin, position_ - begin);
    // Common headers keep their digits as part of the name; only path mnemonics have a numeric
    // suffix.
    if (!common) {
        std::size_t digits = 0;
        // Counts digits from the back, so only trailing ones form the suffix: "CH12" becomes CH
        // and 12, while "A1B" stays whole. The first character is a letter, so the name cannot
        // become empty.
        while (digits < name.size() && isDigit(name[name.size() - 1 - digits])) {
            ++digits;
        }
        if (digits > 0) {
            const std::string_view suffix = name.substr(name.size() - digits);
            // The length decides, not the value: ten digits give -1 even when most are leading
            // zeros.
            mnemonic.suffix = digits > kSuffixDigits ? -1 : std::stoi(std::string(suffix));
            name.remove_suffix(digits);
        }
    }
    mnemonic.name = std::string(name);
    return std::nullopt;
}

std::optional<ParseError> MessageParser::parseParameter(Parameter& parameter)
{
    const char c = peek();
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
        return parseNumber(parameter);
    }
    if (c == '"' || c == '\'') {
        return parseString(parameter);
    }
    if (c == '#') {
        return parseBlock(parameter);
    }
    // Takes the same characters as a mnemonic, but trailing digits stay in the text.
    if (isLetter(c)) {
        const std::size_t begin = position_;
        while (!atEnd() && (isLetter(peek()) || isDigit(peek()) || peek() == '_')) {
            ++position_;
        }
        parameter.kind = Parameter::Kind::Word;
        parameter.text = std::string(line_.substr(begin, position_ - begin));
        return std::nullopt;
    }
    return unexpected("where a parameter was expected");
}

std::optional<ParseError> MessageParser::parseNumber(Parameter& parameter)
{
    parameter.kind = Parameter::Kind::Number;
    const std::size_t begin = position_;
    if (peek() == '+' || peek() == '-') {
        ++position_;
    }
    std::size_t digits = 0;
    while (!atEnd() && isDigit(peek())) {
        ++position_;
        ++digits;
    }
    if (!atEnd() && peek() == '.') {
        ++position_;
        while (!atEnd() && isDigit(peek())) {
            ++position_;
            ++digits;
        }
    }
    // Digits on either side of the point are enough: "5." and ".5" pass, "+" and "." do not.
    if (digits == 0) {
        return ParseError{SyntaxError, "a number has no digits"};
    }
    // Copied before the exponent is read, so "1.5E3" gives the text "1.5" and the exponent 3.
    parameter.text = std::string(line_.substr(begin, position_ - begin));

    // An E starts the exponent only when digits follow; otherwise it begins a unit.
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
        // Looks ahead with a separate index. position_ moves only once a digit is found, so in
        // "2EV" the E is still there to be read as part of the unit.
        std::size_t at = position_ + 1;
        bool negative = false;
        if (at < line_.size() && (line_[at] == '+' || line_[at] == '-')) {
            negative = line_[at] == '-';
            ++at;
        }
        if (at < line_.size() && isDigit(line_[at])) {
            long exponent = 0;
            while (at < line_.size() && isDigit(line_[at])) {
                // Clamping at each step keeps a long run of digits from overflowing: 1E123456
                // reaches 12345, then 123456 is cut to 99999.
                exponent = std::min(exponent * 10 + (line_[at] - '0'), kExponentLimit);
                ++at;
            }
            parameter.exponent = negative ? -exponent : exponent;
            position_ = at;
        }
    }

    // Blanks may stand between number and unit, as in "10 MHZ". When no letter follows, the cursor
    // goes back to the end of the number.
    const std::size_t afterNumber = position_;
    skipWhitespace();
    if (!atEnd() && isLetter(peek())) {
        const std::size_t unitBegin = position_;
        while (!atEnd() && isLetter(peek())) {
            ++position_;
        }
        parameter.unit = std::string(line_.substr(unitBegin, position_ - unitBegin));
    } else {
        position_ = afterNumber;
    }
    return std::nullopt;
}

std::optional<ParseError> MessageParser::parseString(Parameter& parameter)
{
    parameter.kind = Parameter::Kind::String;
    const char quote = peek();
    ++position_;
    while (true) {
        if (atEnd()) {
            return ParseError{SyntaxError, "a string has no closing quote"};
        }
        const char c = peek();
        ++position_;
        if (c == quote) {
            // A doubled quote stands for one quote character: 'it''s' gives it's. A single one
            // closes the string, and ';' or ',' before it are plain content.
            if (atEnd() || peek() != quote) {
                return std::nullopt;
            }
            ++position_;
        }
        parameter.text += c;
    }
}

std::optional<ParseError> MessageParser::parseNonDecimal(Parameter& parameter)
{
    // Clearing bit 0x20 turns a lower-case letter into upper case, so 'h' (0x68) matches 'H'
    // (0x48).
    const char base = char(peek() & ~0x20);
    const unsigned radix = base == 'H' ? 16U : base == 'Q' ? 8U : base == 'B' ? 2U : 0U;
    if (radix == 0) {
        return unexpected("after '#' (block data is #<digits><length><bytes>; numbers #H, #Q or #B)");
    }
    ++position_;
    parameter.kind = Parameter::Kind::Number;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    while (!atEnd()) {
        const char c = peek();
        // A character that is no hexadecimal digit gets the value radix, which the next test
        // refuses just like a digit too large for the base. "#B102" therefore stops at the 2,
        // which next() then reports.
        const unsigned digit = isDigit(c)                 ? unsigned(c - '0')
                               : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? unsigned((c | 0x20) - 'a' + 10)
                                                                         : radix;
        if (digit >= radix) {
            break;
        }
        // Tests before multiplying, since unsigned arithmetic would wrap silently. Sixteen F
        // digits after #H just fit; a seventeenth is refused.
        if (value > (UINT64_MAX - digit) / radix) {
            return ParseError{SyntaxError, "a #" + std::string(1, base) + " number beyond 64 bits"};
        }
        value = value * radix + digit;
        ++digits;
        ++position_;
    }
    if (digits == 0) {
        return ParseError{SyntaxError, "a #" + std::string(1, base) + " number has no digits"};
    }
    // Stored as decimal text, so #HFF reads like a typed 255 to code that takes Number parameters.
    parameter.text = std::to_string(value);
    return std::nullopt;
}

std::optional<ParseError> MessageParser::parseBlock(Parameter& parameter)
{
    parameter.kind = Parameter::Kind::Block;
    ++position_;  // the '#'
    // '#' also introduces non-decimal numbers; parseNonDecimal() then replaces the kind set above
    // with Number.
    if (!atEnd() && !isDigit(peek())) {
        return parseNonDecimal(parameter);
    }
    if (atEnd() || !isDigit(peek())) {
        return unexpected("after '#' (block data is #<digits><length><bytes>)");
    }
    // The first digit tells how many length digits follow: in "#15HELLO" it is 1, the length is 5
    // and the data is HELLO.
    const std::size_t digits = std::size_t(peek() - '0');
    ++position_;
    if (digits == 0) {
        // An indefinite block runs to the message's end, which a socket cannot mark.
        return ParseError{InvalidBlockData, "only definite-length blocks (#<n><length>...) are taken"};
    }
    // At most nine digits are read, so the length stays within 999999999 and cannot overflow.
    std::size_t length = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        if (atEnd() || !isDigit(peek())) {
            return ParseError{InvalidBlockData, "the block's length has fewer than " + std::to_string(digits) +
                                                    " digits"};
        }
        length = length * 10 + std::size_t(peek() - '0');
        ++position_;
    }
    // Compared with what is left instead of adding length to position_. The cursor is at most
    // line_.size() here, so the subtraction cannot wrap.
    if (length > line_.size() - position_) {
        return ParseError{InvalidBlockData, "the block says " + vq5320::Counted(length, "byte") + ", the line has " +
                                                std::to_string(line_.size() - position_)};
    }
    // Taken by count, without looking at the bytes, so a ';' or a quote in the data does not end
    // the block.
    parameter.text = std::string(line_.substr(position_, length));
    position_ += length;
    return std::nullopt;
}

}  // namespace scpi
