// The sweep engine's run: one open of the card, the preparation, the points
// pass after pass on absolute deadlines, and the close, whatever happens.
#include "sweep_engine.h"

#include "precise_sleep.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace vq5320 {

namespace {

class SteadyClock final : public SweepClock {
public:
    TimePoint now() override { return std::chrono::steady_clock::now(); }

    void waitUntil(TimePoint deadline, const std::atomic<bool>* cancel) override
    {
        // Sleep in slices, so that a cancel is seen within one slice; the
        // last stretch is spun through, as a sleep may overrun it.
        constexpr auto slice = std::chrono::milliseconds(10);
        constexpr auto spin = std::chrono::microseconds(200);
        PreciseSleep sleeper;
        for (;;) {
            if (cancel != nullptr && cancel->load()) {
                return;
            }
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= left.zero()) {
                return;
            }
            if (left > spin) {
                sleeper.sleepFor(std::min<std::chrono::steady_clock::duration>(left - spin, slice));
            }
        }
    }
};

// Closes the card and restores the bus mode however the run ends.
class OpenCard {
public:
    OpenCard(Vq5320Driver& driver, std::int32_t card, BusMode bus, const std::atomic<bool>* stopNow)
        : driver_(driver), card_(card), saved_(driver.busMode())
    {
        driver_.setBusMode(bus);
        driver_.setWriteStop(stopNow);
        driver_.takeWriteFailure();
    }
    ~OpenCard()
    {
        driver_.setWriteStop(nullptr);
        driver_.setBusMode(saved_);
        driver_.VQ5320_Close(card_);
    }
    OpenCard(const OpenCard&) = delete;
    OpenCard& operator=(const OpenCard&) = delete;

private:
    Vq5320Driver& driver_;
    std::int32_t card_;
    BusMode saved_;
};

std::optional<SweepRefusal> checkRequest(const SweepRequest& request)
{
    if (request.card < 1 || request.card > kMaxCards) {
        return SweepRefusal{"card", std::to_string(request.card) + " is not 1 to " + std::to_string(kMaxCards)};
    }
    if (request.channel != 1 && request.channel != 2) {
        return SweepRefusal{"channel", std::to_string(request.channel) + " is not 1 or 2"};
    }
    if (request.points.empty()) {
        return SweepRefusal{"points", "there are none"};
    }
    return CheckSweepPoints(request.points);
}

bool cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

}  // namespace

SweepClock& SteadySweepClock()
{
    static SteadyClock clock;
    return clock;
}

std::size_t LoadsInPass(std::size_t count, std::uint64_t pass, bool backAndForth)
{
    return pass > 1 && backAndForth && count > 1 ? count - 1 : count;
}

std::size_t PointOfLoad(std::size_t count, std::uint64_t pass, bool backAndForth, std::size_t load)
{
    const std::size_t i = load + (count - LoadsInPass(count, pass, backAndForth));
    return backAndForth && pass % 2 == 0 ? count - 1 - i : i;
}

SweepSeconds PlannedTime(const SweepRequest& request)
{
    if (request.repeat == 0 || request.points.empty()) {
        return SweepSeconds::zero();
    }
    SweepSeconds pass{0};
    for (const auto& point : request.points) {
        pass += point.dwell;
    }
    SweepSeconds laterPasses = double(request.repeat - 1) * pass;
    // Back and forth, a later pass leaves out its turning point: the last
    // point on the way back, the first on the way out again.
    if (LoadsInPass(request.points.size(), 2, request.backAndForth) < request.points.size()) {
        laterPasses -= double(request.repeat / 2) * SweepSeconds(request.points.back().dwell) +
                       double((request.repeat - 1) / 2) * SweepSeconds(request.points.front().dwell);
    }
    return pass + laterPasses;
}

SweepSeconds TimeLeft(SweepSeconds planned, const SweepProgress& step)
{
    return std::max(SweepSeconds::zero(), planned - SweepSeconds(step.loadedAt));
}

SweepEngine::SweepEngine(Vq5320Driver& driver, SweepClock& clock) : driver_(driver), clock_(clock) {}

