// A sweep as the three programs describe it (linear by step or by point
// count, logarithmic, or a list; dwell, power, passes, direction), and the
// one check that turns it into the request the engine runs.
#pragma once

#include "sweep_engine.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vq5320 {

enum class SweepKind { LinearByStep, LinearByCount, Logarithmic, List };

struct SweepDescription {
    SweepKind kind = SweepKind::LinearByStep;
    // Every kind but List: the ends, and the step or the number of points.
    Extended start = 0;
    Extended stop = 0;
    Extended step = 0;
    std::int64_t count = 0;
    SweepDuration dwell{0};
    // List: the points as given, each with its dwell.
    std::vector<SweepPoint> list;
    // The amplitude list index of every point that has none of its own;
    // none keeps the level the channel holds.
    std::optional<std::int32_t> amplitude;
    // Passes over the points; 0 repeats until cancelled.
    std::uint64_t passes = 1;
    bool backAndForth = false;
    // The points run from the last to the first.
    bool reversed = false;
};

// The request, or the refusal that stopped it being made.
struct DescribedSweep {
    SweepRequest request;
    std::optional<SweepRefusal> refusal;
    explicit operator bool() const { return !refusal.has_value(); }
};

// Checks the description and makes its points: the request is `where` (card,
// channel, preparation, bus) with the points, passes and direction filled in.
// A refusal names what the point makers name: "start", "stop", "step",
// "points", "dwell", or "point K" of a list.
DescribedSweep DescribeSweep(const SweepDescription& sweep, SweepRequest where = {});

}  // namespace vq5320
