/*
 * Answers the host's USB calls for one chip from a small state: per interface the kernel driver,
 * the claiming owner, the bit mode and the pin mask, plus a running count of bytes taken. For a
 * write to reach the board, the kernel driver must be off, the interface claimed by the same
 * owner, and port A in bit-bang mode. bulkOut then takes each byte past the faults and through the
 * mask. Once the unplug fault sets gone_, nothing clears it, and the transfer, claim and
 * configuration calls answer LIBUSB_ERROR_NO_DEVICE.
 */
#include "emulated_chip.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>

namespace ftdichip {

namespace {

constexpr std::uint16_t kFtdiVendor = 0x0403;
constexpr std::uint16_t kEnglishUs = 0x0409;
constexpr std::uint8_t kStandardIn =
    LIBUSB_ENDPOINT_IN | int(LIBUSB_REQUEST_TYPE_STANDARD) | int(LIBUSB_RECIPIENT_DEVICE);
constexpr std::uint8_t kVendorOut = LIBUSB_ENDPOINT_OUT | int(LIBUSB_REQUEST_TYPE_VENDOR) | int(LIBUSB_RECIPIENT_DEVICE);

enum StringIndex : std::uint8_t { kLanguages = 0, kManufacturer = 1, kProduct = 2, kSerialNumber = 3 };

struct Model {
    std::uint16_t product;
    std::uint16_t bcdDevice;
    int interfaces;
    std::uint16_t bulkPacketSize;
    std::uint8_t controlPacketSize;
};

Model modelOf(ChipType type)
{
    switch (type) {
    case ChipType::FT2232H:
        return {0x6010, 0x0700, 2, 512, 64};
    case ChipType::FT232H:
        return {0x6014, 0x0900, 1, 512, 64};
    case ChipType::FT232R:
        break;
    }
    return {0x6001, 0x0600, 1, 64, 8};
}

// Without an underscore the whole description is compared. "vq5320_A" and "VQ5320" match;
// "VQ53201" does not, as the part must be exactly six characters long.
bool onBoard(const std::string& description)
{
    const std::string name = description.substr(0, description.find('_'));
    return name.size() == 6 && strncasecmp(name.c_str(), "vq5320", 6) == 0;
}

// A string descriptor: length, type, then the text in UTF-16LE.
std::vector<unsigned char> stringDescriptor(const std::string& text)
{
    // The length is one byte and counts itself and the type: "FTDI" gives 2 + 2 * 4 = 10, and 126
    // characters are the most that fit.
    std::vector<unsigned char> descriptor{std::uint8_t(2 + 2 * text.size()), LIBUSB_DT_STRING};
    for (const char c : text) {
        descriptor.push_back(std::uint8_t(c));
        descriptor.push_back(0);
    }
    return descriptor;
}

}  // namespace

// Members are set in the order the class declares them, so settings_ must stay ahead of
// interfaces_ and shortWriteAt_, which read it after the parameter was moved from. shortWriteAt_
// is a copy of its own because bulkOut clears it.
EmulatedChip::EmulatedChip(ChipSettings settings)
    : settings_(std::move(settings)),
      interfaces_(std::size_t(modelOf(settings_.type).interfaces), Interface{settings_.serialDriverBound}),
      shortWriteAt_(settings_.faults.shortWriteAt)
{
    if (onBoard(settings_.description)) {
        board_ = std::make_unique<sim::SimBoard>();
    }
    if (settings_.leftInBitBang) {
        interfaces_[0].mode = kModeAsyncBitBang;
        interfaces_[0].mask = 0xCF;
    }
}

libusb_device_descriptor EmulatedChip::deviceDescriptor() const
{
    const Model model = modelOf(settings_.type);
    libusb_device_descriptor descriptor{};
    descriptor.bLength = LIBUSB_DT_DEVICE_SIZE;
    descriptor.bDescriptorType = LIBUSB_DT_DEVICE;
    descriptor.bcdUSB = 0x0200;
    descriptor.bMaxPacketSize0 = model.controlPacketSize;
    descriptor.idVendor = kFtdiVendor;
    descriptor.idProduct = model.product;
    descriptor.bcdDevice = model.bcdDevice;
    descriptor.iManufacturer = kManufacturer;
    descriptor.iProduct = kProduct;
    // Index 0 tells the host there is no such string, in step with standardRequest, which stalls a
    // request for an empty serial.
    descriptor.iSerialNumber = settings_.serial.empty() ? 0 : kSerialNumber;
    descriptor.bNumConfigurations = 1;
    return descriptor;
}

int EmulatedChip::interfaceCount() const { return int(interfaces_.size()); }

std::uint16_t EmulatedChip::maxPacketSize() const { return modelOf(settings_.type).bulkPacketSize; }

int EmulatedChip::controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                  std::uint16_t index, unsigned char* data, std::uint16_t length)
{
    if (gone_) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (requestType == kStandardIn && request == LIBUSB_REQUEST_GET_DESCRIPTOR) {
        return standardRequest(value, data, length);
    }
    if (requestType == kVendorOut) {
        return vendorRequest(request, value, index);
    }
    // Reads of the chip's state are not modelled: the chip stalls them.
    return LIBUSB_ERROR_PIPE;
}

