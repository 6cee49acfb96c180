// libusb-1.0 over the emulated bus: built as libusb-1.0.so.0, so that a
// program whose library path finds it first runs the real libftdi1 on top of
// the emulated FTDI chips. It offers the calls libftdi1 and the program make;
// what libftdi1 would only use for reading, streaming or re-attaching the
// kernel driver is answered as not supported.
#include "emulated_bus.h"

#include <libusb.h>

#include <cstring>
#include <memory>

// Stands in for libusb by turning its C calls into calls on the chips of one process-wide emulated
// bus. Creating a context plugs the chips, and listing wraps each attached chip in a counted
// device object. Opening a device yields a handle that keeps it alive, and control and bulk OUT
// transfers go through that handle straight to the chip, whose result is handed back. Memory
// follows libusb's pairs of calls: device lists, config descriptors, handles and contexts are
// allocated here and must come back through their matching free, close or exit call.
struct libusb_context {};

// A counted wrapper around a chip. The shared pointer keeps the chip alive for as long as a list
// or handle still refers to it. Two listings give two separate wrappers for the same chip, so
// device pointers can't be compared to tell chips apart.
struct libusb_device {
    std::shared_ptr<ftdichip::EmulatedChip> chip;
    int references;
};

// Holds one reference on its device from open to close. The handle's own address tells the chip
// who claims an interface.
struct libusb_device_handle {
    libusb_device* device;
};

namespace {

constexpr int kPortPathLimit = 7;

// The language the string descriptors come in, then the string itself
// turned into ASCII the way libusb documents it: '?' for what ASCII lacks.
int readAsciiString(libusb_device_handle* handle, std::uint8_t index, unsigned char* data, int length)
{
    // The casts to int let constants from different enumerations be combined with a plain bitwise
    // or. The result is 0x80: device to host, standard request, device recipient.
    constexpr std::uint8_t kRequestType = LIBUSB_ENDPOINT_IN | int(LIBUSB_REQUEST_TYPE_STANDARD) |
                                          int(LIBUSB_RECIPIENT_DEVICE);
    constexpr unsigned kTimeoutMs = 1000;
    // A descriptor states its length in one byte, so 255 bytes hold the longest one.
    unsigned char descriptor[255];
    // String index 0 returns the table of languages. Four bytes are enough: the two-byte header
    // and the first language code.
    int result = libusb_control_transfer(handle, kRequestType, LIBUSB_REQUEST_GET_DESCRIPTOR, LIBUSB_DT_STRING << 8,
                                         0, descriptor, 4, kTimeoutMs);
    if (result < 0) {
        return result;
    }
    if (result < 4 || descriptor[1] != LIBUSB_DT_STRING) {
        return LIBUSB_ERROR_IO;
    }
    // USB sends the low byte first: 0x09, 0x04 becomes language 0x0409.
    const std::uint16_t language = std::uint16_t(descriptor[2] | descriptor[3] << 8);
    result = libusb_control_transfer(handle, kRequestType, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                     std::uint16_t(LIBUSB_DT_STRING << 8 | index), language, descriptor,
                                     sizeof descriptor, kTimeoutMs);
    if (result < 0) {
        return result;
    }
    // A descriptor that claims more bytes than arrived is refused, as the loop below trusts
    // descriptor[0] and would otherwise read bytes left from the first request or never set.
    if (result < 2 || descriptor[1] != LIBUSB_DT_STRING || descriptor[0] > result) {
        return LIBUSB_ERROR_IO;
    }
    int written = 0;
    // Each character is a two-byte unit after the two-byte header. With descriptor[0] = 8, i takes
    // 2, 4 and 6 and gives three characters. Stopping at length - 1 keeps room for the closing
    // zero, so a longer string is cut short.
    for (int i = 2; i + 1 < descriptor[0] && written < length - 1; i += 2) {
        const bool ascii = descriptor[i] < 0x80 && descriptor[i + 1] == 0;
        data[written++] = ascii ? descriptor[i] : '?';
    }
    data[written] = 0;
    return written;
}

}  // namespace

