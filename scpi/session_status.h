// The status of one client's session: its error queue and event status
// register, which every client has for itself, so that one script never
// reads another's errors.
#pragma once

#include "scpi_error.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace scpi {

// Event status register bits.
enum EventStatusBit : std::uint8_t {
    OperationComplete = 0x01,
    QueryErrorBit = 0x04,
    DeviceErrorBit = 0x08,
    ExecutionErrorBit = 0x10,
    CommandErrorBit = 0x20,
};

// Status byte bits.
enum StatusByteBit : std::uint8_t {
    ErrorQueueNotEmpty = 0x04,
    EventStatusSummary = 0x20,
};

class SessionStatus {
public:
    // Holds at most this many errors; the last slot then says -350.
    static constexpr std::size_t kQueueCapacity = 32;

    // Queues the error and sets its class's bit in the event status register.
    void report(const ScpiError& error);

    // The oldest error, taken off the queue; 0,"No error" when it is empty.
    std::string nextError();
    std::size_t errorCount() const { return errors_.size(); }

    // *ESR?: reads and clears.
    std::uint8_t takeEventStatus();
    void setEvent(std::uint8_t bits) { eventStatus_ |= bits; }
    std::uint8_t eventStatusEnable() const { return eventStatusEnable_; }
    void setEventStatusEnable(std::uint8_t mask) { eventStatusEnable_ = mask; }
    std::uint8_t statusByte() const;

    // *OPC while an operation is pending: the bit is set when it completes.
    void armOperationComplete() { operationCompleteArmed_ = true; }
    void operationsCompleted();

    // *CLS: empties the queue and the event status register, and forgets a pending *OPC.
    void clear();

private:
    std::deque<std::string> errors_;
    std::uint8_t eventStatus_ = 0;
    std::uint8_t eventStatusEnable_ = 0;
    bool operationCompleteArmed_ = false;
};

}  // namespace scpi
