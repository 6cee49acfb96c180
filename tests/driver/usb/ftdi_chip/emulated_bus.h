// The USB buses as the emulated libusb shows them: the FTDI chips plugged in,
// the same for every libusb context in the process. A program run gets its
// chips from the environment; a test plugs them in itself.
#pragma once

#include "emulated_chip.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace ftdichip {

class EmulatedBus {
public:
    static EmulatedBus& instance();

    // Replaces every chip with these. With a capture directory, each board
    // writes <serial>.bin and <serial>.log there, as the simulated boards do.
    // A chip without address or ports gets the next free ones.
    void plug(std::vector<ChipSettings> chips, const std::string& captureDirectory = {});

    // Once, when no test plugged chips first: the chips VQ5320_FTDI_CHIPS
    // names (see chip_list.h), capturing into VQ5320_SIM_CAPTURE. Mistakes in
    // either are told on standard error.
    void plugFromEnvironment();

    // The chips still plugged in, in the order the host lists them.
    std::vector<std::shared_ptr<EmulatedChip>> attached() const;
    // Every chip plugged in by the last plug, pulled out since or not.
    EmulatedChip& chip(std::size_t index) { return *chips_.at(index); }

private:
    std::vector<std::shared_ptr<EmulatedChip>> chips_;
    bool plugged_ = false;
};

}  // namespace ftdichip
