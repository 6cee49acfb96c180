// Parameter values in and responses out: numbers with their suffix units and
// MINimum/MAXimum/DEFault, block data of doubles, booleans, keyword choices, and the text of numbers in
// answers. Every misfit throws the ScpiError a client should see.
#pragma once

#include "extended.h"
#include "message_parser.h"
#include "unit_text.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scpi {

// Which suffix units a number may carry (vq5320::UnitPowerOfTen lists them).
using vq5320::Quantity;

// A numeric setting's range and the value DEFault stands for.
struct Limits {
    Extended min;
    Extended max;
    Extended byDefault;
};

// True when word is keyword's short form (its capitals) or long form, in any case.
bool isKeyword(std::string_view word, std::string_view keyword);

// The only parameter of unit: MissingParameter when there is none,
// ParameterNotAllowed when there are more.
const Parameter& onlyParameter(const ProgramUnit& unit);
// ParameterNotAllowed when unit has any.
void expectNoParameters(const ProgramUnit& unit);

// A number in the quantity's base unit (Hz, dBm, s), MINimum, MAXimum and
// DEFault giving the limits and the default; DataOutOfRange outside the limits.
Extended numberIn(const Parameter& parameter, Quantity quantity, Limits limits);
// DataOutOfRange when value (NaN too) is outside the limits.
Extended withinLimits(Extended value, Limits limits);
// A whole number: an NRf rounded to the nearest integer.
long integerIn(const Parameter& parameter, long min, long max, long byDefault);
// A numeric query's optional MINimum, MAXimum or DEFault: the value it names,
// or nothing when the query has no parameter.
std::optional<Extended> limitAsked(const ProgramUnit& unit, Limits limits);
// Block data as IEEE 754 doubles, 8 bytes each, most significant byte first
// unless swapped (FORMat:BORDer); InvalidBlockData when the size is no multiple of 8.
std::vector<double> doublesIn(const Parameter& parameter, bool swapped);
// ON, OFF, or a number (0 is off, any other value rounded is on).
bool booleanIn(const Parameter& parameter);
// The index of the keyword the word stands for ("INTernal", "EXTernal").
int choiceIn(const Parameter& parameter, std::initializer_list<std::string_view> keywords);

// A number as an answer: plain decimal, at most six decimals, no trailing
// zeros (2400000000, 433920047.732697, -4).
std::string formatNumber(Extended value);
// Seconds as an answer, shortest text that reads back to the same double,
// an exponent written with an upper-case E (1E-04).
std::string formatSeconds(double value);

}  // namespace scpi
