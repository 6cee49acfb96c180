// The sweep engine on the simulated board: the words each point latches, the
// link's open and close, cancel, failures, passes, and the dwell schedule.
#include "frequency_planner.h"
#include "sim_fixture.h"
#include "sweep_engine.h"

#include <algorithm>
#include <deque>
#include <numeric>

using namespace vq5320;
using namespace std::chrono_literals;

namespace {

// A clock that jumps: each wait ends late by the next of its lags, and each
// reading of the time costs a little (cost), as loading a point would.
class JumpingClock : public SweepClock {
public:
    TimePoint now() override
    {
        time += cost;
        if (!readings.empty()) {
            time += readings.front();
            readings.pop_front();
        }
        return time;
    }
    void waitUntil(TimePoint deadline, const std::atomic<bool>* cancel) override
    {
        deadlines.push_back(deadline);
        if (cancel != nullptr && *cancel) {
            return;
        }
        const auto lag = lags.empty() ? 0us : lags.front();
        if (!lags.empty()) {
            lags.pop_front();
        }
        time = std::max(time, deadline + lag);
    }

    TimePoint time{};
    std::chrono::microseconds cost{50};
    // Time that passes before each reading, in turn, beside the cost.
    std::deque<std::chrono::microseconds> readings;
    std::deque<std::chrono::microseconds> lags;
    std::vector<TimePoint> deadlines;
};

class SweepEngineTest : public TwoBoardsOnSimulator {
protected:
    JumpingClock clock;
    SweepEngine engine{driver, clock};

    // Card 1 reset, with its link closed again, as a window action leaves it.
    void resetCard1()
    {
        ASSERT_EQ(driver.VQ5320_Open(1), 0);
        ASSERT_EQ(driver.vq5320_Initialize(1), 0);
        ASSERT_EQ(driver.VQ5320_Close(1), 0);
        board(1).clearHistory();
    }

    // The words VQ5320_SetFrequency latches for each target, in order, on a
    // board of its own reset the same way, one write per pin change.
    static std::vector<std::uint32_t> wordsOfSetFrequency(int channel, const std::vector<Extended>& targets)
    {
        sim::SimUsbLibrary own;
        own.addBoard();
        Vq5320Driver reference(own);
        EXPECT_EQ(reference.VQ5320_Open(1), 0);
        EXPECT_EQ(reference.vq5320_Initialize(1), 0);
        own.board(0).clearHistory();
        for (const Extended target : targets) {
            reference.VQ5320_SetFrequency(1, channel, target);
        }
        return own.board(0).latchedWords(channel);
    }

    static SweepRequest request(std::vector<SweepPoint> points, int channel = 1)
    {
        SweepRequest r;
        r.card = 1;
        r.channel = channel;
        r.points = std::move(points);
        return r;
    }

    std::size_t openCalls() const { return std::size_t(std::count(library.calls.begin(), library.calls.end(), "open 0")); }
    std::size_t closeCalls() const { return std::size_t(std::count(library.calls.begin(), library.calls.end(), "close 0")); }
};

TEST_F(SweepEngineTest, EachPointLatchesTheWordsOfSetFrequencyAndTheOtherChannelIsUntouched)
{
    resetCard1();
    const SweepPoints points = LinearSweepByStep(1e9, 1.1e9, 10e6, 1ms);
    ASSERT_TRUE(points);
    std::vector<Extended> targets;
    for (const SweepPoint& point : points.points) {
        targets.push_back(point.target);
    }
    const auto channel2Before = board(1).output(2);
    library.calls.clear();
    library.writeCount = 0;

    std::vector<SweepProgress> seen;
    const SweepResult result = engine.run(request(points.points), [&](const SweepProgress& step) {
        seen.push_back(step);
        return true;
    });

    EXPECT_EQ(result.status, SweepStatus::Completed);
    EXPECT_EQ(result.pointsLoaded, 11U);
    EXPECT_EQ(board(1).latchedWords(1), wordsOfSetFrequency(1, targets));
    EXPECT_TRUE(board(1).latchedWords(2).empty());
    EXPECT_EQ(board(1).output(2).hz, channel2Before.hz);
    ASSERT_EQ(seen.size(), 11U);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].index, i + 1);
        EXPECT_EQ(seen[i].point, i);
        EXPECT_EQ(seen[i].pass, 1U);
        EXPECT_EQ(seen[i].total, 11U);
        EXPECT_EQ(seen[i].target, targets[i]);
        EXPECT_EQ(seen[i].reached, PlanFrequency(targets[i]).f);
        EXPECT_EQ(seen[i].dwell, 1ms);
    }
    // One open and one close for the whole run; one write per point.
    EXPECT_EQ(openCalls(), 1U);
    EXPECT_EQ(closeCalls(), 1U);
    EXPECT_FALSE(library.isOpen(0));
    EXPECT_EQ(library.writeCount, 11U);
    EXPECT_EQ(*board(1).output(1).hz, 1.1e9L);
    // The driver's own bus mode is back.
    EXPECT_EQ(driver.busMode(), BusMode::PinByPin);
}

