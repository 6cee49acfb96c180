// The register port's bus mode of a program run, as VQ5320_BUS in the
// environment picks it: "frame" sends each register frame in one USB write.
#pragma once

#include "vq5320_driver.h"

// Unset or empty VQ5320_BUS, or "byte", keeps the specified one write per pin
// change; "frame" gives one write per register frame (the same bytes in the
// same order). Any other value keeps one write per pin change and says so
// once on standard error.
vq5320::BusMode busModeFromEnvironment();
