/*
 * Turns a sweep description into the request the engine runs: the points are made and checked
 * first, then given the common amplitude, reversed if asked, and moved into the caller's request.
 */
#include "sweep_description.h"

#include <algorithm>
#include <utility>

namespace vq5320 {

namespace {

SweepPoints makePoints(const SweepDescription& sweep)
{
    switch (sweep.kind) {
    case SweepKind::LinearByStep: return LinearSweepByStep(sweep.start, sweep.stop, sweep.step, sweep.dwell);
    case SweepKind::LinearByCount: return LinearSweepByCount(sweep.start, sweep.stop, sweep.count, sweep.dwell);
    case SweepKind::Logarithmic: return LogSweep(sweep.start, sweep.stop, sweep.count, sweep.dwell);
    case SweepKind::List: break;
    }
    SweepPoints given;
    given.points = sweep.list;
    given.refusal = CheckSweepPoints(given.points);
    return given;
}

}  // namespace

DescribedSweep DescribeSweep(const SweepDescription& sweep, SweepRequest where)
{
    SweepPoints made = makePoints(sweep);
    if (!made) {
        return {std::move(where), std::move(made.refusal)};
    }
    // A point's own level wins. The common one is filled in after the check above, so its range is
    // tested when SweepEngine::run checks the points again.
    for (auto& point : made.points) {
        if (!point.amplitude) {
            point.amplitude = sweep.amplitude;
        }
    }
    // Reversed last, so a refusal's "point K" counts in the order the list was given.
    if (sweep.reversed) {
        std::reverse(made.points.begin(), made.points.end());
    }
    where.points = std::move(made.points);
    where.repeat = sweep.passes;
    where.backAndForth = sweep.backAndForth;
    return {std::move(where), std::nullopt};
}

}  // namespace vq5320
