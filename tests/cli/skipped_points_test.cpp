// The closing message's list of the points a skipping sweep left out.
#include "skipped_points.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Each pair is a pass number and a position counted from 0, while the text counts points from 1,
// so {1, 3} is printed as pass 1, point 4. The pairs are added in the order given, and that order
// decides the runs: positions 7, 6, 5 come out as 8-6.
std::string TextOf(const std::vector<std::pair<std::uint64_t, std::size_t>>& skipped)
{
    cli::SkippedPoints points;
    for (const auto& [pass, point] : skipped) {
        points.add(pass, point);
    }
    return points.text("vq5320_cli sweep");
}

TEST(SkippedPoints, RunsByPassAndPosition)
{
    const struct {
        const char* what;
        std::vector<std::pair<std::uint64_t, std::size_t>> skipped;
        std::string text;
    } cases[] = {
        {"none", {}, ""},
        {"one", {{1, 0}}, "vq5320_cli sweep: 1 point was left out, their time had passed: pass 1, points 1\n"},
        {"a run and a single point",
         {{1, 3}, {1, 4}, {1, 5}, {1, 9}},
         "vq5320_cli sweep: 4 points were left out, their time had passed: pass 1, points 4-6, 10\n"},
        // Back and forth, a pass runs downwards; a run does not go on into the next pass.
        {"down, then the next pass",
         {{2, 7}, {2, 6}, {2, 5}, {3, 4}, {3, 5}},
         "vq5320_cli sweep: 5 points were left out, their time had passed: pass 2, points 8-6; pass 3, points 5-6\n"},
        {"neighbours of position 0 going down stop there", {{2, 1}, {2, 0}, {2, 1}},
         "vq5320_cli sweep: 3 points were left out, their time had passed: pass 2, points 2-1, 2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TextOf(c.skipped), c.text);
    }
}

TEST(SkippedPoints, PastTheListedRunsOnlyRunsAreCounted)
{
    std::vector<std::pair<std::uint64_t, std::size_t>> skipped;
    // 23 runs of three points each: 20 listed, 3 counted.
    for (std::size_t run = 0; run < cli::SkippedPoints::kShown + 3; ++run) {
        // Runs start ten positions apart and cover three, so the gap keeps neighbours from
        // joining. With kShown at 20, the last listed run covers positions 190 to 192, printed as
        // 191-193.
        for (std::size_t i = 0; i < 3; ++i) {
            skipped.emplace_back(1, run * 10 + i);
        }
    }
    const std::string text = TextOf(skipped);
    // A backward search from offset 0 can match only at the very start, so this tests the prefix.
    // The total of 69 includes the points of the three unlisted runs.
    EXPECT_EQ(text.rfind("vq5320_cli sweep: 69 points were left out, their time had passed: pass 1, points 1-3, 11-13, ", 0),
              0U)
        << text;
    EXPECT_NE(text.find(", 191-193 and 3 more runs\n"), std::string::npos) << text;
}

}  // namespace
