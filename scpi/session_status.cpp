#include "session_status.h"

namespace scpi {

namespace {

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

void SessionStatus::report(const ScpiError& error)
{
    eventStatus_ |= eventBitOf(error.code());
    // The oldest errors stay; the newest give way to one overflow entry.
    if (errors_.size() + 1 < kQueueCapacity) {
        errors_.push_back(error.entry());
    } else if (errors_.size() + 1 == kQueueCapacity) {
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

std::uint8_t SessionStatus::takeEventStatus()
{
    const std::uint8_t value = eventStatus_;
    eventStatus_ = 0;
    return value;
}

std::uint8_t SessionStatus::statusByte() const
{
    std::uint8_t value = 0;
    if (!errors_.empty()) {
        value |= ErrorQueueNotEmpty;
    }
    if ((eventStatus_ & eventStatusEnable_) != 0) {
        value |= EventStatusSummary;
    }
    return value;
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
    errors_.clear();
    eventStatus_ = 0;
    operationCompleteArmed_ = false;
}

}  // namespace scpi
