// Sweep engine: runs checked points (sweep_points.h) on one channel of one
// card with the link open once, each point's register frames in one USB
// write, each point held on an absolute deadline of a steady clock.
#pragma once

#include "sweep_points.h"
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

// What happens once the link is open, before the first point.
struct SweepPreparation {
    // VQ5320_SetRefClock (reference: 0 internal, 1 external) and then
    // vq5320_Initialize, as a new run of a program needs: the words of every
    // point take their other bits from the register shadow.
    bool reset = false;
    // The reference of the reset (internal when not given), or the one a
    // board taken up without reset must run on (see adoptSetUp).
    std::optional<std::uint32_t> reference;
    // Without reset: take up a board set up earlier (adoptSetUp with
    // reference), so that only the sweep's channel is loaded and the other
    // keeps its frequency, power and output.
    bool adopt = false;
    // VQ5320_EnableOutput of the sweep's channel.
    bool switchOutputOn = false;
};

// What happens to the schedule when a point's load starts late (a late
// wake-up, a stalled process, a slow USB write before it). Each point has a
// slot as long as its dwell: the loads start on the schedule of the start
// plus the dwells so far, so a point is in place for its dwell whatever its
// load costs, as long as every load costs the same.
enum class LatePoints {
    CatchUp,  // the schedule is kept: a late point is held only for what is left of its slot
    Stretch,  // a late point gets its whole slot from when it is in place: the rest of the run moves later
    Skip,     // the schedule is kept: a point whose slot has begun, or whose slot comes before a late
              // point had its dwell, is left out, and the next slot is awaited
};

// A point whose load starts, and which comes in place (less the quickest
// load's time), within this part of its dwell after its slot began is on
// time: Stretch does not move the schedule, Skip loads it and the next one.
constexpr int kLateFraction = 10;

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
    // How the register frames go out during the run (Point: one USB write a
    // point); the driver's own mode is restored afterwards.
    BusMode bus = BusMode::Point;
    LatePoints late = LatePoints::CatchUp;
    // When set, the run waits for it before loading each point (a bus
    // trigger) instead of waiting out the points' dwell; it returns false to
    // end the run as cancelled. Called on the sweep's thread with the link open.
    std::function<bool()> awaitTrigger;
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
    std::int32_t amplitude = 0;  // the amplitude list index in force, 0 = "+5.0 dBm"
    // When the point was in place, from the start of the first point's load,
    // on the clock the dwell is scheduled on.
    SweepDuration loadedAt{0};
};

// Returns false to cancel: the sweep ends at once (the point is already
// loaded), without its dwell.
using SweepProgressCallback = std::function<bool(const SweepProgress&)>;

// What the run did with the time, told as it happens: hold is called once a
// point's hold has ended, with the step its load reported and how long it was
// in place (until the next point was in place, or the run ended); skip is
// called for each point LatePoints::Skip leaves out, with its pass and its
// position in SweepRequest::points. Both are called on the sweep's thread.
struct SweepTiming {
    std::function<void(const SweepProgress& step, SweepDuration held)> hold;
    std::function<void(std::uint64_t pass, std::size_t point)> skip;
};

// The point held shortest against its dwell.
struct ShortestHold {
    std::uint64_t index = 0;  // SweepProgress::index
    SweepDuration held{0};
    SweepDuration dwell{0};
};

enum class SweepStatus {
    Completed,    // every pass ran to its end
    Cancelled,    // by the callback or the cancel flag
    Refused,      // a bad request (points, card, channel, amplitude): nothing was opened or sent
    OpenFailed,   // VQ5320_Open failed; usbStatus holds its status
    ResetFailed,  // vq5320_Initialize (or adoptSetUp) failed; usbStatus holds its status
    WriteFailed,  // a USB write failed; the point was finished, then the run ended; usbStatus holds it
};

struct SweepResult {
    SweepStatus status = SweepStatus::Completed;
    std::int32_t usbStatus = 0;
    std::optional<SweepRefusal> refusal;  // with Refused
    // Points whose every write went out; a point cut short by a failure or
    // a stop at once does not count.
    std::uint64_t pointsLoaded = 0;
    // From the start of the first point's load to the end of the run.
    SweepDuration elapsed{0};
    // Points held less than half their dwell, and the shortest of all
    // against its dwell (set when any point has a dwell). The last point of a
    // run that was stopped or failed is not reckoned: its hold was cut on
    // purpose; nor are the points of a run on bus triggers.
    std::uint64_t shortHolds = 0;
    std::optional<ShortestHold> shortest;
    // Points LatePoints::Skip left out.
    std::uint64_t pointsSkipped = 0;
};

// The order of a pass's loads: pass counts from 1, load from 0. Back and
// forth, every second pass runs backwards and a pass after the first starts
// next to the turning point, so that it is not loaded twice in a row.
std::size_t LoadsInPass(std::size_t count, std::uint64_t pass, bool backAndForth);
// Which of the count points a pass's load takes.
std::size_t PointOfLoad(std::size_t count, std::uint64_t pass, bool backAndForth, std::size_t load);

// Seconds, as the planned time of a run is reckoned.
using SweepSeconds = std::chrono::duration<double>;
// The dwells a whole run adds up to, passes and left-out turning points
// counted as LoadsInPass has them; 0 when it repeats until cancelled.
SweepSeconds PlannedTime(const SweepRequest& request);
// What is left of the planned time once the step's point is in place; never below 0.
SweepSeconds TimeLeft(SweepSeconds planned, const SweepProgress& step);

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
    // loaded is always finished first, and a cancel before the start sends
    // nothing. stopNow (may be null) ends the run between two register
    // frames, leaving the point or reset unfinished but no frame half sent.
    // Runs on the calling thread.
    SweepResult run(const SweepRequest& request, const SweepProgressCallback& progress = {},
                    const std::atomic<bool>* cancel = nullptr, const std::atomic<bool>* stopNow = nullptr,
                    const SweepTiming& timing = {});

private:
    // Reset and output switch on the open link; false (result set) when they failed.
    bool prepare(const SweepRequest& request, SweepResult& result);
    // After a write failed: a stop at once is a cancel, anything else a failed write.
    static SweepStatus failureStatus(std::int32_t failure);
    // The passes over the points, on absolute deadlines from the first load.
    SweepResult loadPoints(const SweepRequest& request, const SweepProgressCallback& progress,
                           const std::atomic<bool>* cancel, const SweepTiming& timing, SweepResult result);
    // One point: its amplitude when it differs from the one in force, then its
    // frequency, whose result it returns.
    Extended loadPoint(const SweepRequest& request, const SweepPoint& point, std::int32_t& amplitude);

    Vq5320Driver& driver_;
    SweepClock& clock_;
};

}  // namespace vq5320
