/*
 * Runs checked points on a board and turns the outcome into messages and an exit code. The engine
 * calls back for each point, and the callbacks hand lines to PointOutput and left-out points to
 * SkippedPoints. After the run the output is finished first; then reportTiming and reportEnding
 * read the result, the output's state and the driver. If the output is stuck, the same reports are
 * collected in a string, written within a time limit, and the program is ended.
 */
#include "sweep_report.h"

#include "driver_status.h"
#include "point_csv.h"
#include "point_output.h"
#include "setup_command.h"
#include "skipped_points.h"
#include "unit_text.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace cli {

namespace {

std::string pointLine(const vq5320::SweepProgress& step, std::int32_t channel)
{
    return "CH" + std::to_string(channel) + " #" + std::to_string(step.index) + ' ' +
           vq5320::FixedHertz(step.reached) + " Hz, " + vq5320::AmplitudeText(step.amplitude) + " (target " +
           vq5320::ShortestHertz(step.target) + " Hz)\n";
}

// A duration in milliseconds to the microsecond, "." as the decimal point.
std::string milliseconds(vq5320::SweepDuration duration)
{
    char text[64];
    const double value = std::chrono::duration<double, std::milli>(duration).count();
    // to_chars ignores the locale, which keeps the decimal point a ".", and writes no terminating
    // zero, so the string is cut at the returned end. 1500 microseconds become "1.500 ms".
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3).ptr;
    return std::string(text, end) + " ms";
}

// What the run did with the time, when it was not what the points asked:
// points held less than half their dwell, and the points left out.
void reportTiming(const vq5320::SweepResult& result, const SkippedPoints& skipped, std::ostream& err,
                  const std::string& name)
{
    // The shortest hold is optional and dereferenced below, so it is tested along with the count.
    if (result.shortHolds > 0 && result.shortest) {
        err << name << ": " << result.shortHolds << " of " << vq5320::Counted(result.pointsLoaded, "point")
            << (result.shortHolds == 1 ? " was" : " were") << " held less than half their dwell (the run fell"
            << " behind its schedule); the shortest, #" << result.shortest->index << ", " << milliseconds(result.shortest->held)
            << " of " << milliseconds(result.shortest->dwell) << '\n';
    }
    // No line end is added here, so the text has to bring its own.
    err << skipped.text(name);
}

std::string droppedText(std::uint64_t dropped)
{
    return vq5320::Counted(dropped, "point line") + (dropped == 1 ? " was" : " were") +
           " dropped: standard output was read too slowly";
}

// How a run whose output failed ends: a reader that went away, or a write
// that failed (a full disk, lines dropped).
int outputFailure(const PointOutput& output, std::uint64_t points, const std::string& card, std::ostream& err,
                  const std::string& name)
{
    const std::string closed = " after " + vq5320::Counted(points, "point") + "; the link of card " + card + " is closed\n";
    // A broken pipe gets its own code, 141, the value a shell shows for a program ended by SIGPIPE
    // (128 + 13). Other write errors, such as a full disk, give 6.
    if (output.failed() && output.failure() == EPIPE) {
        err << name << ": standard output was closed" << closed;
        return ExitOutputClosed;
    }
    if (output.failed()) {
        err << name << ": standard output cannot be written (" << std::strerror(output.failure()) << ")" << closed;
        return ExitOutputFailed;
    }
    // Reached when no write failed, so the caller must have seen dropped lines before calling.
    err << name << ": " << droppedText(output.dropped()) << '\n';
    return ExitOutputFailed;
}

}  // namespace

std::string signalName(int signal)
{
    switch (signal) {
    case SIGINT: return "Ctrl-C";
    case SIGTERM: return "SIGTERM";
#if defined(_WIN32)
    // The signal names are split by platform because SIGBREAK exists only on Windows and the ones
    // in the other branch only on POSIX systems.
    case SIGBREAK: return "Ctrl-Break";
#else
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGALRM: return "SIGALRM";
#endif
    default: return "signal " + std::to_string(signal);
    }
}

