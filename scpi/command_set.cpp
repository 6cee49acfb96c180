/*
 * Carries out each SCPI command and query, and maps header text to the function that does it. A
 * parsed unit is looked up by common() for star commands or by resolve() for the tree. The handler
 * found gets the client's context, the unit and a channel, reads its parameters, acts on the
 * instrument or on the client's status, and returns a Reply. Refusals leave as a thrown ScpiError.
 * Settings of the board live in the shared Instrument, while byte order and data format live in
 * the context. *LRN?, *SAV and *RCL write the settings out as a command line and run it again.
 */
#include "command_set.h"

#include "frequency_planner.h"
#include "interpreter.h"
#include "scpi_values.h"

#include <array>
#include <bit>
#include <charconv>
#include <chrono>

namespace scpi {

namespace {

// What a reset loads on both channels.
constexpr Extended kResetFrequency = 2.0e9;
constexpr Extended kBand = vq5320::PlannerMaxFreq - vq5320::PlannerMinFreq;

// The three numbers are the minimum, the maximum and the default. The same table serves the
// command and its query, so that MIN, MAX and DEF mean the same value whether they are set or
// asked for.
constexpr Limits kFrequencyLimits{vq5320::PlannerMinFreq, vq5320::PlannerMaxFreq, kResetFrequency};
constexpr Limits kStartLimits{vq5320::PlannerMinFreq, vq5320::PlannerMaxFreq, vq5320::PlannerMinFreq};
constexpr Limits kStopLimits{vq5320::PlannerMinFreq, vq5320::PlannerMaxFreq, vq5320::PlannerMaxFreq};
constexpr Limits kCenterLimits{vq5320::PlannerMinFreq, vq5320::PlannerMaxFreq,
                               (vq5320::PlannerMinFreq + vq5320::PlannerMaxFreq) / 2};
// A negative span sweeps down, as a stop below the start does.
constexpr Limits kSpanLimits{-kBand, kBand, kBand};
constexpr Limits kStepLimits{1, kBand, 597.5e6};
constexpr Limits kPointsLimits{1, Extended(vq5320::kMaxSweepPoints), 11};
constexpr Limits kDwellLimits{0, kMaxDwellSeconds, 0.01};
// Only the range. The levels between are narrowed to the four steps later, by AmplitudeOfLevel.
// Both ends and the default are steps themselves, so MIN, MAX and DEF pass that second check.
constexpr Limits kPowerLimits{-4, 5, 5};

// The second member says whether the line must wait for the pending operation before it goes on;
// an ordinary answer does not.
Reply answer(std::string text) { return {std::move(text), false}; }
// A bare string literal would pick this overload, because a pointer converts to bool before it
// converts to std::string: answer("0") would give 1. That is why callers with a literal wrap it in
// std::string.
Reply answer(bool value) { return answer(std::string(value ? "1" : "0")); }
Reply done() { return {}; }

// A numeric query: the setting, or the MINimum, MAXimum or DEFault asked for.
Reply numberAnswer(const ProgramUnit& unit, Limits limits, Extended setting)
{
    // Without a limit keyword limitAsked gives nothing and the setting itself is answered. The
    // limit and the setting go through the same formatting.
    return answer(formatNumber(limitAsked(unit, limits).value_or(setting)));
}

// Common commands.

Reply identify(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    std::string serial = printable(context.instrument.serial());
    // Commas part the four fields of the *IDN? answer and semicolons part the answers of a line,
    // so neither may come from the serial number: "A,1;2" is sent as "A_1_2".
    for (char& c : serial) {
        if (c == ',' || c == ';') {
            c = '_';
        }
    }
    Reply reply = answer("Quellmar,VQ5320," + serial + "," VQ5320_VERSION);
    // As for *LRN?, the mark that the answer must be its line's last.
    reply.indefinite = true;
    return reply;
}

Reply options(CommandContext&, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    return answer(std::string("0"));
}

Reply resetInstrument(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    // Byte order and data format belong to the context, the rest to the instrument that the
    // clients share: a reset changes the board for everyone but these two formats only here. The
    // status registers and the error queue are not touched by this handler.
    context.swappedBlocks = false;
    context.realData = false;
    context.instrument.reset();
    return done();
}

Reply clearStatus(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    context.status.clear();
    return done();
}

Reply setEventEnable(CommandContext& context, const ProgramUnit& unit, int)
{
    // The range check comes before the narrowing to eight bits, so 256 is refused and does not
    // become 0. The last argument is what DEFault stands for.
    context.status.setEventStatusEnable(std::uint8_t(integerIn(onlyParameter(unit), 0, 255, 0)));
    return done();
}

Reply eventEnable(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    return answer(std::to_string(context.status.eventStatusEnable()));
}

Reply eventStatus(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    // Reading *ESR? also clears the register, as IEEE 488.2 asks, so a second query straight after
    // it does not see the same events again.
    return answer(std::to_string(context.status.takeEventStatus()));
}

Reply setServiceRequestEnable(CommandContext& context, const ProgramUnit& unit, int)
{
    context.status.setServiceRequestEnable(std::uint8_t(integerIn(onlyParameter(unit), 0, 255, 0)));
    return done();
}

Reply serviceRequestEnable(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    return answer(std::to_string(context.status.serviceRequestEnable()));
}

Reply operationComplete(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    // With a sweep pending the event is only armed: the session sets it from sweepEnded through
    // operationsCompleted, or drops it when *RST ended the sweep. With nothing pending no such
    // call would come, so the event is set here at once.
    if (context.instrument.operationPending()) {
        context.status.armOperationComplete();
    } else {
        context.status.setEvent(OperationComplete);
    }
    return done();
}

Reply operationCompleteQuery(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    // The answer is ready now, but with an operation pending the line stops here in the Waiting
    // state. The board's thread stays free for other clients meanwhile, and the session's
    // sweepEnded lets the line go on.
    return {"1", context.instrument.operationPending()};
}

Reply waitToContinue(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    // The same wait as *OPC?, without an answer: the commands behind *WAI in the line are held
    // until the operation ends.
    return {std::nullopt, context.instrument.operationPending()};
}

Reply statusByte(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    // Whether answers are still to be read is not a matter of the status registers, so it is
    // handed in for the message available bit.
    return answer(std::to_string(context.status.statusByte(context.answerWaiting)));
}

Reply selfTest(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    // In a sweep the test cannot run: that is no failure of the board.
    if (context.instrument.sweeping()) {
        throw ScpiError(SettingsConflict, "a sweep is running; the self-test cannot run");
    }
    // The sweep check stands before this block on purpose: thrown inside, it would be caught below
    // and answered as a failed test. Only a ScpiError from the test itself becomes the answer 1;
    // another exception passes through.
    try {
        context.instrument.selfTest();
        return answer(std::string("0"));
    } catch (const ScpiError& error) {
        // The answer says the test failed; the queue says why.
        context.status.report(error);
        return answer(std::string("1"));
    }
}

Reply trigger(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    context.instrument.trigger();
    return done();
}

// SYSTem.

Reply nextError(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    return answer(context.status.nextError());
}

Reply allErrors(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    return answer(context.status.allErrors());
}

Reply errorCount(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    return answer(std::to_string(context.status.errorCount()));
}

Reply scpiVersion(CommandContext&, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    return answer(std::string("1999.0"));
}

// STATus.

template <EventRegister& (SessionStatus::*Register)()>
Reply takeEvents(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    // Takes the event register, which SCPI clears on reading. The condition queries further down
    // read the present state and leave it as it is.
    return answer(std::to_string((context.status.*Register)().take()));
}

// The register is chosen by a member function given as template argument, so one body serves both
// the OPERation and the QUEStionable register. Each instance is still a plain function, which the
// command table can hold as a Handler.
template <EventRegister& (SessionStatus::*Register)()>
Reply setEventMask(CommandContext& context, const ProgramUnit& unit, int)
{
    (context.status.*Register)().setEnable(std::uint16_t(integerIn(onlyParameter(unit), 0, 65535, 0)));
    return done();
}

template <EventRegister& (SessionStatus::*Register)()>
Reply eventMask(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    return answer(std::to_string((context.status.*Register)().enable()));
}

template <EventRegister& (SessionStatus::*Register)(), bool Positive>
Reply setTransitions(CommandContext& context, const ProgramUnit& unit, int)
{
    // DEFault differs by direction: all bits for the positive filter, none for the negative one.
    // With both at their defaults an event is recorded when a condition appears, not when it goes
    // away.
    const auto mask = std::uint16_t(integerIn(onlyParameter(unit), 0, 65535, Positive ? EventRegister::kAllPositive : 0));
    EventRegister& events = (context.status.*Register)();
    if (Positive) {
        events.setPositiveTransitions(mask);
    } else {
        events.setNegativeTransitions(mask);
    }
    return done();
}

template <EventRegister& (SessionStatus::*Register)(), bool Positive>
Reply transitions(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    const EventRegister& events = (context.status.*Register)();
    return answer(std::to_string(Positive ? events.positiveTransitions() : events.negativeTransitions()));
}

Reply operationCondition(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    // Conditions describe the board and come from the instrument, the same for each client. The
    // event registers and masks belong to the client's own status, which is built on these
    // conditions.
    return answer(std::to_string(context.instrument.conditions().operation.condition()));
}

Reply questionableCondition(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    return answer(std::to_string(context.instrument.conditions().questionable.condition()));
}

Reply presetStatus(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    context.status.preset();
    return done();
}

// Channel settings.

Reply setFrequency(CommandContext& context, const ProgramUnit& unit, int channel)
{
    // The number is read and checked before the instrument is called, so a bad parameter leaves
    // the channel as it was.
    context.instrument.setFrequency(channel, numberIn(onlyParameter(unit), Quantity::Frequency, kFrequencyLimits));
    return done();
}

Reply frequency(CommandContext& context, const ProgramUnit& unit, int channel)
{
    return numberAnswer(unit, kFrequencyLimits, context.instrument.frequency(channel));
}

// The amplitude list index of a power level: the steps +5, +2, -1 and -4 dBm.
std::int32_t amplitudeOf(const Parameter& parameter)
{
    // Two checks in turn: a level outside -4 to +5 dBm is refused by numberIn, and one inside that
    // range which has no index is refused below. The index, not the level, is what the instrument
    // stores.
    const auto index = vq5320::AmplitudeOfLevel(numberIn(parameter, Quantity::Power, kPowerLimits));
    if (!index) {
        throw ScpiError(DataOutOfRange, "the steps are +5, +2, -1 and -4 dBm");
    }
    return *index;
}

std::string levelText(std::int32_t amplitude)
{
    return std::to_string(vq5320::kAmplitudeLevelsDbm.at(std::size_t(amplitude)));
}

Reply setPower(CommandContext& context, const ProgramUnit& unit, int channel)
{
    context.instrument.setAmplitude(channel, amplitudeOf(onlyParameter(unit)));
    return done();
}

Reply power(CommandContext& context, const ProgramUnit& unit, int channel)
{
    // The setting is an index into the table of levels, while the limits are levels in dBm. The
    // two need different formatting, which is why numberAnswer is not used here.
    if (const auto asked = limitAsked(unit, kPowerLimits)) {
        return answer(formatNumber(*asked));
    }
    return answer(levelText(context.instrument.amplitude(channel)));
}

Reply setOutput(CommandContext& context, const ProgramUnit& unit, int channel)
{
    context.instrument.setOutput(channel, booleanIn(onlyParameter(unit)));
    return done();
}

Reply output(CommandContext& context, const ProgramUnit& unit, int channel)
{
    expectNoParameters(unit);
    return answer(context.instrument.output(channel));
}

Reply setReference(CommandContext& context, const ProgramUnit& unit, int)
{
    context.instrument.setReference(choiceIn(onlyParameter(unit), {"INTernal", "EXTernal"}) == 1);
    return done();
}

Reply reference(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    return answer(std::string(context.instrument.externalReference() ? "EXT" : "INT"));
}

// Sweeps and lists.

Reply setMode(CommandContext& context, const ProgramUnit& unit, int channel)
{
    // Indexed by the position of the keyword in the list below, so both must keep the same order:
    // SWEep is choice 2 and gives kModes[2]. CW and FIXed are two names of one mode, which the
    // query answers as CW.
    static constexpr std::array<FrequencyMode, 4> kModes{FrequencyMode::Fixed, FrequencyMode::Fixed,
                                                         FrequencyMode::Sweep, FrequencyMode::List};
    const int choice = choiceIn(onlyParameter(unit), {"CW", "FIXed", "SWEep", "LIST"});
    context.instrument.setMode(channel, kModes[std::size_t(choice)]);
    return done();
}

Reply mode(CommandContext& context, const ProgramUnit& unit, int channel)
{
    expectNoParameters(unit);
    switch (context.instrument.sweepSettings(channel).mode) {
    case FrequencyMode::Sweep: return answer(std::string("SWE"));
    case FrequencyMode::List: return answer(std::string("LIST"));
    case FrequencyMode::Fixed: break;
    }
    return answer(std::string("CW"));
}

Reply setStart(CommandContext& context, const ProgramUnit& unit, int channel)
{
    // In an assignment the right side is evaluated first, so a wrong or missing parameter throws
    // before editSweep is called. The other one-line setters of sweep settings rely on the same
    // order.
    context.instrument.editSweep(channel).start = numberIn(onlyParameter(unit), Quantity::Frequency, kStartLimits);
    return done();
}

Reply start(CommandContext& context, const ProgramUnit& unit, int channel)
{
    return numberAnswer(unit, kStartLimits, context.instrument.sweepSettings(channel).start);
}

Reply setStop(CommandContext& context, const ProgramUnit& unit, int channel)
{
    context.instrument.editSweep(channel).stop = numberIn(onlyParameter(unit), Quantity::Frequency, kStopLimits);
    return done();
}

Reply stop(CommandContext& context, const ProgramUnit& unit, int channel)
{
    return numberAnswer(unit, kStopLimits, context.instrument.sweepSettings(channel).stop);
}

// Start and stop from a center and a span, both of which must stay in the band.
void setStartAndStop(CommandContext& context, int channel, Extended center, Extended span)
{
    // Half the span goes to each side, and a negative span swaps the ends: a center of 3 GHz with
    // a span of -2 GHz gives a start of 4 GHz and a stop of 2 GHz.
    const Extended start = center - span / 2;
    const Extended stop = center + span / 2;
    // Written as the negation of "all within" so that a value that is not a number is refused as
    // well, since each comparison with it is false. The check comes before editSweep, so start and
    // stop change together or not at all.
    if (!(start >= kStartLimits.min && start <= kStartLimits.max && stop >= kStopLimits.min &&
          stop <= kStopLimits.max)) {
        throw ScpiError(DataOutOfRange, "start " + formatNumber(start) + " Hz, stop " + formatNumber(stop) +
                                            " Hz: both must be within 25 MHz to 6 GHz");
    }
    SweepSettings& sweep = context.instrument.editSweep(channel);
    sweep.start = start;
    sweep.stop = stop;
}

Reply setCenter(CommandContext& context, const ProgramUnit& unit, int channel)
{
    // A new center keeps the span the sweep has now. From 1 to 3 GHz, a center of 5 GHz gives 4 to
    // 6 GHz, but 5.5 GHz would put the stop at 6.5 GHz and is refused although it lies in
    // kCenterLimits itself.
    const SweepSettings& sweep = context.instrument.sweepSettings(channel);
    setStartAndStop(context, channel, numberIn(onlyParameter(unit), Quantity::Frequency, kCenterLimits),
                    sweep.stop - sweep.start);
    return done();
}

Reply center(CommandContext& context, const ProgramUnit& unit, int channel)
{
    const SweepSettings& sweep = context.instrument.sweepSettings(channel);
    return numberAnswer(unit, kCenterLimits, (sweep.start + sweep.stop) / 2);
}

Reply setSpan(CommandContext& context, const ProgramUnit& unit, int channel)
{
    // A new span keeps the present center, so how much fits depends on it: about a center of 1 GHz
    // the widest is 1.95 GHz, from 25 MHz to 1.975 GHz. SPAN MAX therefore passes kSpanLimits but
    // is refused unless the center is the middle of the band.
    const SweepSettings& sweep = context.instrument.sweepSettings(channel);
    setStartAndStop(context, channel, (sweep.start + sweep.stop) / 2,
                    numberIn(onlyParameter(unit), Quantity::Frequency, kSpanLimits));
    return done();
}

Reply span(CommandContext& context, const ProgramUnit& unit, int channel)
{
    const SweepSettings& sweep = context.instrument.sweepSettings(channel);
    // Stop less start, with its sign: a sweep set to run from a higher to a lower frequency
    // answers a negative span.
    return numberAnswer(unit, kSpanLimits, sweep.stop - sweep.start);
}

Reply setStep(CommandContext& context, const ProgramUnit& unit, int channel)
{
    const Extended step = numberIn(onlyParameter(unit), Quantity::Frequency, kStepLimits);
    SweepSettings& sweep = context.instrument.editSweep(channel);
    sweep.step = step;
    // Step and points both describe a linear sweep, and this flag says which was set last and so
    // counts. The number of points is kept, not recomputed, and setPoints turns the flag back
    // while keeping the step.
    sweep.byStep = true;
    return done();
}

Reply step(CommandContext& context, const ProgramUnit& unit, int channel)
{
    return numberAnswer(unit, kStepLimits, context.instrument.sweepSettings(channel).step);
}

Reply setPoints(CommandContext& context, const ProgramUnit& unit, int channel)
{
    // The same range and default as kPointsLimits, given again as whole numbers: the two must be
    // changed together, or POINts? MAX would name a value that POINts refuses.
    const long points = integerIn(onlyParameter(unit), 1, long(vq5320::kMaxSweepPoints), 11);
    SweepSettings& sweep = context.instrument.editSweep(channel);
    sweep.points = points;
    sweep.byStep = false;
    return done();
}

Reply points(CommandContext& context, const ProgramUnit& unit, int channel)
{
    return numberAnswer(unit, kPointsLimits, Extended(context.instrument.sweepSettings(channel).points));
}

Reply setDwell(CommandContext& context, const ProgramUnit& unit, int channel)
{
    context.instrument.editSweep(channel).dwell =
        double(numberIn(onlyParameter(unit), Quantity::Time, kDwellLimits));
    return done();
}

Reply dwell(CommandContext& context, const ProgramUnit& unit, int channel)
{
    return answer(formatSeconds(double(limitAsked(unit, kDwellLimits)
                                           .value_or(context.instrument.sweepSettings(channel).dwell))));
}

Reply setSpacing(CommandContext& context, const ProgramUnit& unit, int channel)
{
    const int choice = choiceIn(onlyParameter(unit), {"LINear", "LOGarithmic"});
    context.instrument.editSweep(channel).spacing = choice == 0 ? Spacing::Linear : Spacing::Logarithmic;
    return done();
}

Reply spacing(CommandContext& context, const ProgramUnit& unit, int channel)
{
    expectNoParameters(unit);
    return answer(std::string(context.instrument.sweepSettings(channel).spacing == Spacing::Linear ? "LIN" : "LOG"));
}

Reply setDirection(CommandContext& context, const ProgramUnit& unit, int channel)
{
    context.instrument.editSweep(channel).down = choiceIn(onlyParameter(unit), {"UP", "DOWN"}) == 1;
    return done();
}

Reply direction(CommandContext& context, const ProgramUnit& unit, int channel)
{
    expectNoParameters(unit);
    return answer(std::string(context.instrument.sweepSettings(channel).down ? "DOWN" : "UP"));
}

Reply sweepTime(CommandContext& context, const ProgramUnit& unit, int channel)
{
    expectNoParameters(unit);
    const SweepSummary summary = context.instrument.sweepSummary(channel);
    // The conversion to seconds is done by the duration type, so it holds whatever unit the
    // summary counts in.
    return answer(formatSeconds(std::chrono::duration<double>(summary.time).count()));
}

// The values of a list command: numbers (MINimum, MAXimum and DEFault too) or
// one block of doubles, each checked; all or none are taken.
template <typename Convert>
auto listOf(const CommandContext& context, const ProgramUnit& unit, Quantity quantity, Limits limits, Convert convert)
{
    if (unit.parameters.empty()) {
        throw ScpiError(MissingParameter);
    }
    using Value = decltype(convert(Extended(0)));
    // The element type follows from what convert returns: frequencies stay Extended, dwells become
    // double, powers become amplitude indexes. The values gather here and reach the sweep only
    // once the whole list has passed.
    std::vector<Value> values;
    // The first parameter decides the form. If it is a block, onlyParameter refuses anything after
    // it; a block that comes later among numbers is refused in the loop below.
    if (unit.parameters.front().kind == Parameter::Kind::Block) {
        const std::vector<double> raw = doublesIn(onlyParameter(unit), context.swappedBlocks);
        // A block is one parameter however many doubles it holds, so the parser's limit on
        // parameters does not bound it and the count is checked here.
        if (raw.size() > kMaxListPoints) {
            throw ScpiError(TooMuchData, "more than " + std::to_string(kMaxListPoints) + " list points");
        }
        values.reserve(raw.size());
        for (const double value : raw) {
            // Block values carry no unit and no keyword: they are taken as hertz, seconds or dBm
            // and held to the same limits as written numbers.
            values.push_back(convert(withinLimits(value, limits)));
        }
        return values;
    }
    // The parser has refused a unit of more parameters than a list may hold.
    static_assert(kMaxParameters <= kMaxListPoints);
    values.reserve(unit.parameters.size());
    for (const Parameter& parameter : unit.parameters) {
        if (parameter.kind == Parameter::Kind::Block) {
            throw ScpiError(DataTypeError, "block data must be the list's only parameter");
        }
        values.push_back(convert(numberIn(parameter, quantity, limits)));
    }
    return values;
}

// A list answer, given up with OutOfMemory as soon as it outgrows the room
// its line has left, before it takes more memory than that.
template <typename Value, typename Format>
std::string joined(const CommandContext& context, const std::vector<Value>& values, Format format)
{
    std::string out;
    for (const Value& value : values) {
        if (!out.empty()) {
            out += ',';
        }
        out += format(value);
        // Checked after each value, so the text overshoots the room by no more than one value and
        // its comma before it is given up.
        if (out.size() > context.answerRoom) {
            throw answerTooLong();
        }
    }
    return out;
}

// A list answer as IEEE 488.2 definite-length block data of doubles, in the
// client's byte order.
Reply blockAnswer(const CommandContext& context, const std::vector<double>& values)
{
    std::string bytes;
    bytes.reserve(values.size() * 8);
    for (const double value : values) {
        const auto bits = std::bit_cast<std::uint64_t>(value);
        for (int i = 0; i < 8; ++i) {
            // Normal order sends the highest byte first. For 1.0, whose bits are 3FF0000000000000
            // in hexadecimal, the shifts 56, 48 and on give 3F F0 and six zero bytes; swapped, the
            // shifts 0, 8 and on give the six zeros, then F0 3F.
            const int shift = context.swappedBlocks ? 8 * i : 56 - 8 * i;
            bytes += char((bits >> shift) & 0xFFU);
        }
    }
    const std::string length = std::to_string(bytes.size());
    // The header is "#", the number of digits in the length, then the length in bytes. Three
    // doubles take 24 bytes and start with "#224"; an empty list gives "#10" and no data.
    Reply reply = answer("#" + std::to_string(length.size()) + length + bytes);
    // Raw bytes may happen to equal a comma, a semicolon or a line end, so this text must not be
    // treated as characters.
    reply.binary = true;
    return reply;
}

// Format serves the text form and convert the block form, and the client's data format decides
// which of the two is used. A power list thus gives levels in dBm either way, not the indexes it
// is stored as.
template <typename Value, typename Format, typename Convert>
Reply listAnswer(const CommandContext& context, const std::vector<Value>& values, Format format, Convert convert)
{
    if (!context.realData) {
        return answer(joined(context, values, format));
    }
    std::vector<double> doubles;
    doubles.reserve(values.size());
    for (const Value& value : values) {
        doubles.push_back(convert(value));
    }
    return blockAnswer(context, doubles);
}

Reply setListFrequencies(CommandContext& context, const ProgramUnit& unit, int channel)
{
    // The right side runs first, so the old list stays whole when one value of the new one is
    // refused. A list that passes replaces the old one; it is not added to it.
    context.instrument.editSweep(channel).list = listOf(context, unit, Quantity::Frequency, kFrequencyLimits, [](Extended v) { return v; });
    return done();
}

Reply listFrequencies(CommandContext& context, const ProgramUnit& unit, int channel)
{
    expectNoParameters(unit);
    return listAnswer(context, context.instrument.sweepSettings(channel).list, formatNumber,
                      [](Extended value) { return double(value); });
}

Reply setListDwells(CommandContext& context, const ProgramUnit& unit, int channel)
{
    context.instrument.editSweep(channel).listDwell =
        listOf(context, unit, Quantity::Time, kDwellLimits, [](Extended v) { return double(v); });
    return done();
}

Reply listDwells(CommandContext& context, const ProgramUnit& unit, int channel)
{
    expectNoParameters(unit);
    return listAnswer(context, context.instrument.sweepSettings(channel).listDwell, formatSeconds,
                      [](double value) { return value; });
}

Reply setListPowers(CommandContext& context, const ProgramUnit& unit, int channel)
{
    context.instrument.editSweep(channel).listAmplitude = listOf(context, unit, Quantity::Power, kPowerLimits, [](Extended v) {
        const auto index = vq5320::AmplitudeOfLevel(v);
        if (!index) {
            throw ScpiError(DataOutOfRange, "the steps are +5, +2, -1 and -4 dBm");
        }
        return *index;
    });
    return done();
}

Reply listPowers(CommandContext& context, const ProgramUnit& unit, int channel)
{
    expectNoParameters(unit);
    return listAnswer(context, context.instrument.sweepSettings(channel).listAmplitude, levelText,
                      [](std::int32_t amplitude) { return double(vq5320::kAmplitudeLevelsDbm.at(std::size_t(amplitude))); });
}

Reply listPoints(CommandContext& context, const ProgramUnit& unit, int channel)
{
    expectNoParameters(unit);
    // Counts the frequency list alone; the dwell and power lists have no part in it.
    return answer(std::to_string(context.instrument.sweepSettings(channel).list.size()));
}

Reply setByteOrder(CommandContext& context, const ProgramUnit& unit, int)
{
    // Works both ways: listOf reads blocks in this order and blockAnswer writes them in it.
    context.swappedBlocks = choiceIn(onlyParameter(unit), {"NORMal", "SWAPped"}) == 1;
    return done();
}

Reply byteOrder(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    return answer(std::string(context.swappedBlocks ? "SWAP" : "NORM"));
}

Reply setDataFormat(CommandContext& context, const ProgramUnit& unit, int)
{
    if (unit.parameters.empty()) {
        throw ScpiError(MissingParameter);
    }
    if (unit.parameters.size() > 2) {
        throw ScpiError(ParameterNotAllowed, "a type and a length at most");
    }
    const bool real = choiceIn(unit.parameters.front(), {"ASCii", "REAL"}) == 1;
    if (unit.parameters.size() == 2) {
        // The length left by DEFault depends on the type, 64 for REAL and 0 for ASCii. A length
        // outside 0 to 64 is refused by integerIn; one inside that does not fit the type, such as
        // REAL,32, is refused by the next check.
        const long length = integerIn(unit.parameters.back(), 0, 64, real ? 64 : 0);
        if (length != (real ? 64 : 0)) {
            throw ScpiError(IllegalParameterValue, real ? "REAL takes 64 bits only" : "ASCii takes no length but 0");
        }
    }
    // Set once both parameters have passed, so a refused command keeps the old format. It shapes
    // list answers only: listOf accepts blocks and numbers whatever is set here.
    context.realData = real;
    return done();
}

Reply dataFormat(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    return answer(std::string(context.realData ? "REAL,64" : "ASC"));
}

Reply initiate(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    // A sweep outlives the command that starts it, so the client's reporter goes along for errors
    // that come later. The session's reporter holds its status weakly: once the client is gone,
    // such errors are dropped.
    context.instrument.initiate(context.reporter);
    return done();
}

Reply setContinuous(CommandContext& context, const ProgramUnit& unit, int)
{
    context.instrument.setContinuous(booleanIn(onlyParameter(unit)), context.reporter);
    return done();
}

Reply continuous(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    return answer(context.instrument.continuous());
}

Reply abortSweep(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    context.instrument.abort();
    return done();
}

Reply setTriggerSource(CommandContext& context, const ProgramUnit& unit, int)
{
    const int choice = choiceIn(onlyParameter(unit), {"IMMediate", "BUS"});
    context.instrument.setTriggerSource(choice == 0 ? TriggerSource::Immediate : TriggerSource::Bus);
    return done();
}

Reply triggerSource(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    return answer(std::string(context.instrument.triggerSource() == TriggerSource::Bus ? "BUS" : "IMM"));
}

// A value as the shortest decimal that reads back as exactly the same value,
// so that a frequency set again loads the very setting it came from.
std::string exactNumber(Extended value)
{
    char text[64];
    // std::to_chars writes no terminating null, so the end it returns gives the length. It picks
    // the shorter of plain and exponent form: 2 GHz comes out as 2e+09.
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

template <typename Value, typename Format>
std::string listText(const std::vector<Value>& values, Format format)
{
    std::string out;
    for (const Value& value : values) {
        out += (out.empty() ? "" : ",") + format(value);
    }
    return out;
}

// *LRN?: the line that sets the instrument up again as it is: the board's
// reference, each channel's frequency, power and output, and each channel's
// sweep and list settings, after a *RST.
std::string learnLine(const Instrument& instrument)
{
    const BoardSettings& board = instrument.boardSettings();
    // *RST comes first, so that whatever the line leaves out stands at its reset value. The colon
    // in ";:" starts again at the root of the tree, while a header without it stays beside the one
    // before: ";POW" after ":SOUR1:FREQ" means SOUR1:POW.
    std::string line = std::string("*RST;:ROSC:SOUR ") + (board.externalReference ? "EXT" : "INT");
    for (int channel = 1; channel <= 2; ++channel) {
        const vq5320::ChannelSettings& settings = board.channels[std::size_t(channel - 1)];
        const std::string number = std::to_string(channel);
        // The frequency written is the one reached, and the output comes last, so that it is
        // switched on when frequency and power are already set.
        line += ";:SOUR" + number + ":FREQ " + exactNumber(settings.reached) + ";POW " +
                levelText(settings.amplitude) + ";:OUTP" + number + (settings.outputOn ? " ON" : " OFF");
    }
    for (int channel = 1; channel <= 2; ++channel) {
        const SweepSettings& sweep = instrument.sweepSettings(channel);
        const std::string source = ";:SOUR" + std::to_string(channel);
        const std::string points = "POIN " + std::to_string(sweep.points);
        const std::string step = "STEP " + exactNumber(sweep.step);
        line += source + ":FREQ:STAR " + exactNumber(sweep.start) + ";STOP " + exactNumber(sweep.stop);
        // The one set last shapes a linear sweep.
        line += source + ":SWE:" + (sweep.byStep ? points + ";" + step : step + ";" + points);
        line += ";DWEL " + formatSeconds(sweep.dwell) + ";SPAC " +
                (sweep.spacing == Spacing::Linear ? "LIN" : "LOG") + ";DIR " + (sweep.down ? "DOWN" : "UP");
        line += source + ":LIST:DWEL " + listText(sweep.listDwell, formatSeconds);
        // An empty list is left out, since listOf refuses a list command without values. FREQ and
        // POW follow LIST:DWEL without a leading colon, so they name the channel's lists and not
        // its fixed settings.
        if (!sweep.list.empty()) {
            line += ";FREQ " + listText(sweep.list, exactNumber);
        }
        if (!sweep.listAmplitude.empty()) {
            line += ";POW " + listText(sweep.listAmplitude, levelText);
        }
    }
    // A loop of its own, so that the settings and lists of both channels are loaded before either
    // leaves the fixed mode. A fixed channel is not written, which relies on *RST leaving it so.
    for (int channel = 1; channel <= 2; ++channel) {
        const FrequencyMode mode = instrument.sweepSettings(channel).mode;
        if (mode != FrequencyMode::Fixed) {
            line += ";:SOUR" + std::to_string(channel) + ":FREQ:MODE " + (mode == FrequencyMode::Sweep ? "SWE" : "LIST");
        }
    }
    // The trigger source closes the line. No INITiate command is written, neither for a single
    // sweep nor for continuous ones.
    return line + ";:TRIG:SOUR " + (instrument.triggerSource() == TriggerSource::Bus ? "BUS" : "IMM");
}

Reply learn(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    // Its answer holds ';' of its own: it must be its line's last.
    Reply reply = answer(learnLine(context.instrument));
    reply.indefinite = true;
    return reply;
}

int stateNumber(CommandContext& context, const ProgramUnit& unit)
{
    const int number = int(integerIn(onlyParameter(unit), 0, kSavedStates - 1, 0));
    // A saved line runs through an interpreter of its own inside *RCL. Without this refusal a
    // state that recalls itself would nest without end. The flag belongs to the instrument and is
    // set by recallState just while the line runs.
    if (context.instrument.recalling) {
        throw ScpiError(SettingsConflict, "a recalled state cannot save or recall another");
    }
    return number;
}

Reply saveState(CommandContext& context, const ProgramUnit& unit, int)
{
    const int number = stateNumber(context, unit);
    // Keeps the very text *LRN? would answer, so what a recall restores is exactly what learnLine
    // writes.
    context.instrument.savedStates().save(number, learnLine(context.instrument));
    return done();
}

Reply recallState(CommandContext& context, const ProgramUnit& unit, int)
{
    const int number = stateNumber(context, unit);
    // This and the lookup come before anything is run: the saved line begins with *RST, so a
    // refusal after that would already have cost the present settings.
    if (context.instrument.sweeping()) {
        throw ScpiError(SettingsConflict, "a sweep is running");
    }
    const auto line = context.instrument.savedStates().load(number);
    if (!line) {
        throw ScpiError(FileNameNotFound, "state " + std::to_string(number) + " was never saved");
    }
    // Its commands run as a line of this client's, their errors in its queue.
    context.instrument.recalling = true;
    // The flag must be cleared on each way out, whatever was thrown: left set, it would refuse
    // *SAV and *RCL to all clients from then on. The error then goes on to the caller as it would
    // have without the recall.
    try {
        Interpreter(context.instrument, context.status, context.reporter).execute(*line);
    } catch (...) {
        context.instrument.recalling = false;
        throw;
    }
    context.instrument.recalling = false;
    return done();
}

}  // namespace

ScpiError answerTooLong()
{
    return ScpiError(OutOfMemory,
                     "the answers of one line may take at most " + std::to_string(kMaxLineAnswerBytes) + " bytes");
}

CommandSet::CommandSet()
{
    // A null handler marks a form that does not exist: *IDN has only a query, *RST only a command.
    // In the patterns capitals are the short form, brackets enclose what may be left out, a bar
    // parts alternatives and # takes the channel number, so SOUR2:FREQ:CW and FREQ both reach
    // setFrequency.
    const auto add = [](std::vector<Command>& to, std::string_view pattern, Handler command, Handler query) {
        to.push_back({HeaderPattern(pattern), command, query});
    };
    add(common_, "IDN", nullptr, identify);
    add(common_, "RST", resetInstrument, nullptr);
    add(common_, "CLS", clearStatus, nullptr);
    add(common_, "ESE", setEventEnable, eventEnable);
    add(common_, "ESR", nullptr, eventStatus);
    add(common_, "SRE", setServiceRequestEnable, serviceRequestEnable);
    add(common_, "STB", nullptr, statusByte);
    add(common_, "OPC", operationComplete, operationCompleteQuery);
    add(common_, "WAI", waitToContinue, nullptr);
    add(common_, "TST", nullptr, selfTest);
    add(common_, "OPT", nullptr, options);
    add(common_, "TRG", trigger, nullptr);
    add(common_, "LRN", nullptr, learn);
    add(common_, "SAV", saveState, nullptr);
    add(common_, "RCL", recallState, nullptr);

    add(tree_, "SYSTem:ERRor[:NEXT]", nullptr, nextError);
    add(tree_, "SYSTem:ERRor:ALL", nullptr, allErrors);
    add(tree_, "SYSTem:ERRor:COUNt", nullptr, errorCount);
    add(tree_, "SYSTem:VERSion", nullptr, scpiVersion);
    // The same handler as *RST, so the two cannot drift apart.
    add(tree_, "SYSTem:PRESet", resetInstrument, nullptr);
    add(tree_, "STATus:OPERation[:EVENt]", nullptr, takeEvents<&SessionStatus::operation>);
    add(tree_, "STATus:OPERation:CONDition", nullptr, operationCondition);
    add(tree_, "STATus:OPERation:ENABle", setEventMask<&SessionStatus::operation>,
        eventMask<&SessionStatus::operation>);
    add(tree_, "STATus:OPERation:PTRansition", setTransitions<&SessionStatus::operation, true>,
        transitions<&SessionStatus::operation, true>);
    add(tree_, "STATus:OPERation:NTRansition", setTransitions<&SessionStatus::operation, false>,
        transitions<&SessionStatus::operation, false>);
    add(tree_, "STATus:QUEStionable[:EVENt]", nullptr, takeEvents<&SessionStatus::questionable>);
    add(tree_, "STATus:QUEStionable:CONDition", nullptr, questionableCondition);
    add(tree_, "STATus:QUEStionable:ENABle", setEventMask<&SessionStatus::questionable>,
        eventMask<&SessionStatus::questionable>);
    add(tree_, "STATus:QUEStionable:PTRansition", setTransitions<&SessionStatus::questionable, true>,
        transitions<&SessionStatus::questionable, true>);
    add(tree_, "STATus:QUEStionable:NTRansition", setTransitions<&SessionStatus::questionable, false>,
        transitions<&SessionStatus::questionable, false>);
    add(tree_, "STATus:PRESet", presetStatus, nullptr);
    add(tree_, "[SOURce#:]FREQuency[:CW|:FIXed]", setFrequency, frequency);
    add(tree_, "[SOURce#:]FREQuency:MODE", setMode, mode);
    add(tree_, "[SOURce#:]FREQuency:STARt", setStart, start);
    add(tree_, "[SOURce#:]FREQuency:STOP", setStop, stop);
    add(tree_, "[SOURce#:]FREQuency:CENTer", setCenter, center);
    add(tree_, "[SOURce#:]FREQuency:SPAN", setSpan, span);
    add(tree_, "[SOURce#:]FREQuency:STEP", setStep, step);
    add(tree_, "[SOURce#:]POWer[:LEVel][:IMMediate][:AMPLitude]", setPower, power);
    add(tree_, "OUTPut#[:STATe]", setOutput, output);
    // No # here: the reference belongs to the board and not to a channel, and its handlers ignore
    // the channel they are given.
    add(tree_, "[SOURce:]ROSCillator:SOURce", setReference, reference);
    add(tree_, "[SOURce#:]SWEep:POINts", setPoints, points);
    // A second header for the setting FREQuency:STEP reaches. Either one makes the step shape the
    // sweep, and either query reads it back.
    add(tree_, "[SOURce#:]SWEep:STEP", setStep, step);
    add(tree_, "[SOURce#:]SWEep:DWELl", setDwell, dwell);
    add(tree_, "[SOURce#:]SWEep:SPACing", setSpacing, spacing);
    add(tree_, "[SOURce#:]SWEep:DIRection", setDirection, direction);
    add(tree_, "[SOURce#:]SWEep:TIME", nullptr, sweepTime);
    add(tree_, "[SOURce#:]LIST:FREQuency", setListFrequencies, listFrequencies);
    add(tree_, "[SOURce#:]LIST:DWELl", setListDwells, listDwells);
    add(tree_, "[SOURce#:]LIST:POWer", setListPowers, listPowers);
    add(tree_, "[SOURce#:]LIST:POINts", nullptr, listPoints);
    add(tree_, "FORMat:BORDer", setByteOrder, byteOrder);
    add(tree_, "FORMat[:DATA]", setDataFormat, dataFormat);
    add(tree_, "INITiate[:IMMediate]", initiate, nullptr);
    add(tree_, "INITiate:CONTinuous", setContinuous, continuous);
    add(tree_, "ABORt", abortSweep, nullptr);
    add(tree_, "TRIGger[:SEQuence][:IMMediate]", trigger, nullptr);
    add(tree_, "TRIGger[:SEQuence]:SOURce", setTriggerSource, triggerSource);
}

const Command* CommandSet::common(std::string_view name) const
{
    // Common commands have one spelling, without the star and with no short form, so upper case
    // and a plain comparison do. An unknown name gives a null pointer, which the caller must
    // check.
    const std::string wanted = upperCase(name);
    for (const Command& command : common_) {
        if (command.pattern.text() == wanted) {
            return &command;
        }
    }
    return nullptr;
}

Resolution CommandSet::resolve(const std::vector<Mnemonic>& path) const
{
    Resolution best;
    for (const Command& command : tree_) {
        const HeaderMatch match = command.pattern.match(path);
        if (match.matched()) {
            return {&command, match.channel, 0};
        }
        // A header that fits but for its channel number is remembered while the search goes on,
        // since a later pattern may still match. If none does, the client hears of the number and
        // not of an unknown header. Otherwise the error is the one a Resolution starts with.
        if (match.error == HeaderSuffixOutOfRange) {
            best.error = HeaderSuffixOutOfRange;
        }
    }
    return best;
}

const CommandSet& commandSet()
{
    // Built on the first call, which the language makes safe across threads, and kept until the
    // program ends. The Command pointers handed out by common() and resolve() point into its
    // vectors and stay valid because nothing adds to them after construction.
    static const CommandSet set;
    return set;
}

}  // namespace scpi
