#include "command_set.h"

#include "frequency_planner.h"
#include "scpi_values.h"

#include <array>

namespace scpi {

namespace {

constexpr Limits kFrequencyLimits{vq5320::PlannerMinFreq, vq5320::PlannerMaxFreq};
constexpr Limits kStepLimits{1, vq5320::PlannerMaxFreq - vq5320::PlannerMinFreq};
constexpr Limits kDwellLimits{0, kMaxDwellSeconds};

Reply answer(std::string text) { return {std::move(text), false}; }
Reply answer(bool value) { return answer(std::string(value ? "1" : "0")); }
Reply done() { return {}; }

// Common commands.

Reply identify(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    std::string serial = printable(context.instrument.serial());
    for (char& c : serial) {
        if (c == ',' || c == ';') {
            c = '_';
        }
    }
    return answer("Quellmar,VQ5320," + serial + "," VQ5320_VERSION);
}

Reply resetInstrument(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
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
    context.status.setEventStatusEnable(std::uint8_t(integerIn(onlyParameter(unit), 0, 255)));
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
    return answer(std::to_string(context.status.takeEventStatus()));
}

Reply operationComplete(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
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
    return {"1", context.instrument.operationPending()};
}

Reply waitToContinue(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    return {std::nullopt, context.instrument.operationPending()};
}

Reply statusByte(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    return answer(std::to_string(context.status.statusByte()));
}

Reply selfTest(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    try {
        context.instrument.selfTest();
        return answer(std::string("0"));
    } catch (const ScpiError& error) {
        // The answer says the test failed; the queue says why.
        context.status.report(error);
        return answer(std::string("1"));
    }
}

// SYSTem.

Reply nextError(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
    return answer(context.status.nextError());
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

// Channel settings.

Reply setFrequency(CommandContext& context, const ProgramUnit& unit, int channel)
{
    context.instrument.setFrequency(channel, numberIn(onlyParameter(unit), Quantity::Frequency, kFrequencyLimits));
    return done();
}

Reply frequency(CommandContext& context, const ProgramUnit& unit, int channel)
{
    expectNoParameters(unit);
    return answer(formatNumber(context.instrument.frequency(channel)));
}

Reply setPower(CommandContext& context, const ProgramUnit& unit, int channel)
{
    const Extended dbm = numberIn(onlyParameter(unit), Quantity::Power, {-4, 5});
    const auto index = vq5320::AmplitudeOfLevel(dbm);
    if (!index) {
        throw ScpiError(DataOutOfRange, "the steps are +5, +2, -1 and -4 dBm");
    }
    context.instrument.setAmplitude(channel, *index);
    return done();
}

Reply power(CommandContext& context, const ProgramUnit& unit, int channel)
{
    expectNoParameters(unit);
    return answer(std::to_string(vq5320::kAmplitudeLevelsDbm.at(std::size_t(context.instrument.amplitude(channel)))));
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
    context.instrument.editSweep(channel).start = numberIn(onlyParameter(unit), Quantity::Frequency, kFrequencyLimits);
    return done();
}

Reply start(CommandContext& context, const ProgramUnit& unit, int channel)
{
    expectNoParameters(unit);
    return answer(formatNumber(context.instrument.sweepSettings(channel).start));
}

Reply setStop(CommandContext& context, const ProgramUnit& unit, int channel)
{
    context.instrument.editSweep(channel).stop = numberIn(onlyParameter(unit), Quantity::Frequency, kFrequencyLimits);
    return done();
}

Reply stop(CommandContext& context, const ProgramUnit& unit, int channel)
{
    expectNoParameters(unit);
    return answer(formatNumber(context.instrument.sweepSettings(channel).stop));
}

Reply setStep(CommandContext& context, const ProgramUnit& unit, int channel)
{
    const Extended step = numberIn(onlyParameter(unit), Quantity::Frequency, kStepLimits);
    SweepSettings& sweep = context.instrument.editSweep(channel);
    sweep.step = step;
    sweep.byStep = true;
    return done();
}

Reply step(CommandContext& context, const ProgramUnit& unit, int channel)
{
    expectNoParameters(unit);
    return answer(formatNumber(context.instrument.sweepSettings(channel).step));
}

Reply setPoints(CommandContext& context, const ProgramUnit& unit, int channel)
{
    const long points = integerIn(onlyParameter(unit), 1, long(vq5320::kMaxSweepPoints));
    SweepSettings& sweep = context.instrument.editSweep(channel);
    sweep.points = points;
    sweep.byStep = false;
    return done();
}

Reply points(CommandContext& context, const ProgramUnit& unit, int channel)
{
    expectNoParameters(unit);
    return answer(std::to_string(context.instrument.sweepSettings(channel).points));
}

Reply setDwell(CommandContext& context, const ProgramUnit& unit, int channel)
{
    context.instrument.editSweep(channel).dwell =
        double(numberIn(onlyParameter(unit), Quantity::Time, kDwellLimits));
    return done();
}

Reply dwell(CommandContext& context, const ProgramUnit& unit, int channel)
{
    expectNoParameters(unit);
    return answer(formatSeconds(context.instrument.sweepSettings(channel).dwell));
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

// The parameters of a list command, each converted; all or none are taken.
template <typename Convert>
auto listOf(const ProgramUnit& unit, Convert convert)
{
    if (unit.parameters.empty()) {
        throw ScpiError(MissingParameter);
    }
    if (unit.parameters.size() > kMaxListPoints) {
        throw ScpiError(ParameterNotAllowed, "more than " + std::to_string(kMaxListPoints) + " list points");
    }
    std::vector<decltype(convert(unit.parameters.front()))> values;
    values.reserve(unit.parameters.size());
    for (const Parameter& parameter : unit.parameters) {
        values.push_back(convert(parameter));
    }
    return values;
}

template <typename Value, typename Format>
std::string joined(const std::vector<Value>& values, Format format)
{
    std::string out;
    for (const Value& value : values) {
        if (!out.empty()) {
            out += ',';
        }
        out += format(value);
    }
    return out;
}

Reply setListFrequencies(CommandContext& context, const ProgramUnit& unit, int channel)
{
    context.instrument.editSweep(channel).list = listOf(
        unit, [](const Parameter& p) { return numberIn(p, Quantity::Frequency, kFrequencyLimits); });
    return done();
}

Reply listFrequencies(CommandContext& context, const ProgramUnit& unit, int channel)
{
    expectNoParameters(unit);
    return answer(joined(context.instrument.sweepSettings(channel).list, formatNumber));
}

Reply setListDwells(CommandContext& context, const ProgramUnit& unit, int channel)
{
    context.instrument.editSweep(channel).listDwell =
        listOf(unit, [](const Parameter& p) { return double(numberIn(p, Quantity::Time, kDwellLimits)); });
    return done();
}

Reply listDwells(CommandContext& context, const ProgramUnit& unit, int channel)
{
    expectNoParameters(unit);
    return answer(joined(context.instrument.sweepSettings(channel).listDwell, formatSeconds));
}

Reply initiate(CommandContext& context, const ProgramUnit& unit, int)
{
    expectNoParameters(unit);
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

}  // namespace

CommandSet::CommandSet()
{
    const auto add = [](std::vector<Command>& to, std::string_view pattern, Handler command, Handler query) {
        to.push_back({HeaderPattern(pattern), command, query});
    };
    add(common_, "IDN", nullptr, identify);
    add(common_, "RST", resetInstrument, nullptr);
    add(common_, "CLS", clearStatus, nullptr);
    add(common_, "ESE", setEventEnable, eventEnable);
    add(common_, "ESR", nullptr, eventStatus);
    add(common_, "OPC", operationComplete, operationCompleteQuery);
    add(common_, "WAI", waitToContinue, nullptr);
    add(common_, "STB", nullptr, statusByte);
    add(common_, "TST", nullptr, selfTest);

    add(tree_, "SYSTem:ERRor[:NEXT]", nullptr, nextError);
    add(tree_, "SYSTem:ERRor:COUNt", nullptr, errorCount);
    add(tree_, "SYSTem:VERSion", nullptr, scpiVersion);
    add(tree_, "[SOURce#:]FREQuency[:CW|:FIXed]", setFrequency, frequency);
    add(tree_, "[SOURce#:]FREQuency:MODE", setMode, mode);
    add(tree_, "[SOURce#:]FREQuency:STARt", setStart, start);
    add(tree_, "[SOURce#:]FREQuency:STOP", setStop, stop);
    add(tree_, "[SOURce#:]FREQuency:STEP", setStep, step);
    add(tree_, "[SOURce#:]POWer[:LEVel][:IMMediate][:AMPLitude]", setPower, power);
    add(tree_, "OUTPut#[:STATe]", setOutput, output);
    add(tree_, "[SOURce:]ROSCillator:SOURce", setReference, reference);
    add(tree_, "[SOURce#:]SWEep:POINts", setPoints, points);
    add(tree_, "[SOURce#:]SWEep:DWELl", setDwell, dwell);
    add(tree_, "[SOURce#:]SWEep:SPACing", setSpacing, spacing);
    add(tree_, "[SOURce#:]LIST:FREQuency", setListFrequencies, listFrequencies);
    add(tree_, "[SOURce#:]LIST:DWELl", setListDwells, listDwells);
    add(tree_, "INITiate[:IMMediate]", initiate, nullptr);
    add(tree_, "INITiate:CONTinuous", setContinuous, continuous);
    add(tree_, "ABORt", abortSweep, nullptr);
}

const Command* CommandSet::common(std::string_view name) const
{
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
        if (match.error == HeaderSuffixOutOfRange) {
            best.error = HeaderSuffixOutOfRange;
        }
    }
    return best;
}

const CommandSet& commandSet()
{
    static const CommandSet set;
    return set;
}

}  // namespace scpi
