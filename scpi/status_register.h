// SCPI's OPERation and QUEStionable status: a condition register the
// instrument keeps (what it is doing now, set from the commands' thread and
// the sweep's), and an event register per client that latches each bit's
// rise (positive transition filter) or fall (negative transition filter)
// since that client last read or cleared it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace scpi {

// STATus:OPERation bits.
enum OperationBit : std::uint16_t {
    OperationSweeping = 1U << 3,
    OperationWaitingForTrigger = 1U << 5,
};

// STATus:QUEStionable bits: the board has gone away or a USB write to it
// failed, until a later piece of board work succeeds.
enum QuestionableBit : std::uint16_t {
    QuestionableHardware = 1U << 9,
};

class ConditionRegister {
public:
    // Sets or clears bits; safe from any thread.
    void set(std::uint16_t bits, bool on);
    std::uint16_t condition() const { return condition_.load(); }
    // How many times bit has risen, and fallen, so far.
    std::uint64_t rises(int bit) const { return rises_[std::size_t(bit)].load(); }
    std::uint64_t falls(int bit) const { return falls_[std::size_t(bit)].load(); }

private:
    std::atomic<std::uint16_t> condition_{0};
    std::array<std::atomic<std::uint64_t>, 16> rises_{};
    std::array<std::atomic<std::uint64_t>, 16> falls_{};
};

// Both condition registers of the instrument.
struct InstrumentConditions {
    ConditionRegister operation;
    ConditionRegister questionable;
};

class EventRegister {
public:
    // Starts with nothing latched, whatever rose before.
    explicit EventRegister(const ConditionRegister& source);

    // The transitions the filters let through since the last take() or clear().
    std::uint16_t events() const;
    // STATus:...:EVENt?: reads and clears.
    std::uint16_t take();
    void clear();

    std::uint16_t enable() const { return enable_; }
    void setEnable(std::uint16_t mask) { enable_ = mask; }
    // The transition filters: which bits latch when they rise (all, by
    // default) and when they fall (none). A change applies to transitions
    // from then on.
    std::uint16_t positiveTransitions() const { return positive_; }
    std::uint16_t negativeTransitions() const { return negative_; }
    void setPositiveTransitions(std::uint16_t mask);
    void setNegativeTransitions(std::uint16_t mask);
    // STATus:PRESet: the enable mask to 0, the filters to their defaults.
    void preset();
    // The summary bit this register gives the status byte.
    bool summary() const { return (events() & enable_) != 0; }

    static constexpr std::uint16_t kAllPositive = 0x7FFF;

private:
    // Latches what happened since the last look, through the filters as they were.
    void update() const;

    const ConditionRegister& source_;
    mutable std::array<std::uint64_t, 16> seenRises_{};
    mutable std::array<std::uint64_t, 16> seenFalls_{};
    mutable std::uint16_t latched_ = 0;
    std::uint16_t enable_ = 0;
    std::uint16_t positive_ = kAllPositive;
    std::uint16_t negative_ = 0;
};

}  // namespace scpi
