// The chips of a program run, from a text such as
// "FT232R:VQ5320_A:QM000001:sio,FT2232H:Dual RS232-HS:FT12AB34": items
// separated by commas, each TYPE:description:serial followed by options:
//   sio               the kernel's serial driver holds the interfaces
//   left-in-bitbang   port A is still in the bit mode a run of the program sets
//   no-access         the device node is not writable for this user
//   unplug-after=N    the chip is pulled out after taking N bytes
//   short-write-at=N  the transfer that reaches byte N stops there, timed out
// TYPE is FT232R, FT2232H or FT232H.
#pragma once

#include "emulated_chip.h"

#include <string>
#include <vector>

namespace ftdichip {

// Items that cannot be read are left out and told in error, one line each.
std::vector<ChipSettings> parseChipList(const std::string& text, std::string* error);

}  // namespace ftdichip
