// Sweep points: generation, lists and refusals.
#include "number_text.h"
#include "point_list.h"
#include "sweep_points.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace vq5320;
using namespace std::chrono_literals;

namespace {

// Converts decimal text straight to Extended. A value such as 10000.000000005 is therefore never
// rounded to a double literal first, which matters where Extended holds more digits and the test
// turns on a tiny excess.
Extended hz(const char* text) { return StrToFloat(text, NumberFormat{".", ""}); }

// Strips dwell and amplitude and keeps the order, so the tables below can state a sweep by its
// frequencies alone.
std::vector<Extended> targets(const SweepPoints& points)
{
    std::vector<Extended> out;
    for (const SweepPoint& point : points.points) {
        out.push_back(point.target);
    }
    return out;
}

TEST(SweepPoints, GenerationTable)
{
    // Each sweep is generated while the table is built, and the loop only inspects the result. A
    // sweep by step holds the stop only if a step lands on it: from 100e6 by 30e6 the points are
    // 100e6, 130e6, 160e6 and 190e6, since 220e6 would pass 200e6. A sweep by count gives the
    // number of points asked for, even when start equals stop, where the same frequency repeats.
    const struct {
        const char* what;
        SweepPoints points;
        // In the row whose step divides the span only up to rounding, the last entry is the stop
        // itself and not start plus three steps, because the last point is compared exactly.
        std::vector<Extended> expected;
    } cases[] = {
        {"up by step", LinearSweepByStep(1e9, 1.1e9, 10e6, 10ms),
         {1.00e9, 1.01e9, 1.02e9, 1.03e9, 1.04e9, 1.05e9, 1.06e9, 1.07e9, 1.08e9, 1.09e9, 1.10e9}},
        {"down by step", LinearSweepByStep(1.1e9, 1e9, 25e6, 10ms), {1.1e9, 1.075e9, 1.05e9, 1.025e9, 1e9}},
        {"step not dividing the span", LinearSweepByStep(100e6, 200e6, 30e6, 0ms), {100e6, 130e6, 160e6, 190e6}},
        {"step dividing the span only up to rounding", LinearSweepByStep(hz("100e6"), hz("100.3e6"), hz("0.1e6"), 0ms),
         {hz("100e6"), hz("100e6") + hz("0.1e6"), hz("100e6") + 2 * hz("0.1e6"), hz("100.3e6")}},
        {"step larger than the span", LinearSweepByStep(1e9, 1.1e9, 1e9, 0ms), {1e9}},
        // So large that a tolerance taken from the step would cover the span.
        {"step far larger than the span", LinearSweepByStep(1e9, 1.1e9, 1e18, 0ms), {1e9}},
        {"step far larger than the span, downwards", LinearSweepByStep(1.1e9, 1e9, 1e18, 0ms), {1.1e9}},
        {"start equal to stop by step", LinearSweepByStep(2.4e9, 2.4e9, 1e6, 0ms), {2.4e9}},
        {"points up", LinearSweepByCount(1e9, 2e9, 5, 0ms), {1e9, 1.25e9, 1.5e9, 1.75e9, 2e9}},
        {"points down", LinearSweepByCount(2e9, 1e9, 3, 0ms), {2e9, 1.5e9, 1e9}},
        {"one point", LinearSweepByCount(1e9, 2e9, 1, 0ms), {1e9}},
        {"start equal to stop by points", LinearSweepByCount(1e9, 1e9, 3, 0ms), {1e9, 1e9, 1e9}},
        {"log, both ends exact", LogSweep(25e6, 6e9, 2, 0ms), {25e6, 6e9}},
        {"log one point", LogSweep(100e6, 1e9, 1, 0ms), {100e6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The streamed text is evaluated only when the assertion fails, so the refusal is not
        // dereferenced for a sweep that was taken.
        ASSERT_TRUE(c.points) << c.points.refusal->message();
        const auto got = targets(c.points);
        // This has to stop the test on a mismatch: the loop below indexes both vectors with one
        // counter. Every row expects at least one point, so equal sizes also make front() and
        // back() valid.
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            // Points between the ends are computed and may carry rounding, so they get a tolerance
            // of 1e-3 Hz. The two ends are checked again below without any.
            EXPECT_NEAR(double(got[i]), double(c.expected[i]), 1e-3) << "point " << i;
        }
        EXPECT_EQ(got.front(), c.expected.front()) << "the start is exact";
        EXPECT_EQ(got.back(), c.expected.back()) << "the last point is exact";
    }
}

// A step a hair above span / n makes n steps by the rounding allowance, and
// the n-th would pass the stop by more than rounding: it is not taken.
TEST(SweepPoints, NoStepPointLiesBeyondTheStop)
{
    // In the first row 100000 steps of 10000.000000005 Hz add up to 1000000000.0005 Hz, half a
    // millihertz more than the span. The second row is the same going down. In the third, ten
    // steps overshoot a span of 5.975e9 Hz by about a microhertz. The last row has a step that
    // fits the span three times.
    const struct {
        Extended start, stop, step;
    } cases[] = {
        {1e9, 2e9, hz("10000.000000005")},
        {2e9, 1e9, hz("10000.000000005")},
        {25e6, 6e9, hz("597500000.0000001")},
        {hz("100e6"), hz("100.3e6"), hz("0.1e6")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(double(c.step));
        const SweepPoints points = LinearSweepByStep(c.start, c.stop, c.step, 0ms);
        ASSERT_TRUE(points) << points.refusal->message();
        EXPECT_EQ(points.points.front().target, c.start);
        // The sign lets one comparison serve both directions. Going down from 2e9 to 1e9, a point
        // at 999999999.9995 would give -1 * -0.0005, which is above 0 and fails. There is no
        // tolerance here, so even the smallest overshoot counts.
        const Extended direction = c.stop >= c.start ? 1 : -1;
        for (const SweepPoint& point : points.points) {
            EXPECT_LE(direction * (point.target - c.stop), 0) << double(point.target);
        }
    }
}

TEST(SweepPoints, LogSweepIsEvenOnALogScale)
{
    const SweepPoints points = LogSweep(100e6, 1e9, 3, 5ms);
    ASSERT_TRUE(points);
    const auto got = targets(points);
    ASSERT_EQ(got.size(), 3U);
    EXPECT_EQ(got[0], Extended(100e6));
    // The middle of three points is the geometric mean of the ends: 100e6 times the square root of
    // 10. An evenly spaced linear sweep would have 550e6 here.
    EXPECT_NEAR(double(got[1]), 316227766.0168, 1e-3);
    EXPECT_EQ(got[2], Extended(1e9));
    for (const SweepPoint& point : points.points) {
        EXPECT_EQ(point.dwell, 5ms);
        // A generated sweep leaves the amplitude unset, which is not the same as amplitude 0.
        EXPECT_FALSE(point.amplitude);
    }
    const SweepPoints down = LogSweep(6e9, 25e6, 5, 0ms);
    ASSERT_TRUE(down);
    // Starts at the second point because each one is compared with the point before it. Strictly
    // less also rules out repeated points.
    for (std::size_t i = 1; i < down.points.size(); ++i) {
        EXPECT_LT(down.points[i].target, down.points[i - 1].target);
    }
}

TEST(SweepPoints, ListWithCommentsAndPerLineDwellAndPower)
{
    // One line for each thing the format allows: empty and comment-only lines, leading blanks, a
    // trailing comment, tabs between fields, a stray CR, "-" to skip a field, and a last line
    // without a line end.
    const std::string text = "# a filter's pass band\n"
                             "\n"
                             "433.92M\n"
                             "  1G 20ms   # a comment after a point\n"
                             "1.5GHz 250us 3\r\n"
                             "2.4e9\t-\t+2dBm\n"
                             "100000k 1.5s -4dBm\n"
                             "   # only a comment\n"
                             "6e9 0s";
    // The 10ms and the 1 are the defaults for fields a line leaves out. A written field wins over
    // them, even a zero: "6e9 0s" keeps a dwell of 0 and takes only the amplitude from the
    // defaults.
    const SweepPoints points = ParsePointList(text, 10ms, 1);
    ASSERT_TRUE(points) << points.refusal->message();
    // Amplitudes are stored as indexes whichever way they were written: the bare 3 is already an
    // index, while +2dBm becomes 1 and -4dBm becomes 3.
    const std::vector<SweepPoint> expected = {
        {433.92e6, 10ms, 1}, {1e9, 20ms, 1}, {1.5e9, 250us, 3}, {2.4e9, 10ms, 1}, {100e6, 1500ms, 3}, {6e9, 0ms, 1},
    };
    EXPECT_EQ(points.points, expected);
}

TEST(SweepPoints, ListWithoutDefaultsLeavesTheAmplitudeAlone)
{
    // Without a default amplitude the points must stay unset rather than fall back to 0, since 0
    // is itself a valid amplitude.
    const SweepPoints points = ParsePointList("1e9\n2e9 1ms\n", 7ms, std::nullopt);
    ASSERT_TRUE(points);
    EXPECT_EQ(points.points, (std::vector<SweepPoint>{{1e9, 7ms, std::nullopt}, {2e9, 1ms, std::nullopt}}));
}

// Lists as spreadsheets save them: comma or semicolon, a header naming the
// columns in any order, quoted fields, decimal commas in a ';' list.
TEST(SweepPoints, SpreadsheetCsvLists)
{
    // All four texts below describe these same two points. The 7ms is the default dwell, taken
    // where the field is empty or "-". The amplitudes are indexes: under a plain "Power" header 1
    // and 3 are read as they stand, but under a header that names dBm the numbers are levels, so 2
    // becomes index 1 and -4 becomes index 3.
    const std::vector<SweepPoint> two{{1.5e9, 250us, 1}, {2.4e9, 7ms, 3}};
    const struct {
        const char* name;
        const char* text;
    } read[] = {
        {"comma, no header", "1.5GHz,250us,1\n2.4 GHz,,3\n"},
        {"header in another order", "Power,Frequency (Hz),Dwell (s)\n1,1500000000,0.00025\n3,2.4e9,\n"},
        {"semicolon, decimal commas, quotes, CR LF", "\"Freq\";\"Dwell\";\"Level dBm\"\r\n\"1,5 GHz\";0,00025;2\r\n2,4e9;-;-4\r\n"},
        {"extra columns and a comment", "# from a sheet\nindex,target_hz,note,dwell_s,power_dbm\n1,1.5e9,\"a, b\",250us,+2\n"
                                        "2,2.4e9,,,-4\n"},
    };
    for (const auto& c : read) {
        SCOPED_TRACE(c.name);
        // The default amplitude is 0, which neither expected point has, so a power column that was
        // not recognised would show up as a difference.
        const SweepPoints points = ParsePointList(c.text, 7ms, 0);
        ASSERT_TRUE(points) << points.refusal->message();
        EXPECT_EQ(points.points, two);
    }
    const struct {
        const char* text;
        const char* refusal;
    } refused[] = {
        {"target_hz,dwell_s\n1e9,abc\n", "line 2: column \"dwell_s\": \"abc\" has a bad suffix (us, ms or s)"},
        {"Frequency;Power dBm\n1e9;3\n",
         "line 2: column \"Power dBm\": \"3dBm\" is no amplitude (0 to 3, or +5, +2, -1 or -4 dBm)"},
        {"Dwell,Power\n1ms,0\n", "line 1: \"Dwell\" is no frequency, and as a header the line names no frequency column "
                                  "(one whose name begins with freq or target)"},
        {"1e9,1ms,0,extra\n", "line 1: \"extra\" is one field too many (FREQ, DWELL, POWER)"},
        {"freq,dwell\n,1ms\n", "line 2: column \"freq\": has no frequency"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        const SweepPoints points = ParsePointList(c.text, 7ms, 0);
        // Must end the test if the list was taken, because the next line dereferences the refusal.
        ASSERT_FALSE(points);
        EXPECT_EQ(points.refusal->message(), c.refusal);
    }
}

TEST(SweepPoints, ListTextsAsEditorsWriteThem)
{
    // A byte order mark and CR LF line ends, as Windows editors save a list.
    const SweepPoints points = ParsePointList("\xEF\xBB\xBF" "1G 1ms\r\n2G\r\n", 7ms, 0);
    ASSERT_TRUE(points) << points.refusal->message();
    // The byte order mark must not become part of the first field, or "1G" would not be read as a
    // frequency.
    EXPECT_EQ(points.points, (std::vector<SweepPoint>{{1e9, 1ms, 0}, {2e9, 7ms, 0}}));

    // CR alone ends a line too (a spreadsheet's "CSV (Macintosh)"), and the
    // three kinds may mix; a refusal names the line as an editor counts it.
    for (const char* text : {"1G 1ms\r0.5G\r2G 3ms\r", "1G 1ms\r\n0.5G\n2G 3ms", "1G 1ms\n0.5G\r\n2G 3ms\r"}) {
        // PrintToString escapes the CR and LF, so the trace shows which line ends the failing text
        // has.
        SCOPED_TRACE(::testing::PrintToString(std::string(text)));
        const SweepPoints mixed = ParsePointList(text, 7ms, 0);
        ASSERT_TRUE(mixed) << mixed.refusal->message();
        EXPECT_EQ(mixed.points, (std::vector<SweepPoint>{{1e9, 1ms, 0}, {0.5e9, 7ms, 0}, {2e9, 3ms, 0}}));
        std::istringstream stream(text);
        PointListReader read(7ms, 0);
        // Sends the same text through a stream buffer and a reader with the same defaults. Both
        // ways of reading must agree on where lines end.
        ASSERT_TRUE(ReadPointLines(*stream.rdbuf(), read, {}));
        EXPECT_EQ(read.finish().points, mixed.points) << "read from a stream";
    }
    const SweepPoints third = ParsePointList("1G\r\n2G\r\n7G\r\n", 0ms, 0);
    ASSERT_FALSE(third);
    EXPECT_EQ(third.refusal->message(), "line 3: 7000000000 Hz is outside 25.0e6 to 6.0e9 Hz");

    // A line of 4096 bytes is taken whatever ends it; one byte more is refused.
    for (const char* end : {"\n", "\r\n", "\r"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(end)));
        // Two bytes of "1G" and blanks up to the limit. Trailing blanks do not change the point,
        // so only the length can cause a refusal.
        const std::string longest = "1G" + std::string(kMaxListLineBytes - 2, ' ');
        for (const bool tooLong : {false, true}) {
            // The line end is not part of the 4096 bytes, so with CR LF the CR must not push the
            // longest allowed line over the limit.
            std::istringstream stream(longest + (tooLong ? " " : "") + end + "2G" + end);
            PointListReader read(0ms, 0);
            // Reading succeeds even when a line is too long: the reader keeps the refusal, and it
            // comes out of finish().
            ASSERT_TRUE(ReadPointLines(*stream.rdbuf(), read, {}));
            const SweepPoints got = read.finish();
            EXPECT_EQ(bool(got), !tooLong) << (got ? "" : got.refusal->message());
        }
    }

    // Binary input is named with its bytes escaped, never echoed raw.
    const SweepPoints binary = ParsePointList(std::string("1G\n\x1b[2J\x01\xff 1ms\n", 15), 0ms, 0);
    ASSERT_FALSE(binary);
    // The blank ends the field, so the "1ms" after it is not part of the quoted text.
    EXPECT_EQ(binary.refusal->message(), "line 2: \"\\x1B[2J\\x01\\xFF\" is not a frequency (a number, optionally with k, M or G and Hz)");

    // A reader fed line by line refuses a line too long to hold.
    PointListReader reader(0ms, 0);
    reader.addLine("1G");
    reader.refuseLongLine();
    // A line fed after the refusal neither replaces it nor adds a point.
    reader.addLine("2G");
    const SweepPoints longLine = reader.finish();
    ASSERT_FALSE(longLine);
    EXPECT_EQ(longLine.refusal->message(), "line 2: is longer than 4096 bytes");
    // The good first line is dropped as well: a refused list gives no points at all, not the ones
    // read so far.
    EXPECT_TRUE(longLine.points.empty());
}

TEST(SweepPoints, Refusals)
{
    const struct {
        const char* what;
        SweepPoints points;
        std::string message;
    } cases[] = {
        {"zero step", LinearSweepByStep(1e9, 2e9, 0, 0ms), "step: 0 Hz is not above 0"},
        {"negative step", LinearSweepByStep(1e9, 2e9, -1e6, 0ms), "step: -1000000 Hz is not above 0"},
        {"tiny step", LinearSweepByStep(1e9, 2e9, 1, 0ms), "step: 1 Hz gives more than the 1000000 points a sweep may have"},
        {"zero points", LinearSweepByCount(1e9, 2e9, 0, 0ms), "points: 0 is not 1 or more"},
        {"negative points", LogSweep(1e9, 2e9, -3, 0ms), "points: -3 is not 1 or more"},
        {"start below the range", LinearSweepByStep(24e6, 2e9, 1e6, 0ms), "start: 24000000 Hz is outside 25.0e6 to 6.0e9 Hz"},
        {"stop above the range", LogSweep(1e9, 6.000000001e9, 3, 0ms), "stop: 6000000001 Hz is outside 25.0e6 to 6.0e9 Hz"},
        {"negative dwell", LinearSweepByCount(1e9, 2e9, 2, -1ms), "dwell: is below 0"},
        {"list point out of range", ParsePointList("1e9\n2e9\n# x\n7e9\n", 0ms, {}), "line 4: 7000000000 Hz is outside 25.0e6 to 6.0e9 Hz"},
        {"list point below", ParsePointList("10000k", 0ms, {}), "line 1: 10000000 Hz is outside 25.0e6 to 6.0e9 Hz"},
        {"a unit split from its number", ParsePointList("1e9\n\n2.4 GHz\n", 0ms, {}),
         "line 3: \"GHz\" stands alone: a blank separates the fields (FREQ [DWELL] [POWER]), so a unit goes with "
         "its number, as in 2.4GHz"},
        {"a power unit split from its number", ParsePointList("1e9 1ms +5 dBm\n", 0ms, {}),
         "line 1: \"dBm\" stands alone: a blank separates the fields (FREQ [DWELL] [POWER]), so a unit goes with "
         "its number, as in 2.4GHz"},
        {"bad frequency suffix", ParsePointList("# head\n2.4X\n", 0ms, {}),
         "line 2: \"2.4X\" has a bad suffix (k, M or G, optionally followed by Hz)"},
        {"milli is no frequency suffix", ParsePointList("100m", 0ms, {}),
         "line 1: \"100m\" has a bad suffix (k, M or G, optionally followed by Hz)"},
        {"bad time suffix", ParsePointList("1e9 10min", 0ms, {}), "line 1: \"10min\" has a bad suffix (us, ms or s)"},
        {"bad power", ParsePointList("1e9 1ms 4", 0ms, {}),
         "line 1: \"4\" is no amplitude (0 to 3, or +5, +2, -1 or -4 dBm)"},
        {"bad power level", ParsePointList("1e9 1ms +3dBm", 0ms, {}),
         "line 1: \"+3dBm\" is no amplitude (0 to 3, or +5, +2, -1 or -4 dBm)"},
        {"too many fields", ParsePointList("1e9 1ms 0 x", 0ms, {}),
         "line 1: \"x\" is one field too many (FREQ [DWELL] [POWER])"},
        {"empty list", ParsePointList("# nothing\n\n", 0ms, {}), "list: holds no frequency"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.points);
        EXPECT_TRUE(c.points.points.empty());
        // The whole text is compared, so a change of wording in the library has to be made here
        // too.
        EXPECT_EQ(c.points.refusal->message(), c.message);
    }
}

// The most points a sweep may have are taken, one more is refused, however
// the points are made.
TEST(SweepPoints, TheLimitsEdge)
{
    for (const std::size_t count : {kMaxSweepPoints, kMaxSweepPoints + 1}) {
        SCOPED_TRACE(count);
        const bool taken = count == kMaxSweepPoints;
        // The count is passed as a signed number, which is what lets the cases above refuse 0 and
        // -3 by value.
        const SweepPoints linear = LinearSweepByCount(1e9, 2e9, std::int64_t(count), 0ms);
        EXPECT_EQ(bool(linear), taken);
        EXPECT_EQ(linear.points.size(), taken ? count : 0U);
        const SweepPoints log = LogSweep(1e9, 2e9, std::int64_t(count), 0ms);
        EXPECT_EQ(bool(log), taken);
        // N points need N - 1 steps. For 1000000 points the stop is 1999999000 Hz, for one more it
        // is 2e9. Both are whole numbers inside the frequency range, so only the count can cause a
        // refusal.
        const SweepPoints stepped = LinearSweepByStep(1e9, 1e9 + 1000.0 * double(count - 1), 1000, 0ms);
        EXPECT_EQ(bool(stepped), taken);

        PointListReader reader(0ms, 0);
        // Stops feeding once the reader has refused. The same frequency on every line is fine, as
        // repeated points are allowed and each still counts.
        for (std::size_t i = 0; i < count && !reader.refused(); ++i) {
            reader.addLine("1G");
        }
        const SweepPoints list = reader.finish();
        ASSERT_EQ(bool(list), taken);
        if (!taken) {
            // Every line holds one point here, so the line number equals the number of the point
            // that went over.
            EXPECT_EQ(list.refusal->message(), "line 1000001: is past the 1000000 points a sweep may have");
        }
    }
}

TEST(SweepPoints, CheckNamesTheFirstBadPoint)
{
    // Points 2 and 3 are both out of range, and only the earlier is reported. Numbering starts at
    // 1, so index 1 is "point 2".
    std::vector<SweepPoint> points = {{1e9, 0ms, {}}, {6.5e9, 0ms, {}}, {1e6, 0ms, {}}};
    auto refusal = CheckSweepPoints(points);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->message(), "point 2: 6500000000 Hz is outside 25.0e6 to 6.0e9 Hz");
    // Point 2 has to be repaired first, or it would hide each of the faults tried on point 3
    // below.
    points[1].target = 2e9;
    points[2] = {3e9, 0ms, 4};
    EXPECT_EQ(CheckSweepPoints(points)->message(), "point 3: its amplitude 4 is not 0 to 3");
    points[2] = {3e9, -1ns, {}};
    EXPECT_EQ(CheckSweepPoints(points)->message(), "point 3: its dwell is below 0");
    // Every ordered comparison with NaN is false, so a check that only asks whether a target is
    // below the minimum or above the maximum would let it pass.
    points[2] = {std::numeric_limits<Extended>::quiet_NaN(), 0ms, {}};
    EXPECT_EQ(CheckSweepPoints(points)->what, "point 3");
    // Amplitude 3 is the last valid index. The first two points have none set, which the check
    // accepts too.
    points[2] = {3e9, 0ms, 3};
    EXPECT_FALSE(CheckSweepPoints(points));
}

}  // namespace
