// Card discovery and USB link: numbering the boards among the library's
// devices, opening and closing a card's link, reading its USB details and
// putting its bridge chip into bit-bang mode.
#include "vq5320_driver.h"

#include <algorithm>

namespace vq5320 {

namespace {

// Pins 0-3 and 6-7 drive the bus and the reference select; 4 and 5 stay inputs.
constexpr std::uint8_t kPinDirectionMask = 0xCF;

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::int32_t Vq5320Driver::EnumerateCards(std::int32_t& count)
{
    std::uint32_t listed = 0;
    const std::uint32_t status = library_.FT_CreateDeviceInfoList(&listed);
    if (status != usb::FT_OK) {
        return std::int32_t(status);
    }
    if (listed == 0) {
        count = 0;
        return StatusOk;
    }
    const std::string deviceName = deviceNameText(state_.DeviceName);
    int slot = 1;
    for (std::uint32_t index = 0; index < listed; ++index) {
        auto& details = state_.DeviceDetails;
        details = DeviceDetailsRecord{};
        // A failed detail read leaves the description empty, which matches no name.
        library_.FT_GetDeviceInfoDetail(index, &details.Flags, &details.Type, &details.ID, &details.LocId,
                                        details.SerialNumber.data(), details.Description.data(),
                                        &details.Handle);
        std::string description = details.descriptionText();
        description = description.substr(0, description.find('_'));
        // Matches past the tenth have no slot and are ignored.
        if (slot <= kMaxCards && equalIgnoringAsciiCase(description, deviceName)) {
            state_.card(slot++).DeviceIndex = index;
        }
    }
    count = slot - 1;
    for (; slot <= kMaxCards; ++slot) {
        state_.card(slot).DeviceIndex = kNoDeviceIndex;
    }
    return StatusOk;
}

std::int32_t Vq5320Driver::lookUpCard(std::int32_t card, bool withinCount)
{
    // Above 10 is beyond any count, which the count check below reports.
    if (card < 1 || (!withinCount && card > kMaxCards)) {
        return StatusInvalidArgument;
    }
    std::int32_t count = 0;
    if (const std::int32_t status = EnumerateCards(count); status != StatusOk) {
        return status;
    }
    if (count == 0) {
        return StatusNoCard;
    }
    if (withinCount && card > count) {
        return StatusCardBeyondCount;
    }
    return StatusOk;
}

void Vq5320Driver::VQ5320_SetDeviceName(std::string_view name)
{
    state_.DeviceName.fill('\0');
    const std::size_t length = std::min(name.size(), state_.DeviceName.size());
    std::copy_n(name.begin(), length, state_.DeviceName.begin());
}

std::int32_t Vq5320Driver::VQ5320_NumberOfCards()
{
    std::int32_t count = 0;
    EnumerateCards(count);
    return count;
}

std::int32_t Vq5320Driver::VQ5320_Open(std::int32_t card)
{
    if (const std::int32_t status = lookUpCard(card, true); status != StatusOk) {
        return status;
    }
    CardState& own = state_.card(card);
    std::string serial;
    BoardRecord record;
    if (keeper_ != nullptr) {
        DeviceDetailsRecord details;
        library_.FT_GetDeviceInfoDetail(own.DeviceIndex, &details.Flags, &details.Type, &details.ID,
                                        &details.LocId, details.SerialNumber.data(),
                                        details.Description.data(), &details.Handle);
        serial = details.serialText();
        if (!keeper_->take(serial, record, boardRefusal_)) {
            return StatusBoardInUse;
        }
    }
    usb::FtHandle handle = 0;
    const std::uint32_t status = library_.FT_Open(std::int32_t(own.DeviceIndex), &handle);
    // Keep the stored handle on failure: a refused second open of a link that
    // is already open must not lose the first link's handle.
    if (status != usb::FT_OK) {
        if (keeper_ != nullptr) {
            keeper_->release(serial);
        }
        return std::int32_t(status);
    }
    own.Handle = handle;
    own.HandleClosed = false;
    if (keeper_ != nullptr) {
        own.Serial = serial;
        own.Record = record.state;
        own.Changed = false;
        // Another program may have changed the board since this one last
        // wrote to it: its record, when known, is what the board holds.
        // The pins start afresh with each open; of their levels only the
        // reference select is the board's.
        if (record.state == BoardRecord::State::Known) {
            own.RegisterShadow = record.words;
            own.RefIsExternal = record.refIsExternal;
            own.PortByte = std::uint8_t((own.PortByte & ~kRefSelectPin) | (record.refIsExternal != 0 ? kRefSelectPin : 0));
        }
    }
    return StatusOk;
}

BoardRecord Vq5320Driver::recordOf(const CardState& own) const
{
    BoardRecord record;
    record.state = own.Record;
    if (own.Changed && own.Record != BoardRecord::State::Known) {
        record.state = BoardRecord::State::Unknown;
    }
    record.portByte = own.PortByte;
    record.refIsExternal = own.RefIsExternal;
    record.words = own.RegisterShadow;
    return record;
}

std::int32_t Vq5320Driver::VQ5320_Close(std::int32_t card)
{
    if (const std::int32_t status = lookUpCard(card, true); status != StatusOk) {
        return status;
    }
    // A card never opened, or closed already, has no handle the library
    // would know: it says so itself for a null handle.
    CardState& own = state_.card(card);
    if (own.Handle == 0 || own.HandleClosed) {
        return std::int32_t(usb::FT_INVALID_HANDLE);
    }
    // Whatever the library answers, the handle is its own again.
    own.HandleClosed = true;
    const auto status = std::int32_t(library_.FT_Close(own.Handle));
    if (keeper_ != nullptr && !own.Serial.empty()) {
        keeper_->giveBack(own.Serial, recordOf(own));
        own.Serial.clear();
    }
    return status;
}

std::int32_t Vq5320Driver::liveHandle(std::int32_t card, usb::FtHandle& handle) const
{
    const CardState& own = state_.card(card);
    if (own.Handle == 0) {
        return StatusNoHandle;
    }
    if (own.HandleClosed) {
        return std::int32_t(usb::FT_INVALID_HANDLE);
    }
    handle = own.Handle;
    return StatusOk;
}

std::int32_t Vq5320Driver::GetCardDetails(std::int32_t card, DeviceDetailsRecord& details)
{
    // No check against the count: a slot past it holds 99, and the library's
    // own failure for that index is what the caller sees.
    if (const std::int32_t status = lookUpCard(card, false); status != StatusOk) {
        return status;
    }
    const std::uint32_t index = state_.card(card).DeviceIndex;
    auto& own = state_.DeviceDetails;
    own = DeviceDetailsRecord{};
    const std::uint32_t status =
        library_.FT_GetDeviceInfoDetail(index, &own.Flags, &own.Type, &own.ID, &own.LocId,
                                        own.SerialNumber.data(), own.Description.data(), &own.Handle);
    if (status == usb::FT_OK) {
        details = own;
    }
    return std::int32_t(status);
}

std::int32_t Vq5320Driver::VQ5320_ConfigurePort(std::int32_t card)
{
    if (!validCard(card)) {
        return StatusInvalidArgument;
    }
    usb::FtHandle handle = 0;
    if (const std::int32_t status = liveHandle(card, handle); status != StatusOk) {
        return status;
    }
    return std::int32_t(library_.FT_SetBitMode(handle, kPinDirectionMask, usb::kBitModeAsyncBitbang));
}

bool IsProductExe(std::string_view tag, std::string_view text)
{
    return !tag.empty() && text.find(tag) != std::string_view::npos;
}

}  // namespace vq5320
