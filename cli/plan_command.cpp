// vq5320_cli plan: the setting the planner chooses for each target, in this
// build's arithmetic, without a board.
#include "frequency_planner.h"
#include "option_parsing.h"
#include "setup_command.h"
#include "subcommands.h"

#include <charconv>

namespace cli {

namespace {

// Fixed decimals with the sign written out: 2.5 with six decimals gives "+2.500000", and zero
// gives "+0.000000". A value too long for the buffer gives "+?", so the text is never empty and
// front() is valid.
std::string signedFixed(Extended value, int decimals)
{
    char text[128];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    const std::string digits = result.ec == std::errc() ? std::string(text, result.ptr) : std::string("?");
    return digits.front() == '-' ? digits : "+" + digits;
}

// Chosen when the program is built and shown in the help text, because the printed offsets depend
// on the precision of Extended.
constexpr const char* kArithmetic =
#if VQ5320_EXTENDED_X87
    "the x87 80-bit extended format (the i386 flavour)";
#else
    "IEEE double (the x86-64 flavour)";
#endif

}  // namespace

// Works in two passes, first checking every target and then planning and printing. The context
// stays unused, so no USB library is made.
int runPlanCommand(const std::vector<std::string>& arguments, const SubcommandContext&, std::ostream& out,
                   std::ostream& err)
{
    const std::string name = "vq5320_cli plan";
    CLI::App app(std::string("Shows the setting the planner chooses for each target (divider exponent d, integer N,\n"
                             "fraction F/2095), the frequency it reaches and the offset from the target, computed\n"
                             "in this build's arithmetic: ") +
                     kArithmetic + ". No board is needed.",
                 name);
    std::vector<std::string> texts;
    bool csv = false;
    // A name without dashes makes this a positional argument, and the vector lets it take several
    // targets.
    app.add_option("F", texts, "targets in Hz, 25.0e6 to 6.0e9, with k, M or G and an optional Hz")
        ->required()
        ->type_name("F");
    app.add_flag("--csv", csv, "comma-separated columns with a header line");
    app.footer("Exit codes: 0 done; 2 bad parameter.\n");
    if (const auto code = parseArguments(app, arguments, out, err)) {
        return *code;
    }
    // Collected in full before any output: "1G 7G" prints just the refusal of 7G and no row for
    // 1G.
    std::vector<Extended> targets;
    for (const std::string& text : texts) {
        try {
            const Extended target = frequencyOption("F", text);
            // Both limits are accepted. Written as a negated "inside" test so that a NaN, which
            // fails every comparison, is refused as well.
            if (!(target >= vq5320::PlannerMinFreq && target <= vq5320::PlannerMaxFreq)) {
                throw Refusal("F: \"" + text + "\" is outside 25.0e6 to 6.0e9 Hz");
            }
            targets.push_back(target);
        } catch (const Refusal& refusal) {
            err << name << ": " << refusal.what() << '\n';
            return ExitBadParameter;
        }
    }
    if (csv) {
        out << "target_hz,d,N,F,reached_hz,offset_hz,offset_ppm\n";
    }
    for (const Extended target : targets) {
        const vq5320::FrequencySetting setting = vq5320::PlanFrequency(target);
        // Positive when setting.f lies above the target. An offset of 500 Hz at 1 GHz is 500 / 1e9
        // * 1e6 = 0.5 ppm, printed as "+0.500000". The range check has already ruled out a zero
        // divisor.
        const Extended offset = setting.f - target;
        const Extended ppm = offset / target * Extended(1e6);
        if (csv) {
            // The order of the values has to match the header line printed above.
            out << vq5320::ShortestHertz(target) << ',' << setting.d << ',' << setting.N << ',' << setting.F << ','
                << vq5320::FixedHertz(setting.f) << ',' << signedFixed(offset, 6) << ',' << signedFixed(ppm, 6) << '\n';
        } else {
            out << vq5320::ShortestHertz(target) << " Hz: d = " << setting.d << ", N = " << setting.N
                << ", F = " << setting.F << ", reached " << vq5320::FixedHertz(setting.f) << " Hz, offset "
                << signedFixed(offset, 6) << " Hz (" << signedFixed(ppm, 6) << " ppm)\n";
        }
    }
    return ExitOk;
}

}  // namespace cli
