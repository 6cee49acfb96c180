// Sweep engine: frequency sweeps and lists on one channel of one card. Builds
// the points (linear, logarithmic, list text), checks them all before anything
// is sent, and runs them with the link open once, each register frame in one
// USB write, each point held on an absolute deadline of a steady clock.
#pragma once

#include "extended.h"
#include "vq5320_driver.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vq5320 {

using SweepDuration = std::chrono::nanoseconds;

// One point: the target, how long it is held once loaded, and an amplitude
// list index (0 = "+5.0 dBm" ... 3 = "-4.0 dBm", as VQ5320_SetAmplitude takes
// it) set before the frequency when it differs from the one in force.
struct SweepPoint {
    Extended target = 0;
    SweepDuration dwell{0};
    std::optional<std::int32_t> amplitude;
    bool operator==(const SweepPoint&) const = default;
};

// Why a sweep or one of its parts is refused: what is at fault ("step",
// "points", "line 7", "point 12") and why, for a one-line message
// "<what>: <reason>".
struct SweepRefusal {
    std::string what;
    std::string reason;
    std::string message() const { return what + ": " + reason; }
};

// Points, or the refusal that stopped them being made (points then empty).
struct SweepPoints {
    std::vector<SweepPoint> points;
    std::optional<SweepRefusal> refusal;
    explicit operator bool() const { return !refusal.has_value(); }
};

// More points than this are refused, so that a tiny step cannot exhaust memory.
inline constexpr std::size_t kMaxSweepPoints = 1'000'000;

// start, start ± step, ... up to the last point not beyond stop (a stop below
// the start sweeps downwards; the stop is a point only when the step divides
// the span). step must be above 0. Every point is range-checked.
SweepPoints LinearSweepByStep(Extended start, Extended stop, Extended step, SweepDuration dwell);
// count points evenly spaced from start to stop, both included (count 1: start).
SweepPoints LinearSweepByCount(Extended start, Extended stop, std::int64_t count, SweepDuration dwell);
// count points spaced evenly on a logarithmic scale, start and stop included.
SweepPoints LogSweep(Extended start, Extended stop, std::int64_t count, SweepDuration dwell);
// One target per line, "FREQ [DWELL] [POWER]", blanks or tabs between; "#"
// starts a comment; blank lines are skipped. FREQ and DWELL as
// ParseFrequency and ParseDuration read them, POWER as ParseAmplitude. A line
// without DWELL or POWER takes the defaults given. A refusal names the line
// ("line 7").
SweepPoints ParsePointList(std::string_view text, SweepDuration defaultDwell,
                           std::optional<std::int32_t> defaultAmplitude);

// The first point outside 25.0e6 to 6.0e9 Hz (or NaN), named "point K" with K
// counted from 1; empty when all are in range.
std::optional<SweepRefusal> CheckSweepPoints(const std::vector<SweepPoint>& points);

// Number texts of the sweep commands, "." as decimal point whatever the
// regional settings. Each returns the value or, on failure, sets reason.
// Hertz: a plain number, or with a suffix k, K, M, G or g, optionally followed by
// Hz ("2.4G", "433.92MHz", "10k", "1e9Hz"); rounded correctly to Extended.
std::optional<Extended> ParseFrequency(std::string_view text, std::string* reason);
// A duration of 0 or more: a number with us, ms or s (a plain number is seconds).
std::optional<SweepDuration> ParseDuration(std::string_view text, std::string* reason);
// An amplitude: the list index 0 to 3, or its level in dBm: "+5dBm", "2dBm",
// "-1dBm", "-4dBm" (also "+5.0dBm" and so on).
std::optional<std::int32_t> ParseAmplitude(std::string_view text, std::string* reason);

// What happens once the link is open, before the first point.
struct SweepPreparation {
    // VQ5320_SetRefClock (reference: 0 internal, 1 external) and then
    // vq5320_Initialize, as a new run of a program needs: the words of every
    // point take their other bits from the register shadow.
    bool reset = false;
    std::uint32_t reference = 0;
    // VQ5320_EnableOutput of the sweep's channel.
    bool switchOutputOn = false;
};

struct SweepRequest {
    std::int32_t card = 1;
    std::int32_t channel = 1;
    std::vector<SweepPoint> points;
    // Passes over the points; 0 repeats until cancelled.
    std::uint64_t repeat = 1;
    // Every second pass runs the points backwards, without loading the
    // turning point twice in a row.
    bool backAndForth = false;
    SweepPreparation prepare;
    // How the register frames go out during the run; the driver's own mode is
    // restored afterwards.
    BusMode bus = BusMode::Frame;
};

// Handed to the progress callback once a point is loaded, before its dwell.
struct SweepProgress {
    std::uint64_t index = 0;     // points loaded in this run so far, this one included (1, 2, ...)
    std::uint64_t pass = 1;      // 1, 2, ...
    std::size_t point = 0;       // position in SweepRequest::points, from 0
    std::uint64_t total = 0;     // points the whole run loads; 0 when it repeats until cancelled
    Extended target = 0;
    Extended reached = 0;        // VQ5320_SetFrequency's result
    SweepDuration dwell{0};
};

// Returns false to cancel: the sweep ends at once (the point is already
// loaded), without its dwell.
using SweepProgressCallback = std::function<bool(const SweepProgress&)>;

enum class SweepStatus {
    Completed,    // every pass ran to its end
    Cancelled,    // by the callback or the cancel flag
    Refused,      // a bad request (points, card, channel, amplitude): nothing was opened or sent
    OpenFailed,   // VQ5320_Open failed; usbStatus holds its status
    ResetFailed,  // vq5320_Initialize failed; usbStatus holds its status
    WriteFailed,  // a USB write failed; the point was finished, then the run ended; usbStatus holds it
};

struct SweepResult {
    SweepStatus status = SweepStatus::Completed;
    std::int32_t usbStatus = 0;
    std::optional<SweepRefusal> refusal;  // with Refused
    std::uint64_t pointsLoaded = 0;
    // From the start of the first point's load to the end of the run.
    SweepDuration elapsed{0};
};

// The steady clock the dwell is scheduled on; tests give their own.
class SweepClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~SweepClock() = default;
    virtual TimePoint now() = 0;
    // Returns at the deadline, or earlier once *cancel is true (cancel may be null).
    virtual void waitUntil(TimePoint deadline, const std::atomic<bool>* cancel) = 0;
};

// std::chrono::steady_clock; waits in slices short enough to notice a cancel.
SweepClock& SteadySweepClock();

class SweepEngine {
public:
    explicit SweepEngine(Vq5320Driver& driver, SweepClock& clock = SteadySweepClock());

    // Checks the request whole (Refused, nothing sent), opens the card, runs
    // the preparation and the points, and always closes the card again,
    // whether the run completes, fails or is cancelled. cancel (may be null)
    // may be set from another thread or a signal handler; the point being
    // loaded is always finished first. Runs on the calling thread.
    SweepResult run(const SweepRequest& request, const SweepProgressCallback& progress = {},
                    const std::atomic<bool>* cancel = nullptr);

private:
    Vq5320Driver& driver_;
    SweepClock& clock_;
};

}  // namespace vq5320
