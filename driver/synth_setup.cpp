// Synthesizer set-up: the reset to default registers, the reference choice,
// and each channel's output switch and power step.
#include "synth_registers.h"
#include "vq5320_driver.h"

namespace vq5320 {

// Port set-up comes first, and its failure returns before any pin, shadow or register is touched.
// The reset then sends all six words to channel 1 and after that all six to channel 2.
std::int32_t Vq5320Driver::vq5320_Initialize(std::int32_t card)
{
    if (const std::int32_t status = VQ5320_ConfigurePort(card); status != StatusOk) {
        return status;
    }
    // Bit-bang mode starts the pins from scratch: give them the card's levels,
    // the reference select included, before the first frame.
    CardState& own = state_.card(card);
    VQ5320_WritePortByte(card, own.PortByte);
    // Shadows are indexed by channel number, 1 and 2, while ResetWords below is indexed from 0.
    for (int channel = 1; channel <= kChannels; ++channel) {
        own.RegisterShadow[channel].fill(0);
    }
    const auto& words = ResetWords[own.RefIsExternal == 0 ? InternalReference : ExternalReference];
    for (int channel = 1; channel <= kChannels; ++channel) {
        for (const std::uint32_t word : words[channel - 1]) {
            VQ5320_WriteRegister(card, channel, word);
        }
    }
    // From a reset on, the shadow is what the board holds.
    own.Record = BoardRecord::State::Known;
    return StatusOk;
}

// With a keeper and a valid card, nothing but the port is set up again: no register words are sent
// and the shadow stays as recorded. Otherwise the reference pin is set and the shadow is filled
// with the reset words without sending them.
std::int32_t Vq5320Driver::adoptSetUp(std::int32_t card, std::optional<std::uint32_t> reference)
{
    if (keeper_ != nullptr && validCard(card)) {
        const CardState& own = state_.card(card);
        if (own.Record != BoardRecord::State::Known) {
            return StatusBoardStateUnknown;
        }
        // Both refusals come before the port is configured, so a refused call leaves the board
        // alone. With RefIsExternal at 1, a requested 0 is refused, while an absent reference
        // skips the comparison.
        if (reference && std::int32_t(*reference == 1 ? 1 : 0) != own.RefIsExternal) {
            return StatusReferenceDiffers;
        }
        if (const std::int32_t status = VQ5320_ConfigurePort(card); status != StatusOk) {
            return status;
        }
        // Bit-bang mode starts the pins from scratch: the recorded levels again.
        VQ5320_WritePortByte(card, own.PortByte);
        return StatusOk;
    }
    if (const std::int32_t status = VQ5320_ConfigurePort(card); status != StatusOk) {
        return status;
    }
    // This must run before the table is chosen, because it sets RefIsExternal. No requested
    // reference counts as 0, internal.
    VQ5320_SetRefClock(card, reference.value_or(0));
    CardState& own = state_.card(card);
    const auto& words = ResetWords[own.RefIsExternal == 0 ? InternalReference : ExternalReference];
    for (int channel = 1; channel <= kChannels; ++channel) {
        for (const std::uint32_t word : words[channel - 1]) {
            // The low three bits pick the slot: 0x619160DC & 7 is 4, so that word lands in slot 4.
            own.RegisterShadow[channel][word & kAddressMask] = word;
        }
    }
    return StatusOk;
}

std::int32_t Vq5320Driver::VQ5320_SetRefClock(std::int32_t card, std::uint32_t index)
{
    if (!validCard(card)) {
        return StatusInvalidArgument;
    }
    // Index 1 alone selects the external reference; other values fall back to internal.
    const bool external = index == 1;
    const std::uint8_t port = state_.card(card).PortByte;
    const std::uint8_t pins = external ? (port | kRefSelectPin) : (port & ~kRefSelectPin);
    VQ5320_WritePortByte(card, SetPortByte(card, pins));
    state_.card(card).RefIsExternal = external ? 1 : 0;
    return StatusOk;
}

void Vq5320Driver::VQ5320_EnableOutput(std::int32_t card, std::int32_t channel, std::int32_t on)
{
    if (!validCard(card) || (channel != 1 && channel != 2)) {
        return;
    }
    const std::uint32_t word = state_.card(card).RegisterShadow[channel][OutputEnable.reg];
    // The rest of register 4 is kept from the shadow. Channel 1's reset word 0x619160DC has the
    // switch bit clear; switching on makes it 0x619160FC.
    VQ5320_WriteRegister(card, channel, OutputEnable.insert(word, on == 1 ? 1 : 0));
}

void Vq5320Driver::VQ5320_SetAmplitude(std::int32_t card, std::int32_t channel, std::int32_t index)
{
    if (!validCard(card) || (channel != 1 && channel != 2) || index < 0 || index > kMaxPowerStep) {
        return;
    }
    const std::uint32_t word = state_.card(card).RegisterShadow[channel][OutputPower.reg];
    // The step counts down from the list's top: index 1 stores 2, turning 0x619160DC into
    // 0x619160D4.
    VQ5320_WriteRegister(card, channel, OutputPower.insert(word, std::uint32_t(kMaxPowerStep - index)));
}

}  // namespace vq5320
