// Picking the USB back end from VQ5320_USB.
#include "d2xx_library.h"
#include "empty_usb_library.h"
#include "sim_usb_library.h"
#include "test_environment.h"
#include "usb_backend.h"
#if !defined(_WIN32)
#include "libftdi_library.h"
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

#if !defined(_WIN32)
// Whether the kernel sees a chip from the FTDI vendor on any USB bus.
bool ftdiChipAttached()
{
    // With an error code the iterator becomes the end iterator when the folder is missing, where
    // the other overload would throw. A machine without USB therefore gives false.
    std::error_code error;
    for (const auto& device : std::filesystem::directory_iterator("/sys/bus/usb/devices", error)) {
        std::string vendor;
        // Entries without an idVendor file, such as the interfaces of a device, leave the text
        // empty and are passed over.
        std::ifstream(device.path() / "idVendor") >> vendor;
        if (vendor == "0403") {
            return true;
        }
    }
    return false;
}
#endif

// The back end is chosen from variables of the whole process, so each row starts from the same
// values and must set its own before it calls make().
class UsbBackend : public testing::Test {
protected:
    void SetUp() override
    {
        // A device that is no board stands between the two boards. A count of 3 in the rows shows
        // that the library lists it too and leaves the choice to its callers.
        setEnvironment("VQ5320_SIM_DEVICES", "VQ5320_A:QM000001,Other:X1,VQ5320_B:QM000002");
        // Cleared before each row, so the folder one row captures into does not carry over to the
        // next.
        clearEnvironment("VQ5320_SIM_CAPTURE");
        setEnvironment("VQ5320_D2XX_LIBRARY", VQ5320_STANDIN_D2XX);
    }
    void TearDown() override
    {
        clearEnvironment("VQ5320_USB");
        clearEnvironment("VQ5320_SIM_DEVICES");
        clearEnvironment("VQ5320_D2XX_LIBRARY");
    }

    // The library VQ5320_USB=value gives, what it printed, and how many
    // devices it lists.
    struct Made {
        std::unique_ptr<usb::UsbLibrary> library;
        std::string printed;
        // Neither FT_OK nor a count a row expects, so a listing that was never made cannot pass
        // for an empty one.
        std::uint32_t listStatus = 0xFFFF;
        std::uint32_t count = 0xFFFF;
    };
    static Made make(const char* value)
    {
        // A null pointer removes the variable, while "" sets it to an empty text. The two are
        // different cases for the code that reads it.
        if (value != nullptr) {
            setEnvironment("VQ5320_USB", value);
        } else {
            clearEnvironment("VQ5320_USB");
        }
        Made made;
        // Covers both the making and the listing, so a line printed by either ends up in printed.
        testing::internal::CaptureStderr();
        made.library = makeUsbLibrary("vq5320_test");
        // A null library is an outcome some rows expect, so it is passed on with the two numbers
        // untouched.
        if (made.library != nullptr) {
            made.listStatus = made.library->FT_CreateDeviceInfoList(&made.count);
        }
        made.printed = testing::internal::GetCapturedStderr();
        return made;
    }
};

TEST_F(UsbBackend, SimulatorListsTheDevicesFromTheEnvironment)
{
    const Made made = make("simulator");
    EXPECT_NE(dynamic_cast<sim::SimUsbLibrary*>(made.library.get()), nullptr);
    EXPECT_EQ(made.listStatus, usb::FT_OK);
    EXPECT_EQ(made.count, 3u);
    EXPECT_EQ(made.printed, "");
}

// The program must not run uncaptured: it gets no library and one line
// naming itself, the file and the reason.
TEST_F(UsbBackend, SimulatorCaptureThatCannotBeWrittenGivesNoLibrary)
{
    const std::string directory = testing::TempDir() + "no_such_dir/deeper";
    setEnvironment("VQ5320_SIM_CAPTURE", directory.c_str());
    const Made made = make("simulator");
    EXPECT_EQ(made.library, nullptr);
    EXPECT_EQ(made.printed, "vq5320_test: cannot write the capture file " + directory +
                                "/QM000001.bin: No such file or directory\n");
}

