// Sweep points: the target, dwell and amplitude of each, the linear and
// logarithmic sweeps that make them, and the one check every point passes
// before a sweep may load it.
#pragma once

#include "extended.h"
#include "unit_text.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vq5320 {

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

    static SweepPoints refused(std::string what, std::string reason)
    {
        SweepPoints result;
        result.refusal = SweepRefusal{std::move(what), std::move(reason)};
        return result;
    }
};

// More points than this are refused, by the console tool and the server
// alike, so that a tiny step or a long list cannot exhaust memory.
inline constexpr std::size_t kMaxSweepPoints = 1'000'000;

// start, start ± step, ... up to the last point not beyond stop (a stop below
// the start sweeps downwards; the stop is a point only when the step divides
// the span). step must be above 0. Every point is range-checked.
SweepPoints LinearSweepByStep(Extended start, Extended stop, Extended step, SweepDuration dwell);
// count points evenly spaced from start to stop, both included (count 1: start).
SweepPoints LinearSweepByCount(Extended start, Extended stop, std::int64_t count, SweepDuration dwell);
// count points spaced evenly on a logarithmic scale, start and stop included.
SweepPoints LogSweep(Extended start, Extended stop, std::int64_t count, SweepDuration dwell);
// Why a frequency cannot be loaded ("7000000000 Hz is outside 25.0e6 to
// 6.0e9 Hz", NaN too); empty when it can.
std::optional<std::string> CheckTarget(Extended target);
// Why a point cannot be loaded: its target, a negative dwell, an amplitude
// other than 0 to 3; empty when it can. Every maker of points checks here.
std::optional<std::string> CheckSweepPoint(const SweepPoint& point);
// The first point that cannot be loaded, named "point K" with K counted from
// 1; empty when all can.
std::optional<SweepRefusal> CheckSweepPoints(const std::vector<SweepPoint>& points);

}  // namespace vq5320