// A point's words in one write, or each word in its own, or each pin change:
// the board gets the same pin bytes in the same order, in as many writes as
// the bus mode asks for.
TEST_F(SweepEngineTest, BusModesSendTheSamePinBytesInTheirOwnNumberOfWrites)
{
    // Amplitude words where the level changes: a point of one or seven words.
    const std::vector<SweepPoint> points = {{1e9, 0ms, 2}, {1.2e9, 0ms, 2}, {433.92e6, 0ms, 0}, {2.4e9, 0ms, 3}};
    const struct {
        BusMode bus;
        std::size_t writes;
    } cases[] = {{BusMode::Point, 4}, {BusMode::Frame, 7 + 6 + 7 + 7}, {BusMode::PinByPin, 27 * 100}};
    std::optional<std::vector<std::uint8_t>> first;
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.bus));
        resetCard1();
        library.writeCount = 0;
        SweepRequest r = request(points);
        r.bus = c.bus;
        EXPECT_EQ(engine.run(r).status, SweepStatus::Completed);
        EXPECT_EQ(library.writeCount, c.writes);
        EXPECT_EQ(board(1).latchedWords(1).size(), 27U);
        const std::vector<std::uint8_t> bytes = board(1).pinBytes();
        EXPECT_EQ(bytes.size(), 27U * 100U);
        if (!first) {
            first = bytes;
        }
        EXPECT_EQ(bytes, *first) << "pins byte-identical to the one write a point";
    }
}

TEST_F(SweepEngineTest, ChannelTwoLeavesChannelOne)
{
    resetCard1();
    const std::vector<SweepPoint> points = {{433.92e6, 0ms, {}}, {2.4e9, 0ms, {}}};
    EXPECT_EQ(engine.run(request(points, 2)).status, SweepStatus::Completed);
    EXPECT_EQ(board(1).latchedWords(2), wordsOfSetFrequency(2, {433.92e6, 2.4e9}));
    EXPECT_TRUE(board(1).latchedWords(1).empty());
    EXPECT_TRUE(board(2).latches().empty()) << "the other card";
}

TEST_F(SweepEngineTest, PreparationResetsAndSwitchesTheOutputOn)
{
    SweepRequest r = request({{1e9, 0ms, 2}, {1.2e9, 0ms, 2}, {1.3e9, 0ms, 0}});
    r.prepare.reset = true;
    r.prepare.reference = 1;
    r.prepare.switchOutputOn = true;
    EXPECT_EQ(engine.run(r).status, SweepStatus::Completed);
    const auto out = board(1).output(1);
    EXPECT_TRUE(out.enabled);
    EXPECT_EQ(out.powerStep, 3U);  // amplitude index 0
    EXPECT_EQ(out.referenceHz, 10e6L);
    EXPECT_EQ(*out.hz, 1.3e9L);
    // Reset words, then the switch, then one amplitude word before the first
    // point and one where the amplitude changes.
    const auto words = board(1).latchedWords(1);
    ASSERT_EQ(words.size(), 6U + 1U + 1U + 6U + 6U + 1U + 6U);
    EXPECT_EQ(words[6], 0x619160FCU);   // output on
    EXPECT_EQ(words[7], 0x619160ECU);   // amplitude index 2: power step 1
    EXPECT_EQ(words[20], 0x61A160FCU);  // power step 3 again, with d = 2 from the point before
}

TEST_F(SweepEngineTest, PassesAndBackAndForth)
{
    resetCard1();
    const std::vector<SweepPoint> points = {{1e9, 0ms, {}}, {2e9, 0ms, {}}, {3e9, 0ms, {}}};
    SweepRequest r = request(points);
    r.repeat = 3;
    r.backAndForth = true;
    std::vector<std::size_t> order;
    std::vector<std::uint64_t> passes;
    std::uint64_t total = 0;
    const SweepResult result = engine.run(r, [&](const SweepProgress& step) {
        order.push_back(step.point);
        passes.push_back(step.pass);
        total = step.total;
        return true;
    });
    EXPECT_EQ(result.status, SweepStatus::Completed);
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 1, 0, 1, 2}));
    EXPECT_EQ(passes, (std::vector<std::uint64_t>{1, 1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(total, 7U);

    r.backAndForth = false;
    r.repeat = 2;
    order.clear();
    engine.run(r, [&](const SweepProgress& step) {
        order.push_back(step.point);
        return true;
    });
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 0, 1, 2}));
}

