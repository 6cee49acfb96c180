/*
 * Stands in for the vendor's USB library, with devices held in memory. FT_Open gives a device a
 * handle, the later calls look the device up by it, FT_Write passes its bytes to the board's
 * decoder, and FT_Close sets the handle back to 0. Time is spent and counters advance before a
 * call is checked, so refused calls cost as much as accepted ones. Faults set by a test replace
 * the normal answer. For a shared board, opening takes a file lock and loads the saved state, each
 * accepted write saves it, and closing releases the lock.
 */
#include "sim_usb_library.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

namespace sim {

namespace {

constexpr std::uint32_t kIdFt232H = 0x04036014;
constexpr std::uint32_t kIdFt232R = 0x04036001;
// Handles start above 0 because 0 marks a device that is not open.
constexpr usb::FtHandle kFirstHandle = 0x1000;
constexpr usb::FtHandle kHandleStep = 0x10;

// Compares what stands before the first underscore, ignoring ASCII case: "vq5320_B" and plain
// "VQ5320" are boards, "VQ5320B_1" is not.
bool isBoardDescription(const std::string& description)
{
    std::string prefix = description.substr(0, description.find('_'));
    std::transform(prefix.begin(), prefix.end(), prefix.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
    return prefix == "vq5320";
}

// The vendor library fills fixed-size text fields and NUL-terminates them
// when there is room.
void copyText(const std::string& text, char* field, std::size_t size)
{
    // Zeros first, so a shorter text ends in NUL and leaves no old bytes behind it; a longer one
    // is cut at size.
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size));
}

// What a call that acts on an open link answers before it acts: a handle
// that names no device, a device unplugged while open, or the fault a test
// set for that call (FT_OK: the call goes ahead).
std::uint32_t refusalOf(const SimDevice* device, bool unplugged, std::uint32_t fault)
{
    if (device == nullptr) {
        return usb::FT_INVALID_HANDLE;
    }
    return unplugged ? usb::FT_IO_ERROR : fault;
}

}  // namespace

SimDevice::~SimDevice()
{
    if (sharedState != nullptr) {
        std::fclose(sharedState);
    }
}

SimDevice& SimUsbLibrary::addBoard(const std::string& description, const std::string& serial)
{
    auto device = std::make_unique<SimDevice>();
    device->description = description;
    device->serial = serial;
    device->flags = usb::kFlagHighSpeed;
    device->type = usb::FT_DEVICE_232H;
    device->id = kIdFt232H;
    device->locId = 0x1011 + std::uint32_t(devices_.size());
    device->board = std::make_unique<SimBoard>();
    // A board added after history was turned off must not start keeping it.
    device->board->keepHistory(keepsHistory_);
    if (!sharedFolder_.empty()) {
        int repeats = 0;
        // The new device is not in the list yet, so this counts earlier boards only: the third
        // board with serial "X" is named "X-3". Separate names keep boards from contending for one
        // lock and state file.
        for (const auto& other : devices_) {
            repeats += other->board != nullptr && other->serial == serial ? 1 : 0;
        }
        device->sharedName = repeats == 0 ? serial : serial + "-" + std::to_string(repeats + 1);
    }
    devices_.push_back(std::move(device));
    return *devices_.back();
}

// Without a board, writes to the device are accepted and counted but decoded by nothing, and with
// no shared name it opens without a lock.
SimDevice& SimUsbLibrary::addOtherDevice(const std::string& description, const std::string& serial)
{
    auto device = std::make_unique<SimDevice>();
    device->description = description;
    device->serial = serial;
    device->type = usb::FT_DEVICE_232R;
    device->id = kIdFt232R;
    device->locId = 0x1011 + std::uint32_t(devices_.size());
    devices_.push_back(std::move(device));
    return *devices_.back();
}

SimDevice& SimUsbLibrary::addDevice(const std::string& description, const std::string& serial)
{
    return isBoardDescription(description) ? addBoard(description, serial) : addOtherDevice(description, serial);
}

// Later devices move down one index. A device that is open is set aside instead of destroyed, so
// its handle still resolves and calls on it answer FT_IO_ERROR until FT_Close lets it go. An index
// outside the list throws.
void SimUsbLibrary::unplug(std::size_t index)
{
    auto device = std::move(devices_.at(index));
    devices_.erase(devices_.begin() + std::ptrdiff_t(index));
    if (device->handle != 0) {
        unplugged_.push_back(std::move(device));
    }
}

void SimUsbLibrary::keepHistory(bool keep)
{
    keepsHistory_ = keep;
    if (!keep) {
        calls = std::vector<std::string>();
    }
    for (const auto* list : {&devices_, &unplugged_}) {
        for (const auto& device : *list) {
            if (device->board != nullptr) {
                device->board->keepHistory(keep);
            }
        }
    }
}

