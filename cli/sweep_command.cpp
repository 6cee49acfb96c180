// vq5320_cli sweep and vq5320_cli list: their options, the points they make,
// and the run (sweep_report.h).
#include "list_input.h"
#include "option_parsing.h"
#include "setup_command.h"
#include "subcommands.h"
#include "sweep_description.h"
#include "sweep_report.h"

namespace cli {

namespace {

// Shown below the help of both sweep and list. The numbers are typed out here, so a change to an
// Exit constant or to stoppedExitCode has to be repeated in this text.
constexpr const char* kExitCodes =
    "Exit codes: 0 done; 1 the USB back end cannot be set up (VQ5320_SIM_CAPTURE not writable);\n"
    "2 bad parameter (nothing sent); 3 no board found; 4 card cannot be opened;\n"
    "5 reset or USB write failed; 6 standard output cannot be written (full disk) or point lines\n"
    "were dropped (read too slowly); 7 another program is using the board; 8 --no-reset refused:\n"
    "what the board holds is not known, or it runs on another reference (7 and 8: nothing\n"
    "sent); 129 SIGHUP, 130 Ctrl-C, 143 SIGTERM, and 128 + its number\n"
    "for any other signal that ends a program (131 SIGQUIT, 138 SIGUSR1); 141 standard output\n"
    "closed (a broken pipe). However it ends, the point being loaded is finished and the link\n"
    "closed; a second signal ends at once, between two register frames. A stop before the first\n"
    "point sends nothing.\n";

// The options sweep and list share: where, how often, and the output.
struct RunOptions {
    // The values stay text until request(), amplitude() or runPoints converts them, so that a bad
    // one can end as a Refusal, with exit code 2, before a board is looked for.
    std::string card;
    std::string channel;
    std::string dwell = "10ms";
    // Empty means not given, and amplitude() then returns 0, the +5.0 dBm setting.
    std::string power;
    std::string repeat;
    bool continuous = false;
    bool backAndForth = false;
    // Empty has to stay distinct from "int": together with --no-reset it leaves the reference
    // open, while "int" asks for the internal one and can be refused.
    std::string reference;
    bool noReset = false;
    std::string late = "catch-up";
    bool csv = false;

    // The parser keeps references to these members and fills them while parsing, so the RunOptions
    // object must stay in place, neither moved nor destroyed, until the arguments have been
    // parsed.
    void addWhere(CLI::App& app)
    {
        app.add_option("--card", card, "board number, 1 to 10 (1 is the first board found)")
            ->required()
            ->type_name("N");
        app.add_option("--channel", channel, "1 or 2")->required()->type_name("C");
    }

    // The dwell's help text comes from the caller because its meaning differs: sweep holds each
    // point that long, list uses it just for lines that give no dwell.
    void addHow(CLI::App& app, const char* dwellHelp)
    {
        app.add_option("--dwell", dwell, dwellHelp)->capture_default_str()->type_name("T");
        app.add_option("--power", power,
                       "amplitude: 0 = +5.0 dBm, 1 = +2.0 dBm, 2 = -1.0 dBm, 3 = -4.0 dBm, or the level "
                       "(+5dBm, +2dBm, -1dBm, -4dBm); +5.0 dBm when not given")
            ->type_name("P");
        auto* repeatOption =
            app.add_option("--repeat", repeat, "passes over the points (default 1)")->type_name("K");
        auto* continuousOption = app.add_flag("--continuous", continuous, "repeat until Ctrl-C");
        // Giving both is a parse error, so request() can test continuous first without silently
        // ignoring a pass count.
        repeatOption->excludes(continuousOption);
        app.add_flag("--back-and-forth", backAndForth, "every second pass runs backwards");
        app.add_option("--reference", reference,
                       "int (50 MHz internal, the default) or ext (10 MHz external); with --no-reset the board's "
                       "own reference, and a different one is refused")
            ->type_name("int|ext");
        app.add_flag("--no-reset", noReset,
                     "keep the other channel running: no reset, only this channel's registers are loaded, "
                     "built from the record of what the board holds; refused when that is not known (reset "
                     "the board first)");
        app.add_option("--late", late,
                       "a point whose load starts late (a stalled or busy machine): catch-up keeps the "
                       "schedule, the late point is held only for what is left of its time (the end counts "
                       "points held less than half their dwell); stretch holds it for its whole dwell and moves "
                       "the rest later, so the run takes longer; skip keeps the schedule and leaves out the "
                       "points whose time has passed (listed at the end), so no point is held short. The dwell "
                       "is the time from one point's load to the next")
            ->capture_default_str()
            ->type_name("catch-up|stretch|skip");
        app.add_flag("--csv", csv,
                     "comma-separated columns with a header line: index, pass, channel, target_hz, "
                     "reached_hz, dwell_s, time_s (when the point was in place, from the first load), "
                     "power_dbm, held_s (how long it was in place: each line comes once its point's hold "
                     "has ended)");
    }

