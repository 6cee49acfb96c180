// The VQ5320 board driver: one object per program run, holding every piece of
// driver state and offering the board operations by card and channel number.
// It never throws and never shows anything; card operations return a status.
#pragma once

#include "board_keeper.h"
#include "driver_status.h"
#include "extended.h"
#include "usb/usb_library.h"

#include <array>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vq5320 {

inline constexpr int kMaxCards = 10;
// The pin that selects the 10 MHz external reference when high.
inline constexpr std::uint8_t kRefSelectPin = 0x40;
// Device index that names no device.
inline constexpr std::uint32_t kNoDeviceIndex = 99;

// The USB details of one device, field for field as FT_GetDeviceInfoDetail
// fills them.
struct DeviceDetailsRecord {
    std::uint32_t Flags = 0;
    std::uint32_t Type = 0;
    std::uint32_t ID = 0;
    std::uint32_t LocId = 0;
    std::array<char, usb::kSerialNumberSize> SerialNumber{};
    std::array<char, usb::kDescriptionSize> Description{};
    usb::FtHandle Handle = 0;

    // The two texts up to their first NUL.
    std::string serialText() const;
    std::string descriptionText() const;
};

// How the serial register port sends a register frame's 100 pin bytes: one
// library write per pin change (the board's own way, the default), all of
// them in one library write, or (Point) the frames between gatherFrames and
// sendGathered, a sweep point's, together in one library write, each frame
// outside them in a write of its own. The bytes and their order are the same.
enum class BusMode { PinByPin, Frame, Point };

// A channel's settings as its register words hold them.
struct ChannelSettings {
    // Output divider exponent, integer and fraction of the frequency plan.
    int d = 0;
    int N = 0;
    int F = 0;
    // The frequency d, N and F give.
    Extended reached = 0;
    // Amplitude list index: 0 = "+5.0 dBm" ... 3 = "-4.0 dBm".
    std::int32_t amplitude = 0;
    bool outputOn = false;
};

// What the driver remembers of one card. Pin levels and register shadows are
// kept per card, so that one board's reference-select level or register words
// never reach another board.
struct CardState {
    // The card's index among the library's devices (kNoDeviceIndex for none).
    std::uint32_t DeviceIndex = kNoDeviceIndex;
    usb::FtHandle Handle = 0;
    // Set when the handle has been given back to the library: the library may
    // hand the same value to another link, so it is never used again.
    bool HandleClosed = false;
    std::uint8_t PortByte = kInitialPortByte;
    RegisterBank RegisterShadow{};
    std::int32_t RefIsExternal = 0;
    // With a board keeper: the serial number the card's board was taken by
    // while its link is open (empty otherwise), whether the shadow above is
    // what the board holds, and whether this link has written to it.
    std::string Serial;
    BoardRecord::State Record = BoardRecord::State::Missing;
    bool Changed = false;

    bool operator==(const CardState&) const = default;
};

// Everything the driver remembers during a run.
struct DriverState {
    std::array<char, 64> DeviceName{};
    DeviceDetailsRecord DeviceDetails;
    std::array<CardState, kMaxCards> Cards{};
    std::string ExeFileName = "klt47000.exe";

    DriverState();

    // Card number 1 to 10; callers check the range first.
    CardState& card(std::int32_t number) { return Cards[slotOf(number)]; }
    const CardState& card(std::int32_t number) const { return Cards[slotOf(number)]; }

private:
    static std::size_t slotOf(std::int32_t number)
    {
        assert(number >= 1 && number <= kMaxCards);
        return std::size_t(number - 1);
    }
};

class Vq5320Driver {
public:
    // keeper, when given, decides who may open a board and keeps the record
    // of what it holds (see board_keeper.h); without one every open goes
    // straight to the library and the shadows start as a reset leaves them.
    explicit Vq5320Driver(usb::UsbLibrary& library, BoardKeeper* keeper = nullptr);

    const DriverState& state() const { return state_; }

    // Card discovery and USB link.
    void VQ5320_SetDeviceName(std::string_view name);
    std::int32_t VQ5320_NumberOfCards();
    // With a keeper, a board that another program holds is not opened
    // (StatusBoardInUse; boardRefusal() says who holds it), and a board
    // taken starts its shadow from the record when that is known.
    std::int32_t VQ5320_Open(std::int32_t card);
    // Whether a keeper decides who may open a board and keeps its record.
    bool keepsRecords() const { return keeper_ != nullptr; }
    // Who holds the board that the last StatusBoardInUse was about.
    const std::string& boardRefusal() const { return boardRefusal_; }
    std::int32_t VQ5320_Close(std::int32_t card);
    std::int32_t GetCardDetails(std::int32_t card, DeviceDetailsRecord& details);
    std::int32_t VQ5320_ConfigurePort(std::int32_t card);

