/*
 * Checks how a target frequency becomes a divider exponent d, an integer N and a fraction F, and
 * which register words then reach the board. The fixture tests call VQ5320_SetFrequency on a
 * simulated board that is already open, configured and initialised, and read back the words it
 * latched. The remaining tests compare PlanFrequency alone with a slow reference scan over the
 * same settings. Extended can be one of two floating-point types, so a few expected values depend
 * on which one is built.
 */
#include "number_text.h"
#include "reference_scan.h"
#include "sim_fixture.h"
#include "synth_registers.h"
#include "support/every_card.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <type_traits>

using namespace vq5320;
using testsupport::EveryCard;

namespace {

// True when Extended is long double. It picks the expected value where the two flavours round
// differently.
constexpr bool kX87 = std::is_same_v<Extended, long double>;

// A decimal text as the program reads it: correctly rounded to Extended.
Extended fromText(const std::string& text) { return StrToFloat(text, NumberFormat{".", ","}); }

std::string sixDecimals(Extended value)
{
    char text[64];
    // Widening to long double keeps the value exact and lets one format string serve both
    // flavours.
    std::snprintf(text, sizeof text, "%.6Lf", static_cast<long double>(value));
    return text;
}

struct WorkedExample {
    // Kept as text so that each flavour rounds the decimal number to its own nearest value.
    const char* target;
    int d, N, F;
    const char* returned;
    // Frequencies the plain scan computes before it stops, a check on the reference and not on the
    // planner.
    std::int64_t evaluations;
    // Register 0 holds N shifted left by 15 and F by 3: N = 321 and F = 587 give 0x00A08000 +
    // 0x1258 = 0x00A09258. In register 4, d starts at bit 20, so d = 7 gives 0x61F160DC and d = 6
    // gives 0x61E160DC.
    std::uint32_t reg4, reg0First, reg0, reg1;
};

// The rows for 46953087 and 46953088 straddle a divider change. The highest setting with d = 7, N
// = 600 and F = 2094, reaches 46953087.7, so one hertz more has to move to d = 6.
const WorkedExample kWorkedExamples[] = {
    {"25.0e6", 7, 320, 0, "25000000.000000", 41901, 0x61F160DC, 0x00A00000, 0x00A00000, 0x80004179},
    {"25.1e6", 7, 321, 587, "25100014.916468", 44583, 0x61F160DC, 0x00A08000, 0x00A09258, 0x80004179},
    {"46953087", 7, 600, 2094, "46953087.708831", 630595, 0x61F160DC, 0x012C0000, 0x012C4170, 0x80004179},
    {"46953088", 6, 300, 1048, "46953162.291169", 631644, 0x61E160DC, 0x00960000, 0x009620C0, 0x80004179},
    {"100.0e6", 5, 320, 0, "100000000.000000", 1303091, 0x61D160DC, 0x00A00000, 0x00A00000, 0x80004179},
    {"433.92e6", 3, 347, 285, "433920047.732697", 2621131, 0x61B160DC, 0x00AD8000, 0x00AD88E8, 0x80004179},
    {"1234.5678e6", 2, 493, 1733, "1234568019.093079", 3559044, 0x61A160DC, 0x00F68000, 0x00F6B628, 0x80004179},
    {"1.5e9", 2, 600, 0, "1500000000.000000", 3781476, 0x61A160DC, 0x012C0000, 0x012C0000, 0x80004179},
    {"2.4e9", 1, 480, 0, "2400000000.000000", 4160671, 0x619160DC, 0x00F00000, 0x00F00000, 0x80004179},
    {"3.002e9", 1, 600, 838, "3002000000.000000", 4412909, 0x619160DC, 0x012C0000, 0x012C1A30, 0x80004179},
    {"6.0e9", 0, 600, 0, "6000000000.000000", 5042666, 0x618160DC, 0x012C0000, 0x012C0000, 0x80004179},
};

class FrequencyPlanner : public DriverOnSimulator {
protected:
    void SetUp() override
    {
        library.addBoard();
        openAndConfigure(1);
        ASSERT_EQ(driver.vq5320_Initialize(1), 0);
    }
    // Initialising first puts the stored fraction back to 0, which each row's reg0First relies on.
    // The history is cleared afterwards so that the words of the initialisation are not counted.
    void resetAndForget()
    {
        ASSERT_EQ(driver.vq5320_Initialize(1), 0);
        library.board(0).clearHistory();
    }
};

TEST_F(FrequencyPlanner, WorkedExamples)
{
    for (const WorkedExample& example : kWorkedExamples) {
        SCOPED_TRACE(example.target);
        const Extended target = fromText(example.target);
        resetAndForget();

        const Extended reached = driver.VQ5320_SetFrequency(1, 1, target);

        const FrequencySetting planned = PlanFrequency(target);
        EXPECT_EQ(planned.d, example.d);
        EXPECT_EQ(planned.N, example.N);
        EXPECT_EQ(planned.F, example.F);
        EXPECT_EQ(sixDecimals(reached), example.returned);
        EXPECT_EQ(reached, planned.f);
        // The divider goes out first, then register 0 with the new N and the old fraction, then
        // the complete register 0 and register 1, and this last pair is sent twice.
        EXPECT_EQ(library.board(0).latchedWords(1),
                  (std::vector<std::uint32_t>{example.reg4, example.reg0First, example.reg0, example.reg1,
                                              example.reg0, example.reg1}));
        EXPECT_TRUE(library.board(0).latchedWords(2).empty());

        const auto scanned = reference::plainScan(target);
        EXPECT_EQ(scanned.evaluations, example.evaluations);
        EXPECT_EQ(scanned.setting.f, reached);
    }
}

TEST_F(FrequencyPlanner, FlavoursPartOnATargetARoundingErrorFromTheGrid)
{
    // The target lies within rounding error of the grid point N = 371, F = 1296. The result may
    // not be below the target, so the flavour that reads the target as slightly higher must take F
    // = 1297.
    const FrequencySetting planned = PlanFrequency(fromText("3716186157.5179"));
    EXPECT_EQ(planned.d, 0);
    EXPECT_EQ(planned.N, 371);
    EXPECT_EQ(planned.F, kX87 ? 1297 : 1296);
    EXPECT_EQ(sixDecimals(planned.f), kX87 ? "3716190930.787589" : "3716186157.517900");
}

TEST_F(FrequencyPlanner, TwentyFivePointOneMegahertzToTheLastDigitsOfEachFlavour)
{
    char text[64];
    std::snprintf(text, sizeof text, kX87 ? "%.11Lf" : "%.9Lf", static_cast<long double>(PlanFrequency(25.1e6L).f));
    EXPECT_STREQ(text, kX87 ? "25100014.91646778043" : "25100014.916467778");
}

TEST_F(FrequencyPlanner, TargetsOutsideTheLimitsWriteNothing)
{
    // Drops what SetUp sent, so that the check for no pin bytes covers the refused targets alone.
    library.board(0).clearHistory();
    const auto shadow = EveryCard(driver.state(), &CardState::RegisterShadow);
    for (const char* text : {"24999999.999", "6000000000.001", "-1", "0"}) {
        EXPECT_EQ(driver.VQ5320_SetFrequency(1, 1, fromText(text)), 0) << text;
    }
    // NaN compares false with both limits, so a check for "below" or "above" would let it through.
    // It has to be refused like the infinities.
    for (const Extended odd : {std::numeric_limits<Extended>::quiet_NaN(), std::numeric_limits<Extended>::infinity(),
                               -std::numeric_limits<Extended>::infinity()}) {
        EXPECT_EQ(driver.VQ5320_SetFrequency(1, 2, odd), 0);
    }
    EXPECT_TRUE(library.board(0).pinBytes().empty());
    // The stored registers must stay as they were too, because the next accepted frequency sends
    // the old fraction from them.
    EXPECT_EQ(EveryCard(driver.state(), &CardState::RegisterShadow), shadow);
}

TEST_F(FrequencyPlanner, OtherChannelsSearchButWriteNothing)
{
    library.board(0).clearHistory();
    // The planned frequency is still returned for a channel other than 1 and 2, so a nonzero
    // result does not prove that anything was written.
    EXPECT_EQ(driver.VQ5320_SetFrequency(1, 3, 433.92e6), PlanFrequency(433.92e6).f);
    EXPECT_EQ(driver.VQ5320_SetFrequency(1, 0, 433.92e6), PlanFrequency(433.92e6).f);
    EXPECT_TRUE(library.board(0).pinBytes().empty());
}

TEST_F(FrequencyPlanner, FirstRegisterZeroWordCarriesTheNewIntegerWithThePreviousFraction)
{
    driver.VQ5320_SetFrequency(1, 2, 433.92e6);  // N = 347, F = 285
    library.board(0).clearHistory();
    driver.VQ5320_SetFrequency(1, 2, 25.1e6);  // N = 321, F = 587
    const auto words = library.board(0).latchedWords(2);
    ASSERT_EQ(words.size(), 6U);
    EXPECT_EQ(IntegerN.extract(words[1]), 321U);
    // Word 1 is the first register 0 write and still carries F = 285 from the earlier frequency.
    // Word 2 brings the new 587.
    EXPECT_EQ(FractionF.extract(words[1]), 285U);
    EXPECT_EQ(FractionF.extract(words[2]), 587U);
}

TEST_F(FrequencyPlanner, EnableAndPowerBitsSurviveAFrequency)
{
    driver.VQ5320_EnableOutput(1, 1, 1);
    driver.VQ5320_SetAmplitude(1, 1, 3);
    driver.VQ5320_SetFrequency(1, 1, 1.5e9);
    const auto out = library.board(0).output(1);
    EXPECT_TRUE(out.enabled);
    EXPECT_EQ(out.powerStep, 0U);
    // 1.5 GHz needs d = 2, which shows that the new frequency did arrive while the enable and
    // power settings were kept.
    EXPECT_EQ(out.d, 2U);
}

// Targets of every kind the planner can be handed, checked against the plain
// scan: random ones, a few rounding steps either side of grid frequencies, the
// edges of every divider's range, the limits and values no caller sends.
std::vector<Extended> comparisonTargets()
{
    std::vector<Extended> targets;
    // The fixed seed repeats the same targets on each run, so a mismatch can be reproduced.
    std::mt19937_64 random(0x5320);
    // The range is wider than the planner's 25 MHz to 6 GHz, so refused targets are compared as
    // well.
    std::uniform_real_distribution<long double> across(20.0e6L, 6.1e9L);
    for (int i = 0; i < 20000; ++i) {
        targets.push_back(Extended(across(random)));
    }
    // Adds seven targets: the value itself and the three nearest representable neighbours on each
    // side, where an error of one rounding step would change the setting.
    const auto around = [&](Extended value) {
        Extended below = value;
        Extended above = value;
        targets.push_back(value);
        for (int step = 0; step < 3; ++step) {
            below = std::nextafter(below, Extended(0));
            above = std::nextafter(above, std::numeric_limits<Extended>::infinity());
            targets.push_back(below);
            targets.push_back(above);
        }
    };
    for (int i = 0; i < 3000; ++i) {
        around(reference::scanFrequency(int(random() % 8), 300 + int(random() % 301), int(random() % 2095)));
    }
    for (int d = 0; d <= 7; ++d) {
        // These are the ends of a divider's range and the carry from N = 599, F = 2094 to N = 600,
        // F = 0. Neighbouring ranges overlap, as N runs up to 600 with a fraction on top while the
        // next divider starts at N = 300.
        for (const auto& [N, F] : {std::pair{300, 0}, {300, 1}, {599, 2094}, {600, 0}, {600, 2093}, {600, 2094}}) {
            around(reference::scanFrequency(d, N, F));
        }
    }
    for (const WorkedExample& example : kWorkedExamples) {
        around(fromText(example.target));
    }
    around(PlannerMinFreq);
    around(PlannerMaxFreq);
    targets.push_back(fromText("3716186157.5179"));
    for (const Extended odd : {std::numeric_limits<Extended>::quiet_NaN(), std::numeric_limits<Extended>::infinity(),
                               -std::numeric_limits<Extended>::infinity(), Extended(-1), Extended(0),
                               std::numeric_limits<Extended>::denorm_min(), std::numeric_limits<Extended>::max()}) {
        targets.push_back(odd);
    }
    return targets;
}

TEST(FrequencyPlannerAgainstScan, SameSettingAndFrequencyAsThePlainScan)
{
    const std::vector<Extended> targets = comparisonTargets();
    // One pass serves all the targets, since a single scan can take over five million evaluations.
    const std::vector<FrequencySetting> expected = reference::plainScanMany(targets);
    int mismatches = 0;
    for (std::size_t i = 0; i < targets.size() && mismatches < 10; ++i) {
        const FrequencySetting got = PlanFrequency(targets[i]);
        const bool same = got.d == expected[i].d && got.N == expected[i].N && got.F == expected[i].F &&
                          (got.f == expected[i].f || (std::isnan(got.f) && std::isnan(expected[i].f)));
        if (!same) {
            ++mismatches;
            ADD_FAILURE() << "target " << static_cast<long double>(targets[i]) << ": planner " << got.d << "/"
                          << got.N << "/" << got.F << ", scan " << expected[i].d << "/" << expected[i].N << "/"
                          << expected[i].F;
        }
    }
}

// Checks the reference itself: the comparison above relies on the one-pass scan, which must pick
// the same settings as separate scans, also for NaN and for targets beyond both limits.
TEST(FrequencyPlannerAgainstScan, OnePassScanAgreesWithSingleScans)
{
    const std::vector<Extended> targets = {25.0e6, 46953087, 46953088, 1.5e9, 6.0e9,
                                           std::numeric_limits<Extended>::quiet_NaN(), 7.0e9, -5};
    const auto many = reference::plainScanMany(targets);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto one = reference::plainScan(targets[i]).setting;
        EXPECT_EQ(std::tie(many[i].d, many[i].N, many[i].F), std::tie(one.d, one.N, one.F)) << i;
    }
}

TEST(FrequencyPlannerAgainstScan, ReachedIsAtOrAboveTargetAndWithinOneStep)
{
    std::mt19937_64 random(7);
    std::uniform_real_distribution<long double> across(25.0e6L, 6.0e9L);
    for (int i = 0; i < 10000; ++i) {
        const Extended target = Extended(across(random));
        const FrequencySetting got = PlanFrequency(target);
        // The gap between neighbouring F values at this divider. At d = 0 it is about 4773.27 Hz,
        // and each increase of d halves it.
        const Extended step = CompareFreq / FracModulus / Extended(1 << got.d);
        ASSERT_GE(got.f, target);
        // A full step above the target would mean that the next lower setting had also reached it,
        // so the bound is strict.
        ASSERT_LT(got.f - target, step);
    }
}

}  // namespace