    // Where and how the sweep runs, its passes and direction read into sweep;
    // throws Refusal.
    vq5320::SweepRequest request(vq5320::SweepDescription& sweep) const
    {
        vq5320::SweepRequest request;
        request.card = cardOption(card);
        request.channel = channelOption(channel);
        // A pass count of 0 stands for repeating until stopped. With neither option given, passes
        // keeps the default of SweepDescription.
        if (continuous) {
            sweep.passes = 0;
        } else if (!repeat.empty()) {
            sweep.passes = std::uint64_t(countOption("--repeat", repeat));
        }
        sweep.backAndForth = backAndForth;
        // Checked here because the conversion below takes every text but "ext" as internal:
        // without this test a mistyped "ext" would select the 50 MHz reference.
        if (!reference.empty() && reference != "int" && reference != "ext") {
            throw Refusal("--reference: \"" + reference + "\" is neither int nor ext");
        }
        if (late == "catch-up") {
            request.late = vq5320::LatePoints::CatchUp;
        } else if (late == "stretch") {
            request.late = vq5320::LatePoints::Stretch;
        } else if (late == "skip") {
            request.late = vq5320::LatePoints::Skip;
        } else {
            throw Refusal("--late: \"" + late + "\" is not catch-up, stretch or skip");
        }
        // The reset gives every word its other bits; keeping the other
        // channel, the board's record does. The output is switched on.
        request.prepare.reset = !noReset;
        request.prepare.adopt = noReset;
        // The reference is left unset in one case, --no-reset without --reference, where the board
        // goes on with its own. No option at all gives 0 (internal, as the reset needs a choice);
        // --no-reset --reference ext gives 1, and a board running on the internal reference then
        // ends the run with exit code 8.
        if (!reference.empty() || !noReset) {
            request.prepare.reference = reference == "ext" ? 1 : 0;
        }
        request.prepare.switchOutputOn = true;
        request.bus = vq5320::BusMode::Point;
        return request;
    }

