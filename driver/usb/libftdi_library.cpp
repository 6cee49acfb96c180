/*
 * Implements the vendor-style USB calls on top of libftdi and libusb. A listing fills devices_
 * through the lister_ context, and later detail and open calls index into that listing, so it must
 * come first. Each opened chip gets a context of its own, kept in links_, whose address serves as
 * the handle for set-up, writes and close. Devices are matched across contexts by bus and address,
 * and libftdi's results are turned into the vendor's statuses. Devices refused for lack of
 * permission are gathered in refused_ while their strings are read.
 */
#include "libftdi_library.h"

#include "libftdi_mapping.h"

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace usb {

namespace {

using libftdi::FtdiCall;
using libftdi::statusFromFtdi;

// libftdi numbers the bit modes as the vendor does, so the mode passes as is.
static_assert(BITMODE_BITBANG == kBitModeAsyncBitbang);

// What ftdi_usb_get_strings2 gives when libusb_open failed.
constexpr int kFtdiCannotOpen = -4;

// USB string descriptors hold at most 126 characters.
constexpr int kStringBufferSize = 128;

// Fills a fixed-size text field the way the vendor's library does: the text
// cut to the field, NUL after it when there is room.
void copyText(const char* text, char* field, std::size_t size)
{
    // Clearing the whole field first leaves no old characters behind a short text. A text that
    // fills the field has no NUL, so readers must bound it by the field size.
    std::memset(field, 0, size);
    std::memcpy(field, text, std::min(std::strlen(text), size));
}

// ftdi_usb_find_all with vendor and product 0 finds the FTDI vendor's usual
// chips: products 0x6001, 0x6010, 0x6011, 0x6014 and 0x6015.
int findFtdiDevices(ftdi_context* context, ftdi_device_list** list)
{
    return ftdi_usb_find_all(context, list, 0, 0);
}

}  // namespace

LibftdiLibrary::LibftdiLibrary() : lister_(ftdi_new())
{
    if (lister_ == nullptr) {
        std::fprintf(stderr, "vq5320: cannot start libftdi: libusb could not be initialised\n");
    }
}

LibftdiLibrary::~LibftdiLibrary()
{
    for (const Link& link : links_) {
        ftdi_usb_close(link.context);
        ftdi_free(link.context);
    }
    // The listed devices belong to lister_'s libusb session, so the list goes before the context.
    freeList();
    if (lister_ != nullptr) {
        ftdi_free(lister_);
    }
}

LibftdiLibrary::UsbAddress LibftdiLibrary::addressOf(libusb_device* device)
{
    return {libusb_get_bus_number(device), libusb_get_device_address(device)};
}

// Finds an open link by comparing addresses, without following the handle, so a closed or made-up
// value yields nullptr. The result points into links_ and is good only until that vector changes.
LibftdiLibrary::Link* LibftdiLibrary::linkFor(FtHandle handle)
{
    const auto link = std::find_if(links_.begin(), links_.end(), [&](const Link& open) {
        return handle != 0 && reinterpret_cast<FtHandle>(open.context) == handle;
    });
    return link != links_.end() ? &*link : nullptr;
}

// Compares bus addresses, not libusb_device pointers, because each context has its own pointer for
// the same device.
const LibftdiLibrary::Link* LibftdiLibrary::linkTo(UsbAddress device) const
{
    const auto link =
        std::find_if(links_.begin(), links_.end(), [&](const Link& open) { return open.device == device; });
    return link != links_.end() ? &*link : nullptr;
}

void LibftdiLibrary::explainOpenFailure(libusb_device* device)
{
    const UsbAddress address = addressOf(device);
    // One entry per device, however often its details are asked for, since missingDevices()
    // reports the size of refused_ as a count.
    if (std::find(refused_.begin(), refused_.end(), address) != refused_.end()) {
        return;
    }
    // libftdi does not tell why libusb_open failed; asking again does.
    libusb_device_handle* handle = nullptr;
    const int result = libusb_open(device, &handle);
    if (result == LIBUSB_SUCCESS) {
        libusb_close(handle);
        return;
    }
    // Only an access refusal counts as missing permission; a device that is gone or failing
    // otherwise is not noted.
    if (result != LIBUSB_ERROR_ACCESS) {
        return;
    }
    refused_.push_back(address);
}

MissingDevices LibftdiLibrary::missingDevices() const
{
    if (refused_.empty()) {
        return {};
    }
    return {MissingDevices::Cause::NoPermission, {}, {}, int(refused_.size())};
}

// devices_ holds pointers borrowed from list_, so both are dropped together. ftdi_list_free also
// sets list_ to null, which makes a repeated call harmless.
void LibftdiLibrary::freeList()
{
    devices_.clear();
    refused_.clear();
    if (list_ != nullptr) {
        ftdi_list_free(&list_);
    }
}

std::uint32_t LibftdiLibrary::FT_CreateDeviceInfoList(std::uint32_t* numDevices)
{
    freeList();
    *numDevices = 0;
    // Without a libftdi context the listing succeeds with zero devices, which also keeps the
    // detail call from reaching its use of lister_.
    if (lister_ == nullptr) {
        return FT_OK;
    }
    const int found = findFtdiDevices(lister_, &list_);
    if (found < 0) {
        freeList();
        return statusFromFtdi(FtdiCall::FindAll, found);
    }
    // The linked list is flattened so that a device's index is its place in this listing.
    for (ftdi_device_list* entry = list_; entry != nullptr; entry = entry->next) {
        devices_.push_back(entry->dev);
    }
    *numDevices = std::uint32_t(devices_.size());
    return FT_OK;
}

std::uint32_t LibftdiLibrary::FT_GetDeviceInfoDetail(std::uint32_t index, std::uint32_t* flags,
                                                     std::uint32_t* type, std::uint32_t* id,
                                                     std::uint32_t* locId, char* serialNumber,
                                                     char* description, FtHandle* handle)
{
    if (index >= devices_.size()) {
        return FT_DEVICE_NOT_FOUND;
    }
    libusb_device* device = devices_[index];
    libusb_device_descriptor descriptor{};
    // Up to here no output has been written, so these early failures leave the caller's values as
    // they were.
    if (libusb_get_device_descriptor(device, &descriptor) < 0) {
        return FT_IO_ERROR;
    }
    std::uint8_t ports[7];
    // Seven entries cover the deepest port chain USB allows. A negative result counts as no ports,
    // leaving the bus number alone as location; bus 1 with ports 2 and 3 gives 0x123.
    const int depth = libusb_get_port_numbers(device, ports, int(sizeof ports));
    // An already open device shows its handle and the opened flag. The type must be set before the
    // flags, which are derived from it.
    const Link* link = linkTo(addressOf(device));

    *type = libftdi::deviceType(descriptor.bcdDevice, descriptor.iSerialNumber != 0);
    *flags = libftdi::deviceFlags(*type, link != nullptr);
    *id = libftdi::deviceId(descriptor.idVendor, descriptor.idProduct);
    *locId = libftdi::locationId(libusb_get_bus_number(device),
                                 std::span<const std::uint8_t>(ports, std::size_t(std::max(depth, 0))));
    *handle = link != nullptr ? reinterpret_cast<FtHandle>(link->context) : 0;

    char serialText[kStringBufferSize] = {};
    char descriptionText[kStringBufferSize] = {};
    // The null pointer skips the manufacturer text. If this read fails, the numeric fields above
    // are already filled in, and the returned status tells of the failure.
    const int result = ftdi_usb_get_strings2(lister_, device, nullptr, 0, descriptionText, kStringBufferSize,
                                             serialText, kStringBufferSize);
    if (result < 0) {
        // Texts the device would not give stay empty.
        serialText[0] = descriptionText[0] = '\0';
    }
    if (result == kFtdiCannotOpen) {
        explainOpenFailure(device);
    }
    copyText(serialText, serialNumber, kSerialNumberSize);
    copyText(descriptionText, description, kDescriptionSize);
    return statusFromFtdi(FtdiCall::GetStrings, result);
}

std::uint32_t LibftdiLibrary::FT_Open(std::int32_t index, FtHandle* handle)
{
    *handle = 0;
    // The sign is tested first, because a negative index cast to size_t would become a huge
    // number.
    if (index < 0 || std::size_t(index) >= devices_.size()) {
        return FT_DEVICE_NOT_FOUND;
    }
    const UsbAddress wanted = addressOf(devices_[std::size_t(index)]);
    // A device with an open link is refused, so each device has at most one entry in links_.
    if (linkTo(wanted) != nullptr) {
        return FT_DEVICE_NOT_OPENED;
    }
    ftdi_context* context = ftdi_new();
    if (context == nullptr) {
        return FT_INSUFFICIENT_RESOURCES;
    }
    // The link's context has its own libusb session: find the device again there.
    ftdi_device_list* list = nullptr;
    libusb_device* device = nullptr;
    if (findFtdiDevices(context, &list) > 0) {
        // Stops at the first entry with the wanted address; if the device was unplugged since the
        // listing, device stays null and the open reports FT_DEVICE_NOT_FOUND.
        for (ftdi_device_list* entry = list; entry != nullptr && device == nullptr; entry = entry->next) {
            if (addressOf(entry->dev) == wanted) {
                device = entry->dev;
            }
        }
    }
    // Opening detaches the kernel's serial driver from the chip.
    const std::uint32_t status =
        device == nullptr ? FT_DEVICE_NOT_FOUND : statusFromFtdi(FtdiCall::OpenDev, ftdi_usb_open_dev(context, device));
    // The list is released after the open, because device is borrowed from it; the opened handle
    // holds its own reference.
    if (list != nullptr) {
        ftdi_list_free(&list);
    }
    if (status != FT_OK) {
        ftdi_free(context);
        return status;
    }
    // Growing links_ may move the Link entries, but the handle is the context's address and stays
    // valid.
    links_.push_back({context, wanted});
    *handle = reinterpret_cast<FtHandle>(context);
    return FT_OK;
}

std::uint32_t LibftdiLibrary::FT_Close(FtHandle handle)
{
    Link* link = linkFor(handle);
    if (link == nullptr) {
        return FT_INVALID_HANDLE;
    }
    // The context is copied out first because erasing the entry invalidates link. It is freed
    // whatever the close returns, so the handle is finished even when an error is reported.
    ftdi_context* context = link->context;
    links_.erase(links_.begin() + (link - links_.data()));
    const int result = ftdi_usb_close(context);
    ftdi_free(context);
    return statusFromFtdi(FtdiCall::Close, result);
}

std::uint32_t LibftdiLibrary::FT_SetBitMode(FtHandle handle, std::uint8_t mask, std::uint8_t mode)
{
    Link* link = linkFor(handle);
    if (link == nullptr) {
        return FT_INVALID_HANDLE;
    }
    return statusFromFtdi(FtdiCall::SetBitmode, ftdi_set_bitmode(link->context, mask, mode));
}

std::uint32_t LibftdiLibrary::FT_Write(FtHandle handle, const void* buffer, std::uint32_t bytesToWrite,
                                       std::uint32_t* bytesWritten)
{
    *bytesWritten = 0;
    Link* link = linkFor(handle);
    if (link == nullptr) {
        return FT_INVALID_HANDLE;
    }
    // ftdi_write_data takes its length as an int, so a larger count would turn negative in the
    // cast.
    if (bytesToWrite > std::uint32_t(INT_MAX)) {
        return FT_INVALID_PARAMETER;
    }
    const int result =
        ftdi_write_data(link->context, static_cast<const unsigned char*>(buffer), int(bytesToWrite));
    // A result of zero or more is the number of bytes written; a negative one is an error code,
    // and the count stays 0.
    if (result >= 0) {
        *bytesWritten = std::uint32_t(result);
    }
    return statusFromFtdi(FtdiCall::WriteData, result);
}

}  // namespace usb
