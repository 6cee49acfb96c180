/*
 * Finds one board among those attached and runs work on it through a link that is open only for
 * that work. Card numbers can change between pieces of work, so each one looks the board up
 * afresh, and lastCard_ remembers where its settings were last kept. If the number differs, those
 * settings are carried over before the work runs.
 */
#include "board.h"

#include "scpi_error.h"
#include "unit_text.h"

namespace scpi {

namespace {

using vq5320::StatusOk;
using vq5320::StatusText;

}  // namespace

Board::Board(vq5320::Vq5320Driver& driver, BoardChoice choice) : driver_(driver), choice_(std::move(choice)) {}

bool Board::find(std::string& message)
{
    serial_ = choice_.serial;
    try {
        const std::int32_t card = locate();
        vq5320::DeviceDetailsRecord details;
        // If the details cannot be read or hold no serial number, serial_ stays empty and the
        // board is still looked up by card number; find succeeds all the same.
        if (serial_.empty() && driver_.GetCardDetails(card, details) == StatusOk) {
            serial_ = details.serialText();
        }
        return true;
    } catch (const ScpiError& error) {
        message = error.detail();
        return false;
    }
}

std::int32_t Board::locate()
{
    const std::int32_t count = driver_.VQ5320_NumberOfCards();
    if (serial_.empty()) {
        if (choice_.card < 1 || choice_.card > count) {
            throw ScpiError(HardwareError, "card " + std::to_string(choice_.card) + " not found (" +
                                               vq5320::Counted(std::uint64_t(count), "board") + " attached)");
        }
        return choice_.card;
    }
    // Card numbers start at 1. A card whose details cannot be read is passed over.
    for (std::int32_t card = 1; card <= count; ++card) {
        vq5320::DeviceDetailsRecord details;
        if (driver_.GetCardDetails(card, details) == StatusOk && details.serialText() == serial_) {
            return card;
        }
    }
    throw ScpiError(HardwareError, "board " + printable(serial_) + " not found");
}

void Board::withLink(const std::function<void(std::int32_t card)>& work)
{
    const std::int32_t card = locate();
    if (const std::int32_t status = driver_.VQ5320_Open(card); status != StatusOk) {
        throw ScpiError(HardwareError, "the board's link does not open (" + StatusText(status) + ")");
    }
    // The link is closed on every way out, errors included.
    struct Closer {
        // Built only after a successful open, so a link that failed to open is not closed.
        vq5320::Vq5320Driver& driver;
        std::int32_t card;
        ~Closer() { driver.VQ5320_Close(card); }
    } closer{driver_, card};
    // Drops a failure left from earlier, so that the check after the work does not blame this work
    // for it.
    driver_.takeWriteFailure();
    // 0 means no work has been done yet, so there are no settings to carry over.
    if (lastCard_ != 0 && card != lastCard_) {
        reload(card, settingsOf(lastCard_));
    }
    // Set only after the reload: if that throws, the old number stays and the next call tries
    // again with the same settings.
    lastCard_ = card;
    work(card);
    if (const std::int32_t failure = driver_.takeWriteFailure(); failure != StatusOk) {
        throw ScpiError(HardwareError, "a USB write failed (" + StatusText(failure) + ")");
    }
}

void Board::resetBoard(std::int32_t card, bool externalReference)
{
    // The reference is chosen before the reset that follows.
    driver_.VQ5320_SetRefClock(card, externalReference ? 1 : 0);
    if (const std::int32_t status = driver_.vq5320_Initialize(card); status != StatusOk) {
        throw ScpiError(HardwareError, "the board does not reset (" + StatusText(status) + ")");
    }
}

void Board::reload(std::int32_t card, const BoardSettings& settings)
{
    resetBoard(card, settings.externalReference);
    for (std::int32_t channel = 1; channel <= 2; ++channel) {
        const vq5320::ChannelSettings& wanted = settings.channels[std::size_t(channel - 1)];
        driver_.VQ5320_SetFrequency(card, channel, wanted.reached);
        driver_.VQ5320_SetAmplitude(card, channel, wanted.amplitude);
        driver_.VQ5320_EnableOutput(card, channel, wanted.outputOn ? 1 : 0);
    }
}

BoardSettings Board::settings() const { return settingsOf(lastCard_ != 0 ? lastCard_ : 1); }

BoardSettings Board::settingsOf(std::int32_t card) const
{
    BoardSettings settings;
    settings.externalReference = driver_.state().card(card).RefIsExternal != 0;
    for (int channel = 1; channel <= 2; ++channel) {
        settings.channels[std::size_t(channel - 1)] = driver_.channelSettings(card, channel);
    }
    return settings;
}

}  // namespace scpi