int EmulatedChip::standardRequest(std::uint16_t value, unsigned char* data, std::uint16_t length) const
{
    // The host reads the device and configuration descriptors when the chip
    // is plugged in; later it asks only for strings.
    if (value >> 8 != LIBUSB_DT_STRING) {
        return LIBUSB_ERROR_PIPE;
    }
    std::vector<unsigned char> descriptor;
    // The low byte of value is the string's index, the high byte the descriptor type: 0x0302 asks
    // for the product text.
    switch (value & 0xFF) {
    case kLanguages:
        descriptor = {4, LIBUSB_DT_STRING, kEnglishUs & 0xFF, kEnglishUs >> 8};
        break;
    case kManufacturer:
        descriptor = stringDescriptor(settings_.manufacturer);
        break;
    case kProduct:
        descriptor = stringDescriptor(settings_.description);
        break;
    case kSerialNumber:
        if (settings_.serial.empty()) {
            return LIBUSB_ERROR_PIPE;
        }
        descriptor = stringDescriptor(settings_.serial);
        break;
    default:
        return LIBUSB_ERROR_PIPE;
    }
    const std::size_t size = std::min<std::size_t>(descriptor.size(), length);
    std::memcpy(data, descriptor.data(), size);
    return int(size);
}

int EmulatedChip::vendorRequest(std::uint8_t request, std::uint16_t value, std::uint16_t index)
{
    // Recorded before the checks, so vendorRequests() also shows the requests that are then
    // stalled.
    vendorRequests_.push_back({request, value, index});
    // The low byte of the index names the port: 1 for A, 2 for B; single-port
    // chips also take 0.
    const int port = std::max(index & 0xFF, 1) - 1;
    if (port >= interfaceCount()) {
        return LIBUSB_ERROR_PIPE;
    }
    switch (request) {
    case kBitMode:
        // A value of 0x01CF sets mask 0xCF and mode 0x01. Any mode is stored, but only
        // kModeAsyncBitBang lets bytes reach the board.
        interfaces_[std::size_t(port)].mask = std::uint8_t(value & 0xFF);
        interfaces_[std::size_t(port)].mode = std::uint8_t(value >> 8);
        return 0;
    // The serial settings and buffer resets change nothing the pins show:
    // the bit mode stays as it was set.
    case kReset:
    case kModemControl:
    case kFlowControl:
    case kBaudRate:
    case kDataCharacteristics:
    case kEventCharacter:
    case kErrorCharacter:
    case kLatencyTimer:
        return 0;
    default:
        return LIBUSB_ERROR_PIPE;
    }
}

