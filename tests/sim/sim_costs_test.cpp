// The simulated board's cost model: what each library call and each pin byte
// take, and the environment texts that set it.
#include "sim_environment.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

TEST(SimCosts, FromTheEnvironmentTexts)
{
    std::string error;
    sim::SimCosts costs = sim::simCosts("125", "2000000", &error);
    EXPECT_EQ(costs.perCall, 125us);
    EXPECT_EQ(costs.pinBytesPerSecond, 2e6);
    EXPECT_TRUE(error.empty());
    // Half a microsecond must survive as 500 ns rather than be cut to 0. A rate that isn't given
    // reads as 0.
    costs = sim::simCosts("0.5", nullptr, &error);
    EXPECT_EQ(costs.perCall, 500ns);
    EXPECT_EQ(costs.pinBytesPerSecond, 0);
    // Null and empty texts both count as not set: the cost is 0 and no error is reported.
    costs = sim::simCosts(nullptr, "", &error);
    EXPECT_EQ(costs.perCall, 0ns);
    EXPECT_TRUE(error.empty());

    // Each bad text falls back to 0 by itself and adds its own line, so one call reports both.
    costs = sim::simCosts("-3", "fast", &error);
    EXPECT_EQ(costs.perCall, 0ns);
    EXPECT_EQ(costs.pinBytesPerSecond, 0);
    EXPECT_EQ(error, "VQ5320_SIM_CALL_US = \"-3\" is no number of 0 or more; it is ignored\n"
                     "VQ5320_SIM_PIN_RATE = \"fast\" is no number of 0 or more; it is ignored\n");
}

TEST(SimCosts, CallsAndBytesTakeTheirTime)
{
    sim::SimUsbLibrary library;
    library.addBoard();
    usb::FtHandle handle = 0;
    ASSERT_EQ(library.FT_Open(0, &handle), usb::FT_OK);
    const std::uint8_t frame[100] = {};
    std::uint32_t written = 0;

    library.costs.perCall = 2ms;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        library.FT_Write(handle, frame, 1, &written);
    }
    // Five calls of 2 ms each. Only a lower bound is checked, as a wait may overrun on a busy
    // machine.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 10ms);

    // With the cost per call back at 0, the 10 ms below can come only from the byte rate.
    library.costs.perCall = 0ns;
    library.costs.pinBytesPerSecond = 10000;  // 100 bytes: 10 ms
    start = std::chrono::steady_clock::now();
    library.FT_Write(handle, frame, 100, &written);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 10ms);

    EXPECT_EQ(library.callCount, 7U);  // the open and six writes
    EXPECT_EQ(library.writeCount, 6U);
    // Five writes of one byte and one of 100.
    EXPECT_EQ(library.writtenByteCount, 105U);
}

}  // namespace