    // Serial register port.
    std::uint8_t SetPortByte(std::int32_t card, std::uint8_t value);
    std::int32_t VQ5320_WritePortByte(std::int32_t card, std::uint8_t value);
    std::int32_t VQ5320_WriteRegister(std::int32_t card, std::int32_t channel, std::uint32_t word);
    void setBusMode(BusMode mode) { busMode_ = mode; }
    // While *stop is true, register frames and pin bytes are not sent at all
    // (StatusStopped): a program that must end at once ends between frames,
    // never within one. Null sends everything.
    void setWriteStop(const std::atomic<bool>* stop) { writeStop_ = stop; }
    BusMode busMode() const { return busMode_; }
    // BusMode::Point: the frames from here to sendGathered are kept back and
    // then sent in one write, so that a point costs one USB transfer. A stop
    // (setWriteStop) keeps the frames after it back; those before it go out.
    void gatherFrames() { gathering_ = busMode_ == BusMode::Point; }
    void sendGathered();
    // The first non-zero status of a USB write (pin byte or frame) since the
    // last call, 0 when all succeeded; clears it. The specified operations do
    // not examine their writes' statuses; a sweep does, through this.
    std::int32_t takeWriteFailure();

    // Synthesizer set-up.
    std::int32_t vq5320_Initialize(std::int32_t card);
    std::int32_t VQ5320_SetRefClock(std::int32_t card, std::uint32_t index);
    // Takes up a board that an earlier run set up, without resetting it: puts
    // the chip in bit-bang mode and the pins at their levels, so that one
    // channel's words can be loaded while the other channel keeps running.
    // Sends no register word. With a keeper the shadows are the board's
    // record: refused (StatusBoardStateUnknown) when it is not known, and
    // (StatusReferenceDiffers) when reference is given and is not the one the
    // board runs on, as changing it would move the other channel. Without a
    // keeper the shadows are what a reset with reference (0 internal, 1
    // external; internal when not given) leaves.
    std::int32_t adoptSetUp(std::int32_t card, std::optional<std::uint32_t> reference);
    void VQ5320_EnableOutput(std::int32_t card, std::int32_t channel, std::int32_t on);
    void VQ5320_SetAmplitude(std::int32_t card, std::int32_t channel, std::int32_t index);

    // Frequency planner: loads the first setting at or above the target and
    // returns its frequency. A target outside 25.0e6 to 6.0e9 Hz (or NaN)
    // writes nothing and returns 0: no frequency was reached.
    Extended VQ5320_SetFrequency(std::int32_t card, std::int32_t channel, Extended target);

    // Command-line set-up. parameters[0] is the program's path, the rest the
    // command-line parameters in order. Returns 1 when no board is attached,
    // else the status of opening the card (0 when nothing was opened). Throws
    // InputError on a conversion or range error, after closing the card's
    // link if the run had opened it.
    std::int32_t VQ5320_RunCommandLine(const std::vector<std::string>& parameters);

    // A channel's settings read from the register words last sent to it:
    // card 1 to 10, channel 1 or 2. Only the driver knows the register layout.
    ChannelSettings channelSettings(std::int32_t card, std::int32_t channel) const;

    // Why the USB library lists no board, or fewer devices than are attached.
    usb::MissingDevices missingDevices() const { return library_.missingDevices(); }

    // The executable's file name, kept for the product check.
    const std::string& ExeFileName() const { return state_.ExeFileName; }
    void setExeFileName(std::string name) { state_.ExeFileName = std::move(name); }

private:
    std::int32_t EnumerateCards(std::int32_t& count);
    // Refuses a card number outside 1 to 10, lists the devices again and
    // checks that there is a board (and, withinCount, that the card is one).
    std::int32_t lookUpCard(std::int32_t card, bool withinCount);
    bool validCard(std::int32_t card) const { return card >= 1 && card <= kMaxCards; }
    // The handle of a card's live link: 200 when it was never opened, the
    // library's invalid-handle status once it has been closed.
    std::int32_t liveHandle(std::int32_t card, usb::FtHandle& handle) const;

    bool stopping() const { return writeStop_ != nullptr && writeStop_->load(); }
    // One library write of a frame's pin bytes (Frame mode).
    std::int32_t writeFrame(std::int32_t card, const std::uint8_t* bytes, std::uint32_t count);
    void noteWriteStatus(std::int32_t status);
    // The keeper's record of a card's board as the card's state holds it.
    BoardRecord recordOf(const CardState& own) const;

    usb::UsbLibrary& library_;
    BoardKeeper* keeper_ = nullptr;
    std::string boardRefusal_;
    DriverState state_;
    BusMode busMode_ = BusMode::PinByPin;
    const std::atomic<bool>* writeStop_ = nullptr;
    std::int32_t writeFailure_ = 0;
    // BusMode::Point: the pin bytes kept back, and the card they are for.
    bool gathering_ = false;
    std::vector<std::uint8_t> gathered_;
    std::int32_t gatheredCard_ = 0;
};

// DeviceName as text: up to its first NUL, or all 64 characters.
std::string deviceNameText(const std::array<char, 64>& field);

// True when tag occurs in text, letter case counting; an empty tag never does.
bool IsProductExe(std::string_view tag, std::string_view text);

}  // namespace vq5320