// The planned time is the dwell of every load the engine makes, and what is
// left of it after each load is the dwell of the loads still to come.
TEST_F(SweepEngineTest, PlannedTimeIsTheDwellOfEveryLoad)
{
    resetCard1();
    const std::vector<SweepPoint> points = {{1e9, 1ms, {}}, {2e9, 2ms, {}}, {3e9, 4ms, {}}};
    const struct {
        std::vector<SweepPoint> points;
        std::uint64_t repeat;
        bool backAndForth;
        double plannedMs;
    } cases[] = {
        {points, 1, false, 7},
        {points, 3, false, 21},
        {points, 2, true, 10},
        {points, 3, true, 16},
        {points, 4, true, 19},
        {{{1e9, 5ms, {}}}, 3, true, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.points.size() << " points, " << c.repeat << " passes"
                                          << (c.backAndForth ? ", back and forth" : ""));
        SweepRequest r = request(c.points);
        r.repeat = c.repeat;
        r.backAndForth = c.backAndForth;
        const SweepSeconds planned = PlannedTime(r);
        EXPECT_NEAR(planned.count(), c.plannedMs / 1000, 1e-12);
        SweepSeconds loaded{0};
        const SweepResult result = engine.run(r, [&](const SweepProgress& step) {
            // This load's dwell and those after it, less the clock's cost of loading.
            const SweepSeconds ahead = planned - loaded;
            EXPECT_LE(TimeLeft(planned, step), ahead);
            EXPECT_GT(TimeLeft(planned, step), ahead - SweepSeconds(0.0005));
            loaded += step.dwell;
            return true;
        });
        EXPECT_EQ(result.status, SweepStatus::Completed);
        EXPECT_NEAR(loaded.count(), planned.count(), 1e-12);
    }
    SweepRequest continuous = request(points);
    continuous.repeat = 0;
    EXPECT_EQ(PlannedTime(continuous), SweepSeconds::zero());
    SweepProgress late;
    late.loadedAt = 8ms;
    EXPECT_EQ(TimeLeft(SweepSeconds(0.007), late), SweepSeconds::zero());
}

TEST_F(SweepEngineTest, CancelInTheMiddleFinishesThePointAndClosesTheLink)
{
    resetCard1();
    const SweepPoints points = LinearSweepByCount(1e9, 2e9, 10, 1ms);
    SweepRequest r = request(points.points);
    r.repeat = 0;  // until cancelled
    const SweepResult result = engine.run(r, [&](const SweepProgress& step) {
        EXPECT_EQ(step.total, 0U);
        return step.index < 25;
    });
    EXPECT_EQ(result.status, SweepStatus::Cancelled);
    EXPECT_EQ(result.pointsLoaded, 25U);
    EXPECT_EQ(board(1).latchedWords(1).size(), 25U * 6U) << "every point loaded whole";
    EXPECT_EQ(board(1).pinBytes().size(), 25U * 6U * 100U);
    EXPECT_FALSE(library.isOpen(0));
    EXPECT_EQ(closeCalls(), 2U);  // the reset's action, and the sweep's
}

TEST_F(SweepEngineTest, CancelFlagStopsTheDwellAndNoFurtherPointIsLoaded)
{
    resetCard1();
    std::atomic<bool> cancel{false};
    SweepRequest r = request(LinearSweepByCount(1e9, 2e9, 5, 10s).points);
    const SweepResult result = engine.run(
        r,
        [&](const SweepProgress& step) {
            if (step.index == 2) {
                cancel = true;  // as a signal handler would, while point 2 is held
            }
            return true;
        },
        &cancel);
    EXPECT_EQ(result.status, SweepStatus::Cancelled);
    EXPECT_EQ(result.pointsLoaded, 2U);
    EXPECT_EQ(board(1).latchedWords(1).size(), 12U);
    EXPECT_FALSE(library.isOpen(0));

    // Set before the run, either stop: the board is not touched at all, not
    // even opened, though the run would begin with a reset.
    r.prepare.reset = true;
    std::atomic<bool> notRaised{false};
    for (const bool now : {false, true}) {
        SCOPED_TRACE(now ? "stop at once" : "cancel");
        board(1).clearHistory();
        const std::size_t opened = openCalls();
        const SweepResult before = engine.run(r, {}, now ? &notRaised : &cancel, now ? &cancel : nullptr);
        EXPECT_EQ(before.status, SweepStatus::Cancelled);
        EXPECT_EQ(before.pointsLoaded, 0U);
        EXPECT_TRUE(board(1).pinBytes().empty());
        EXPECT_EQ(openCalls(), opened);
        EXPECT_FALSE(library.isOpen(0));
    }
}

