// A loaded point's CSV line and its header, as the console tool and the
// window write them.
#include "point_csv.h"
#include "point_list.h"

#include <gtest/gtest.h>

#include <string>

using namespace vq5320;
using namespace std::chrono_literals;

namespace {

SweepProgress step(std::uint64_t index, std::uint64_t pass, Extended target, Extended reached, SweepDuration dwell,
                   SweepDuration loadedAt, std::int32_t amplitude)
{
    SweepProgress s;
    s.index = index;
    s.pass = pass;
    s.target = target;
    s.reached = reached;
    s.dwell = dwell;
    s.loadedAt = loadedAt;
    s.amplitude = amplitude;
    return s;
}

TEST(PointCsv, HeaderAndLines)
{
    EXPECT_EQ(PointCsvHeader(), "index,pass,channel,target_hz,reached_hz,dwell_s,time_s,power_dbm,held_s\n");
    const struct {
        std::int32_t channel;
        SweepProgress step;
        std::optional<SweepDuration> held;
        std::string line;
    } cases[] = {
        {1, step(1, 1, 433.92e6, 433920047.732697, 10ms, 0ns, 0), 10ms,
         "1,1,1,433920000,433920047.732697,0.01,0.000000,5,0.010000\n"},
        // A point held 5 us of its 1.5 ms: the line says so, not the dwell.
        {2, step(12, 3, 1e9, 1e9, 1500us, 1234567ns, 3), 5us,
         "12,3,2,1000000000,1000000000.000000,0.0015,0.001235,-4,0.000005\n"},
        {1, step(7, 2, 2.5e9, 2.5e9, 0ns, 2s, 2), std::nullopt, "7,2,1,2500000000,2500000000.000000,0,2.000000,-1,\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(PointCsvLine(c.channel, c.step, c.held), c.line);
    }
}

// A file of loaded points, as either program saves it, reads back as a list
// of the same targets, dwells and powers.
TEST(PointCsv, ReadsBackAsAList)
{
    const SweepProgress steps[] = {step(1, 1, 433.92e6, 433920047.732697, 10ms, 0ns, 0),
                                   step(2, 1, 1e9, 1e9, 1500us, 10ms, 3), step(3, 1, 2.5e9, 2.5e9, 0ns, 11500us, 2)};
    std::string file = PointCsvHeader();
    for (const auto& s : steps) {
        file += PointCsvLine(1, s, 1ms);
    }
    const SweepPoints read = ParsePointList(file, 7ms, 1);
    ASSERT_TRUE(read) << read.refusal->message();
    ASSERT_EQ(read.points.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(read.points[k].target, steps[k].target) << k;
        EXPECT_EQ(read.points[k].dwell, steps[k].dwell) << k;
        EXPECT_EQ(read.points[k].amplitude, steps[k].amplitude) << k;
    }
}

}  // namespace