void SimUsbLibrary::record(std::string call)
{
    if (keepsHistory_) {
        calls.push_back(std::move(call));
    }
}

void SimUsbLibrary::spend(std::uint32_t bytes)
{
    ++callCount;
    auto cost = std::chrono::duration<double>(costs.perCall);
    // The transfer time is added to the cost per call: 3000 bytes at 1,000,000 per second add 3
    // ms.
    if (costs.pinBytesPerSecond > 0) {
        cost += std::chrono::duration<double>(bytes / costs.pinBytesPerSecond);
    }
    if (cost <= cost.zero()) {
        return;
    }
    // Sleep while the wait is long, then spin up to the end: a sleep (or a
    // yield to a busy machine) can overrun by more than a modelled call lasts.
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(cost);
    for (auto left = end - Clock::now(); left > left.zero(); left = end - Clock::now()) {
        // A wait of 1 ms sleeps for about 800 microseconds and spins through the rest.
        if (left > std::chrono::microseconds(300)) {
            std::this_thread::sleep_for(left - std::chrono::microseconds(200));
        }
    }
}

SimDevice* SimUsbLibrary::deviceFor(usb::FtHandle handle, bool* unplugged)
{
    *unplugged = false;
    // Closed devices hold handle 0, so without this test a null handle would match the first of
    // them.
    if (handle == 0) {
        return nullptr;
    }
    for (auto& device : devices_) {
        if (device->handle == handle) {
            return device.get();
        }
    }
    for (auto& device : unplugged_) {
        if (device->handle == handle) {
            *unplugged = true;
            return device.get();
        }
    }
    return nullptr;
}

std::string SimUsbLibrary::indexOf(usb::FtHandle handle) const
{
    // Only plugged-in devices have an index, so the handle of an unplugged one is recorded as "?".
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (handle != 0 && devices_[i]->handle == handle) {
            return std::to_string(i);
        }
    }
    return "?";
}

std::uint32_t SimUsbLibrary::FT_CreateDeviceInfoList(std::uint32_t* numDevices)
{
    spend(0);
    record("list");
    if (faults.listStatus != usb::FT_OK) {
        return faults.listStatus;
    }
    *numDevices = std::uint32_t(devices_.size());
    return usb::FT_OK;
}

std::uint32_t SimUsbLibrary::FT_GetDeviceInfoDetail(std::uint32_t index, std::uint32_t* flags,
                                                    std::uint32_t* type, std::uint32_t* id,
                                                    std::uint32_t* locId, char* serialNumber,
                                                    char* description, usb::FtHandle* handle)
{
    spend(0);
    record("detail " + std::to_string(index));
    // Tested before the range, so a fault can be set for an index past the end of the list.
    if (faults.detailFailIndex == index) {
        return faults.detailStatus;
    }
    if (index >= devices_.size()) {
        return usb::FT_DEVICE_NOT_FOUND;
    }
    const SimDevice& device = *devices_[index];
    *flags = device.flags | (device.handle != 0 ? usb::kFlagOpened : 0);
    *type = device.type;
    *id = device.id;
    *locId = device.locId;
    copyText(device.serial, serialNumber, usb::kSerialNumberSize);
    copyText(device.description, description, usb::kDescriptionSize);
    *handle = device.handle;
    return usb::FT_OK;
}

std::uint32_t SimUsbLibrary::FT_Open(std::int32_t index, usb::FtHandle* handle)
{
    spend(0);
    record("open " + std::to_string(index));
    // The vendor library hands back a null handle whenever an open fails.
    *handle = 0;
    if (faults.openStatus != usb::FT_OK) {
        return faults.openStatus;
    }
    if (index < 0 || std::size_t(index) >= devices_.size()) {
        return usb::FT_DEVICE_NOT_FOUND;
    }
    SimDevice& device = *devices_[std::size_t(index)];
    if (device.handle != 0) {
        return usb::FT_DEVICE_NOT_OPENED;
    }
    // Takes the lowest free value: with 0x1000 and 0x1020 in use, 0x1010. Unplugged devices that
    // are still open count as in use, or one handle would name two devices. The other branch steps
    // on at each open, so a handle kept after closing does not come to name a later link.
    if (reuseHandles) {
        const auto inUse = [&](usb::FtHandle value) {
            const auto holds = [&](const auto& other) { return other->handle == value; };
            return std::any_of(devices_.begin(), devices_.end(), holds) ||
                   std::any_of(unplugged_.begin(), unplugged_.end(), holds);
        };
        usb::FtHandle value = kFirstHandle;
        while (inUse(value)) {
            value += kHandleStep;
        }
        device.handle = value;
    } else {
        device.handle = nextHandle_;
        nextHandle_ += kHandleStep;
    }
    // On refusal the handle is taken back, so the device counts as closed and can be tried again;
    // no "open" is captured.
    if (const std::uint32_t status = openShared(device); status != usb::FT_OK) {
        device.handle = 0;
        return status;
    }
    *handle = device.handle;
    if (device.board != nullptr) {
        device.board->linkOpened();
    }
    return usb::FT_OK;
}