TEST_F(SweepEngineTest, WriteFailureEndsTheRunAfterThePointAndClosesTheLink)
{
    resetCard1();
    int seen = 0;
    const SweepResult result = engine.run(request(LinearSweepByCount(1e9, 2e9, 5, 0ms).points),
                                          [&](const SweepProgress&) {
                                              if (++seen == 2) {
                                                  library.faults.writeStatus = usb::FT_IO_ERROR;
                                              }
                                              return true;
                                          });
    EXPECT_EQ(result.status, SweepStatus::WriteFailed);
    EXPECT_EQ(result.usbStatus, std::int32_t(usb::FT_IO_ERROR));
    // The third point's writes failed: it was finished but is not counted as loaded.
    EXPECT_EQ(result.pointsLoaded, 2U);
    EXPECT_EQ(board(1).latchedWords(1).size(), 12U);
    EXPECT_FALSE(library.isOpen(0));
    EXPECT_EQ(closeCalls(), 2U);
}

TEST_F(SweepEngineTest, UnpluggedBoardEndsTheRunAndTheLinkIsClosed)
{
    resetCard1();
    const SweepResult result = engine.run(request(LinearSweepByCount(1e9, 2e9, 5, 0ms).points),
                                          [&](const SweepProgress&) {
                                              library.unplug(0);
                                              return true;
                                          });
    EXPECT_EQ(result.status, SweepStatus::WriteFailed);
    EXPECT_EQ(result.pointsLoaded, 1U);
}

TEST_F(SweepEngineTest, ResetAndOpenFailures)
{
    SweepRequest r = request({{1e9, 0ms, {}}});
    r.prepare.reset = true;
    library.faults.bitModeStatus = usb::FT_IO_ERROR;
    SweepResult result = engine.run(r);
    EXPECT_EQ(result.status, SweepStatus::ResetFailed);
    EXPECT_EQ(result.usbStatus, std::int32_t(usb::FT_IO_ERROR));
    EXPECT_FALSE(library.isOpen(0));
    EXPECT_EQ(closeCalls(), 1U);
    EXPECT_TRUE(board(1).latches().empty());

    library.faults.bitModeStatus = usb::FT_OK;
    library.faults.openStatus = usb::FT_DEVICE_NOT_OPENED;
    library.calls.clear();
    result = engine.run(r);
    EXPECT_EQ(result.status, SweepStatus::OpenFailed);
    EXPECT_EQ(result.usbStatus, std::int32_t(usb::FT_DEVICE_NOT_OPENED));
    EXPECT_EQ(closeCalls(), 0U);

    // A link that is already open is not closed by a refused second open.
    library.faults.openStatus = usb::FT_OK;
    ASSERT_EQ(driver.VQ5320_Open(1), 0);
    EXPECT_EQ(engine.run(r).status, SweepStatus::OpenFailed);
    EXPECT_TRUE(library.isOpen(0));
}

