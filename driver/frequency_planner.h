// Frequency planner: the output divider exponent d, integer N and fraction F
// (over a fixed modulus) whose frequency is the first at or above a target.
#pragma once

#include "extended.h"

#include <cstdint>

namespace vq5320 {

inline constexpr Extended PlannerMinFreq = 25.0e6;
inline constexpr Extended PlannerMaxFreq = 6.0e9;
inline constexpr Extended CompareFreq = 10.0e6;
inline constexpr std::int32_t FracModulus = 2095;

inline constexpr int kMaxDividerExp = 7;
inline constexpr int kMinIntegerN = 300;
inline constexpr int kMaxIntegerN = 600;

struct FrequencySetting {
    int d = 0;
    int N = 0;
    int F = 0;
    Extended f = 0;
};

// f(d, N, F) = (F / 2095 + N) * 10 MHz / 2^d, evaluated step by step in that
// order, each step rounded to Extended.
Extended SettingFrequency(int d, int N, int F);

// The first setting in scan order (d from 7 down to 0, N from 300 up, F from 0
// up) whose frequency is at or above target; d = 0, N = 600, F = 2094 when
// none is (NaN, or above the top of the range). Found by bisection: f never
// decreases along the scan within one d, in floating point as in exact terms.
FrequencySetting PlanFrequency(Extended target);

}  // namespace vq5320
