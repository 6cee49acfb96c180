// A sweep's description: the points of each kind, the amplitude, passes and
// direction it gives the request, and the refusals it passes on.
#include "sweep_description.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vq5320;
using namespace std::chrono_literals;

namespace {

// Sets both the step and the count whatever the kind, so the kind alone selects which one shapes
// the points: 1 GHz to 2 GHz by count gives 3 points 500 MHz apart, not the 5 that the 250 MHz
// step would give.
SweepDescription linear(SweepKind kind, Extended start, Extended stop)
{
    SweepDescription sweep;
    sweep.kind = kind;
    sweep.start = start;
    sweep.stop = stop;
    sweep.step = 250e6;
    sweep.count = 3;
    sweep.dwell = 2ms;
    return sweep;
}

// Sets no sweep-wide dwell or amplitude, since each list point carries its own dwell and may carry
// its own amplitude.
SweepDescription list(std::vector<SweepPoint> points)
{
    SweepDescription sweep;
    sweep.kind = SweepKind::List;
    sweep.list = std::move(points);
    return sweep;
}

TEST(SweepDescription, EachKindMakesThePointsOfItsMaker)
{
    // The frequencies fall and the second point has no amplitude, so sorting the list or filling
    // in a level would show as a difference.
    const std::vector<SweepPoint> given = {{2e9, 1ms, 1}, {1e9, 3ms, {}}};
    const struct {
        const char* what;
        SweepDescription sweep;
        SweepPoints expected;
    } cases[] = {
        {"by step", linear(SweepKind::LinearByStep, 1e9, 1.5e9), LinearSweepByStep(1e9, 1.5e9, 250e6, 2ms)},
        {"by step, downwards", linear(SweepKind::LinearByStep, 1.5e9, 1e9), LinearSweepByStep(1.5e9, 1e9, 250e6, 2ms)},
        {"by count", linear(SweepKind::LinearByCount, 1e9, 2e9), LinearSweepByCount(1e9, 2e9, 3, 2ms)},
        {"logarithmic", linear(SweepKind::Logarithmic, 100e6, 1e9), LogSweep(100e6, 1e9, 3, 2ms)},
        {"list", list(given), SweepPoints{given, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The maker called directly has to accept the range first, or there would be no valid
        // points to compare with.
        ASSERT_TRUE(c.expected);
        const auto described = DescribeSweep(c.sweep);
        ASSERT_TRUE(described) << described.refusal->message();
        EXPECT_EQ(described.request.points, c.expected.points);
    }
}

TEST(SweepDescription, AmplitudePassesDirectionAndWhere)
{
    SweepDescription sweep = list({{1e9, 1ms, 3}, {2e9, 1ms, {}}, {3e9, 1ms, {}}});
    EXPECT_EQ(DescribeSweep(sweep).request.points[1].amplitude, std::nullopt) << "the channel's level stays";

    // The sweep's amplitude fills in only the points without one: 1 GHz keeps its 3, while 2 GHz
    // and 3 GHz get 2.
    sweep.amplitude = 2;
    // Zero passes goes into the request's repeat unchanged, which the engine takes as running
    // until cancelled.
    sweep.passes = 0;
    sweep.backAndForth = true;
    sweep.reversed = true;
    // The card, channel, preparation and late policy come from this request and must survive,
    // while the points, passes and direction come from the sweep.
    SweepRequest where;
    where.card = 4;
    where.channel = 2;
    where.prepare.adopt = true;
    where.late = LatePoints::Stretch;
    const auto described = DescribeSweep(sweep, where);
    ASSERT_TRUE(described);
    const SweepRequest& request = described.request;
    // Reversing turns the list's order round, and each point keeps its own dwell and amplitude as
    // it moves.
    EXPECT_EQ(request.points, (std::vector<SweepPoint>{{3e9, 1ms, 2}, {2e9, 1ms, 2}, {1e9, 1ms, 3}}));
    EXPECT_EQ(request.repeat, 0U);
    EXPECT_TRUE(request.backAndForth);
    EXPECT_EQ(request.card, 4);
    EXPECT_EQ(request.channel, 2);
    EXPECT_TRUE(request.prepare.adopt);
    EXPECT_EQ(request.late, LatePoints::Stretch);
}

TEST(SweepDescription, RefusalsNameWhatIsAtFault)
{
    // Each of these sweeps has a valid range and a single bad field, so the message can only be
    // about that field.
    SweepDescription zeroStep = linear(SweepKind::LinearByStep, 1e9, 2e9);
    zeroStep.step = 0;
    SweepDescription noPoints = linear(SweepKind::Logarithmic, 1e9, 2e9);
    noPoints.count = 0;
    SweepDescription negativeDwell = linear(SweepKind::LinearByCount, 1e9, 2e9);
    negativeDwell.dwell = -1ms;
    // List points are numbered from 1 in the messages, so a bad second entry is reported as point
    // 2.
    const struct {
        const char* what;
        SweepDescription sweep;
        std::string message;
    } cases[] = {
        {"start", linear(SweepKind::LinearByCount, 24e6, 2e9), "start: 24000000 Hz is outside 25.0e6 to 6.0e9 Hz"},
        {"step", zeroStep, "step: 0 Hz is not above 0"},
        {"points", noPoints, "points: 0 is not 1 or more"},
        {"dwell", negativeDwell, "dwell: is below 0"},
        {"list point", list({{1e9, 0ms, {}}, {7e9, 0ms, {}}}), "point 2: 7000000000 Hz is outside 25.0e6 to 6.0e9 Hz"},
        {"list amplitude", list({{1e9, 0ms, 4}}), "point 1: its amplitude 4 is not 0 to 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto described = DescribeSweep(c.sweep);
        // Stops here if the sweep was accepted, because the refusal read below would then be
        // empty.
        ASSERT_FALSE(described);
        EXPECT_TRUE(described.request.points.empty());
        EXPECT_EQ(described.refusal->message(), c.message);
    }
}

}  // namespace
