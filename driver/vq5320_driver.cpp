// The driver object's state at the start of a run.
#include "synth_registers.h"
#include "vq5320_driver.h"

#include <algorithm>

namespace vq5320 {

namespace {

template <std::size_t Size>
std::string textUpToNul(const std::array<char, Size>& field)
{
    return std::string(field.begin(), std::find(field.begin(), field.end(), '\0'));
}

}  // namespace

std::string DeviceDetailsRecord::serialText() const { return textUpToNul(SerialNumber); }
std::string DeviceDetailsRecord::descriptionText() const { return textUpToNul(Description); }

std::string deviceNameText(const std::array<char, 64>& field) { return textUpToNul(field); }

DriverState::DriverState()
{
    const std::string_view initialName = "VQ5320";
    std::copy(initialName.begin(), initialName.end(), DeviceName.begin());
    for (int number = 1; number <= kMaxCards; ++number) {
        CardState& own = card(number);
        own.DeviceIndex = std::uint32_t(number - 1);
        // Until a card's first reset its shadow holds the internal-reference
        // defaults, so every word built from it carries its own register address.
        for (int channel = 1; channel <= kChannels; ++channel) {
            for (const std::uint32_t word : ResetWords[InternalReference][channel - 1]) {
                own.RegisterShadow[channel][word & kAddressMask] = word;
            }
        }
    }
}

Vq5320Driver::Vq5320Driver(usb::UsbLibrary& library, BoardKeeper* keeper) : library_(library), keeper_(keeper) {}

}  // namespace vq5320
