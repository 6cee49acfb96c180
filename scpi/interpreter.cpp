#include "interpreter.h"

#include "message_parser.h"

#include <algorithm>

namespace scpi {

namespace {

std::string_view trimmedUnit(std::string_view text)
{
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == ';'; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

Interpreter::Interpreter(Instrument& instrument, SessionStatus& status, Instrument::Reporter reporter,
                         const CommandSet& commands)
    : context_{instrument, status, std::move(reporter)}, commands_(commands)
{
}

bool Interpreter::execute(std::string line)
{
    line_ = std::move(line);
    offset_ = 0;
    path_.clear();
    indefiniteAnswer_ = false;
    return runFrom();
}

bool Interpreter::resume()
{
    if (!waiting_) {
        return true;
    }
    waiting_ = false;
    if (deferred_) {
        addAnswer(std::move(*deferred_));
        deferred_.reset();
    }
    return runFrom();
}

std::string Interpreter::takeAnswer()
{
    if (answers_.empty()) {
        return {};
    }
    std::string out;
    for (const std::string& answer : answers_) {
        if (&answer != &answers_.front()) {
            out += ';';
        }
        out += answer;
    }
    answers_.clear();
    answerBytes_ = 0;
    return out + '\n';
}

void Interpreter::note(std::string_view command, std::string_view outcome) const
{
    if (log) {
        log(printable(trimmedUnit(command), 80), outcome);
    }
}

void Interpreter::addAnswer(std::string answer)
{
    answerBytes_ += answer.size() + 1;
    answers_.push_back(std::move(answer));
}

bool Interpreter::fail(const ScpiError& failure, std::string_view text)
{
    context_.status.report(failure);
    note(text, failure.entry());
    // An answer that does not fit leaves no room for the rest of the line's.
    return !isCommandError(failure.code()) && failure.code() != OutOfMemory &&
           failure.code() != QueryAfterIndefiniteResponse;
}

bool Interpreter::runFrom()
{
    MessageParser parser(line_, offset_);
    while (true) {
        const std::size_t start = parser.position();
        auto next = parser.next();
        const std::string_view text = std::string_view(line_).substr(start, parser.position() - start);
        if (std::holds_alternative<std::monostate>(next)) {
            break;
        }
        if (const auto* error = std::get_if<ParseError>(&next)) {
            fail(ScpiError(error->code, error->detail), text);
            break;
        }
        const ProgramUnit& unit = std::get<ProgramUnit>(next);
        Reply reply;
        try {
            if (unit.header.query && indefiniteAnswer_) {
                throw ScpiError(QueryAfterIndefiniteResponse, "*IDN? must be a line's last query");
            }
            context_.answerRoom = kMaxLineAnswerBytes - std::min(answerBytes_, kMaxLineAnswerBytes);
            reply = dispatch(unit);
            if (reply.answer && reply.answer->size() > context_.answerRoom) {
                throw answerTooLong();
            }
        } catch (const ScpiError& failure) {
            if (fail(failure, text)) {
                continue;
            }
            break;
        }
        indefiniteAnswer_ = indefiniteAnswer_ || reply.indefinite;
        if (reply.waitForOperations) {
            offset_ = parser.position();
            waiting_ = true;
            deferred_ = std::move(reply.answer);
            note(text, "waits for the sweep");
            return false;
        }
        note(text, reply.answer ? *reply.answer : "done");
        if (reply.answer) {
            addAnswer(std::move(*reply.answer));
        }
    }
    line_.clear();
    offset_ = 0;
    return true;
}

Reply Interpreter::dispatch(const ProgramUnit& unit)
{
    const Header& header = unit.header;
    const Command* command = nullptr;
    int channel = 1;
    if (header.common) {
        command = commands_.common(header.path.front().name);
        if (command == nullptr) {
            throw ScpiError(UndefinedHeader, printable(header.text(), 80));
        }
    } else {
        // No fall-back to the root: a header the path does not lead to is
        // undefined, so that a command never acts on another channel than
        // the one its line's path named.
        std::vector<Mnemonic> used = header.rooted ? std::vector<Mnemonic>{} : path_;
        used.insert(used.end(), header.path.begin(), header.path.end());
        const Resolution found = commands_.resolve(used);
        if (found.command == nullptr) {
            const std::string path = header.rooted || path_.empty() ? "" : " (after the path " + pathText() + ")";
            throw ScpiError(found.error, printable(header.text(), 80) + path);
        }
        command = found.command;
        channel = found.channel;
        used.pop_back();
        path_ = std::move(used);
    }
    const Handler handler = header.query ? command->query : command->command;
    if (handler == nullptr) {
        throw ScpiError(UndefinedHeader,
                        printable(header.text(), 80) + (header.query ? " has no query form" : " is a query only"));
    }
    return handler(context_, unit, channel);
}

std::string Interpreter::pathText() const
{
    Header header;
    header.path = path_;
    return printable(header.text(), 80);
}

}  // namespace scpi
