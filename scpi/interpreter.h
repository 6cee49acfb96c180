// Runs one client's lines: each unit's header is resolved (from the root
// when it starts with ':', else relative to the previous command's path, as
// SCPI compound lines are written), its command runs, errors go to the
// client's queue, and the answers of a line's queries make one answer line.
// A command error ends the line: the units after it are not run.
#pragma once

#include "command_set.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scpi {

class Interpreter {
public:
    Interpreter(Instrument& instrument, SessionStatus& status, Instrument::Reporter reporter,
                const CommandSet& commands = commandSet());

    // What step() left: the line finished, more of it to run, or a unit
    // waiting for a pending operation (*OPC?, *WAI).
    enum class Progress { Finished, More, Waiting };

    // Runs a line (without its terminator) one command a step, so that the
    // server can serve others between a line's commands.
    void begin(std::string line);
    Progress step();
    // The operation a waiting unit waited for has completed: its answer is
    // taken, and step() goes on with the rest of the line.
    void endWait();

    // Runs a whole line. Returns false when a unit waits for a pending
    // operation: resume() goes on from there.
    bool execute(std::string line);
    bool resume();
    bool waiting() const { return waiting_; }
    // A line has begun and not finished (it may be waiting).
    bool busy() const { return busy_; }

    // Whether answers of earlier lines wait to be read by the client, for
    // the status byte's MAV bit, when set.
    std::function<bool()> outputWaiting;

    // The answers of the finished line joined by ';' and ended by a newline;
    // empty when the line asked nothing. An empty list answers an empty unit.
    std::string takeAnswer();

    // Told each command as sent and its outcome, when set.
    std::function<void(std::string_view command, std::string_view outcome)> log;

private:
    Progress runToEnd();
    Reply dispatch(const ProgramUnit& unit);
    // Queues the error; false when it ends the line.
    bool fail(const ScpiError& failure, std::string_view text);
    void addAnswer(std::string answer);
    // The current path as a client would write it, for messages.
    std::string pathText() const;
    void note(std::string_view command, std::string_view outcome) const;

    CommandContext context_;
    const CommandSet& commands_;
    std::string line_;
    std::size_t offset_ = 0;
    bool waiting_ = false;
    bool busy_ = false;
    std::optional<std::string> deferred_;
    std::vector<Mnemonic> path_;
    std::vector<std::string> answers_;
    std::size_t answerBytes_ = 0;
    // *IDN?'s answer has been given: it must end its line's answers.
    bool indefiniteAnswer_ = false;
};

}  // namespace scpi
