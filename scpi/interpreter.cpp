/*
 * Turns one client's line into handler calls and a single answer text. begin() stores the line,
 * then each step() parses one unit at offset_, lets dispatch() find and call its handler, and
 * files the result as an answer, an error or a wait. A waiting unit halts the line until endWait()
 * releases its held answer, after which stepping picks up behind that unit. Answers gather across
 * steps until takeAnswer() joins and clears them. execute() and resume() are the same cycle run in
 * a loop.
 */
#include "interpreter.h"

#include "message_parser.h"

#include <algorithm>

namespace scpi {

namespace {

// Used for log text only: separators at both ends go too, so " *RST; " is logged as "*RST".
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

void Interpreter::begin(std::string line)
{
    line_ = std::move(line);
    offset_ = 0;
    // Each line starts at the root; a path left by the previous line must not steer this one's
    // headers.
    path_.clear();
    indefiniteAnswer_ = false;
    waiting_ = false;
    busy_ = true;
}

void Interpreter::endWait()
{
    if (!waiting_) {
        return;
    }
    // busy_ stays set even when the waiting unit was the line's last, so one more step() is needed
    // to finish the line.
    waiting_ = false;
    if (deferred_) {
        addAnswer(std::move(*deferred_));
        deferred_.reset();
    }
}

Interpreter::Progress Interpreter::runToEnd()
{
    Progress progress = Progress::More;
    while (progress == Progress::More) {
        progress = step();
    }
    return progress;
}

bool Interpreter::execute(std::string line)
{
    begin(std::move(line));
    return runToEnd() == Progress::Finished;
}

bool Interpreter::resume()
{
    if (!waiting_) {
        return true;
    }
    endWait();
    return runToEnd() == Progress::Finished;
}

std::string Interpreter::takeAnswer()
{
    if (answers_.empty()) {
        return {};
    }
    std::string out;
    for (const std::string& answer : answers_) {
        // Compares addresses, not contents, because an empty answer still takes its place: "" and
        // "5" give ";5".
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
    // The extra byte is the ';' or the final newline: answers of 3 and 5 bytes count as 4 + 6 =
    // 10, the exact length takeAnswer() returns.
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

Interpreter::Progress Interpreter::step()
{
    if (!busy_ || waiting_) {
        return waiting_ ? Progress::Waiting : Progress::Finished;
    }
    MessageParser parser(line_, offset_);
    const std::size_t start = parser.position();
    auto next = parser.next();
    const std::string_view text = std::string_view(line_).substr(start, parser.position() - start);
    // Moved on before the unit runs, so a unit that fails or waits is not run again by the next
    // step.
    offset_ = parser.position();
    bool goesOn = true;
    if (std::holds_alternative<std::monostate>(next)) {
        goesOn = false;
    } else if (const auto* error = std::get_if<ParseError>(&next)) {
        fail(ScpiError(error->code, error->detail), text);
        goesOn = false;
    } else {
        const ProgramUnit& unit = std::get<ProgramUnit>(next);
        Reply reply;
        bool ran = true;
        try {
            // Checked before dispatch, so the refused query has no effect; commands without a
            // query may still follow.
            if (unit.header.query && indefiniteAnswer_) {
                throw ScpiError(QueryAfterIndefiniteResponse, "*IDN? must be a line's last query");
            }
            // An answer that fills the room exactly takes answerBytes_ one past the limit through
            // its separator; the min makes the room 0 then, where the unsigned subtraction would
            // wrap to a huge value.
            context_.answerRoom = kMaxLineAnswerBytes - std::min(answerBytes_, kMaxLineAnswerBytes);
            context_.answerWaiting = !answers_.empty() || (outputWaiting && outputWaiting());
            reply = dispatch(unit);
            if (reply.answer && reply.answer->size() > context_.answerRoom) {
                throw answerTooLong();
            }
        } catch (const ScpiError& failure) {
            goesOn = fail(failure, text);
            ran = false;
        }
        if (ran) {
            indefiniteAnswer_ = indefiniteAnswer_ || reply.indefinite;
            if (reply.waitForOperations) {
                waiting_ = true;
                // Held back from answers_ until endWait(); it may be empty, when the unit waits
                // without answering.
                deferred_ = std::move(reply.answer);
                note(text, "waits for the sweep");
                return Progress::Waiting;
            }
            note(text, !reply.answer ? std::string("done")
                       : reply.binary  ? "block data of " + std::to_string(reply.answer->size()) + " bytes"
                                       : *reply.answer);
            if (reply.answer) {
                addAnswer(std::move(*reply.answer));
            }
        }
    }
    if (goesOn && offset_ < line_.size()) {
        return Progress::More;
    }
    // Also reached when an error ends the line early, which discards the units not yet run.
    line_.clear();
    offset_ = 0;
    busy_ = false;
    return Progress::Finished;
}

Reply Interpreter::dispatch(const ProgramUnit& unit)
{
    const Header& header = unit.header;
    const Command* command = nullptr;
    int channel = 1;
    if (header.common) {
        // Common commands leave path_ alone: in "A:B;*RST;C", C still resolves as A:C.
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
        // The last mnemonic is dropped to leave the path for the next unit: after "A:B:C", a plain
        // "D" resolves as A:B:D.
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
