// The progress bar of a sweep on standard error: how often it is drawn, within
// what width, and not at all while the program is a background job.
#include "point_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// What a terminal is shown: the texts drawn after each carriage return.
std::vector<std::string> Drawn(const std::string& err)
{
    std::vector<std::string> drawn;
    std::size_t at = 0;
    while ((at = err.find('\r', at)) != std::string::npos) {
        const std::size_t next = err.find('\r', at + 1);
        drawn.push_back(err.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        at = next == std::string::npos ? err.size() : next;
    }
    return drawn;
}

// A run that loads points as fast as it can for a while, one line each,
// with standard output elsewhere than the bar's terminal.
struct BarRun {
    std::string err;
    std::chrono::steady_clock::duration took{};
    std::uint64_t points = 0;
};

BarRun RunPoints(std::chrono::milliseconds length, cli::TerminalQuery terminal, std::uint64_t total = 0)
{
    std::ostringstream out;
    std::ostringstream err;
    BarRun run;
    const auto start = std::chrono::steady_clock::now();
    {
        cli::PointOutput lines(out, err, true, false, std::move(terminal));
        vq5320::SweepProgress step;
        step.total = total;
        while (std::chrono::steady_clock::now() - start < length) {
            step.index = ++run.points;
            lines.add("CH1 #" + std::to_string(step.index) + " 1000000000.000000 Hz\n");
            lines.progress(step);
        }
        lines.finish();
    }
    run.took = std::chrono::steady_clock::now() - start;
    run.err = err.str();
    return run;
}

TEST(ProgressBar, AtMostTenTimesASecondWhenTheLinesGoElsewhere)
{
    const BarRun run = RunPoints(600ms, [] { return cli::TerminalView{true, 80}; });
    ASSERT_GT(run.points, 1000U);
    // Each draw, and the wipe at the end, starts with a carriage return; the
    // wipe ends with one too.
    const std::size_t draws = Drawn(run.err).size() - 2;
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(run.took).count() / 100;
    EXPECT_GE(draws, 1U);
    EXPECT_LE(draws, std::size_t(tenths) + 2) << run.points << " points";
    EXPECT_EQ(run.err.find('\n'), std::string::npos);
}

TEST(ProgressBar, StaysWithinTheTerminalsWidth)
{
    // A 44-column pane, then one of 20 columns, then 12: the bar gives way to
    // the count, and the count is cut rather than wrapped.
    for (const std::size_t columns : {44U, 20U, 12U}) {
        SCOPED_TRACE(columns);
        const BarRun run = RunPoints(250ms, [columns] { return cli::TerminalView{true, columns}; }, 10000000);
        const auto drawn = Drawn(run.err);
        ASSERT_GE(drawn.size(), 2U);
        for (const std::string& text : drawn) {
            EXPECT_LT(text.size(), columns) << text;
        }
        if (columns == 44) {
            EXPECT_NE(drawn.front().find("] "), std::string::npos) << "a bar beside the count: " << drawn.front();
            EXPECT_NE(drawn.front().find(" points"), std::string::npos) << drawn.front();
        }
    }
    // A resize while the bar runs: the next draws fit the new width.
    std::atomic<int> asked{0};
    const BarRun run = RunPoints(350ms, [&] { return cli::TerminalView{true, ++asked > 2 ? 30U : 80U}; }, 10000000);
    const auto drawn = Drawn(run.err);
    ASSERT_GE(drawn.size(), 4U);
    EXPECT_GT(drawn.front().size(), 30U) << drawn.front();
    EXPECT_LT(drawn[drawn.size() - 2].size(), 30U) << drawn[drawn.size() - 2];
}

TEST(ProgressBar, NothingIsDrawnInTheBackground)
{
    const BarRun run = RunPoints(250ms, [] { return cli::TerminalView{false, 80}; });
    ASSERT_GT(run.points, 0U);
    EXPECT_EQ(run.err, "");
}

}  // namespace
