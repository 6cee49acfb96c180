#include "status_register.h"

namespace scpi {

void ConditionRegister::set(std::uint16_t bits, bool on)
{
    std::uint16_t before = condition_.load();
    std::uint16_t after = 0;
    do {
        after = on ? std::uint16_t(before | bits) : std::uint16_t(before & ~bits);
    } while (!condition_.compare_exchange_weak(before, after));
    const std::uint16_t rose = after & ~before;
    for (int bit = 0; bit < 16; ++bit) {
        if ((rose >> bit) & 1U) {
            rises_[std::size_t(bit)].fetch_add(1);
        }
    }
}

EventRegister::EventRegister(const ConditionRegister& source) : source_(source) { clear(); }

std::uint16_t EventRegister::events() const
{
    std::uint16_t bits = 0;
    for (int bit = 0; bit < 16; ++bit) {
        if (source_.rises(bit) != seen_[std::size_t(bit)]) {
            bits |= std::uint16_t(1U << bit);
        }
    }
    return bits;
}

std::uint16_t EventRegister::take()
{
    std::uint16_t bits = 0;
    for (int bit = 0; bit < 16; ++bit) {
        // Read once, so that a rise in between is latched for the next read.
        const std::uint64_t rises = source_.rises(bit);
        if (rises != seen_[std::size_t(bit)]) {
            bits |= std::uint16_t(1U << bit);
        }
        seen_[std::size_t(bit)] = rises;
    }
    return bits;
}

void EventRegister::clear()
{
    for (int bit = 0; bit < 16; ++bit) {
        seen_[std::size_t(bit)] = source_.rises(bit);
    }
}

}  // namespace scpi
