/*
 * Makes the points of linear and logarithmic sweeps and checks points from any source. Each maker
 * first checks its ends, its step or count, and its dwell, and returns the first refusal it meets.
 * It then computes each target from the start instead of adding step to step, so rounding does not
 * build up, and passes the whole list through the same CheckSweepPoints that SweepEngine::run
 * uses.
 */
#include "sweep_points.h"

#include "frequency_planner.h"
#include "synth_registers.h"

#include <cmath>

namespace vq5320 {

namespace {

std::optional<SweepPoints> checkEnds(Extended start, Extended stop)
{
    if (auto reason = CheckTarget(start)) {
        return SweepPoints::refused("start", std::move(*reason));
    }
    if (auto reason = CheckTarget(stop)) {
        return SweepPoints::refused("stop", std::move(*reason));
    }
    return std::nullopt;
}

std::optional<SweepPoints> checkCount(std::int64_t count)
{
    if (count < 1) {
        return SweepPoints::refused("points", std::to_string(count) + " is not 1 or more");
    }
    // count is at least 1 here, so the cast to unsigned keeps its value.
    if (std::uint64_t(count) > kMaxSweepPoints) {
        return SweepPoints::refused("points", std::to_string(count) + " is more than the " + std::to_string(kMaxSweepPoints) +
                                     " points a sweep may have");
    }
    return std::nullopt;
}

std::optional<SweepPoints> checkDwell(SweepDuration dwell)
{
    if (dwell < SweepDuration::zero()) {
        return SweepPoints::refused("dwell", "is below 0");
    }
    return std::nullopt;
}

// Whatever made the points, none may leave the range.
SweepPoints checked(SweepPoints points)
{
    if (auto refusal = CheckSweepPoints(points.points)) {
        return SweepPoints::refused(refusal->what, refusal->reason);
    }
    return points;
}

// count points from start to stop, both exact, the ones between them placed
// by between(k).
template <typename Between>
SweepPoints countedSweep(Extended start, Extended stop, std::int64_t count, SweepDuration dwell, Between between)
{
    if (auto refusal = checkEnds(start, stop)) {
        return *refusal;
    }
    if (auto refusal = checkCount(count)) {
        return *refusal;
    }
    if (auto refusal = checkDwell(dwell)) {
        return *refusal;
    }
    SweepPoints result;
    result.points.reserve(std::size_t(count));
    for (std::int64_t k = 0; k < count; ++k) {
        // k == 0 is tested first: a count of 1 gives the start alone, and between(k) never runs
        // with count - 1 equal to 0, by which both callers divide.
        const Extended target = k == 0 ? start : k == count - 1 ? stop : between(k);
        result.points.push_back({target, dwell, std::nullopt});
    }
    return checked(std::move(result));
}

}  // namespace

SweepPoints LinearSweepByStep(Extended start, Extended stop, Extended step, SweepDuration dwell)
{
    if (auto refusal = checkEnds(start, stop)) {
        return *refusal;
    }
    // Written as !(step > 0) so that a NaN is refused too. The step carries no sign: the direction
    // comes from the ends.
    if (!(step > 0) || !std::isfinite(step)) {
        return SweepPoints::refused("step", ShortestHertz(step) + " Hz is not above 0");
    }
    if (auto refusal = checkDwell(dwell)) {
        return *refusal;
    }
    const Extended span = stop >= start ? stop - start : start - stop;
    const Extended direction = stop >= start ? 1 : -1;
    // A step that divides the span up to rounding reaches the stop.
    const Extended steps = std::floor(span / step * (1 + Extended(1e-12)));
    // Tested while steps is still floating point, as a tiny step can give a number too large for
    // the cast to size_t below.
    if (steps + 1 > Extended(kMaxSweepPoints)) {
        return SweepPoints::refused("step", ShortestHertz(step) + " Hz gives more than the " + std::to_string(kMaxSweepPoints) +
                                   " points a sweep may have");
    }
    // From 100e6 to 200e6 by 30e6, steps is floor(3.33) = 3, and the points are 100, 130, 160 and
    // 190 MHz: the stop is left out when no step lands on it.
    auto last = std::size_t(steps);
    const auto at = [&](std::size_t k) { return start + direction * Extended(k) * step; };
    const auto beyondStop = [&](Extended target) { return direction * (target - stop) > 0; };
    // The last step may reach the stop only up to rounding: it is then the
    // stop itself. One that passes it by more is not taken, and the first
    // point is always the start, however large the step.
    const bool reachesStop = last > 0 && std::abs(at(last) - stop) <= step * Extended(1e-9);
    if (!reachesStop && last > 0 && beyondStop(at(last))) {
        --last;
    }
    SweepPoints result;
    result.points.reserve(last + 1);
    for (std::size_t k = 0; k <= last; ++k) {
        const Extended target = k > 0 && k == last && reachesStop ? stop : at(k);
        result.points.push_back({target, dwell, std::nullopt});
    }
    return checked(std::move(result));
}

SweepPoints LinearSweepByCount(Extended start, Extended stop, std::int64_t count, SweepDuration dwell)
{
    return countedSweep(start, stop, count, dwell,
                        [&](std::int64_t k) { return start + (stop - start) * Extended(k) / Extended(count - 1); });
}

SweepPoints LogSweep(Extended start, Extended stop, std::int64_t count, SweepDuration dwell)
{
    // Computed before the ends are checked, but used only in between(k), which runs after
    // checkEnds has refused a start of 0. From 100e6 to 1.6e9 with 5 points the ratio is 16, and
    // each point is 16^(1/4) = 2 times the one before.
    const Extended ratio = stop / start;
    return countedSweep(start, stop, count, dwell, [&](std::int64_t k) {
        return start * std::pow(ratio, Extended(k) / Extended(count - 1));
    });
}

std::optional<std::string> CheckTarget(Extended target)
{
    // Both limits are allowed. A NaN fails both comparisons and is refused like a value out of
    // range.
    if (target >= PlannerMinFreq && target <= PlannerMaxFreq) {
        return std::nullopt;
    }
    return ShortestHertz(target) + " Hz is outside 25.0e6 to 6.0e9 Hz";
}

std::optional<std::string> CheckSweepPoint(const SweepPoint& point)
{
    if (auto reason = CheckTarget(point.target)) {
        return reason;
    }
    if (point.dwell < SweepDuration::zero()) {
        return "its dwell is below 0";
    }
    if (point.amplitude && (*point.amplitude < 0 || *point.amplitude > kMaxPowerStep)) {
        return "its amplitude " + std::to_string(*point.amplitude) + " is not 0 to 3";
    }
    return std::nullopt;
}

// Stops at the first bad point and names it counting from 1. An empty list passes here;
// SweepEngine::run refuses it separately.
std::optional<SweepRefusal> CheckSweepPoints(const std::vector<SweepPoint>& points)
{
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (auto reason = CheckSweepPoint(points[i])) {
            return SweepRefusal{"point " + std::to_string(i + 1), std::move(*reason)};
        }
    }
    return std::nullopt;
}

}  // namespace vq5320
