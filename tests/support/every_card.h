// One field of every card's driver state, card 1 first: a whole table that a
// test compares before and after an action that must leave it alone.
#pragma once

#include "vq5320_driver.h"

#include <array>
#include <cstddef>
#include <type_traits>

namespace testsupport {

template <typename Value>
std::array<std::remove_cvref_t<Value>, vq5320::kMaxCards> EveryCard(const vq5320::DriverState& state,
                                                                    Value vq5320::CardState::*field)
{
    std::array<std::remove_cvref_t<Value>, vq5320::kMaxCards> values{};
    for (int card = 1; card <= vq5320::kMaxCards; ++card) {
        values[std::size_t(card - 1)] = state.card(card).*field;
    }
    return values;
}

}  // namespace testsupport
