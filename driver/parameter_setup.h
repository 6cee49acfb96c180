// The board set-up from the eight command-line parameters, shared by the
// window program's hand-off and the console tool.
#pragma once

#include "extended.h"
#include "vq5320_driver.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vq5320 {

// Parameter positions 0 to 9; 0 is the program's path, 9 is never read.
using ParameterTable = std::array<std::string, 10>;

struct SetUpResult {
    // Status of opening the card; nothing else was done when it is not 0.
    std::int32_t openStatus = 0;
    // Frequency reached on channel 1 and 2; empty when the target lay outside
    // 25.0e6 to 6.0e9 Hz and the channel was left as the reset loaded it.
    std::array<std::optional<Extended>, 2> reached;
};

// Opens the card of position 1, selects the reference of position 8, resets
// the board, loads the two frequencies, switches the outputs, sets the two
// amplitudes and closes the card, converting each text just before its use.
// A conversion or range error closes the card's link and is rethrown.
SetUpResult RunSetUp(Vq5320Driver& driver, const ParameterTable& table);

}  // namespace vq5320
