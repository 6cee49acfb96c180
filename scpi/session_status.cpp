/*
 * Keeps one client's errors and events and condenses them into the status byte. report() feeds
 * both the error queue and the event status register, which are then read and emptied
 * independently: taking an error off the queue leaves its event bit set. The two EventRegister
 * members follow the shared instrument conditions by reference, so those must outlive the session.
 */
#include "session_status.h"

namespace scpi {

namespace {

// Maps an error code to its class by hundreds: -222 gives ExecutionErrorBit, -350 DeviceErrorBit.
// Codes outside -100 to -499, such as 0, set no bit.
std::uint8_t eventBitOf(int code)
{
    if (code <= -100 && code > -200) {
        return CommandErrorBit;
    }
    if (code <= -200 && code > -300) {
        return ExecutionErrorBit;
    }
    if (code <= -300 && code > -400) {
        return DeviceErrorBit;
    }
    if (code <= -400 && code > -500) {
        return QueryErrorBit;
    }
    return 0;
}

}  // namespace

SessionStatus::SessionStatus(const InstrumentConditions& conditions)
    : operation_(conditions.operation), questionable_(conditions.questionable)
{
}

void SessionStatus::report(const ScpiError& error)
{
    // Set before the queue is looked at, so an error dropped by a full queue still shows in the
    // register.
    eventStatus_ |= eventBitOf(error.code());
    // The oldest errors stay; the newest give way to one overflow entry.
    if (errors_.size() + 1 < kQueueCapacity) {
        errors_.push_back(error.entry());
    } else if (errors_.size() + 1 == kQueueCapacity) {
        // With 31 errors held, the 32nd slot takes the overflow entry, itself a device error;
        // further reports queue nothing while the queue is full.
        errors_.push_back(ScpiError(QueueOverflow).entry());
        eventStatus_ |= DeviceErrorBit;
    }
}

std::string SessionStatus::nextError()
{
    if (errors_.empty()) {
        return ScpiError(NoError).entry();
    }
    std::string entry = std::move(errors_.front());
    errors_.pop_front();
    return entry;
}

std::string SessionStatus::allErrors()
{
    if (errors_.empty()) {
        return ScpiError(NoError).entry();
    }
    std::string all;
    for (const std::string& entry : errors_) {
        all += (all.empty() ? "" : ",") + entry;
    }
    errors_.clear();
    return all;
}

std::uint8_t SessionStatus::takeEventStatus()
{
    const std::uint8_t value = eventStatus_;
    eventStatus_ = 0;
    return value;
}

std::uint8_t SessionStatus::statusByte(bool messageAvailable) const
{
    std::uint8_t value = messageAvailable ? MessageAvailable : 0;
    if (!errors_.empty()) {
        value |= ErrorQueueNotEmpty;
    }
    if (questionable_.summary()) {
        value |= QuestionableSummary;
    }
    if ((eventStatus_ & eventStatusEnable_) != 0) {
        value |= EventStatusSummary;
    }
    if (operation_.summary()) {
        value |= OperationSummary;
    }
    // Comes last because it sums up the bits above. A command error with both enable masks at 0x20
    // gives 0x04 + 0x20 + 0x40 = 0x64.
    if ((value & serviceRequestEnable_) != 0) {
        value |= MasterSummary;
    }
    return value;
}

void SessionStatus::preset()
{
    operation_.preset();
    questionable_.preset();
}

void SessionStatus::operationsCompleted()
{
    if (operationCompleteArmed_) {
        eventStatus_ |= OperationComplete;
        operationCompleteArmed_ = false;
    }
}

void SessionStatus::clear()
{
    // The enable masks and transition filters are left as they are.
    errors_.clear();
    eventStatus_ = 0;
    operation_.clear();
    questionable_.clear();
    operationCompleteArmed_ = false;
}

}  // namespace scpi