int stoppedExitCode(const SubcommandContext& context)
{
    // A missing or still zero signal number counts as SIGINT, so a caller that raises just the
    // stop flag gets 130. With SIGTERM stored, 15, the result is 143.
    const int signal = context.stopSignal != nullptr && context.stopSignal->load() != 0 ? context.stopSignal->load()
                                                                                       : SIGINT;
    return 128 + signal;
}

namespace {

// The run's exit code and its closing message on err.
int reportEnding(const vq5320::SweepResult& result, const PointOutput& lines, const vq5320::Vq5320Driver& driver,
                 std::int32_t cardNumber, const SubcommandContext& context, std::ostream& err,
                 const std::string& name)
{
    const std::string card = std::to_string(cardNumber);
    const bool stopped = context.stop != nullptr && context.stop->load();
    // An output failure outranks the sweep's own status: even a completed run ends with 6 or 141
    // if its lines did not get out. Lines dropped in a stopped run are excused, because the
    // signal's exit code matters more there; they are only mentioned below.
    if (lines.failed() || (lines.dropped() > 0 && !stopped)) {
        return outputFailure(lines, result.pointsLoaded, card, err, name);
    }
    if (lines.dropped() > 0) {
        err << name << ": " << droppedText(lines.dropped()) << '\n';
    }
    switch (result.status) {
    case vq5320::SweepStatus::Completed:
        return ExitOk;
    case vq5320::SweepStatus::Cancelled: {
        const int code = stoppedExitCode(context);
        // Ctrl-C is left unnamed: code 130 gives "interrupted after ...", 143 gives "interrupted
        // by SIGTERM after ...".
        err << name << ": interrupted" << (code == ExitInterrupted ? "" : " by " + signalName(code - 128))
            << " after " << vq5320::Counted(result.pointsLoaded, "point") << "; the link of card " << card << " is closed\n";
        return code;
    }
    case vq5320::SweepStatus::Refused:
        err << name << ": " << result.refusal->message() << '\n';
        return ExitBadParameter;
    case vq5320::SweepStatus::OpenFailed:
        if (result.usbStatus == vq5320::StatusBoardInUse) {
            return reportBoardInUse(driver, "card " + card, err, name);
        }
        err << name << ": card " << card << " cannot be opened (" << vq5320::StatusText(result.usbStatus) << ")\n";
        return ExitCannotOpen;
    case vq5320::SweepStatus::ResetFailed:
        // Two refusals of --no-reset arrive under the reset step's status. They are sorted out
        // before the general message because nothing was sent, and they get a code of their own.
        if (result.usbStatus == vq5320::StatusBoardStateUnknown) {
            err << name << ": --no-reset: what card " << card
                << " holds is not known (no program has recorded its set-up since it was last reset, or one "
                   "ended while changing it); leave out --no-reset to reset it; nothing was sent\n";
            return ExitBoardNotKept;
        }
        if (result.usbStatus == vq5320::StatusReferenceDiffers) {
            // The driver's state tells which reference the card runs on, so the message can name
            // it even when the user asked for the other one.
            const bool external = driver.state().card(cardNumber).RefIsExternal != 0;
            err << name << ": --no-reset: card " << card << " runs on the "
                << (external ? "10 MHz external reference (ext)" : "50 MHz internal reference (int)")
                << "; another would move the channel that is kept: leave out --reference, or --no-reset to "
                   "reset; nothing was sent\n";
            return ExitBoardNotKept;
        }
        err << name << ": card " << card << " cannot be reset (" << vq5320::StatusText(result.usbStatus) << ")\n";
        return ExitUsbFailed;
    case vq5320::SweepStatus::WriteFailed:
        err << name << ": a USB write to card " << card << " failed (" << vq5320::StatusText(result.usbStatus)
            << ") after " << vq5320::Counted(result.pointsLoaded, "point") << " loaded whole\n";
        return ExitUsbFailed;
    }
    // Each named status returns above; this covers a value outside the enumeration.
    return ExitUsbFailed;
}

// Writes text to err from a thread of its own, waiting for it at most limit:
// standard error may go to the same stalled reader as standard output. A
// write that does not finish is left to its thread; the program ends next.
void writeWithin(std::ostream& err, const std::string& text, std::chrono::milliseconds limit)
{
    // Standard error is tied to standard output, whose writer is stuck.
    err.tie(nullptr);
    // Shared with the thread because the wait may end first: the promise, like the copied text,
    // must outlive this call. err is held by reference and has to last as long as the thread may
    // write.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> written = done->get_future();
    std::thread([&err, text, done] {
        err << text << std::flush;
        done->set_value();
    }).detach();
    // Whether the write finished makes no difference to what follows. A future taken from a
    // promise does not block when destroyed, so the limit really bounds the call.
    written.wait_for(limit);
}

}  // namespace