SweepResult SweepEngine::run(const SweepRequest& request, const SweepProgressCallback& progress,
                             const std::atomic<bool>* cancel, const std::atomic<bool>* stopNow,
                             const SweepTiming& timing)
{
    SweepResult result;
    if (auto refusal = checkRequest(request)) {
        result.status = SweepStatus::Refused;
        result.refusal = std::move(refusal);
        return result;
    }
    // Stopped before it began: the board is not touched at all.
    if (cancelled(cancel) || cancelled(stopNow)) {
        result.status = SweepStatus::Cancelled;
        return result;
    }
    if (const std::int32_t status = driver_.VQ5320_Open(request.card); status != StatusOk) {
        // Nothing was opened, so there is nothing to close: a refused second
        // open must not close the link that is already open.
        result.status = SweepStatus::OpenFailed;
        result.usbStatus = status;
        return result;
    }
    const OpenCard session(driver_, request.card, request.bus, stopNow);
    if (!prepare(request, result)) {
        return result;
    }
    return loadPoints(request, progress, cancel, timing, result);
}

bool SweepEngine::prepare(const SweepRequest& request, SweepResult& result)
{
    std::int32_t status = StatusOk;
    if (request.prepare.reset) {
        driver_.VQ5320_SetRefClock(request.card, request.prepare.reference.value_or(0));
        status = driver_.vq5320_Initialize(request.card);
    } else if (request.prepare.adopt) {
        status = driver_.adoptSetUp(request.card, request.prepare.reference);
    }
    if (status != StatusOk) {
        result.status = SweepStatus::ResetFailed;
        result.usbStatus = status;
        return false;
    }
    if (request.prepare.switchOutputOn) {
        driver_.VQ5320_EnableOutput(request.card, request.channel, 1);
    }
    if (const std::int32_t failure = driver_.takeWriteFailure(); failure != StatusOk) {
        result.status = failureStatus(failure);
        result.usbStatus = failure;
        return false;
    }
    return true;
}

SweepStatus SweepEngine::failureStatus(std::int32_t failure)
{
    return failure == StatusStopped ? SweepStatus::Cancelled : SweepStatus::WriteFailed;
}

Extended SweepEngine::loadPoint(const SweepRequest& request, const SweepPoint& point,
                                std::int32_t& amplitude)
{
    // BusMode::Point: all of the point's words in one USB write.
    driver_.gatherFrames();
    if (point.amplitude && *point.amplitude != amplitude) {
        driver_.VQ5320_SetAmplitude(request.card, request.channel, *point.amplitude);
        amplitude = *point.amplitude;
    }
    const Extended reached = driver_.VQ5320_SetFrequency(request.card, request.channel, point.target);
    driver_.sendGathered();
    return reached;
}

