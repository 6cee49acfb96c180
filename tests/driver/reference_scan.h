// The planner's defining search, written out as the plain scan over every
// setting: the reference the fast planner is checked against.
#pragma once

#include "frequency_planner.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

namespace reference {

using vq5320::FrequencySetting;

inline Extended scanFrequency(int d, int N, int F)
{
    Extended division = 1.0;
    for (int i = 0; i < d; ++i) {
        division = division * Extended(2.0);
    }
    const Extended fraction = Extended(F) / Extended(2095);
    const Extended units = fraction + Extended(N);
    const Extended undivided = units * Extended(10.0e6);
    return undivided / division;
}

struct ScanResult {
    FrequencySetting setting;
    std::int64_t evaluations = 0;
};

// d from 7 down to 0, N from 300 to 600, F from 0 to 2094: the first setting
// whose frequency is at or above the target, or the last one.
inline ScanResult plainScan(Extended target)
{
    ScanResult result;
    Extended f = 0;
    for (int d = 7; d >= 0; --d) {
        for (int N = 300; N <= 600; ++N) {
            for (int F = 0; F <= 2094; ++F) {
                f = scanFrequency(d, N, F);
                ++result.evaluations;
                if (f >= target) {
                    result.setting = {d, N, F, f};
                    return result;
                }
            }
        }
    }
    result.setting = {0, 600, 2094, f};
    return result;
}

// The same scan for many targets in one pass: at each setting, every target
// still open that the setting's frequency reaches is settled there.
inline std::vector<FrequencySetting> plainScanMany(const std::vector<Extended>& targets)
{
    std::vector<std::size_t> open(targets.size());
    std::iota(open.begin(), open.end(), std::size_t(0));
    // NaN reaches nothing and stays open to the end.
    const auto nanLast = std::stable_partition(open.begin(), open.end(),
                                               [&](std::size_t i) { return !std::isnan(targets[i]); });
    std::sort(open.begin(), nanLast, [&](std::size_t a, std::size_t b) { return targets[a] > targets[b]; });
    std::vector<std::size_t> pending(open.begin(), nanLast);  // largest first, smallest at the back

    std::vector<FrequencySetting> results(targets.size(), FrequencySetting{0, 600, 2094, scanFrequency(0, 600, 2094)});
    for (int d = 7; d >= 0 && !pending.empty(); --d) {
        for (int N = 300; N <= 600 && !pending.empty(); ++N) {
            for (int F = 0; F <= 2094 && !pending.empty(); ++F) {
                const Extended f = scanFrequency(d, N, F);
                while (!pending.empty() && f >= targets[pending.back()]) {
                    results[pending.back()] = {d, N, F, f};
                    pending.pop_back();
                }
            }
        }
    }
    return results;
}

}  // namespace reference