    // Every point's amplitude unless its list line gives one: --power, else
    // +5.0 dBm, so that every pass loads each point at the same level.
    std::int32_t amplitude() const { return power.empty() ? 0 : amplitudeOption("--power", power); }
};

// Engine refusals name "start", "stop", "step", "points" or "dwell": the option
// of that name. A refusal of one point ("point 12") names the option that made
// the points.
std::string asOption(const vq5320::SweepRefusal& refusal, const std::string& madeBy)
{
    // A refusal whose subject is "step" becomes "--step: " and the reason. One about a single
    // point matches no name in this list, so it gets madeBy in front of its whole message, for
    // example "FILE: " for a list. An engine subject that is to appear as an option must be added
    // here.
    for (const char* option : {"start", "stop", "step", "points", "dwell"}) {
        if (refusal.what == option) {
            return "--" + refusal.what + ": " + refusal.reason;
        }
    }
    return madeBy + ": " + refusal.message();
}

// Reads the options both subcommands share, then the points (describe gets
// the description with the default dwell and amplitude, and returns the option
// that made the points), and runs them; any Refusal on the way ends the run
// with exit code 2 before the board is touched.
template <typename Describe>
int runPoints(const RunOptions& options, Describe describe, const SubcommandContext& context, std::ostream& out,
              std::ostream& err, const std::string& name)
{
    // Declared outside the try because the run below uses it after the handlers. The conversions
    // inside the try need neither the USB library nor a board; both come into play in runSweep.
    vq5320::SweepRequest request;
    try {
        vq5320::SweepDescription sweep;
        // Fills the passes and direction of sweep as well as returning the request, so it needs
        // the description to exist already.
        request = options.request(sweep);
        sweep.dwell = durationOption("--dwell", options.dwell);
        sweep.amplitude = options.amplitude();
        // Must follow the two assignments above: the list's describe reads sweep.dwell and
        // dereferences sweep.amplitude as the defaults for lines that leave them out. The returned
        // name is kept for a refusal that concerns the points themselves.
        const std::string madeBy = describe(sweep);
        // The request is moved in and comes back inside the result, so it must not be read again
        // until it is reassigned below. A refusal is thrown on as a Refusal, which gives engine
        // and option errors the same message form and exit code.
        auto described = vq5320::DescribeSweep(sweep, std::move(request));
        if (!described) {
            throw Refusal(asOption(*described.refusal, madeBy));
        }
        request = std::move(described.request);
    } catch (const Refusal& refusal) {
        err << name << ": " << refusal.what() << '\n';
        return ExitBadParameter;
    } catch (const ListStopped&) {
        // The exit code is 128 plus the signal's number, so taking 128 off gives the number back:
        // 143 becomes 15, SIGTERM.
        const int code = stoppedExitCode(context);
        err << name << ": interrupted by " << signalName(code - 128) << " while reading the list; nothing was sent\n";
        return code;
    }
    return runSweep(request, {options.csv}, context, out, err, name);
}

}  // namespace

int runSweepCommand(const std::vector<std::string>& arguments, const SubcommandContext& context, std::ostream& out,
                    std::ostream& err)
{
    const std::string name = "vq5320_cli sweep";
    CLI::App app("Steps one channel from a start to a stop frequency, holding each point for the dwell time.\n"
                 "Frequencies in Hz, with k, M or G and an optional Hz (2.4G, 433.92MHz); times with us, ms\n"
                 "or s. The board is reset first (with the chosen reference), or with --no-reset only this\n"
                 "channel is loaded; the channel's output is switched on; one line per point on standard\n"
                 "output.",
                 name);
    RunOptions options;
    // An empty string marks an option as not given; describe below relies on that to tell --step
    // from --points.
    std::string start, stop, step, points;
    bool log = false;
    options.addWhere(app);
    app.add_option("--start", start, "first frequency")->required()->type_name("F");
    app.add_option("--stop", stop, "last frequency; below the start sweeps downwards")->required()->type_name("F");
    auto* stepOption = app.add_option("--step", step, "distance between points (the stop is a point when it "
                                                      "divides the span)")
                           ->type_name("F");
    auto* pointsOption =
        app.add_option("--points", points, "number of points, start and stop included")->type_name("K");
    // The parser turns down both together; that at least one is present is checked in describe,
    // since neither can be marked as required by itself.
    stepOption->excludes(pointsOption);
    app.add_flag("--log", log, "points spaced evenly on a logarithmic scale (with --points)");
    options.addHow(app, "hold time of each point");
    app.footer(kExitCodes);
    // A value means the command ends here with that exit code; no value means the options are
    // filled in and the run goes on.
    if (const auto code = parseArguments(app, arguments, out, err)) {
        return *code;
    }
    // Captures the option texts by reference, which is sound because runPoints calls it before
    // this function returns. Its conversions run inside the try of runPoints, so a Refusal thrown
    // here is reported there.
    const auto describe = [&](vq5320::SweepDescription& sweep) -> std::string {
        if (step.empty() && points.empty()) {
            throw Refusal("--step/--points: one of them is needed");
        }
        // The test above has ruled out that both are missing, so --step was given: a fixed
        // distance in Hz cannot describe logarithmic spacing.
        if (log && points.empty()) {
            throw Refusal("--log: needs --points, not --step");
        }
        sweep.start = frequencyOption("--start", start);
        sweep.stop = frequencyOption("--stop", stop);
        if (!step.empty()) {
            sweep.kind = vq5320::SweepKind::LinearByStep;
            sweep.step = frequencyOption("--step", step);
            // Names the option that refusals of single points are reported under, as does
            // "--points" below.
            return "--step";
        }
        // With --points 5, --log gives five logarithmic points, and without it five linear ones.
        // In both cases the count is read from --points, and sweep.step is not set.
        sweep.kind = log ? vq5320::SweepKind::Logarithmic : vq5320::SweepKind::LinearByCount;
        sweep.count = countOption("--points", points);
        return "--points";
    };
    return runPoints(options, describe, context, out, err, name);
}

int runListCommand(const std::vector<std::string>& arguments, const SubcommandContext& context, std::ostream& out,
                   std::ostream& err)
{
    const std::string name = "vq5320_cli list";
    CLI::App app("Walks a list of frequencies on one channel. FILE (\"-\" reads standard input) holds one\n"
                 "point per line, FREQ [DWELL] [POWER], blanks between; \"#\" starts a comment; \"-\" as\n"
                 "DWELL takes --dwell; a line without POWER takes --power (+5.0 dBm when not given).\n"
                 "Lines are at most 4096 bytes, lists at most 1000000 points. The board is reset first\n"
                 "(with the chosen reference), or with --no-reset only this channel is loaded; the\n"
                 "channel's output is switched on; one line per point on standard output.",
                 name);
    RunOptions options;
    std::string file;
    options.addWhere(app);
    options.addHow(app, "hold time of a point whose line gives none");
    // A positional argument, so it is given without an option name; readPointList interprets the
    // "-".
    app.add_option("FILE", file, "the list; - for standard input")->required();
    app.footer(kExitCodes);
    if (const auto code = parseArguments(app, arguments, out, err)) {
        return *code;
    }
    const auto describe = [&](vq5320::SweepDescription& sweep) -> std::string {
        sweep.kind = vq5320::SweepKind::List;
        // Reads the list before any board is opened, so a bad line costs nothing on the hardware.
        // The dereference holds because runPoints has set the amplitude before calling describe. A
        // stop during the reading is caught in runPoints as ListStopped and ends with the signal's
        // exit code.
        sweep.list = readPointList(file, context, sweep.dwell, *sweep.amplitude);
        return "FILE";
    };
    return runPoints(options, describe, context, out, err, name);
}

}  // namespace cli
