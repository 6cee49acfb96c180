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
    for (int slot = 1; slot <= kMaxCards; ++slot) {
        CardTable[slot] = std::uint32_t(slot - 1);
    }
    PortByte.fill(kInitialPortByte);
    // Until a card's first reset its shadow holds the internal-reference
    // defaults, so every word built from it carries its own register address.
    for (auto& bank : RegisterShadow) {
        for (int channel = 1; channel <= kChannels; ++channel) {
            for (const std::uint32_t word : ResetWords[InternalReference][channel - 1]) {
                bank[channel][word & kAddressMask] = word;
            }
        }
    }
}

Vq5320Driver::Vq5320Driver(usb::UsbLibrary& library) : library_(library) {}

}  // namespace vq5320
