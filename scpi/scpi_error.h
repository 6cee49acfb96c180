// The SCPI errors this server reports: standard numbers and texts, and the
// exception that carries one out of a command to the session that ran it.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace scpi {

enum ErrorCode : int {
    NoError = 0,
    CommandError = -100,
    SyntaxError = -102,
    DataTypeError = -104,
    ParameterNotAllowed = -108,
    MissingParameter = -109,
    UndefinedHeader = -113,
    HeaderSuffixOutOfRange = -114,
    InvalidSuffix = -131,
    InvalidBlockData = -161,
    TriggerIgnored = -211,
    InitIgnored = -213,
    SettingsConflict = -221,
    DataOutOfRange = -222,
    TooMuchData = -223,
    IllegalParameterValue = -224,
    OutOfMemory = -225,
    ListsNotSameLength = -226,
    HardwareError = -240,
    MassStorageError = -250,
    FileNameNotFound = -256,
    QueueOverflow = -350,
    QueryAfterIndefiniteResponse = -440,
};

// The standard text of a code ("Undefined header").
std::string_view errorText(int code);

// Command errors (-100 to -199) end the line: the units after one are not run.
constexpr bool isCommandError(int code) { return code <= -100 && code > -200; }

class ScpiError : public std::runtime_error {
public:
    // detail says what was wrong in this instance; it must be plain ASCII.
    ScpiError(int code, std::string detail = {});

    int code() const { return code_; }
    const std::string& detail() const { return detail_; }

    // The error queue's form: -113,"Undefined header;FREQ:FOO".
    std::string entry() const;

private:
    int code_;
    std::string detail_;
};

// A printable form of text that came from a client, for error details and the
// log: control characters and bytes above 0x7E become \xNN, and the result is
// cut at limit characters with "..." appended.
std::string printable(std::string_view text, std::size_t limit = 40);

}  // namespace scpi
