/*
 * Maps VQ5320_BUS to a bus mode by exact match, so "Frame" with a capital counts as unknown and
 * falls back to PinByPin.
 */
#include "bus_mode.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

vq5320::BusMode busModeFromEnvironment()
{
    const char* variable = std::getenv("VQ5320_BUS");
    const std::string_view choice = variable != nullptr ? variable : "";
    if (choice == "frame") {
        return vq5320::BusMode::Frame;
    }
    // A choice that is not empty implies variable is not null, as %s needs.
    if (!choice.empty() && choice != "byte") {
        std::fprintf(stderr, "vq5320: unknown bus mode \"%s\" in VQ5320_BUS (byte or frame); using byte\n", variable);
    }
    return vq5320::BusMode::PinByPin;
}