int runSweep(const vq5320::SweepRequest& request, const SweepOutput& output, const SubcommandContext& context,
             std::ostream& out, std::ostream& err, const std::string& name)
{
    vq5320::Vq5320Driver driver(context.library(), context.keeper);
    driver.VQ5320_SetDeviceName("vq5320");
    // Checked before the output object is made, so without a board not even the CSV header is
    // printed.
    if (driver.VQ5320_NumberOfCards() == 0) {
        return reportNoBoard(driver, err, name);
    }
    vq5320::SweepResult result;
    PointOutput lines(out, err, context.progressBar, context.outputIsTerminal);
    if (output.csv) {
        lines.add(vq5320::PointCsvHeader());
    }
    SkippedPoints skipped;
    vq5320::SweepTiming timing;
    // The callbacks refer to local objects, which is fine because the engine runs to its end
    // inside this function.
    timing.skip = [&](std::uint64_t pass, std::size_t point) { skipped.add(pass, point); };
    if (output.csv) {
        // A CSV line tells how long its point was held: it goes out once that is known.
        timing.hold = [&](const vq5320::SweepProgress& step, vq5320::SweepDuration held) {
            lines.add(vq5320::PointCsvLine(request.channel, step, held));
        };
    }
    vq5320::SweepEngine engine(driver);
    result = engine.run(
        request,
        [&](const vq5320::SweepProgress& step) {
            // The plain line goes out as soon as the point is reported, while the CSV line waits
            // for the hold callback above; sending both would print each point twice.
            if (!output.csv) {
                lines.add(pointLine(step, request.channel));
            }
            lines.progress(step);
            // Tells the engine whether the output still works, so that a run need not go on when
            // its lines can no longer be delivered.
            return !lines.failed();
        },
        context.stop, context.stopNow, timing);
    // Only a program that can end at once leaves a stuck writer behind.
    const bool written = lines.finish(context.endNow ? context.stop : nullptr, context.stopNow);
    if (written) {
        reportTiming(result, skipped, err, name);
        return reportEnding(result, lines, driver, request.card, context, err, name);
    }
    // Writing straight to err could block on the same stalled reader, so the whole closing text is
    // built in memory first.
    std::ostringstream closing;
    reportTiming(result, skipped, closing, name);
    const int code = reportEnding(result, lines, driver, request.card, context, closing, name);
    closing << name << ": standard output is not being read; up to " << vq5320::Counted(lines.unwritten(), "point line")
            << " still waiting " << (lines.unwritten() == 1 ? "was" : "were") << " not written\n";
    writeWithin(err, closing.str(), std::chrono::milliseconds(250));
    // Must come last, since it ends the program without flushing; this branch needs endNow to be
    // set, which is why finish gets the stop flag only in that case. The return serves an endNow
    // that comes back.
    context.endNow(code);
    return code;
}

}  // namespace cli