TEST_F(SweepEngineTest, RefusedRequestsSendNothing)
{
    const std::vector<SweepPoint> good = {{1e9, 0ms, {}}};
    const struct {
        const char* what;
        SweepRequest request;
        std::string message;
    } cases[] = {
        {"card 0", [&] { auto r = request(good); r.card = 0; return r; }(), "card: 0 is not 1 to 10"},
        {"card 11", [&] { auto r = request(good); r.card = 11; return r; }(), "card: 11 is not 1 to 10"},
        {"channel 3", request(good, 3), "channel: 3 is not 1 or 2"},
        {"no points", request({}), "points: there are none"},
        {"a point out of range anywhere",
         request({{1e9, 0ms, {}}, {2e9, 0ms, {}}, {6.1e9, 0ms, {}}, {3e9, 0ms, {}}}),
         "point 3: 6100000000 Hz is outside 25.0e6 to 6.0e9 Hz"},
        {"a bad amplitude", request({{1e9, 0ms, 7}}), "point 1: its amplitude 7 is not 0 to 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        library.calls.clear();
        library.writeCount = 0;
        const SweepResult result = engine.run(c.request);
        EXPECT_EQ(result.status, SweepStatus::Refused);
        ASSERT_TRUE(result.refusal);
        EXPECT_EQ(result.refusal->message(), c.message);
        EXPECT_TRUE(library.calls.empty());
        EXPECT_EQ(library.writeCount, 0U);
    }
    EXPECT_TRUE(board(1).pinBytes().empty());
}

TEST_F(SweepEngineTest, DwellRunsOnAbsoluteDeadlines)
{
    resetCard1();
    // Every wake-up is late, by up to 1.5 dwells: the deadlines stay on the
    // grid of the first point in place plus the dwells so far, so the
    // lateness never adds up.
    clock.lags = {300us, 1500us, 0us, 700us, 200us, 900us};
    const std::vector<SweepPoint> points = {{1e9, 1ms, {}}, {1.1e9, 2ms, {}}, {1.2e9, 1ms, {}},
                                            {1.3e9, 1ms, {}}, {1.4e9, 3ms, {}}, {1.5e9, 1ms, {}}};
    // The run's first reading, and the next when the first point is in place.
    const SweepClock::TimePoint start = clock.time + 50us;
    const SweepClock::TimePoint firstInPlace = start + 50us;
    const SweepResult result = engine.run(request(points));
    EXPECT_EQ(result.status, SweepStatus::Completed);
    const std::vector<std::chrono::microseconds> expected = {1ms, 3ms, 4ms, 5ms, 8ms, 9ms};
    ASSERT_EQ(clock.deadlines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(clock.deadlines[i] - firstInPlace, expected[i]) << "point " << i + 1;
    }
    // The run ends with the last deadline's lag, not the sum of all lags.
    EXPECT_EQ(result.elapsed, 50us + 9ms + 900us + 50us);
}

TEST_F(SweepEngineTest, SteadyClockHoldsTheDwell)
{
    resetCard1();
    SweepEngine steady(driver);
    const SweepResult result = steady.run(request(LinearSweepByCount(1e9, 2e9, 20, 1ms).points));
    EXPECT_EQ(result.status, SweepStatus::Completed);
    // Never shorter than the dwells; the upper bound only guards a hang.
    EXPECT_GE(result.elapsed, 20ms);
    EXPECT_LT(result.elapsed, 5s);
}

// A stall of 2.5 dwells before point 2, on a clock where loading costs
// nothing: what each late policy does with the schedule, and what the run
// tells of each point's hold.
TEST_F(SweepEngineTest, LatePoliciesAfterAStall)
{
    using us = std::chrono::microseconds;
    const struct {
        const char* what;
        LatePoints late;
        std::vector<us> loadedAt;
        std::vector<us> held;
        std::vector<std::size_t> skipped;
        std::uint64_t shortHolds;
        std::uint64_t shortestIndex;
        us elapsed;
    } cases[] = {
        // The schedule is kept: points 2 and 3 go out back to back with point
        // 4 and are held for nothing, point 4 for half its dwell.
        {"catch-up", LatePoints::CatchUp, {0us, 3500us, 3500us, 3500us, 4000us},
         {3500us, 0us, 0us, 500us, 1000us}, {}, 2, 2, 5000us},
        // Point 2 gets its whole dwell from its late load; the run ends later.
        {"stretch", LatePoints::Stretch, {0us, 3500us, 4500us, 5500us, 6500us},
         {3500us, 1000us, 1000us, 1000us, 1000us}, {}, 0, 0, 7500us},
        // Points 2 to 4 are left out; point 5 goes out in its own slot.
        {"skip", LatePoints::Skip, {0us, 4000us}, {4000us, 1000us}, {1, 2, 3}, 0, 0, 5000us},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetCard1();
        JumpingClock stalled;
        stalled.cost = 0us;
        stalled.lags = {2500us};
        SweepEngine run(driver, stalled);
        SweepRequest r = request(LinearSweepByCount(1e9, 2e9, 5, 1ms).points);
        r.late = c.late;
        std::vector<us> loadedAt;
        std::vector<us> held;
        std::vector<std::uint64_t> heldIndex;
        std::vector<std::size_t> skipped;
        SweepTiming timing;
        timing.hold = [&](const SweepProgress& step, SweepDuration time) {
            heldIndex.push_back(step.index);
            held.push_back(std::chrono::duration_cast<us>(time));
        };
        timing.skip = [&](std::uint64_t pass, std::size_t point) {
            EXPECT_EQ(pass, 1U);
            skipped.push_back(point);
        };
        const SweepResult result = run.run(
            r,
            [&](const SweepProgress& step) {
                loadedAt.push_back(std::chrono::duration_cast<us>(step.loadedAt));
                return true;
            },
            nullptr, nullptr, timing);
        EXPECT_EQ(result.status, SweepStatus::Completed);
        EXPECT_EQ(loadedAt, c.loadedAt);
        EXPECT_EQ(held, c.held);
        EXPECT_EQ(skipped, c.skipped);
        EXPECT_EQ(result.pointsLoaded, c.loadedAt.size());
        EXPECT_EQ(result.pointsSkipped, c.skipped.size());
        EXPECT_EQ(board(1).latchedWords(1).size(), c.loadedAt.size() * 6U) << "only loaded points were sent";
        std::vector<std::uint64_t> indexes(c.loadedAt.size());
        std::iota(indexes.begin(), indexes.end(), 1U);
        EXPECT_EQ(heldIndex, indexes) << "each loaded point's hold told once, in order";
        EXPECT_EQ(result.shortHolds, c.shortHolds);
        ASSERT_TRUE(result.shortest);
        if (c.shortHolds > 0) {
            EXPECT_EQ(result.shortest->index, c.shortestIndex);
            EXPECT_EQ(result.shortest->held, 0us);
            EXPECT_EQ(result.shortest->dwell, 1ms);
        }
        EXPECT_EQ(result.elapsed, c.elapsed);
    }
}

// A load that takes long puts its point in place late. Point 2's load starts
// on time but takes 900 us (the process stalled in it): stretch gives point 2
// its whole dwell from when it was in place, skip leaves out point 3 so that
// point 2 gets its dwell and point 4 its slot. A long first load shortens no
// hold.
TEST_F(SweepEngineTest, ASlowLoadPutsItsPointInPlaceLate)
{
    using us = std::chrono::microseconds;
    const struct {
        const char* what;
        LatePoints late;
        // Time before each reading: the run's start, then each load's start
        // (where the policy watches loads) and end.
        std::deque<us> readings;
        std::vector<us> held;
        std::vector<std::size_t> skipped;
    } cases[] = {
        // Point 2's load stalls for 900 us.
        {"stretch", LatePoints::Stretch, {0us, 0us, 0us, 0us, 900us}, {1900us, 1000us, 1000us, 1000us, 1000us}, {}},
        {"skip", LatePoints::Skip, {0us, 0us, 0us, 0us, 900us}, {1900us, 1100us, 1000us, 1000us}, {2}},
        // The first load takes 600 us: it carries words the others need not
        // (the level, the output switch). Whatever the policy, the first
        // point is held its whole dwell, the schedule counting from when it
        // is in place.
        {"first load, catch-up", LatePoints::CatchUp, {0us, 600us}, std::vector<us>(5, 1000us), {}},
        {"first load, stretch", LatePoints::Stretch, {0us, 0us, 600us}, std::vector<us>(5, 1000us), {}},
        {"first load, skip", LatePoints::Skip, {0us, 0us, 600us}, std::vector<us>(5, 1000us), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetCard1();
        JumpingClock slow;
        slow.cost = 0us;
        slow.readings = c.readings;
        SweepEngine run(driver, slow);
        SweepRequest r = request(LinearSweepByCount(1e9, 2e9, 5, 1ms).points);
        r.late = c.late;
        std::vector<us> held;
        std::vector<std::size_t> skipped;
        SweepTiming timing;
        timing.hold = [&](const SweepProgress&, SweepDuration time) { held.push_back(std::chrono::duration_cast<us>(time)); };
        timing.skip = [&](std::uint64_t, std::size_t point) { skipped.push_back(point); };
        const SweepResult result = run.run(r, {}, nullptr, nullptr, timing);
        EXPECT_EQ(result.status, SweepStatus::Completed);
        EXPECT_EQ(held, c.held);
        EXPECT_EQ(skipped, c.skipped);
        EXPECT_EQ(result.shortHolds, 0U);
    }
}

// A load a tenth of its dwell late is on time: skip loads it and stretch
// keeps the schedule; a microsecond more is late.
TEST_F(SweepEngineTest, LateMeansMoreThanATenthOfTheDwell)
{
    using us = std::chrono::microseconds;
    for (const us lag : {100us, 101us}) {
        for (const LatePoints late : {LatePoints::Skip, LatePoints::Stretch}) {
            SCOPED_TRACE(::testing::Message() << lag.count() << " us late, "
                                              << (late == LatePoints::Skip ? "skip" : "stretch"));
            resetCard1();
            JumpingClock clockOf;
            clockOf.cost = 0us;
            clockOf.lags = {lag};
            SweepEngine run(driver, clockOf);
            SweepRequest r = request(LinearSweepByCount(1e9, 2e9, 3, 1ms).points);
            r.late = late;
            const SweepResult result = run.run(r);
            const bool isLate = lag > 100us;
            EXPECT_EQ(result.pointsSkipped, late == LatePoints::Skip && isLate ? 1U : 0U);
            EXPECT_EQ(result.elapsed, late == LatePoints::Stretch && isLate ? 3ms + lag : 3ms);
        }
    }
}

// Only points whose hold ended on the schedule count as short: the last one
// of a stopped run was cut on purpose.
TEST_F(SweepEngineTest, TheHoldOfAStoppedRunsLastPointIsToldButNotCountedShort)
{
    resetCard1();
    std::vector<SweepDuration> held;
    SweepTiming timing;
    timing.hold = [&](const SweepProgress&, SweepDuration time) { held.push_back(time); };
    clock.cost = 0us;
    const SweepResult result = engine.run(
        request(LinearSweepByCount(1e9, 2e9, 5, 1ms).points), [&](const SweepProgress& step) { return step.index < 2; },
        nullptr, nullptr, timing);
    EXPECT_EQ(result.status, SweepStatus::Cancelled);
    EXPECT_EQ(held, (std::vector<SweepDuration>{1ms, 0ms}));
    EXPECT_EQ(result.shortHolds, 0U);
    ASSERT_TRUE(result.shortest);
    EXPECT_EQ(result.shortest->index, 1U);
}

// A library that raises a stop flag after a given number of writes, as a
// second Ctrl-C would arrive in the middle of a point.
class StopAfterWrites : public usb::UsbLibrary {
public:
    StopAfterWrites(usb::UsbLibrary& library, std::atomic<bool>& stop) : library_(library), stop_(stop) {}
    // From now on, the stop comes after this many more writes.
    void arm(std::uint32_t writes) { left_ = writes; }
    std::uint32_t FT_CreateDeviceInfoList(std::uint32_t* n) override { return library_.FT_CreateDeviceInfoList(n); }
    std::uint32_t FT_GetDeviceInfoDetail(std::uint32_t index, std::uint32_t* flags, std::uint32_t* type,
                                         std::uint32_t* id, std::uint32_t* locId, char* serial, char* description,
                                         usb::FtHandle* handle) override
    {
        return library_.FT_GetDeviceInfoDetail(index, flags, type, id, locId, serial, description, handle);
    }
    std::uint32_t FT_Open(std::int32_t index, usb::FtHandle* handle) override { return library_.FT_Open(index, handle); }
    std::uint32_t FT_Close(usb::FtHandle handle) override { return library_.FT_Close(handle); }
    std::uint32_t FT_SetBitMode(usb::FtHandle handle, std::uint8_t mask, std::uint8_t mode) override
    {
        return library_.FT_SetBitMode(handle, mask, mode);
    }
    std::uint32_t FT_Write(usb::FtHandle handle, const void* buffer, std::uint32_t count,
                           std::uint32_t* written) override
    {
        const std::uint32_t status = library_.FT_Write(handle, buffer, count, written);
        if (left_ > 0 && --left_ == 0) {
            stop_ = true;
        }
        return status;
    }

private:
    usb::UsbLibrary& library_;
    std::atomic<bool>& stop_;
    std::uint32_t left_ = 0;
};

TEST_F(SweepEngineTest, AStopAtOnceEndsBetweenFramesInTheMiddleOfAPoint)
{
    // Once point 1 is loaded, the stop comes after so many writes: point 2's
    // second frame (frame mode), the middle of its second frame (pin by pin),
    // or point 2's one write (a point a write: point 3 then sends nothing).
    const struct {
        const char* what;
        BusMode bus;
        std::uint32_t writes;
        std::uint64_t loaded;
        std::size_t wordsAfterPointOne;
    } cases[] = {
        {"frame", BusMode::Frame, 2, 1, 2},
        {"pin by pin", BusMode::PinByPin, 150, 1, 2},
        {"point", BusMode::Point, 1, 2, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::SimUsbLibrary own;
        own.addBoard();
        std::atomic<bool> stopNow{false};
        std::atomic<bool> cancel{false};
        StopAfterWrites gate(own, stopNow);
        Vq5320Driver stopping(gate);
        SweepEngine run(stopping, clock);
        SweepRequest r = request(LinearSweepByCount(1e9, 2e9, 5, 0ms).points);
        r.bus = c.bus;
        r.prepare.reset = true;
        std::size_t afterPointOne = 0;
        const SweepResult result = run.run(
            r,
            [&](const SweepProgress& step) {
                if (step.index == 1) {
                    afterPointOne = own.board(0).latchedWords(1).size();
                    gate.arm(c.writes);
                }
                return true;
            },
            &cancel, &stopNow);
        EXPECT_EQ(result.status, SweepStatus::Cancelled);
        EXPECT_EQ(result.pointsLoaded, c.loaded);
        const auto& bytes = own.board(0).pinBytes();
        EXPECT_EQ((bytes.size() - 2) % 100, 0U) << "whole frames only: " << bytes.size();
        EXPECT_EQ(own.board(0).latchedWords(1).size(), afterPointOne + c.wordsAfterPointOne);
        EXPECT_FALSE(own.isOpen(0));
    }
}

TEST_F(SweepEngineTest, AdoptingTheSetUpLoadsOnlyTheSweptChannel)
{
    for (const std::uint32_t reference : {0U, 1U}) {
        SCOPED_TRACE(reference);
        // An earlier run set both channels up and left the link closed.
        ASSERT_EQ(driver.VQ5320_Open(1), 0);
        driver.VQ5320_SetRefClock(1, reference);
        ASSERT_EQ(driver.vq5320_Initialize(1), 0);
        driver.VQ5320_SetFrequency(1, 2, 433.92e6);
        driver.VQ5320_EnableOutput(1, 2, 1);
        ASSERT_EQ(driver.VQ5320_Close(1), 0);
        const auto channel2 = board(1).output(2);
        const std::uint8_t pins = board(1).pins();
        board(1).clearHistory();

        // A new run of a program knows nothing of it.
        sim::SimUsbLibrary& same = library;
        Vq5320Driver fresh(same);
        SweepEngine sweep(fresh, clock);
        SweepRequest r = request(LinearSweepByCount(1e9, 2e9, 3, 0ms).points);
        r.prepare.adopt = true;
        r.prepare.reference = reference;
        r.prepare.switchOutputOn = true;
        EXPECT_EQ(sweep.run(r).status, SweepStatus::Completed);

        EXPECT_TRUE(board(1).latchedWords(2).empty()) << "channel 2 was not touched";
        const auto after = board(1).output(2);
        EXPECT_EQ(after.hz, channel2.hz);
        EXPECT_EQ(after.enabled, channel2.enabled);
        EXPECT_EQ(after.referenceHz, channel2.referenceHz) << "the reference select stayed";
        EXPECT_EQ(board(1).pins() & 0x40, pins & 0x40) << "the reference select pin";
        EXPECT_EQ(*board(1).output(1).hz, 2e9L);
        EXPECT_TRUE(board(1).output(1).enabled);
        EXPECT_FALSE(library.isOpen(0));
    }
}

}  // namespace

TEST_F(SweepEngineTest, ATriggeredRunLoadsEachPointOnItsTriggerWithoutDwell)
{
    resetCard1();
    SweepRequest r = request(LinearSweepByCount(1e9, 2e9, 3, 10s).points);
    r.repeat = 2;
    r.backAndForth = true;
    std::vector<std::size_t> latchedAtTrigger;
    r.awaitTrigger = [&] {
        latchedAtTrigger.push_back(board(1).latchedWords(1).size());
        return true;
    };
    std::vector<std::size_t> order;
    const SweepResult result = engine.run(r, [&](const SweepProgress& step) {
        order.push_back(step.point);
        return true;
    });
    EXPECT_EQ(result.status, SweepStatus::Completed);
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 1, 0}));
    // Each trigger comes before its point's words, and no dwell is waited out.
    EXPECT_EQ(latchedAtTrigger, (std::vector<std::size_t>{0, 6, 12, 18, 24}));
    EXPECT_TRUE(clock.deadlines.empty());

    // A trigger wait that gives up ends the run as cancelled, the link closed.
    int triggers = 0;
    r.awaitTrigger = [&] { return ++triggers < 3; };
    const SweepResult given = engine.run(r);
    EXPECT_EQ(given.status, SweepStatus::Cancelled);
    EXPECT_EQ(given.pointsLoaded, 2U);
    EXPECT_FALSE(library.isOpen(0));
}