int EmulatedChip::bulkOut(const void* owner, unsigned char endpoint, const unsigned char* data, int length,
                          int* transferred)
{
    *transferred = 0;
    if (gone_) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    // Port A writes to endpoint 0x02, port B to 0x04.
    const int interface = endpoint / 2 - 1;
    // Endpoint 0x02 gives interface 0 and 0x04 gives 1, while endpoint 0 gives -1 and is refused.
    // The write must come from the owner that claimed the interface.
    if (endpoint % 2 != 0 || interface < 0 || interface >= interfaceCount() ||
        interfaces_[std::size_t(interface)].owner != owner) {
        return LIBUSB_ERROR_IO;
    }
    // Both faults are checked before a byte is taken. With unplugAfter 3, a write of 5 bytes takes
    // three, leaves transferred at 3 and fails; a write that ends exactly at 3 succeeds and the
    // next one with data fails. bytesTaken_ runs on across transfers and ports, and counts bytes
    // sent in UART mode too.
    for (int i = 0; i < length; ++i) {
        if (settings_.faults.unplugAfter == bytesTaken_) {
            gone_ = true;
            return LIBUSB_ERROR_NO_DEVICE;
        }
        if (shortWriteAt_ == bytesTaken_) {
            // Cleared so that it strikes once: the count has not moved, and without this a retry
            // would stop at the same byte again.
            shortWriteAt_.reset();
            return LIBUSB_ERROR_TIMEOUT;
        }
        drivePins(interface, data[i]);
        ++bytesTaken_;
        ++*transferred;
    }
    return 0;
}

void EmulatedChip::drivePins(int interface, unsigned char byte)
{
    // Only in bit-bang mode do the bytes set the pins; in UART mode they leave
    // as serial frames on TXD, which the board cannot decode. Pins set as
    // inputs by the mask are not driven and read low here.
    if (interface == 0 && board_ != nullptr && interfaces_[0].mode == kModeAsyncBitBang) {
        board_->receive(byte & interfaces_[0].mask);
    }
}

int EmulatedChip::claimInterface(const void* owner, int interface)
{
    if (gone_) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (interface < 0 || interface >= interfaceCount()) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    Interface& claimed = interfaces_[std::size_t(interface)];
    // The kernel driver must be detached first. The same owner may claim again; another gets busy
    // until the release.
    if (claimed.serialDriver || (claimed.owner != nullptr && claimed.owner != owner)) {
        return LIBUSB_ERROR_BUSY;
    }
    claimed.owner = owner;
    return 0;
}

int EmulatedChip::releaseInterface(const void* owner, int interface)
{
    if (gone_) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (interface < 0 || interface >= interfaceCount() || interfaces_[std::size_t(interface)].owner != owner) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    // Mode and mask stay as set, so the next owner finds the port as this one left it; the serial
    // driver is not bound again.
    interfaces_[std::size_t(interface)].owner = nullptr;
    return 0;
}

// Does not look at gone_, so an owner's claims can be dropped even after the chip was pulled out.
// Other owners' claims stay.
void EmulatedChip::releaseAll(const void* owner)
{
    for (Interface& interface : interfaces_) {
        if (interface.owner == owner) {
            interface.owner = nullptr;
        }
    }
}

int EmulatedChip::detachKernelDriver(int interface)
{
    if (gone_) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (interface < 0 || interface >= interfaceCount()) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (!interfaces_[std::size_t(interface)].serialDriver) {
        // What the kernel answers when no driver is bound; libftdi reads errno.
        errno = ENODATA;
        return LIBUSB_ERROR_NOT_FOUND;
    }
    interfaces_[std::size_t(interface)].serialDriver = false;
    return 0;
}

int EmulatedChip::setConfiguration(int configuration)
{
    if (gone_) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    // One held interface is enough to refuse, even when the caller itself claimed it. On an
    // FT2232H the driver must be off both interfaces, and the configuration set before the first
    // claim.
    if (std::any_of(interfaces_.begin(), interfaces_.end(),
                    [](const Interface& i) { return i.serialDriver || i.owner != nullptr; })) {
        return LIBUSB_ERROR_BUSY;
    }
    if (configuration != 1 && configuration != -1) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    // -1 asks libusb for the unconfigured state, kept here as 0.
    configuration_ = configuration == 1 ? 1 : 0;
    return 0;
}

}  // namespace ftdichip
