// Frequency planner and the six register writes that load its result.
#include "frequency_planner.h"

#include "synth_registers.h"
#include "vq5320_driver.h"

namespace vq5320 {

namespace {

constexpr int kFractionsPerDivider = (kMaxIntegerN - kMinIntegerN + 1) * FracModulus;

// Setting number k of divider d, counted along the scan order.
Extended frequencyAt(int d, int k)
{
    return SettingFrequency(d, kMinIntegerN + k / FracModulus, k % FracModulus);
}

}  // namespace

Extended SettingFrequency(int d, int N, int F)
{
    Extended division = 1.0;
    for (int i = 0; i < d; ++i) {
        division *= Extended(2.0);
    }
    Extended f = Extended(F) / Extended(FracModulus);
    f = f + Extended(N);
    f = f * CompareFreq;
    return f / division;
}

FrequencySetting PlanFrequency(Extended target)
{
    for (int d = kMaxDividerExp; d >= 0; --d) {
        if (!(frequencyAt(d, kFractionsPerDivider - 1) >= target)) {
            continue;
        }
        // First k with f(k) >= target; the last one is known to qualify.
        int low = 0;
        int high = kFractionsPerDivider - 1;
        while (low < high) {
            const int middle = low + (high - low) / 2;
            if (frequencyAt(d, middle) >= target) {
                high = middle;
            } else {
                low = middle + 1;
            }
        }
        return {d, kMinIntegerN + low / FracModulus, low % FracModulus, frequencyAt(d, low)};
    }
    return {0, kMaxIntegerN, FracModulus - 1, SettingFrequency(0, kMaxIntegerN, FracModulus - 1)};
}

Extended Vq5320Driver::VQ5320_SetFrequency(std::int32_t card, std::int32_t channel, Extended target)
{
    if (!(target >= PlannerMinFreq && target <= PlannerMaxFreq)) {
        return 0;
    }
    const FrequencySetting setting = PlanFrequency(target);
    if (!validCard(card) || (channel != 1 && channel != 2)) {
        return setting.f;
    }
    // Each word takes its other bits from the shadow as the previous write left it.
    const auto& shadow = state_.card(card).RegisterShadow[channel];
    VQ5320_WriteRegister(card, channel, DividerExp.insert(shadow[DividerExp.reg], std::uint32_t(setting.d)));
    VQ5320_WriteRegister(card, channel, IntegerN.insert(shadow[IntegerN.reg], std::uint32_t(setting.N)));
    const std::uint32_t integerAndFraction = FractionF.insert(shadow[FractionF.reg], std::uint32_t(setting.F));
    VQ5320_WriteRegister(card, channel, integerAndFraction);
    const std::uint32_t modulus = ModulusM.insert(shadow[ModulusM.reg], std::uint32_t(FracModulus));
    VQ5320_WriteRegister(card, channel, modulus);
    // Registers 0 and 1 go out a second time, so the last fraction loaded
    // follows the modulus it is divided by.
    VQ5320_WriteRegister(card, channel, integerAndFraction);
    VQ5320_WriteRegister(card, channel, modulus);
    return setting.f;
}

}  // namespace vq5320
