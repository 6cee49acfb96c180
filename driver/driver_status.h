// Status numbers of the driver operations that act on a card. 0 is success; any
// other value is a failure: the driver's own codes below, or a USB library
// status passed through unchanged.
#pragma once

#include <cstdint>
#include <string>

namespace vq5320 {

inline constexpr std::int32_t StatusOk = 0;
// No device in the library's list matches the device name.
inline constexpr std::int32_t StatusNoCard = 100;
// The card number is greater than the number of matching devices.
inline constexpr std::int32_t StatusCardBeyondCount = 101;
// A card number below 1 (or above 10 where no count check applies), a channel
// other than 1 or 2, or a register address 6 or 7: refused before any table
// or the port is touched.
inline constexpr std::int32_t StatusInvalidArgument = 102;
// A frame or pin byte not sent because the program is stopping at once (a
// second Ctrl-C): nothing of it reached the board.
inline constexpr std::int32_t StatusStopped = 103;
// The board is held by another program (see BoardKeeper): nothing was opened.
inline constexpr std::int32_t StatusBoardInUse = 104;
// What the board holds is not known (no program recorded it, or one ended
// while changing it): it must be reset before one channel can be kept.
inline constexpr std::int32_t StatusBoardStateUnknown = 105;
// The board runs on the other reference: changing it would move the channel
// that is to be kept.
inline constexpr std::int32_t StatusReferenceDiffers = 106;
// The card's link was never opened in this run, so it has no handle.
inline constexpr std::int32_t StatusNoHandle = 200;

// What one of the driver's own codes above means, in a few words; nullptr for
// any other status.
const char* DriverStatusSentence(std::int32_t status);

// A status as messages quote it, with the vendor's name where the USB library
// has one, so that a user can look it up, and the meaning of the driver's own:
// "status 4 FT_IO_ERROR", "status 101: no board has this card number". The
// console tool and the SCPI server say it so; the window's memo lines keep
// their own fixed words.
std::string StatusText(std::int32_t status);

}  // namespace vq5320
