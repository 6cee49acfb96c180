// The one board the server serves: found by serial number (or card number when
// it has none), its link opened around each piece of work and closed again,
// and its settings as the driver reads them from its register words.
#pragma once

#include "extended.h"
#include "vq5320_driver.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace scpi {

// Which board to serve: by serial number when serial is not empty, else card.
struct BoardChoice {
    std::string serial;
    std::int32_t card = 1;
};

struct BoardSettings {
    bool externalReference = false;
    std::array<vq5320::ChannelSettings, 2> channels;  // [channel - 1]
};

class Board {
public:
    Board(vq5320::Vq5320Driver& driver, BoardChoice choice);

    // Looks for the board once at start. A board chosen by card number is
    // followed by its serial number from then on, when it has one. On failure
    // returns false and says why in message.
    bool find(std::string& message);
    const std::string& serial() const { return serial_; }

    // The board's card number now. Throws ScpiError HardwareError when it is
    // not attached.
    std::int32_t locate();

    // Opens the board's link, runs work with its card number and closes the
    // link. When the board has moved to another card number since the last
    // work, it is first reset and given its settings again (the driver keeps
    // register shadows per card number). Throws HardwareError when the board
    // is missing, its link does not open, or a USB write fails.
    void withLink(const std::function<void(std::int32_t card)>& work);

    // Selects the reference and resets the board. The link must be open.
    void resetBoard(std::int32_t card, bool externalReference);
    // Reset with the reference of settings, then each channel's frequency,
    // amplitude and output switch, in that order, so that an output comes on
    // with its frequency and power already in place. The link must be open.
    void reload(std::int32_t card, const BoardSettings& settings);

    // The settings of the card last worked on, from the register shadow.
    BoardSettings settings() const;
    vq5320::Vq5320Driver& driver() { return driver_; }

private:
    BoardSettings settingsOf(std::int32_t card) const;

    vq5320::Vq5320Driver& driver_;
    BoardChoice choice_;
    std::string serial_;
    std::int32_t lastCard_ = 0;
};

}  // namespace scpi
