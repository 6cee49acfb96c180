// Serial register port: the bridge chip's pins as a three-wire bus (clock,
// data, one latch line per channel), one one-byte write per pin change,
// (BusMode::Frame) a register frame's pin bytes in one write, or
// (BusMode::Point) a sweep point's frames in one write.
#include "vq5320_driver.h"

#include <array>

namespace vq5320 {

namespace {

constexpr std::uint8_t kClockPin = 0x04;
constexpr std::uint8_t kDataPin = 0x08;

constexpr std::uint8_t latchPin(std::int32_t channel) { return channel == 1 ? 0x01 : 0x02; }

// Pin changes of one register frame: 3 before the data, 3 per bit, 1 after.
constexpr std::size_t kFrameBytes = 3 + 3 * 32 + 1;

}  // namespace

std::uint8_t Vq5320Driver::SetPortByte(std::int32_t card, std::uint8_t value)
{
    if (validCard(card)) {
        state_.card(card).PortByte = value;
    }
    return value;
}

std::int32_t Vq5320Driver::VQ5320_WritePortByte(std::int32_t card, std::uint8_t value)
{
    if (!validCard(card)) {
        return StatusInvalidArgument;
    }
    if (stopping()) {
        noteWriteStatus(StatusStopped);
        return StatusStopped;
    }
    return writeFrame(card, &value, 1);
}

std::int32_t Vq5320Driver::writeFrame(std::int32_t card, const std::uint8_t* bytes, std::uint32_t count)
{
    if (gathering_) {
        if (!gathered_.empty() && gatheredCard_ != card) {
            sendGathered();
            gathering_ = true;
        }
        gatheredCard_ = card;
        gathered_.insert(gathered_.end(), bytes, bytes + count);
        return StatusOk;
    }
    usb::FtHandle handle = 0;
    if (const std::int32_t status = liveHandle(card, handle); status != StatusOk) {
        noteWriteStatus(status);
        return status;
    }
    // The record says "changing" before the first byte of a link's writes
    // leaves: a program that dies from here on leaves the board unknown.
    CardState& own = state_.card(card);
    if (keeper_ != nullptr && !own.Changed && !own.Serial.empty()) {
        keeper_->changing(own.Serial);
        own.Changed = true;
    }
    std::uint32_t written = 0;
    const auto status = std::int32_t(library_.FT_Write(handle, bytes, count, &written));
    noteWriteStatus(status);
    return status;
}

void Vq5320Driver::sendGathered()
{
    gathering_ = false;
    if (!gathered_.empty()) {
        writeFrame(gatheredCard_, gathered_.data(), std::uint32_t(gathered_.size()));
        gathered_.clear();
    }
}

void Vq5320Driver::noteWriteStatus(std::int32_t status)
{
    if (writeFailure_ == StatusOk) {
        writeFailure_ = status;
    }
}

std::int32_t Vq5320Driver::takeWriteFailure()
{
    const std::int32_t failure = writeFailure_;
    writeFailure_ = StatusOk;
    return failure;
}

std::int32_t Vq5320Driver::VQ5320_WriteRegister(std::int32_t card, std::int32_t channel, std::uint32_t word)
{
    const std::uint32_t address = word & 0x7;
    if (!validCard(card) || (channel != 1 && channel != 2) || address >= kRegisters) {
        return StatusInvalidArgument;
    }
    // Checked once for the whole frame: it goes out whole or not at all.
    if (stopping()) {
        noteWriteStatus(StatusStopped);
        return StatusStopped;
    }
    state_.card(card).RegisterShadow[channel][address] = word;

    const std::uint8_t latch = latchPin(channel);
    // Each pin change is its own write (PinByPin), or is collected and the
    // frame goes out in one write at its end (Frame). The write statuses are
    // not examined, so a frame always runs to its end.
    std::array<std::uint8_t, kFrameBytes> frame{};
    std::size_t framed = 0;
    const bool oneWrite = busMode_ != BusMode::PinByPin;
    const auto send = [&](std::uint8_t value) {
        value = SetPortByte(card, value);
        if (oneWrite) {
            frame[framed++] = value;
        } else {
            // Past the stop check above: a frame, once begun, runs to its end.
            writeFrame(card, &value, 1);
        }
    };
    const auto port = [&] { return state_.card(card).PortByte; };

    send(port() | latch);
    send(port() & ~kClockPin);
    send(port() & ~latch);
    for (int bit = 31; bit >= 0; --bit) {
        send(((word >> bit) & 1U) ? (port() | kDataPin) : (port() & ~kDataPin));
        send(port() | kClockPin);
        send(port() & ~kClockPin);
    }
    send(port() | latch);
    if (oneWrite) {
        writeFrame(card, frame.data(), std::uint32_t(framed));
    }
    return StatusOk;
}

}  // namespace vq5320
