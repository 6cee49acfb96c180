// The sweep's sleeps: on Windows through a timer finer than the system's
// 15.6 ms step, and a 1 ms sleep lasting about 1 ms.
#include "precise_sleep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace vq5320;
using namespace std::chrono_literals;

namespace {

TEST(PreciseSleep, TheWindowsBuildAsksForAFineTimer)
{
    const PreciseSleep sleeper;
#if defined(_WIN32)
    EXPECT_NE(sleeper.method(), SleepMethod::Plain) << "neither a high-resolution timer nor a raised resolution";
#else
    EXPECT_EQ(sleeper.method(), SleepMethod::Plain);
#endif
}

TEST(PreciseSleep, AMillisecondLastsAboutAMillisecond)
{
    PreciseSleep sleeper;
    std::vector<std::chrono::steady_clock::duration> took;
    for (int i = 0; i < 21; ++i) {
        const auto start = std::chrono::steady_clock::now();
        sleeper.sleepFor(1ms);
        took.push_back(std::chrono::steady_clock::now() - start);
    }
    std::sort(took.begin(), took.end());
    EXPECT_GE(took.front(), 1ms) << "never shorter";
    // The system timer's 15.6 ms step would show in the median; the bound is
    // loose for a loaded machine.
    EXPECT_LT(took[took.size() / 2], 8ms) << std::chrono::duration<double, std::milli>(took[took.size() / 2]).count()
                                          << " ms";
}

}  // namespace
