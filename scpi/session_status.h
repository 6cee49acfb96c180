// The status of one client's session: its error queue, event status
// register, service request enable and OPERation and QUEStionable event
// registers, which every client has for itself, so that one script never
// reads another's errors or events.
#pragma once

#include "scpi_error.h"
#include "status_register.h"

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
    QuestionableSummary = 0x08,
    MessageAvailable = 0x10,
    EventStatusSummary = 0x20,
    MasterSummary = 0x40,
    OperationSummary = 0x80,
};

class SessionStatus {
public:
    explicit SessionStatus(const InstrumentConditions& conditions);

    // Holds at most this many errors; the last slot then says -350.
    static constexpr std::size_t kQueueCapacity = 32;

    // Queues the error and sets its class's bit in the event status register.
    void report(const ScpiError& error);

    // The oldest error, taken off the queue; 0,"No error" when it is empty.
    std::string nextError();
    // Every error, oldest first, joined by ',', and the queue emptied;
    // 0,"No error" when it is empty.
    std::string allErrors();
    std::size_t errorCount() const { return errors_.size(); }

    // *ESR?: reads and clears.
    std::uint8_t takeEventStatus();
    void setEvent(std::uint8_t bits) { eventStatus_ |= bits; }
    std::uint8_t eventStatusEnable() const { return eventStatusEnable_; }
    void setEventStatusEnable(std::uint8_t mask) { eventStatusEnable_ = mask; }
    // *SRE: bit 6 cannot be enabled, as it is the summary of the others.
    std::uint8_t serviceRequestEnable() const { return serviceRequestEnable_; }
    void setServiceRequestEnable(std::uint8_t mask) { serviceRequestEnable_ = std::uint8_t(mask & ~MasterSummary); }
    // *STB?: bit 6 (MSS) is set when any enabled bit is; bit 4 (MAV) while
    // an answer waits to be read, which the session knows.
    std::uint8_t statusByte(bool messageAvailable = false) const;

    EventRegister& operation() { return operation_; }
    EventRegister& questionable() { return questionable_; }
    // STATus:PRESet: the OPERation and QUEStionable enable registers to 0,
    // their transition filters to rises only.
    void preset();

    // *OPC while an operation is pending: the bit is set when it completes.
    void armOperationComplete() { operationCompleteArmed_ = true; }
    void operationsCompleted();
    // *RST returns to the idle state of *OPC: an armed one never completes.
    void disarmOperationComplete() { operationCompleteArmed_ = false; }

    // *CLS: empties the queue and the event registers, and forgets a pending *OPC.
    void clear();

private:
    std::deque<std::string> errors_;
    std::uint8_t eventStatus_ = 0;
    std::uint8_t eventStatusEnable_ = 0;
    std::uint8_t serviceRequestEnable_ = 0;
    EventRegister operation_;
    EventRegister questionable_;
    bool operationCompleteArmed_ = false;
};

}  // namespace scpi