std::uint32_t SimUsbLibrary::openShared(SimDevice& device)
{
    if (device.sharedName.empty()) {
        return usb::FT_OK;
    }
    const std::string base = sharedFolder_ + "/" + device.sharedName;
    std::string error;
    // The lock comes before the state is read and is held until the link closes, so programs take
    // turns with the board. Busy gives the same status as a device already open in this program.
    switch (device.sharedLock.tryLock(base + ".usb", &error)) {
    case os::FileLock::Outcome::Locked:
        break;
    case os::FileLock::Outcome::Busy:
        return usb::FT_DEVICE_NOT_OPENED;
    case os::FileLock::Outcome::Failed:
        return usb::FT_OTHER_ERROR;
    }
    // A board no program has used yet keeps the state it starts with.
    device.board->loadState(os::FileLock::readText(base + ".state"));
    // Must follow the read above, since "wb" empties the file; the state is then written back at
    // once.
    device.sharedState = std::fopen((base + ".state").c_str(), "wb");
    saveShared(device);
    return usb::FT_OK;
}

// One line of fixed length, written over itself and flushed: a program killed
// at any moment leaves the last write's state whole.
void SimUsbLibrary::saveShared(SimDevice& device)
{
    if (device.sharedState == nullptr) {
        return;
    }
    const std::string state = device.board->stateText();
    std::fseek(device.sharedState, 0, SEEK_SET);
    std::fwrite(state.data(), 1, state.size(), device.sharedState);
    std::fflush(device.sharedState);
}

void SimUsbLibrary::closeShared(SimDevice& device)
{
    // The file is closed before the lock is released, so the next program does not load the state
    // while it is still open here. Unshared devices come through here too, so unlock must accept a
    // lock never taken.
    if (device.sharedState != nullptr) {
        std::fclose(device.sharedState);
        device.sharedState = nullptr;
    }
    device.sharedLock.unlock();
}

std::uint32_t SimUsbLibrary::FT_Close(usb::FtHandle handle)
{
    spend(0);
    record("close " + indexOf(handle));
    bool unplugged = false;
    SimDevice* device = deviceFor(handle, &unplugged);
    if (device == nullptr) {
        return usb::FT_INVALID_HANDLE;
    }
    // A second close with the same handle finds no device and gives FT_INVALID_HANDLE.
    device->handle = 0;
    if (device->board != nullptr) {
        // Captured while the lock is still held, so that "close" precedes the next program's
        // "open" in a shared file.
        device->board->linkClosed();
    }
    closeShared(*device);
    if (unplugged) {
        // This destroys the device, so nothing may use it afterwards.
        std::erase_if(unplugged_, [&](const auto& gone) { return gone.get() == device; });
    }
    return usb::FT_OK;
}

std::uint32_t SimUsbLibrary::FT_SetBitMode(usb::FtHandle handle, std::uint8_t mask, std::uint8_t mode)
{
    spend(0);
    record("bitmode " + indexOf(handle));
    bool unplugged = false;
    SimDevice* device = deviceFor(handle, &unplugged);
    if (const std::uint32_t refusal = refusalOf(device, unplugged, faults.bitModeStatus); refusal != usb::FT_OK) {
        return refusal;
    }
    device->bitBang = mode == usb::kBitModeAsyncBitbang;
    device->pinMask = mask;
    return usb::FT_OK;
}

std::uint32_t SimUsbLibrary::FT_Write(usb::FtHandle handle, const void* buffer, std::uint32_t bytesToWrite,
                                      std::uint32_t* bytesWritten)
{
    *bytesWritten = 0;
    spend(bytesToWrite);
    // Counts refused writes too, while writtenByteCount grows only with accepted ones. Writes are
    // not added to the call history.
    ++writeCount;
    bool unplugged = false;
    SimDevice* device = deviceFor(handle, &unplugged);
    if (const std::uint32_t refusal = refusalOf(device, unplugged, faults.writeStatus); refusal != usb::FT_OK) {
        return refusal;
    }
    if (device->board != nullptr) {
        device->board->receiveWrite(static_cast<const std::uint8_t*>(buffer), bytesToWrite);
        // Saved after the bytes are decoded, so the file holds the result of this write.
        saveShared(*device);
    }
    *bytesWritten = bytesToWrite;
    writtenByteCount += bytesToWrite;
    return usb::FT_OK;
}

}  // namespace sim
