/*
 * Counts the rises and falls of shared condition bits and lets each client latch them at its own
 * pace. Writers only bump counters in ConditionRegister; an EventRegister compares these with the
 * counts it last saw, so a pulse that ends between two looks is still noticed.
 */
#include "status_register.h"

#include <utility>

namespace scpi {

void ConditionRegister::set(std::uint16_t bits, bool on)
{
    std::uint16_t before = condition_.load();
    std::uint16_t after = 0;
    do {
        // A failed exchange reloads before, so the new value is worked out again and another
        // thread's bits are not lost.
        after = on ? std::uint16_t(before | bits) : std::uint16_t(before & ~bits);
    } while (!condition_.compare_exchange_weak(before, after));
    // Only real changes count: setting 0x28 over 0x08 gives a rise of 0x20 alone.
    const std::uint16_t rose = after & ~before;
    const std::uint16_t fell = before & ~after;
    for (int bit = 0; bit < 16; ++bit) {
        if ((rose >> bit) & 1U) {
            rises_[std::size_t(bit)].fetch_add(1);
        }
        if ((fell >> bit) & 1U) {
            falls_[std::size_t(bit)].fetch_add(1);
        }
    }
}

EventRegister::EventRegister(const ConditionRegister& source) : source_(source) { clear(); }

void EventRegister::update() const
{
    for (int bit = 0; bit < 16; ++bit) {
        const auto at = std::size_t(bit);
        const std::uint16_t mask = std::uint16_t(1U << bit);
        // Read once, so that a transition in between is latched at the next look.
        const std::uint64_t rises = source_.rises(bit);
        const std::uint64_t falls = source_.falls(bit);
        if ((rises != seenRises_[at] && (positive_ & mask) != 0) || (falls != seenFalls_[at] && (negative_ & mask) != 0)) {
            latched_ |= mask;
        }
        // Remembered even when the filter blocked the transition, so that a later filter change
        // cannot latch it.
        seenRises_[at] = rises;
        seenFalls_[at] = falls;
    }
}

std::uint16_t EventRegister::events() const
{
    update();
    return latched_;
}

std::uint16_t EventRegister::take()
{
    update();
    return std::exchange(latched_, 0);
}

void EventRegister::clear()
{
    // Catches up with the counters first; otherwise old transitions would latch at the next look.
    update();
    latched_ = 0;
}

void EventRegister::setPositiveTransitions(std::uint16_t mask)
{
    update();
    positive_ = mask;
}

void EventRegister::setNegativeTransitions(std::uint16_t mask)
{
    update();
    negative_ = mask;
}

void EventRegister::preset()
{
    update();
    enable_ = 0;
    positive_ = kAllPositive;
    negative_ = 0;
}

}  // namespace scpi