SweepResult SweepEngine::loadPoints(const SweepRequest& request, const SweepProgressCallback& progress,
                                    const std::atomic<bool>* cancel, const SweepTiming& timing, SweepResult result)
{
    using Duration = SweepClock::TimePoint::duration;
    const std::size_t count = request.points.size();
    SweepProgress step;
    const std::uint64_t perPass = LoadsInPass(count, 2, request.backAndForth);
    // 0 (not known) when it repeats until cancelled, or would not fit.
    step.total = request.repeat == 0 || request.repeat - 1 > (UINT64_MAX - count) / perPass
                     ? 0
                     : count + (request.repeat - 1) * perPass;
    // The amplitude the channel holds now (a reset's +5.0 dBm, or what an
    // earlier run left), so that a point at the same level sends nothing.
    std::int32_t amplitude = driver_.channelSettings(request.card, request.channel).amplitude;
    const bool scheduled = !request.awaitTrigger;

    const SweepClock::TimePoint start = clock_.now();
    // Where the next point's slot begins on the schedule.
    SweepClock::TimePoint slot = start;
    // Stretch and Skip: the quickest load so far, and (Skip) when the point
    // in place has had its dwell, less the lateness its slot allows.
    Duration quickestLoad = Duration::max();
    SweepClock::TimePoint holdUntil = start;
    Duration holdSlack{0};
    // The point in place, whose hold ends with the next load or the run.
    std::optional<SweepProgress> holding;
    SweepClock::TimePoint heldSince;
    const auto endHold = [&](SweepClock::TimePoint now, bool reckoned) {
        if (!holding) {
            return;
        }
        const auto held = std::chrono::duration_cast<SweepDuration>(now - heldSince);
        // A triggered run has no schedule to fall behind.
        if (reckoned && scheduled && holding->dwell > SweepDuration::zero()) {
            if (held * 2 < holding->dwell) {
                result.shortHolds += 1;
            }
            // held / dwell below the shortest's, cross-multiplied.
            if (!result.shortest || double(held.count()) * double(result.shortest->dwell.count()) <
                                        double(result.shortest->held.count()) * double(holding->dwell.count())) {
                result.shortest = ShortestHold{holding->index, held, holding->dwell};
            }
        }
        if (timing.hold) {
            timing.hold(*holding, held);
        }
        holding.reset();
    };
    const auto finish = [&](SweepStatus status) {
        const SweepClock::TimePoint now = clock_.now();
        endHold(now, status == SweepStatus::Completed);
        result.status = status;
        result.elapsed = std::chrono::duration_cast<SweepDuration>(now - start);
        return result;
    };
    for (std::uint64_t pass = 1; request.repeat == 0 || pass <= request.repeat; ++pass) {
        const std::size_t loads = LoadsInPass(count, pass, request.backAndForth);
        for (std::size_t i = 0; i < loads; ++i) {
            const std::size_t at = PointOfLoad(count, pass, request.backAndForth, i);
            const SweepPoint& point = request.points[at];
            const auto dwell = std::chrono::duration_cast<Duration>(point.dwell);
            if (scheduled && slot > start) {
                // The end of the previous point's slot, or of a skipped one's.
                clock_.waitUntil(slot, cancel);
            }
            if (cancelled(cancel)) {
                return finish(SweepStatus::Cancelled);
            }
            if (request.awaitTrigger && (!request.awaitTrigger() || cancelled(cancel))) {
                return finish(SweepStatus::Cancelled);
            }
            // Stretch and Skip look at when a load starts and when its point
            // is in place; a point with no dwell has no slot to be late for.
            const bool watched = scheduled && request.late != LatePoints::CatchUp && dwell > Duration::zero();
            const SweepClock::TimePoint loadStart = watched ? clock_.now() : slot;
            // Skip: the point's slot began too long ago, or the point in place
            // has not had its dwell yet.
            if (watched && request.late == LatePoints::Skip &&
                (loadStart - slot > dwell / kLateFraction || holdUntil - slot > holdSlack)) {
                slot += dwell;
                result.pointsSkipped += 1;
                if (timing.skip) {
                    timing.skip(pass, at);
                }
                continue;
            }
            const Extended reached = loadPoint(request, point, amplitude);
            const SweepClock::TimePoint loaded = clock_.now();
            if (const std::int32_t failure = driver_.takeWriteFailure(); failure != StatusOk) {
                result.usbStatus = failure;
                return finish(failureStatus(failure));
            }
            if (watched) {
                // When the point was in place, less what a load costs at the
                // quickest: a load that started late, or took long (the
                // process stalled in it), puts its point in place late.
                quickestLoad = std::min(quickestLoad, loaded - loadStart);
                const SweepClock::TimePoint placed = loaded - quickestLoad;
                if (request.late == LatePoints::Stretch && placed - slot > dwell / kLateFraction) {
                    slot = placed;
                }
                holdUntil = placed + dwell;
                holdSlack = dwell / kLateFraction;
            }
            endHold(loaded, true);
            // The schedule counts from the first point in place: the first
            // load carries words the others need not (the level, the output
            // switch), and counted from before it the first point would be
            // held that much less than its dwell.
            if (scheduled && result.pointsLoaded == 0) {
                slot = loaded;
            }
            result.pointsLoaded += 1;
            slot += dwell;
            step.index = result.pointsLoaded;
            step.pass = pass;
            step.point = at;
            step.target = point.target;
            step.reached = reached;
            step.dwell = point.dwell;
            step.amplitude = amplitude;
            step.loadedAt = std::chrono::duration_cast<SweepDuration>(loaded - start);
            holding = step;
            heldSince = loaded;
            if (progress && !progress(step)) {
                return finish(SweepStatus::Cancelled);
            }
        }
    }
    if (scheduled) {
        clock_.waitUntil(slot, cancel);
        if (cancelled(cancel)) {
            return finish(SweepStatus::Cancelled);
        }
    }
    return finish(SweepStatus::Completed);
}

}  // namespace vq5320
