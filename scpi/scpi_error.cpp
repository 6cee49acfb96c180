/*
 * Turns error codes into their texts and builds the exception that carries code and detail. what()
 * gives only the standard text; entry() joins code, text and detail into one queue line. Since
 * entry() does not escape the detail, client text should go through printable() before it is put
 * there.
 */
#include "scpi_error.h"

#include <cstdio>

namespace scpi {

std::string_view errorText(int code)
{
    switch (code) {
    case NoError: return "No error";
    case CommandError: return "Command error";
    case SyntaxError: return "Syntax error";
    case DataTypeError: return "Data type error";
    case ParameterNotAllowed: return "Parameter not allowed";
    case MissingParameter: return "Missing parameter";
    case UndefinedHeader: return "Undefined header";
    case HeaderSuffixOutOfRange: return "Header suffix out of range";
    case InvalidSuffix: return "Invalid suffix";
    case InvalidBlockData: return "Invalid block data";
    case TriggerIgnored: return "Trigger ignored";
    case InitIgnored: return "Init ignored";
    case SettingsConflict: return "Settings conflict";
    case DataOutOfRange: return "Data out of range";
    case TooMuchData: return "Too much data";
    case IllegalParameterValue: return "Illegal parameter value";
    case OutOfMemory: return "Out of memory";
    case ListsNotSameLength: return "Lists not same length";
    case HardwareError: return "Hardware error";
    case MassStorageError: return "Mass storage error";
    case FileNameNotFound: return "File name not found";
    case QueueOverflow: return "Queue overflow";
    case QueryAfterIndefiniteResponse: return "Query UNTERMINATED after indefinite response";
    default: return "Unknown error";
    }
}

ScpiError::ScpiError(int code, std::string detail)
    : std::runtime_error(std::string(errorText(code))), code_(code), detail_(std::move(detail))
{
}

std::string ScpiError::entry() const
{
    std::string text = std::to_string(code_) + ",\"" + std::string(errorText(code_));
    if (!detail_.empty()) {
        // Without a detail the ';' is left out as well: -350,"Queue overflow".
        text += ';' + detail_;
    }
    return text + '"';
}

std::string printable(std::string_view text, std::size_t limit)
{
    std::string out;
    for (const char c : text) {
        // Tested before each character, so an escape may overshoot the limit: at 39 of 40 it
        // brings the text to 43, and "..." follows only if more input is left.
        if (out.size() >= limit) {
            return out + "...";
        }
        // Where char is signed, byte 0xE9 would be negative and print as \xFFFFFFE9; the cast
        // gives \xE9, which fits the buffer.
        const auto byte = static_cast<unsigned char>(c);
        // A double quote would end the error text early in SYST:ERR?'s answer.
        if (byte < 0x20 || byte > 0x7E || c == '"') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace scpi
