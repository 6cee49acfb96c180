/*
 * Turns a status number into text: the driver's own codes are tried first, and only a number
 * without a sentence here goes to the USB library's names.
 */
#include "driver_status.h"

#include "usb/ft_status_name.h"

namespace vq5320 {

const char* DriverStatusSentence(std::int32_t status)
{
    switch (status) {
    case StatusNoCard: return "no board matches the device name";
    case StatusCardBeyondCount: return "no board has this card number";
    case StatusInvalidArgument: return "no such card, channel or register number";
    case StatusStopped: return "not sent: the program is stopping at once";
    case StatusBoardInUse: return "the board is in use by another program";
    case StatusBoardStateUnknown: return "what the board holds is not known: reset it";
    case StatusReferenceDiffers: return "the board runs on the other reference";
    case StatusNoHandle: return "the card's link was never opened";
    // Zero lands here too, and the null sends StatusText on to the library's name.
    default: return nullptr;
    }
}

std::string StatusText(std::int32_t status)
{
    std::string text = "status " + std::to_string(status);
    if (const char* sentence = DriverStatusSentence(status)) {
        text += std::string(": ") + sentence;
    } else if (const char* name = status >= 0 ? usb::ftStatusName(std::uint32_t(status)) : nullptr) {
        // Reached only from zero up, since the cast would turn a negative status into a huge
        // unsigned number.
        text += std::string(" ") + name;
    }
    // With neither text found the bare number remains: -1 gives "status -1".
    return text;
}

}  // namespace vq5320
