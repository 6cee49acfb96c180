// The d2xx back end over real shared libraries: the stand-in D2XX library on
// the simulated boards, a library lacking functions, and none at all.
#include "d2xx_library.h"
#include "sim_environment.h"
#include "test_environment.h"
#include "vq5320_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each entry is a description and a serial number. The first device is not one of the boards, so
// the driver's card 1 is device index 1, and a mix-up of the two counts would show.
constexpr const char* kDevices = "FT232R USB UART:A5XK3RJT,VQ5320_A:QM000001,vq5320_B:QM000002";

// Gathers the out-parameters of FT_GetDeviceInfoDetail in one value. They start at zero, so fields
// that a failing call leaves alone compare equal between two libraries.
struct Details {
    std::uint32_t status = 0xFFFF, flags = 0, type = 0, id = 0, locId = 0;
    char serial[usb::kSerialNumberSize] = {};
    char description[usb::kDescriptionSize] = {};
    usb::FtHandle handle = 0;

    // Stops at the first NUL or at the end of the buffer, so a text that fills the buffer is not
    // read past its end.
    std::string serialText() const { return std::string(serial, std::find(serial, std::end(serial), '\0')); }
    std::string descriptionText() const
    {
        return std::string(description, std::find(description, std::end(description), '\0'));
    }
};

Details detailsOf(usb::UsbLibrary& library, std::uint32_t index)
{
    Details d;
    d.status = library.FT_GetDeviceInfoDetail(index, &d.flags, &d.type, &d.id, &d.locId, d.serial, d.description,
                                              &d.handle);
    return d;
}

std::vector<std::uint8_t> fileBytes(const fs::path& path)
{
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// One stand-in library for the whole suite: it builds its boards from the
// environment once, at its first call.
class StandInD2xx : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The random number keeps this run's capture apart from that of another run in the same
        // temporary directory.
        capture_ = fs::path(testing::TempDir()) / ("vq5320_d2xx_" + std::to_string(std::random_device{}()));
        fs::create_directories(capture_);
        // Both variables must be set before the first call into the library, because its boards
        // are built only then and only once.
        setEnvironment("VQ5320_SIM_DEVICES", kDevices);
        setEnvironment("VQ5320_SIM_CAPTURE", capture_.string().c_str());
        library_ = std::make_unique<usb::D2xxLibrary>(VQ5320_STANDIN_D2XX);
    }
    static void TearDownTestSuite()
    {
        // The library goes before the directory, since Windows cannot remove a capture file that
        // is still open.
        library_.reset();
        fs::remove_all(capture_);
    }

    static inline fs::path capture_;
    static inline std::unique_ptr<usb::D2xxLibrary> library_;
};

TEST_F(StandInD2xx, ListsTheSimulatedDevicesWithEveryDetail)
{
    ASSERT_TRUE(library_->loaded());
    std::string error;
    // An in-process simulator built from the same list, without a capture, supplies the expected
    // details. What differs must then come from the passage through the shared library.
    const auto reference = sim::makeSimulator(kDevices, nullptr, &error);

    std::uint32_t count = 0;
    ASSERT_EQ(library_->FT_CreateDeviceInfoList(&count), usb::FT_OK);
    ASSERT_EQ(count, 3u);
    // Runs one past the last device on purpose: index 3 has to fail in the same way on both sides.
    for (std::uint32_t index = 0; index <= count; ++index) {
        SCOPED_TRACE(index);
        const Details got = detailsOf(*library_, index);
        const Details want = detailsOf(*reference, index);
        EXPECT_EQ(got.status, want.status);
        EXPECT_EQ(got.flags, want.flags);
        EXPECT_EQ(got.type, want.type);
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.locId, want.locId);
        EXPECT_EQ(got.serialText(), want.serialText());
        EXPECT_EQ(got.descriptionText(), want.descriptionText());
        // No device may be open here. The suite shares one library, so a test that opens a device
        // has to close it again.
        EXPECT_EQ(got.handle, 0u);
    }
    const Details board = detailsOf(*library_, 1);
    EXPECT_EQ(board.descriptionText(), "VQ5320_A");
    EXPECT_EQ(board.serialText(), "QM000001");
    EXPECT_EQ(board.type, 8u);
    EXPECT_EQ(board.id, 0x04036014u);
    EXPECT_EQ(detailsOf(*library_, 3).status, usb::FT_DEVICE_NOT_FOUND);
}

