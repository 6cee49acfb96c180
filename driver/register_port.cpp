// Serial register port: the bridge chip's pins as a three-wire bus (clock,
// data, one latch line per channel), one one-byte write per pin change.
#include "vq5320_driver.h"

namespace vq5320 {

namespace {

constexpr std::uint8_t kClockPin = 0x04;
constexpr std::uint8_t kDataPin = 0x08;

constexpr std::uint8_t latchPin(std::int32_t channel) { return channel == 1 ? 0x01 : 0x02; }

}  // namespace

std::uint8_t Vq5320Driver::SetPortByte(std::int32_t card, std::uint8_t value)
{
    if (validCard(card)) {
        state_.PortByte[card] = value;
    }
    return value;
}

std::int32_t Vq5320Driver::VQ5320_WritePortByte(std::int32_t card, std::uint8_t value)
{
    if (!validCard(card)) {
        return StatusInvalidArgument;
    }
    usb::FtHandle handle = 0;
    if (const std::int32_t status = liveHandle(card, handle); status != StatusOk) {
        return status;
    }
    std::uint32_t written = 0;
    return std::int32_t(library_.FT_Write(handle, &value, 1, &written));
}

std::int32_t Vq5320Driver::VQ5320_WriteRegister(std::int32_t card, std::int32_t channel, std::uint32_t word)
{
    const std::uint32_t address = word & 0x7;
    if (!validCard(card) || (channel != 1 && channel != 2) || address >= kRegisters) {
        return StatusInvalidArgument;
    }
    state_.RegisterShadow[card][channel][address] = word;

    const std::uint8_t latch = latchPin(channel);
    // Each pin change is its own write; the write statuses are not examined,
    // so a frame always runs to its end (100 writes).
    const auto send = [&](std::uint8_t value) { VQ5320_WritePortByte(card, SetPortByte(card, value)); };
    const auto port = [&] { return state_.PortByte[card]; };

    send(port() | latch);
    send(port() & ~kClockPin);
    send(port() & ~latch);
    for (int bit = 31; bit >= 0; --bit) {
        send(((word >> bit) & 1U) ? (port() | kDataPin) : (port() & ~kDataPin));
        send(port() | kClockPin);
        send(port() & ~kClockPin);
    }
    send(port() | latch);
    return StatusOk;
}

}  // namespace vq5320
