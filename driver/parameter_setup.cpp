// The command-line operation: a complete board set-up without the window.
#include "parameter_setup.h"

#include "frequency_planner.h"
#include "number_text.h"

namespace vq5320 {

namespace {

constexpr int kTableSize = 10;
// Counts parameters without the program's path. A run with fewer than five opens no card and
// returns 0.
constexpr int kFewestParameters = 5;

std::optional<Extended> loadFrequency(Vq5320Driver& driver, std::int32_t card, std::int32_t channel,
                                      const std::string& text)
{
    // The driver gets the target whether or not it is in range. The range test below only decides
    // if its answer counts as a reached frequency, and a NaN target fails both comparisons and
    // gives an empty result.
    const Extended target = StrToFloat(text);
    const Extended reached = driver.VQ5320_SetFrequency(card, channel, target);
    if (target >= PlannerMinFreq && target <= PlannerMaxFreq) {
        return reached;
    }
    return std::nullopt;
}

}  // namespace

SetUpResult RunSetUp(Vq5320Driver& driver, const ParameterTable& table)
{
    SetUpResult result;
    // Converted before the open, so a bad card text throws while there is no link to close.
    const std::int32_t card = StrToInt(table[1]);
    result.openStatus = driver.VQ5320_Open(card);
    if (result.openStatus != StatusOk) {
        return result;
    }
    // The run opened the link, so a bad text further on must not leave it
    // open: the board would refuse every later open.
    try {
        const std::int32_t reference = StrToInt(table[8]);
        // The cast below would turn -1 into 4294967295, so negatives are stopped here. The throw
        // lands in the catch block, which closes the card.
        if (reference < 0) {
            throw InputError::rangeCheck();
        }
        driver.VQ5320_SetRefClock(card, std::uint32_t(reference));
        driver.vq5320_Initialize(card);
        result.reached[0] = loadFrequency(driver, card, 1, table[2]);
        result.reached[1] = loadFrequency(driver, card, 2, table[3]);
        driver.VQ5320_EnableOutput(card, 1, StrToInt(table[4]));
        driver.VQ5320_EnableOutput(card, 2, StrToInt(table[5]));
        driver.VQ5320_SetAmplitude(card, 1, StrToInt(table[6]));
        driver.VQ5320_SetAmplitude(card, 2, StrToInt(table[7]));
    } catch (...) {
        driver.VQ5320_Close(card);
        throw;
    }
    driver.VQ5320_Close(card);
    return result;
}

std::int32_t Vq5320Driver::VQ5320_RunCommandLine(const std::vector<std::string>& parameters)
{
    if (VQ5320_NumberOfCards() == 0) {
        return 1;
    }
    // Positions past the end read as empty text, so short parameter lists need no separate bounds
    // checks.
    const auto parameter = [&](std::size_t i) { return i < parameters.size() ? parameters[i] : std::string(); };
    if (parameter(1) == "Load_Script") {
        return 0;
    }
    const std::size_t count = parameters.empty() ? 0 : parameters.size() - 1;
    ParameterTable table;
    // Runs to count inclusive because position 0 is copied too. Nine parameters fill slots 0 to 9;
    // with ten, i reaches 10 and the range error is thrown before any card is opened.
    for (std::size_t i = 0; i <= count; ++i) {
        // The table has no room for a tenth parameter.
        if (i >= kTableSize) {
            throw InputError::rangeCheck();
        }
        table[i] = parameter(i);
    }
    if (count < kFewestParameters) {
        return 0;
    }
    return RunSetUp(*this, table).openStatus;
}

}  // namespace vq5320
