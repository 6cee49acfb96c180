// One FTDI USB chip as the host sees it on the bus: its descriptors and
// strings, the vendor requests it obeys, its bulk OUT endpoints, the kernel's
// serial driver on its interfaces, and the faults a test asks for. A chip on
// a VQ5320 board drives the simulated board with its data pins.
#pragma once

#include "sim_board.h"

#include <libusb.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ftdichip {

enum class ChipType { FT232R, FT2232H, FT232H };

// Faults on demand. The byte counts are of all bytes the chip took on its
// bulk OUT endpoints since it was plugged in.
struct ChipFaults {
    // The device node is not writable for this user (no udev rule).
    bool noAccess = false;
    // The chip is pulled out once it has taken this many bytes.
    std::optional<std::size_t> unplugAfter;
    // The one transfer that reaches this many bytes stops there and times out.
    std::optional<std::size_t> shortWriteAt;
};

struct ChipSettings {
    ChipType type = ChipType::FT232R;
    std::string description;
    std::string serial;
    std::string manufacturer = "FTDI";
    // Where the chip sits: 0 and empty take the bus's next address and port.
    std::uint8_t bus = 1;
    std::uint8_t address = 0;
    std::vector<std::uint8_t> ports;
    // The kernel's ftdi_sio holds every interface, as after plugging in.
    bool serialDriverBound = false;
    // Port A still in asynchronous bit-bang mode with mask 0xCF, as a run of
    // the program leaves it; otherwise the chip starts in UART mode.
    bool leftInBitBang = false;
    ChipFaults faults;
};

// A vendor request as the chip received it.
struct VendorRequest {
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    bool operator==(const VendorRequest&) const = default;
};

// The vendor requests the chip knows, by number.
enum VendorRequestCode : std::uint8_t {
    kReset = 0x00,
    kModemControl = 0x01,
    kFlowControl = 0x02,
    kBaudRate = 0x03,
    kDataCharacteristics = 0x04,
    kEventCharacter = 0x06,
    kErrorCharacter = 0x07,
    kLatencyTimer = 0x09,
    kBitMode = 0x0B,
};

// Bit modes, as the high byte of the bit-mode request's value.
inline constexpr std::uint8_t kModeReset = 0x00;
inline constexpr std::uint8_t kModeAsyncBitBang = 0x01;

class EmulatedChip {
public:
    // A board is attached when the description starts with "VQ5320" followed
    // by an underscore or nothing, in any letter case.
    explicit EmulatedChip(ChipSettings settings);

    const ChipSettings& settings() const { return settings_; }
    libusb_device_descriptor deviceDescriptor() const;
    int interfaceCount() const;
    std::uint16_t maxPacketSize() const;
    std::uint8_t configuration() const { return configuration_; }

    // The USB operations, with libusb's result codes. owner names the open
    // handle that claims interfaces.
    int controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                        unsigned char* data, std::uint16_t length);
    int bulkOut(const void* owner, unsigned char endpoint, const unsigned char* data, int length, int* transferred);
    int claimInterface(const void* owner, int interface);
    int releaseInterface(const void* owner, int interface);
    void releaseAll(const void* owner);
    int detachKernelDriver(int interface);
    int setConfiguration(int configuration);

    bool gone() const { return gone_; }
    bool serialDriverBound(int interface) const { return interfaces_.at(std::size_t(interface)).serialDriver; }
    bool claimed(int interface) const { return interfaces_.at(std::size_t(interface)).owner != nullptr; }
    std::uint8_t bitMode(int interface) const { return interfaces_.at(std::size_t(interface)).mode; }
    std::uint8_t pinMask(int interface) const { return interfaces_.at(std::size_t(interface)).mask; }
    const std::vector<VendorRequest>& vendorRequests() const { return vendorRequests_; }
    // The board on the data pins of the first interface; null for a chip on
    // anything else.
    sim::SimBoard* board() { return board_.get(); }

private:
    struct Interface {
        bool serialDriver = false;
        const void* owner = nullptr;
        std::uint8_t mode = kModeReset;
        std::uint8_t mask = 0;
    };

    int standardRequest(std::uint16_t value, unsigned char* data, std::uint16_t length) const;
    int vendorRequest(std::uint8_t request, std::uint16_t value, std::uint16_t index);
    void drivePins(int interface, unsigned char byte);

    ChipSettings settings_;
    std::vector<Interface> interfaces_;
    std::uint8_t configuration_ = 1;
    std::size_t bytesTaken_ = 0;
    std::optional<std::size_t> shortWriteAt_;
    bool gone_ = false;
    std::vector<VendorRequest> vendorRequests_;
    std::unique_ptr<sim::SimBoard> board_;
};

}  // namespace ftdichip
