// The libftdi back end over emulated FTDI chips: Debian's libftdi1 runs on the
// emulated libusb, and what it sends reaches the chips and their boards.
#include "chip_list.h"
#include "emulated_bus.h"
#include "libftdi_library.h"
#include "sim_usb_library.h"
#include "vq5320_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using ftdichip::ChipSettings;
using ftdichip::EmulatedBus;
using ftdichip::VendorRequest;
using namespace usb;

// Drives the libftdi back end through the vendor-style calls and checks both ends: the statuses
// and details the caller gets, and the requests and pin bytes that arrive at the emulated chip.
// Each test first plugs its chips into the shared bus, then creates a library and works on it. One
// test compares a whole driver run with the same run on the simulator, and another repeats one
// fixed sequence of calls for a table of faults. Since the bus is shared, the chips plugged last
// are the ones a test sees.
std::string textOf(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

// The 0xFFFF defaults are values no test expects, so a field the library fails to fill in shows up
// as a mismatch.
struct Details {
    std::uint32_t status = 0xFFFF;
    std::uint32_t flags = 0xFFFF;
    std::uint32_t type = 0xFFFF;
    std::uint32_t id = 0;
    std::uint32_t locId = 0;
    std::string serial;
    std::string description;
    FtHandle handle = 0xFFFF;
};

Details detailsOf(UsbLibrary& library, std::uint32_t index)
{
    Details details;
    // Zeroed, so that a call that writes no text reads back as an empty string; the refused device
    // in the fault table expects just that.
    char serial[kSerialNumberSize] = {};
    char description[kDescriptionSize] = {};
    details.status = library.FT_GetDeviceInfoDetail(index, &details.flags, &details.type, &details.id,
                                                    &details.locId, serial, description, &details.handle);
    details.serial = textOf(serial, sizeof serial);
    details.description = textOf(description, sizeof description);
    return details;
}

std::vector<ChipSettings> chipsFrom(const std::string& text)
{
    std::string error;
    std::vector<ChipSettings> chips = ftdichip::parseChipList(text, &error);
    // A parse error is reported but doesn't stop the test, so callers may still get a short list.
    EXPECT_EQ(error, "");
    return chips;
}

// An unrelated dual-port chip first, then two boards: one behind a hub, one
// on another bus; both came up held by the kernel's serial driver.
std::vector<ChipSettings> twoBoardsAfterADualPortChip()
{
    std::vector<ChipSettings> chips = chipsFrom(
        "FT2232H:Dual RS232-HS:FT4XK2QA,FT232R:VQ5320_A:QM000001:sio,FT232H:VQ5320_B:QM000002:sio");
    // The list text gives no places on the bus, so they are set here; the location numbers
    // expected below follow from them.
    chips.at(0).ports = {2};
    chips.at(1).ports = {1, 4};
    chips.at(2).bus = 3;
    chips.at(2).ports = {1};
    return chips;
}

TEST(LibftdiOnEmulatedChips, ListsTheChipsInTheLibrarysOrderWithTheirDetails)
{
    EmulatedBus::instance().plug(twoBoardsAfterADualPortChip());
    LibftdiLibrary library;
    std::uint32_t count = 0;
    ASSERT_EQ(library.FT_CreateDeviceInfoList(&count), FT_OK);
    ASSERT_EQ(count, 3u);

    // A location is the bus number followed by the ports, one hex digit each: bus 1, ports 1 and 4
    // give 0x114, and bus 3, port 1 gives 0x31.
    const struct {
        std::uint32_t flags;
        std::uint32_t type;
        std::uint32_t id;
        std::uint32_t locId;
        const char* serial;
        const char* description;
    } expected[] = {
        {kFlagHighSpeed, 6, 0x04036010, 0x12, "FT4XK2QA", "Dual RS232-HS"},
        {0, 5, 0x04036001, 0x114, "QM000001", "VQ5320_A"},
        {kFlagHighSpeed, 8, 0x04036014, 0x31, "QM000002", "VQ5320_B"},
    };
    for (std::uint32_t index = 0; index < 3; ++index) {
        SCOPED_TRACE(testing::Message() << "index " << index);
        const Details details = detailsOf(library, index);
        EXPECT_EQ(details.status, FT_OK);
        EXPECT_EQ(details.flags, expected[index].flags);
        EXPECT_EQ(details.type, expected[index].type);
        EXPECT_EQ(details.id, expected[index].id);
        EXPECT_EQ(details.locId, expected[index].locId);
        EXPECT_EQ(details.serial, expected[index].serial);
        EXPECT_EQ(details.description, expected[index].description);
        EXPECT_EQ(details.handle, 0u);
    }
    // Indexes run from 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(detailsOf(library, 3).status, FT_DEVICE_NOT_FOUND);

    // Open by list index: that device alone shows the open flag and handle.
    FtHandle handle = 0;
    ASSERT_EQ(library.FT_Open(2, &handle), FT_OK);
    EXPECT_NE(handle, 0u);
    // Listed again while the device is open: its index and description must hold, and only its
    // flags and handle change.
    ASSERT_EQ(library.FT_CreateDeviceInfoList(&count), FT_OK);
    const Details opened = detailsOf(library, 2);
    EXPECT_EQ(opened.flags, kFlagHighSpeed | kFlagOpened);
    EXPECT_EQ(opened.handle, handle);
    EXPECT_EQ(opened.description, "VQ5320_B");
    EXPECT_EQ(detailsOf(library, 1).flags, 0u);
    EXPECT_EQ(detailsOf(library, 1).handle, 0u);
    FtHandle again = 0;
    // A second open of the same device is refused and hands out no handle.
    EXPECT_EQ(library.FT_Open(2, &again), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(again, 0u);
    EXPECT_EQ(library.FT_Close(handle), FT_OK);
}

// The driver's own sequence for card 2: a reset, then a frequency and an
// output switch on a link opened again.
void setUpCardTwo(vq5320::Vq5320Driver& driver)
{
    driver.VQ5320_SetDeviceName("vq5320");
    // Three chips are plugged but only two count as cards, as the dual-port chip doesn't carry the
    // device name. Card 2 is therefore the chip at bus index 2.
    ASSERT_EQ(driver.VQ5320_NumberOfCards(), 2);
    ASSERT_EQ(driver.VQ5320_Open(2), 0);
    ASSERT_EQ(driver.vq5320_Initialize(2), 0);
    // Closing and opening again gives the chip two opens, which the test below finds in its
    // request log.
    ASSERT_EQ(driver.VQ5320_Close(2), 0);
    ASSERT_EQ(driver.VQ5320_Open(2), 0);
    EXPECT_EQ(driver.VQ5320_SetFrequency(2, 1, 2.4e9), Extended(2.4e9));
    driver.VQ5320_EnableOutput(2, 2, 1);
    ASSERT_EQ(driver.VQ5320_Close(2), 0);
}

TEST(LibftdiOnEmulatedChips, EveryPinByteReachesTheBoardAsOnTheSimulator)
{
    EmulatedBus::instance().plug(twoBoardsAfterADualPortChip());
    LibftdiLibrary library;
    vq5320::Vq5320Driver driver(library);
    setUpCardTwo(driver);

    // The simulator gets the same three devices in the same order, so card 2 means the same board
    // in both runs.
    sim::SimUsbLibrary simulator;
    simulator.addDevice("Dual RS232-HS", "FT4XK2QA");
    simulator.addDevice("VQ5320_A", "QM000001");
    simulator.addDevice("VQ5320_B", "QM000002");
    vq5320::Vq5320Driver simulatedDriver(simulator);
    setUpCardTwo(simulatedDriver);

    ftdichip::EmulatedChip& chip = EmulatedBus::instance().chip(2);
    // Without this check two empty recordings would compare as equal and the test would prove
    // nothing.
    ASSERT_FALSE(simulator.board(2).pinBytes().empty());
    EXPECT_EQ(chip.board()->pinBytes(), simulator.board(2).pinBytes());
    EXPECT_EQ(chip.board()->latches(), simulator.board(2).latches());
    // The other board must not have received a single byte.
    EXPECT_TRUE(EmulatedBus::instance().chip(1).board()->pinBytes().empty());

    // Each open resets the chip and sets libftdi's baud rate; only the reset
    // of the board sets the bit mode: asynchronous bit-bang, mask 0xCF, port A.
    std::vector<std::uint8_t> requests;
    for (const VendorRequest& request : chip.vendorRequests()) {
        requests.push_back(request.request);
    }
    // The first open gives 0x00 and 0x03, the board's reset gives 0x0B, and the second open gives
    // 0x00 and 0x03 again.
    EXPECT_EQ(requests, (std::vector<std::uint8_t>{0x00, 0x03, 0x0B, 0x00, 0x03}));
    // The value packs the mode in its high byte and the pin mask in its low byte: mode 0x01 and
    // mask 0xCF make 0x01CF.
    EXPECT_EQ(chip.vendorRequests().at(2), (VendorRequest{0x0B, 0x01CF, 0x0001}));
    EXPECT_EQ(chip.vendorRequests().at(0), (VendorRequest{0x00, 0x0000, 0x0001}));
    // The mode is still set although the second open sent another reset after it, so the driver
    // can go on writing without setting it again.
    EXPECT_EQ(chip.bitMode(0), 0x01);
    EXPECT_EQ(chip.pinMask(0), 0xCF);
    // The open took the chip from the serial driver; the close gave it up.
    EXPECT_FALSE(chip.serialDriverBound(0));
    EXPECT_FALSE(chip.claimed(0));
    // The first board was listed but not opened by the driver, so its serial driver must still be
    // in place.
    EXPECT_TRUE(EmulatedBus::instance().chip(1).serialDriverBound(0));
}

// One board, listed, opened, put in bit-bang mode, written three pin bytes
// one at a time, closed twice and listed again.
struct FaultCase {
    const char* what;
    const char* chip;
    // Expected result of asking for the details before the device is opened.
    std::uint32_t detailStatus;
    const char* description;
    std::uint32_t openStatus;
    std::uint32_t bitModeStatus;
    // One entry for each of the three writes, here and in the byte counts that follow.
    std::vector<std::uint32_t> writeStatuses;
    std::vector<std::uint32_t> written;
    std::uint32_t closeStatus;
    std::uint32_t countAfter;
    // What the board itself saw, which can be fewer bytes than were offered.
    std::vector<std::uint8_t> boardBytes;
    int refusedDevices;
};

TEST(LibftdiOnEmulatedChips, FaultsGiveTheirStatusAndMessage)
{
    // A refused open leaves the handle at 0, so every later call in that case expects an invalid
    // handle. With unplug-after=2 two writes pass, the third fails, and the device is missing from
    // the next list. The short write counts from zero: number 1 is the second write, so 0x02 is
    // lost while 0x03 still arrives.
    const FaultCase cases[] = {
        {"no fault", "FT232R:VQ5320_A:QM000001", FT_OK, "VQ5320_A", FT_OK, FT_OK, {FT_OK, FT_OK, FT_OK}, {1, 1, 1}, FT_OK, 1,
         {0x01, 0x02, 0x03}, 0},
        {"held by the kernel's serial driver", "FT232R:VQ5320_A:QM000001:sio", FT_OK, "VQ5320_A", FT_OK, FT_OK, {FT_OK, FT_OK, FT_OK},
         {1, 1, 1}, FT_OK, 1, {0x01, 0x02, 0x03}, 0},
        {"device node not writable", "FT232R:VQ5320_A:QM000001:sio:no-access", FT_DEVICE_NOT_OPENED, "", FT_DEVICE_NOT_OPENED,
         FT_INVALID_HANDLE, {FT_INVALID_HANDLE, FT_INVALID_HANDLE, FT_INVALID_HANDLE}, {0, 0, 0}, FT_INVALID_HANDLE, 1,
         {}, 1},
        {"unplugged in the middle of the writes", "FT232R:VQ5320_A:QM000001:unplug-after=2", FT_OK, "VQ5320_A", FT_OK, FT_OK,
         {FT_OK, FT_OK, FT_IO_ERROR}, {1, 1, 0}, FT_OK, 0, {0x01, 0x02}, 0},
        {"short write", "FT232R:VQ5320_A:QM000001:short-write-at=1", FT_OK, "VQ5320_A", FT_OK, FT_OK, {FT_OK, FT_IO_ERROR, FT_OK},
         {1, 0, 1}, FT_OK, 1, {0x01, 0x03}, 0},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the chips of the previous case, so each case starts with one fresh chip and a
        // count of 1.
        EmulatedBus::instance().plug(chipsFrom(c.chip));
        testing::internal::CaptureStderr();
        {
            // The inner block ends the library's life before the captured output is read, so
            // anything printed during its destruction is caught too.
            LibftdiLibrary library;
            std::uint32_t count = 0;
            EXPECT_EQ(library.FT_CreateDeviceInfoList(&count), FT_OK);
            EXPECT_EQ(count, 1u);
            const Details details = detailsOf(library, 0);
            EXPECT_EQ(details.status, c.detailStatus);
            EXPECT_EQ(details.description, c.description);
            // The type is expected even for the refused device: it comes from the device
            // descriptor, which can be read without opening.
            EXPECT_EQ(details.type, 5u);

            FtHandle handle = 0;
            EXPECT_EQ(library.FT_Open(0, &handle), c.openStatus);
            EXPECT_EQ(library.FT_SetBitMode(handle, 0xCF, 0x01), c.bitModeStatus);
            std::vector<std::uint32_t> statuses;
            std::vector<std::uint32_t> written;
            for (const std::uint8_t pins : {0x01, 0x02, 0x03}) {
                // Starts at a value no case expects, so a failed write has to set the count to 0
                // itself.
                std::uint32_t bytes = 0xFFFF;
                statuses.push_back(library.FT_Write(handle, &pins, 1, &bytes));
                written.push_back(bytes);
            }
            EXPECT_EQ(statuses, c.writeStatuses);
            EXPECT_EQ(written, c.written);
            EXPECT_EQ(library.FT_Close(handle), c.closeStatus);
            // Holds for every case: after the first close, or a failed open, the handle is not
            // valid.
            EXPECT_EQ(library.FT_Close(handle), FT_INVALID_HANDLE);

            EXPECT_EQ(library.FT_CreateDeviceInfoList(&count), FT_OK);
            EXPECT_EQ(count, c.countAfter);
            // Listed again: the refused device is counted once.
            detailsOf(library, 0);
            detailsOf(library, 0);
            // Asked after several listings and detail calls, so counting the same refusal
            // repeatedly would show here.
            const MissingDevices missing = library.missingDevices();
            EXPECT_EQ(missing.refusedDevices, c.refusedDevices);
            EXPECT_EQ(missing.cause, c.refusedDevices > 0 ? MissingDevices::Cause::NoPermission
                                                         : MissingDevices::Cause::None);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // Read after the library is gone; the board's record can still be reached even for the
        // chip that was unplugged.
        EXPECT_EQ(EmulatedBus::instance().chip(0).board()->pinBytes(), c.boardBytes);
    }
}

}  // namespace
