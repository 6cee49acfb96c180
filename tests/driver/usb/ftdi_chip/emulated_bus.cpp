/*
 * Holds the process-wide set of emulated chips and starts their captures. Chips come in through
 * plug, either from a test or, if nothing was plugged before, from the environment by way of the
 * chip list parser. plug marks the bus as filled even when the list is empty, so a later
 * plugFromEnvironment changes nothing.
 */
#include "emulated_bus.h"

#include "chip_list.h"

#include <cstdio>
#include <cstdlib>

namespace ftdichip {

EmulatedBus& EmulatedBus::instance()
{
    static EmulatedBus bus;
    return bus;
}

void EmulatedBus::plug(std::vector<ChipSettings> chips, const std::string& captureDirectory)
{
    plugged_ = true;
    chips_.clear();
    // Address 1 of a bus is its root hub; the chips sit on its ports.
    for (std::size_t i = 0; i < chips.size(); ++i) {
        ChipSettings& settings = chips[i];
        if (settings.address == 0) {
            // Counts from the position in the list: the first chip gets address 2 and port 1, the
            // second 3 and 2.
            settings.address = std::uint8_t(i + 2);
        }
        if (settings.ports.empty()) {
            settings.ports = {std::uint8_t(i + 1)};
        }
        auto chip = std::make_shared<EmulatedChip>(settings);
        std::string error;
        // A capture that cannot start is only reported; the chip is plugged in all the same.
        if (!captureDirectory.empty() && chip->board() != nullptr &&
            !chip->board()->startCapture(captureDirectory + "/" + settings.serial, &error)) {
            std::fprintf(stderr, "emulated chip: %s\n", error.c_str());
        }
        chips_.push_back(std::move(chip));
    }
}

void EmulatedBus::plugFromEnvironment()
{
    if (plugged_) {
        return;
    }
    const char* chips = std::getenv("VQ5320_FTDI_CHIPS");
    const char* capture = std::getenv("VQ5320_SIM_CAPTURE");
    std::string error;
    plug(parseChipList(chips != nullptr ? chips : "", &error), capture != nullptr ? capture : "");
    std::fputs(error.c_str(), stderr);
}

std::vector<std::shared_ptr<EmulatedChip>> EmulatedBus::attached() const
{
    std::vector<std::shared_ptr<EmulatedChip>> present;
    for (const auto& chip : chips_) {
        if (!chip->gone()) {
            present.push_back(chip);
        }
    }
    return present;
}

}  // namespace ftdichip
