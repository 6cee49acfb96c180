// How the libftdi back end turns libftdi's results and USB descriptors into
// the vendor library's statuses and device details; no device needed.
#include "libftdi_mapping.h"
#include "usb_library.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace usb;
using namespace usb::libftdi;

// Checks the pure functions that translate between libftdi and the vendor library, each with a
// table of inputs and expected outputs. Statuses depend on both the failed call and its result;
// type, flags, id and location are computed from the numbers in the USB descriptors and the place
// on the bus. Nothing is opened or shared, so the cases are independent and can be extended by
// adding rows.
struct StatusCase {
    FtdiCall call;
    int result;
    std::uint32_t status;
};

TEST(LibftdiMapping, StatusFollowsTheCallThatFailed)
{
    // The same number means different things for different calls: -3 is a lack of resources for
    // FindAll, a device not opened for OpenDev and an invalid handle for Close. A mapping by
    // result alone can't pass. Counts above zero are successes.
    const StatusCase cases[] = {
        {FtdiCall::FindAll, 3, FT_OK},
        {FtdiCall::FindAll, -3, FT_INSUFFICIENT_RESOURCES},
        {FtdiCall::FindAll, -5, FT_IO_ERROR},
        {FtdiCall::GetStrings, 0, FT_OK},
        {FtdiCall::GetStrings, -1, FT_INVALID_PARAMETER},
        {FtdiCall::GetStrings, -4, FT_DEVICE_NOT_OPENED},
        {FtdiCall::GetStrings, -8, FT_IO_ERROR},
        {FtdiCall::OpenDev, 0, FT_OK},
        {FtdiCall::OpenDev, -3, FT_DEVICE_NOT_OPENED},
        {FtdiCall::OpenDev, -4, FT_DEVICE_NOT_OPENED},
        {FtdiCall::OpenDev, -5, FT_DEVICE_NOT_OPENED},
        {FtdiCall::OpenDev, -8, FT_DEVICE_NOT_OPENED},
        {FtdiCall::OpenDev, -11, FT_DEVICE_NOT_OPENED},
        {FtdiCall::OpenDev, -6, FT_IO_ERROR},
        {FtdiCall::OpenDev, -7, FT_IO_ERROR},
        {FtdiCall::OpenDev, -13, FT_IO_ERROR},
        {FtdiCall::Close, 0, FT_OK},
        {FtdiCall::Close, -1, FT_OK},
        {FtdiCall::Close, -3, FT_INVALID_HANDLE},
        {FtdiCall::SetBitmode, 0, FT_OK},
        {FtdiCall::SetBitmode, -1, FT_IO_ERROR},
        {FtdiCall::SetBitmode, -2, FT_INVALID_HANDLE},
        {FtdiCall::WriteData, 1, FT_OK},
        {FtdiCall::WriteData, -1, FT_IO_ERROR},
        {FtdiCall::WriteData, -4, FT_IO_ERROR},
        {FtdiCall::WriteData, -666, FT_INVALID_HANDLE},
    };
    for (const StatusCase& c : cases) {
        EXPECT_EQ(statusFromFtdi(c.call, c.result), c.status)
            << "call " << int(c.call) << ", result " << c.result;
    }
}

TEST(LibftdiMapping, TypeAndFlagsFollowTheChip)
{
    struct Case {
        std::uint16_t bcdDevice;
        // Matters for 0x0200, which is type 1 with a serial number and type 0 without one.
        bool hasSerial;
        std::uint32_t type;
        std::uint32_t closedFlags;
    };
    // The vendor's type codes, as numbers: the window shows them as such.
    const Case cases[] = {
        {0x0200, true, 1, 0},  {0x0200, false, 0, 0}, {0x0400, true, 0, 0},
        {0x0500, true, 4, 0},  {0x0600, true, 5, 0},  {0x0700, true, 6, kFlagHighSpeed},
        {0x0800, true, 7, kFlagHighSpeed},            {0x0900, true, 8, kFlagHighSpeed},
        {0x1000, true, 9, 0},  {0x0300, true, 3, 0},  {0x0000, false, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bcdDevice 0x" << std::hex << c.bcdDevice);
        const std::uint32_t type = deviceType(c.bcdDevice, c.hasSerial);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(deviceFlags(type, false), c.closedFlags);
        // Being open only adds its flag and must leave the high-speed flag as it was.
        EXPECT_EQ(deviceFlags(type, true), c.closedFlags | kFlagOpened);
    }
}

TEST(LibftdiMapping, IdAndLocationPackTheUsbNumbers)
{
    EXPECT_EQ(deviceId(0x0403, 0x6014), 0x04036014u);
    // A vendor number with its top bit set must fill the upper half without disturbing the lower.
    EXPECT_EQ(deviceId(0xFFFF, 0x0001), 0xFFFF0001u);

    struct Case {
        std::uint8_t bus;
        std::vector<std::uint8_t> ports;
        std::uint32_t locId;
    };
    // Each port takes one hex digit after the bus. Seven ports and the bus fill all 32 bits, an
    // empty path leaves the bus alone, and a port above 15 is held at F: bus 1 with ports 20 and 2
    // gives 0x1F2.
    const Case cases[] = {
        {2, {3}, 0x23},
        {1, {1, 4}, 0x114},
        {1, {}, 0x1},
        {3, {1, 2, 3, 4, 5, 6, 7}, 0x31234567},
        {1, {20, 2}, 0x1F2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(locationId(c.bus, c.ports), c.locId) << "bus " << int(c.bus);
    }
}

}  // namespace
