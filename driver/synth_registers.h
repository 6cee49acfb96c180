// Register map of the board's synthesizer chips: the fields the program
// changes, and the default words a reset loads.
#pragma once

#include <array>
#include <cstdint>

namespace vq5320 {

// A bit field of one register word.
struct RegisterField {
    std::uint32_t reg;
    std::uint32_t shift;
    std::uint32_t width;

    constexpr std::uint32_t mask() const { return ((std::uint32_t(1) << width) - 1) << shift; }
    constexpr std::uint32_t extract(std::uint32_t word) const { return (word & mask()) >> shift; }
    constexpr std::uint32_t insert(std::uint32_t word, std::uint32_t value) const
    {
        return (word & ~mask()) | ((value << shift) & mask());
    }
};

inline constexpr RegisterField IntegerN{0, 15, 16};
inline constexpr RegisterField FractionF{0, 3, 12};
inline constexpr RegisterField ModulusM{1, 3, 12};
inline constexpr RegisterField RefDivider{2, 14, 10};
inline constexpr RegisterField DividerExp{4, 20, 3};
inline constexpr RegisterField OutputEnable{4, 5, 1};
inline constexpr RegisterField OutputPower{4, 3, 2};

inline constexpr std::uint32_t kAddressMask = 0x7;

// OutputPower value of the amplitude list's item 0 ("+5.0 dBm"); item i gets 3 - i.
inline constexpr std::int32_t kMaxPowerStep = 3;

enum Reference { InternalReference = 0, ExternalReference = 1 };

// The words a reset loads into one channel, in the order they are sent:
// register 5 first, register 0 last.
using ResetSequence = std::array<std::uint32_t, 6>;

// ResetWords[reference][channel - 1].
inline constexpr std::array<std::array<ResetSequence, 2>, 2> ResetWords{{
    {{
        {0x00400005, 0x619160DC, 0xE9000013, 0x00015E42, 0x80000141, 0x00C80000},
        {0x00400005, 0x61B160DC, 0xE9000013, 0x00015E42, 0x80000141, 0x01180000},
    }},
    {{
        {0x00400005, 0x619160DC, 0xE9000013, 0x00004E42, 0x80000001, 0x00C80000},
        {0x00400005, 0x61B160DC, 0xE9000013, 0x00004E42, 0x80000141, 0x01180000},
    }},
}};

}  // namespace vq5320
