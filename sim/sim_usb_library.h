// A USB library over a list of simulated devices. It behaves like the vendor
// library where the driver can see it (statuses, flags, handles), and lets
// tests inject faults.
#pragma once

#include "file_lock.h"
#include "sim_board.h"
#include "usb_library.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct SimDevice {
    std::string description;
    std::string serial;
    std::uint32_t flags = 0;  // bit 0 (open) is kept by the library
    std::uint32_t type = 0;
    std::uint32_t id = 0;
    std::uint32_t locId = 0;
    usb::FtHandle handle = 0;  // non-zero while open
    bool bitBang = false;
    std::uint8_t pinMask = 0;
    // Present for a VQ5320 board, which decodes the bytes written to it.
    std::unique_ptr<SimBoard> board;
    // A board shared with other programs (SimUsbLibrary::shareBoards): its
    // files' names in the shared folder, and while this program has its link
    // open, the lock that keeps the others out and its state file.
    std::string sharedName;
    os::FileLock sharedLock;
    std::FILE* sharedState = nullptr;

    SimDevice() = default;
    ~SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;
};

// Faults the next calls run into; each stays until a test clears it.
struct SimFaults {
    std::uint32_t listStatus = usb::FT_OK;
    std::optional<std::uint32_t> detailFailIndex{};
    std::uint32_t detailStatus = usb::FT_IO_ERROR;
    std::uint32_t openStatus = usb::FT_OK;
    std::uint32_t bitModeStatus = usb::FT_OK;
    std::uint32_t writeStatus = usb::FT_OK;
};

// The time each library call takes, so that sweep timing can be measured
// without hardware: a fixed cost per call of any kind, and for a write each
// byte at the bit-bang rate. Zero costs nothing (the default).
struct SimCosts {
    std::chrono::nanoseconds perCall{0};
    double pinBytesPerSecond = 0;  // 0: bytes take no time
};

class SimUsbLibrary : public usb::UsbLibrary {
public:
    // A VQ5320 board: type 8 (FT232H), flags 2 (high speed) while closed.
    SimDevice& addBoard(const std::string& description = "VQ5320_A", const std::string& serial = "QM000001");
    // Some other FTDI device; it takes writes but decodes nothing.
    SimDevice& addOtherDevice(const std::string& description, const std::string& serial);
    // The description decides: "vq5320" before the first underscore, in any
    // letter case, makes a board.
    SimDevice& addDevice(const std::string& description, const std::string& serial);

    // Takes a device off the list, as when its cable is pulled. An open handle
    // to it then fails its writes with an I/O error.
    void unplug(std::size_t index);

    std::size_t deviceCount() const { return devices_.size(); }
    SimDevice& device(std::size_t index) { return *devices_.at(index); }
    SimBoard& board(std::size_t index) { return *devices_.at(index)->board; }
    bool isOpen(std::size_t index) const { return devices_.at(index)->handle != 0; }

    SimFaults faults;
    // What missingDevices() reports, for tests of the reasons for no board.
    usb::MissingDevices missing;
    usb::MissingDevices missingDevices() const override { return missing; }

    // Makes the boards added from now on one simulated board shared by every
    // program that names the same folder: a board's link opens in one
    // program at a time (another gets FT_DEVICE_NOT_OPENED, as from the
    // vendor's library), and what its hardware holds passes from one to the
    // next through <folder>/<name>.state, written after every write. name is
    // the board's serial number, with -2, -3... for a repeated one.
    void shareBoards(const std::string& folder) { sharedFolder_ = folder; }
    const std::string& sharedFolder() const { return sharedFolder_; }

    // Hands out the lowest handle value no open link holds, as libraries
    // whose handles are addresses do once a link has been freed.
    bool reuseHandles = false;
    SimCosts costs;
    // Calls of any kind, writes among them, and the bytes written.
    std::uint64_t callCount = 0;
    std::uint64_t writeCount = 0;
    std::uint64_t writtenByteCount = 0;
    // One entry per call other than writes: "list", "detail I", "open I",
    // "close I", "bitmode I" with I the device's list index (or "?" when the
    // handle names none). Kept only while the history is.
    std::vector<std::string> calls;

    // Whether calls and every board's pin bytes and latched words are kept
    // (see SimBoard::keepHistory): on from the start, for tests; off for a
    // program's library, so that it runs in constant memory. Boards added
    // later follow the setting.
    void keepHistory(bool keep);
    bool keepsHistory() const { return keepsHistory_; }

    std::uint32_t FT_CreateDeviceInfoList(std::uint32_t* numDevices) override;
    std::uint32_t FT_GetDeviceInfoDetail(std::uint32_t index, std::uint32_t* flags, std::uint32_t* type,
                                         std::uint32_t* id, std::uint32_t* locId, char* serialNumber,
                                         char* description, usb::FtHandle* handle) override;
    std::uint32_t FT_Open(std::int32_t index, usb::FtHandle* handle) override;
    std::uint32_t FT_Close(usb::FtHandle handle) override;
    std::uint32_t FT_SetBitMode(usb::FtHandle handle, std::uint8_t mask, std::uint8_t mode) override;
    std::uint32_t FT_Write(usb::FtHandle handle, const void* buffer, std::uint32_t bytesToWrite,
                           std::uint32_t* bytesWritten) override;

private:
    // Counts the call and spends its modelled time.
    void spend(std::uint32_t bytes);
    void record(std::string call);
    // The device behind a handle: listed, or unplugged while open.
    SimDevice* deviceFor(usb::FtHandle handle, bool* unplugged);
    std::string indexOf(usb::FtHandle handle) const;
    // The shared board's side of an open and a close (see shareBoards).
    std::uint32_t openShared(SimDevice& device);
    void closeShared(SimDevice& device);
    void saveShared(SimDevice& device);

    std::vector<std::unique_ptr<SimDevice>> devices_;
    std::vector<std::unique_ptr<SimDevice>> unplugged_;
    usb::FtHandle nextHandle_ = 0x1000;
    bool keepsHistory_ = true;
    std::string sharedFolder_;
};

}  // namespace sim