TEST_F(StandInD2xx, HandlesCrossTheLibraryBoundaryIntact)
{
    std::uint32_t count = 0;
    ASSERT_EQ(library_->FT_CreateDeviceInfoList(&count), usb::FT_OK);

    usb::FtHandle handle = 0;
    ASSERT_EQ(library_->FT_Open(2, &handle), usb::FT_OK);
    ASSERT_NE(handle, 0u);
    const Details open = detailsOf(*library_, 2);
    EXPECT_EQ(open.handle, handle);
    EXPECT_EQ(open.flags & usb::kFlagOpened, usb::kFlagOpened);

    usb::FtHandle second = 0;
    // A device opens only once at a time: the second try fails and leaves the handle at 0, and the
    // first handle goes on working.
    EXPECT_EQ(library_->FT_Open(2, &second), usb::FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(library_->FT_Open(7, &second), usb::FT_DEVICE_NOT_FOUND);

    EXPECT_EQ(library_->FT_SetBitMode(handle, 0xCF, usb::kBitModeAsyncBitbang), usb::FT_OK);
    EXPECT_EQ(library_->FT_Close(handle), usb::FT_OK);
    EXPECT_EQ(detailsOf(*library_, 2).flags & usb::kFlagOpened, 0u);
    // After the close the old handle is dead for every call that takes one, and a repeated close
    // is an error rather than a quiet success.
    EXPECT_EQ(library_->FT_Close(handle), usb::FT_INVALID_HANDLE);
    EXPECT_EQ(library_->FT_SetBitMode(handle, 0xCF, usb::kBitModeAsyncBitbang), usb::FT_INVALID_HANDLE);
    // Starts at 99 to show that a failing write sets the count to 0 instead of leaving it alone.
    std::uint32_t written = 99;
    const std::uint8_t byte = 0x03;
    EXPECT_EQ(library_->FT_Write(handle, &byte, 1, &written), usb::FT_INVALID_HANDLE);
    EXPECT_EQ(written, 0u);
}

// The same driver run over the stand-in and over the in-process simulator must
// put the same pin bytes on the board, and none on the other board.
TEST_F(StandInD2xx, DriverFramesReachTheRightBoard)
{
    const auto run = [](usb::UsbLibrary& library) {
        vq5320::Vq5320Driver driver(library);
        // A failed ASSERT leaves only this lambda; the comparison below still runs.
        ASSERT_EQ(driver.VQ5320_Open(1), 0);
        EXPECT_EQ(driver.vq5320_Initialize(1), 0);
        EXPECT_EQ(driver.VQ5320_SetFrequency(1, 1, 2.4e9), 2.4e9);
        EXPECT_EQ(driver.VQ5320_Close(1), 0);
    };
    run(*library_);
    std::string error;
    const auto reference = sim::makeSimulator(kDevices, nullptr, &error);
    run(*reference);

    const std::vector<std::uint8_t>& expected = reference->board(1).pinBytes();
    // Keeps two empty runs from counting as a match. The reset alone sends 1 + 12 * 100 = 1201
    // bytes.
    ASSERT_GT(expected.size(), 100u);
    EXPECT_EQ(fileBytes(capture_ / "QM000001.bin"), expected);
    // The capture lasts for the whole suite. The handle test also uses this board, but its only
    // write goes to a closed handle, so the file stays empty whatever the order of the tests.
    EXPECT_TRUE(fileBytes(capture_ / "QM000002.bin").empty());
}

// One way for a library to be unusable: the path to load and a piece of text that the reported
// reason must contain.
struct BrokenLibrary {
    const char* name;
    std::string path;
    std::string detail;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BrokenLibrary& library, std::ostream* out) { *out << library.name; }

class UnusableD2xx : public testing::TestWithParam<BrokenLibrary> {};

// A library that is missing, or lacks a function, lists no devices, fails
// every other call and gives the reason to whoever asks, printing nothing.
TEST_P(UnusableD2xx, ListsNoDevicesAndSaysWhyOnce)
{
    // Capturing starts before the constructor, so anything printed while loading would be caught
    // too.
    testing::internal::CaptureStderr();
    usb::D2xxLibrary library(GetParam().path);
    // The count starts at 5 and the handle below at 0x1234, so the zeros expected later can only
    // come from the calls.
    std::uint32_t count = 5;
    const std::uint32_t listStatus = library.FT_CreateDeviceInfoList(&count);
    usb::FtHandle handle = 0x1234;
    const std::uint32_t openStatus = library.FT_Open(0, &handle);
    // A second listing, to check that repeated calls stay silent as well.
    library.FT_CreateDeviceInfoList(&count);
    const std::string printed = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(library.loaded());
    // Listing succeeds with no devices, so to a caller that looks only at the status and count a
    // missing library is the same as no board plugged in. The difference is found through
    // missingDevices().
    EXPECT_EQ(listStatus, usb::FT_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(openStatus, usb::FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(detailsOf(library, 0).status, usb::FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(library.FT_Close(0x1234), usb::FT_INVALID_HANDLE);
    EXPECT_EQ(library.FT_SetBitMode(0x1234, 0xCF, 1), usb::FT_INVALID_HANDLE);
    std::uint32_t written = 9;
    const std::uint8_t byte = 0;
    EXPECT_EQ(library.FT_Write(0x1234, &byte, 1, &written), usb::FT_INVALID_HANDLE);
    EXPECT_EQ(written, 0u);

    EXPECT_EQ(printed, "");
    const usb::MissingDevices missing = library.missingDevices();
    EXPECT_EQ(missing.cause, usb::MissingDevices::Cause::LibraryNotLoaded);
    EXPECT_EQ(missing.library, GetParam().path);
    EXPECT_FALSE(missing.detail.empty());
    EXPECT_NE(missing.detail.find(GetParam().detail), std::string::npos) << missing.detail;
}

// The system's own words for a file that is not there. Windows words them in
// the user's language (and wine in its own), so there only their presence is
// checked.
#if defined(_WIN32)
const char* const kNotFound = "";
#else
const char* const kNotFound = "No such file or directory";
#endif
// The directory is missing too, so nothing can be found under this path.
const std::string kNoSuchLibrary = (fs::path(testing::TempDir()) / "no_such_dir" / "libftd2xx.so").string();

// The second library loads but lacks two functions, and the reason must name both. The short names
// serve as test names, which may not hold the characters of a path.
INSTANTIATE_TEST_SUITE_P(
    Broken, UnusableD2xx,
    testing::Values(
        BrokenLibrary{"Missing", kNoSuchLibrary, kNotFound},
        BrokenLibrary{"LacksFunctions", VQ5320_PARTIAL_D2XX, "it has no FT_SetBitMode, FT_Write"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