extern "C" {

int libusb_init(libusb_context** context)
{
    // The bus is filled before the caller has a context, so the first listing already sees the
    // chips.
    ftdichip::EmulatedBus::instance().plugFromEnvironment();
    *context = new libusb_context;
    return LIBUSB_SUCCESS;
}

void libusb_exit(libusb_context* context) { delete context; }

ssize_t libusb_get_device_list(libusb_context*, libusb_device*** list)
{
    const auto chips = ftdichip::EmulatedBus::instance().attached();
    *list = new libusb_device*[chips.size() + 1];
    // Each entry starts with one reference, which belongs to the list. The array has one slot more
    // than there are chips for the closing null, which the returned count leaves out.
    for (std::size_t i = 0; i < chips.size(); ++i) {
        (*list)[i] = new libusb_device{chips[i], 1};
    }
    (*list)[chips.size()] = nullptr;
    return ssize_t(chips.size());
}

void libusb_free_device_list(libusb_device** list, int unrefDevices)
{
    if (list == nullptr) {
        return;
    }
    // With unrefDevices zero only the array goes, and the caller still owes one unref for each
    // device. A device opened from the list outlives it either way, because its handle took a
    // reference of its own.
    for (libusb_device** device = list; unrefDevices != 0 && *device != nullptr; ++device) {
        libusb_unref_device(*device);
    }
    delete[] list;
}

libusb_device* libusb_ref_device(libusb_device* device)
{
    ++device->references;
    return device;
}

void libusb_unref_device(libusb_device* device)
{
    // The last reference deletes the wrapper and with it this share of the chip, so the pointer
    // must not be used after giving up one's own reference.
    if (device != nullptr && --device->references == 0) {
        delete device;
    }
}

int libusb_get_device_descriptor(libusb_device* device, libusb_device_descriptor* descriptor)
{
    *descriptor = device->chip->deviceDescriptor();
    return LIBUSB_SUCCESS;
}

// One configuration; each interface has one setting with a bulk IN and a bulk
// OUT endpoint, the OUT one named 0x02 for port A and 0x04 for port B.
int libusb_get_config_descriptor(libusb_device* device, std::uint8_t index, libusb_config_descriptor** config)
{
    if (index != 0) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    // The interface count also sets the total length stored below: for two interfaces 9 + 2 x (9 +
    // 2 x 7) = 55 bytes.
    const int count = device->chip->interfaceCount();
    auto* interfaces = new libusb_interface[std::size_t(count)];
    for (int i = 0; i < count; ++i) {
        auto* endpoints = new libusb_endpoint_descriptor[2]{};
        for (int e = 0; e < 2; ++e) {
            endpoints[e].bLength = LIBUSB_DT_ENDPOINT_SIZE;
            endpoints[e].bDescriptorType = LIBUSB_DT_ENDPOINT;
            endpoints[e].bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
            endpoints[e].wMaxPacketSize = device->chip->maxPacketSize();
        }
        // Interface 0 gets endpoints 0x81 and 0x02, interface 1 gets 0x83 and 0x04.
        endpoints[0].bEndpointAddress = std::uint8_t(LIBUSB_ENDPOINT_IN | (2 * i + 1));
        endpoints[1].bEndpointAddress = std::uint8_t(LIBUSB_ENDPOINT_OUT | (2 * i + 2));
        auto* setting = new libusb_interface_descriptor{};
        setting->bLength = LIBUSB_DT_INTERFACE_SIZE;
        setting->bDescriptorType = LIBUSB_DT_INTERFACE;
        setting->bInterfaceNumber = std::uint8_t(i);
        setting->bNumEndpoints = 2;
        setting->bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
        setting->bInterfaceSubClass = 0xFF;
        setting->bInterfaceProtocol = 0xFF;
        setting->iInterface = 2;
        setting->endpoint = endpoints;
        interfaces[i].altsetting = setting;
        interfaces[i].num_altsetting = 1;
    }
    *config = new libusb_config_descriptor{};
    (*config)->bLength = LIBUSB_DT_CONFIG_SIZE;
    (*config)->bDescriptorType = LIBUSB_DT_CONFIG;
    (*config)->wTotalLength =
        std::uint16_t(LIBUSB_DT_CONFIG_SIZE + count * (LIBUSB_DT_INTERFACE_SIZE + 2 * LIBUSB_DT_ENDPOINT_SIZE));
    (*config)->bNumInterfaces = std::uint8_t(count);
    (*config)->bConfigurationValue = 1;
    (*config)->bmAttributes = 0x80;
    (*config)->MaxPower = 45;
    (*config)->interface = interfaces;
    return LIBUSB_SUCCESS;
}

void libusb_free_config_descriptor(libusb_config_descriptor* config)
{
    if (config == nullptr) {
        return;
    }
    // Undoes the allocations from the inside out. It relies on bNumInterfaces being unchanged and
    // on each interface having exactly one setting, allocated singly, with its endpoints as an
    // array.
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        delete[] config->interface[i].altsetting->endpoint;
        delete config->interface[i].altsetting;
    }
    delete[] config->interface;
    delete config;
}

std::uint8_t libusb_get_bus_number(libusb_device* device) { return device->chip->settings().bus; }

