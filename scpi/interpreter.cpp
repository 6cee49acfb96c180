#include "interpreter.h"

#include "message_parser.h"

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
    return runFrom();
}

bool Interpreter::resume()
{
    if (!waiting_) {
        return true;
    }
    waiting_ = false;
    if (deferred_) {
        answers_.push_back(std::move(*deferred_));
        deferred_.reset();
    }
    return runFrom();
}

std::string Interpreter::takeAnswer()
{
    std::string out;
    for (const std::string& answer : answers_) {
        if (!out.empty()) {
            out += ';';
        }
        out += answer;
    }
    answers_.clear();
    return out.empty() ? out : out + '\n';
}

void Interpreter::note(std::string_view command, std::string_view outcome) const
{
    if (log) {
        log(printable(trimmedUnit(command), 80), outcome);
    }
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
            const ScpiError failure(error->code, error->detail);
            context_.status.report(failure);
            note(text, failure.entry());
            break;
        }
        Reply reply;
        try {
            reply = dispatch(std::get<ProgramUnit>(next));
        } catch (const ScpiError& failure) {
            context_.status.report(failure);
            note(text, failure.entry());
            continue;
        }
        if (reply.waitForOperations) {
            offset_ = parser.position();
            waiting_ = true;
            deferred_ = std::move(reply.answer);
            note(text, "waits for the sweep");
            return false;
        }
        note(text, reply.answer ? *reply.answer : "done");
        if (reply.answer) {
            answers_.push_back(std::move(*reply.answer));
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
            throw ScpiError(UndefinedHeader, header.text());
        }
    } else {
        Resolution found;
        std::vector<Mnemonic> used;
        if (!header.rooted && !path_.empty()) {
            used = path_;
            used.insert(used.end(), header.path.begin(), header.path.end());
            found = commands_.resolve(used);
        }
        if (found.command == nullptr) {
            const Resolution absolute = commands_.resolve(header.path);
            if (absolute.command != nullptr || found.error != HeaderSuffixOutOfRange) {
                found = absolute;
                used = header.path;
            }
        }
        if (found.command == nullptr) {
            throw ScpiError(found.error, header.text());
        }
        command = found.command;
        channel = found.channel;
        used.pop_back();
        path_ = std::move(used);
    }
    const Handler handler = header.query ? command->query : command->command;
    if (handler == nullptr) {
        throw ScpiError(UndefinedHeader, header.text() + (header.query ? " has no query form" : " is a query only"));
    }
    return handler(context_, unit, channel);
}

}  // namespace scpi
