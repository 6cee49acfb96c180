// The server's commands: each header pattern with what its command form and
// its query form do.
#pragma once

#include "header_pattern.h"
#include "instrument.h"
#include "message_parser.h"
#include "session_status.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scpi {

// The answers of one line may take this much, the longest list's included;
// a query that would pass it is refused (-225) before it takes more.
inline constexpr std::size_t kMaxLineAnswerBytes = 262144;

// What a command works on: the board, and the status of the client that sent it.
struct CommandContext {
    Instrument& instrument;
    SessionStatus& status;
    // Reports a late error (a sweep that fails) to this client.
    Instrument::Reporter reporter;
    // FORMat:BORDer SWAPped: this client's block data comes least significant byte first.
    bool swappedBlocks = false;
    // FORMat[:DATA] REAL,64: lists are answered as block data of doubles.
    bool realData = false;
    // How many bytes the query being run may still answer in its line.
    std::size_t answerRoom = 0;
    // An answer waits to be read (this line's earlier ones or earlier
    // lines'): the status byte's MAV bit.
    bool answerWaiting = false;
};

struct Reply {
    std::optional<std::string> answer;
    // The answer, and the rest of the line, wait until no operation is pending.
    bool waitForOperations = false;
    // Arbitrary ASCII (*IDN?): it must be the line's last answer.
    bool indefinite = false;
    // Block data: logged by its size, not its bytes.
    bool binary = false;
};

// The refusal of a query whose answer would pass its line's room.
ScpiError answerTooLong();

using Handler = Reply (*)(CommandContext&, const ProgramUnit&, int channel);

struct Command {
    HeaderPattern pattern;
    Handler command = nullptr;  // the form without '?', when there is one
    Handler query = nullptr;    // the form with '?', when there is one
};

struct Resolution {
    const Command* command = nullptr;
    int channel = 1;
    int error = UndefinedHeader;
};

class CommandSet {
public:
    CommandSet();

    // A common command by its name without '*', in any letter case.
    const Command* common(std::string_view name) const;
    // The first tree command whose pattern the path matches. A header suffix
    // out of range is reported only when no command matches outright.
    Resolution resolve(const std::vector<Mnemonic>& path) const;

private:
    std::vector<Command> common_;
    std::vector<Command> tree_;
};

const CommandSet& commandSet();

}  // namespace scpi