std::uint8_t libusb_get_device_address(libusb_device* device) { return device->chip->settings().address; }

int libusb_get_port_numbers(libusb_device* device, std::uint8_t* ports, int length)
{
    const auto& path = device->chip->settings().ports;
    // Checked before copying, so a path that doesn't fit leaves the caller's buffer untouched: {1,
    // 4} with length 1 gives the overflow error.
    if (int(path.size()) > length || int(path.size()) > kPortPathLimit) {
        return LIBUSB_ERROR_OVERFLOW;
    }
    std::memcpy(ports, path.data(), path.size());
    return int(path.size());
}

int libusb_open(libusb_device* device, libusb_device_handle** handle)
{
    // An unplugged chip is reported as gone even if it also refuses access. On either error no
    // reference is taken and *handle is not written.
    if (device->chip->gone()) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    if (device->chip->settings().faults.noAccess) {
        return LIBUSB_ERROR_ACCESS;
    }
    *handle = new libusb_device_handle{libusb_ref_device(device)};
    return LIBUSB_SUCCESS;
}

// Closing the device node gives back the interfaces the handle held.
void libusb_close(libusb_device_handle* handle)
{
    if (handle == nullptr) {
        return;
    }
    // The order matters: the chip is reached through the device, which the unref may delete.
    handle->device->chip->releaseAll(handle);
    libusb_unref_device(handle->device);
    delete handle;
}

int libusb_get_string_descriptor_ascii(libusb_device_handle* handle, std::uint8_t index, unsigned char* data,
                                       int length)
{
    // Index 0 is the language table, not a string, and a length below 1 leaves no room for the
    // closing zero.
    if (index == 0 || length < 1) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    return readAsciiString(handle, index, data, length);
}

int libusb_detach_kernel_driver(libusb_device_handle* handle, int interface)
{
    return handle->device->chip->detachKernelDriver(interface);
}

// Refused, so a caller has to detach the kernel driver itself with the call above.
int libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int) { return LIBUSB_ERROR_NOT_SUPPORTED; }

int libusb_get_configuration(libusb_device_handle* handle, int* configuration)
{
    if (handle->device->chip->gone()) {
        return LIBUSB_ERROR_NO_DEVICE;
    }
    *configuration = handle->device->chip->configuration();
    return LIBUSB_SUCCESS;
}

int libusb_set_configuration(libusb_device_handle* handle, int configuration)
{
    return handle->device->chip->setConfiguration(configuration);
}

int libusb_claim_interface(libusb_device_handle* handle, int interface)
{
    // The handle goes along as the owner; libusb_close passes the same pointer to give up whatever
    // it still holds.
    return handle->device->chip->claimInterface(handle, interface);
}

int libusb_release_interface(libusb_device_handle* handle, int interface)
{
    return handle->device->chip->releaseInterface(handle, interface);
}

int libusb_control_transfer(libusb_device_handle* handle, std::uint8_t requestType, std::uint8_t request,
                            std::uint16_t value, std::uint16_t index, unsigned char* data, std::uint16_t length,
                            unsigned int)
{
    // The timeout is ignored. The chip's result must keep libusb's meaning, a byte count or a
    // negative error, since readAsciiString depends on it.
    return handle->device->chip->controlTransfer(requestType, request, value, index, data, length);
}

int libusb_bulk_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
                         int* transferred, unsigned int)
{
    // The top bit of the address is the direction: 0x81 is refused here, 0x02 goes on to the chip.
    if ((endpoint & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN) {
        return LIBUSB_ERROR_NOT_SUPPORTED;
    }
    int moved = 0;
    const int result = handle->device->chip->bulkOut(handle, endpoint, data, length, &moved);
    // The count is stored on failure too, so a caller can see how much of a broken transfer went
    // out.
    if (transferred != nullptr) {
        *transferred = moved;
    }
    return result;
}

// No asynchronous transfer can be had: allocation returns null, which leaves the free call nothing
// to do.
libusb_transfer* libusb_alloc_transfer(int) { return nullptr; }

void libusb_free_transfer(libusb_transfer*) {}

int libusb_submit_transfer(libusb_transfer*) { return LIBUSB_ERROR_NOT_SUPPORTED; }

int libusb_cancel_transfer(libusb_transfer*) { return LIBUSB_ERROR_NOT_SUPPORTED; }

int libusb_handle_events_timeout(libusb_context*, timeval*) { return LIBUSB_ERROR_NOT_SUPPORTED; }

int libusb_handle_events_timeout_completed(libusb_context*, timeval*, int*) { return LIBUSB_ERROR_NOT_SUPPORTED; }

}  // extern "C"
