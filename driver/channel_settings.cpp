// A channel's settings decoded from the driver's register shadow, for the
// programs that show or restore what the board holds.
#include "frequency_planner.h"
#include "synth_registers.h"
#include "vq5320_driver.h"

namespace vq5320 {

ChannelSettings Vq5320Driver::channelSettings(std::int32_t card, std::int32_t channel) const
{
    const auto& shadow = state_.card(card).RegisterShadow[std::size_t(channel)];
    const std::uint32_t word4 = shadow[DividerExp.reg];
    const std::uint32_t word0 = shadow[IntegerN.reg];
    ChannelSettings settings;
    settings.d = int(DividerExp.extract(word4));
    settings.N = int(IntegerN.extract(word0));
    settings.F = int(FractionF.extract(word0));
    settings.reached = SettingFrequency(settings.d, settings.N, settings.F);
    settings.amplitude = kMaxPowerStep - std::int32_t(OutputPower.extract(word4));
    settings.outputOn = OutputEnable.extract(word4) != 0;
    return settings;
}

}  // namespace vq5320