// Boards sharing a serial number capture into files of their own.
TEST_F(UsbBackend, SimulatedBoardsWithOneSerialNumberKeepEveryWord)
{
    const std::string directory = testing::TempDir() + "vq5320_same_serial";
    // Files left by an earlier run could add bytes to the exact contents compared below.
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    setEnvironment("VQ5320_SIM_DEVICES", "VQ5320_A:QM000001,VQ5320_B:QM000001");
    setEnvironment("VQ5320_SIM_CAPTURE", directory.c_str());
    {
        // The library is destroyed at the end of this block, before the files are read, so that no
        // byte is still waiting in a buffer.
        const Made made = make("simulator");
        ASSERT_NE(made.library, nullptr) << made.printed;
        // Opens and closes the device around each byte. The third call opens device 0 again, so
        // its capture has to go on after 0x11 and not start over. ASSERT leaves only the lambda,
        // not the test.
        const auto send = [&](std::int32_t index, std::uint8_t byte) {
            usb::FtHandle handle = 0;
            ASSERT_EQ(made.library->FT_Open(index, &handle), usb::FT_OK);
            std::uint32_t written = 0;
            ASSERT_EQ(made.library->FT_Write(handle, &byte, 1, &written), usb::FT_OK);
            ASSERT_EQ(made.library->FT_Close(handle), usb::FT_OK);
        };
        send(0, 0x11);
        send(1, 0x22);
        send(0, 0x33);
    }
    const auto bytes = [&](const char* name) {
        std::ifstream file(directory + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    // The first board gets 0x11 and 0x33 and the second 0x22. Sharing one file would have mixed
    // the three or lost some.
    EXPECT_EQ(bytes("QM000001.bin"), "\x11\x33");
    EXPECT_EQ(bytes("QM000001-2.bin"), "\x22");
    std::filesystem::remove_all(directory);
}

TEST_F(UsbBackend, D2xxLoadsTheLibraryTheEnvironmentNames)
{
    const Made made = make("d2xx");
    const auto* d2xx = dynamic_cast<usb::D2xxLibrary*>(made.library.get());
    // ASSERT, because the next line uses the pointer.
    ASSERT_NE(d2xx, nullptr);
    EXPECT_TRUE(d2xx->loaded());
    EXPECT_EQ(made.count, 3u);
    EXPECT_EQ(made.printed, "");
}

TEST_F(UsbBackend, UnknownNameGivesNoDevicesAndOneLine)
{
    const Made made = make("ftdi");
    // A wrong name still gives a library, one that lists nothing, so a caller goes on to find no
    // board. An unwritable capture gives a null pointer.
    EXPECT_NE(dynamic_cast<usb::EmptyUsbLibrary*>(made.library.get()), nullptr);
    EXPECT_EQ(made.listStatus, usb::FT_OK);
    EXPECT_EQ(made.count, 0u);
    EXPECT_EQ(made.printed, "vq5320_test: unknown USB back end \"ftdi\" in VQ5320_USB (d2xx, libftdi or simulator)\n");
}

#if !defined(_WIN32)
TEST_F(UsbBackend, LinuxDefaultsToLibftdi)
{
    // The cast gives the list one element type: a bare nullptr has a type of its own and would not
    // compile beside the texts.
    for (const char* value : {static_cast<const char*>(nullptr), "", "libftdi"}) {
        SCOPED_TRACE(value == nullptr ? "unset" : value);
        const Made made = make(value);
        EXPECT_NE(dynamic_cast<usb::LibftdiLibrary*>(made.library.get()), nullptr);
    }
}

// Runs where no FTDI chip is attached, a machine without USB included: libftdi
// then lists nothing, and every call on a device fails cleanly.
TEST_F(UsbBackend, LibftdiWithoutDevicesListsNone)
{
    // A real chip would be listed and could be opened, so the counts and statuses below hold only
    // without one.
    if (ftdiChipAttached()) {
        GTEST_SKIP() << "an FTDI chip is attached";
    }
    const Made made = make("libftdi");
    usb::UsbLibrary& library = *made.library;
    EXPECT_EQ(made.listStatus, usb::FT_OK);
    EXPECT_EQ(made.count, 0u);

    std::uint32_t flags = 0, type = 0, id = 0, locId = 0;
    char serial[usb::kSerialNumberSize] = {};
    char description[usb::kDescriptionSize] = {};
    // Not zero beforehand, so the check after FT_Open proves that a failed open clears the handle.
    // The later calls use 0x55 as a handle that was never opened.
    usb::FtHandle handle = 0x55;
    EXPECT_EQ(library.FT_GetDeviceInfoDetail(0, &flags, &type, &id, &locId, serial, description, &handle),
              usb::FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(library.FT_Open(0, &handle), usb::FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(library.FT_Close(0x55), usb::FT_INVALID_HANDLE);
    EXPECT_EQ(library.FT_SetBitMode(0x55, 0xCF, usb::kBitModeAsyncBitbang), usb::FT_INVALID_HANDLE);
    // Starts at 7 to show that a refused write sets the count to 0, so a caller cannot take an old
    // number for bytes sent.
    std::uint32_t written = 7;
    const std::uint8_t byte = 0x03;
    EXPECT_EQ(library.FT_Write(0x55, &byte, 1, &written), usb::FT_INVALID_HANDLE);
    EXPECT_EQ(written, 0u);
}
#endif

}  // namespace
