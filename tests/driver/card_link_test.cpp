/*
 * Runs the driver's card operations against a simulated USB library and checks how card numbers,
 * listed devices and open handles stay linked. A test adds devices to `library`, may plant a
 * fault, calls `driver`, then compares the returned status with the driver's card state and the
 * library's record of calls. Card numbers start at 1 and device indexes at 0, and the two drift
 * further apart when the list holds devices that do not match. The last test needs no simulator
 * and checks how a product tag is found in a text.
 */
#include "sim_fixture.h"
#include "support/every_card.h"

#include <array>
#include <string>
#include <vector>

using namespace vq5320;
using testsupport::EveryCard;

namespace {

class CardLink : public DriverOnSimulator {};

TEST_F(CardLink, NoDeviceGivesNoCardEverywhere)
{
    DeviceDetailsRecord details;
    EXPECT_EQ(driver.VQ5320_NumberOfCards(), 0);
    EXPECT_EQ(driver.VQ5320_Open(1), StatusNoCard);
    EXPECT_EQ(driver.VQ5320_Close(1), StatusNoCard);
    EXPECT_EQ(driver.GetCardDetails(1, details), StatusNoCard);
}

TEST_F(CardLink, CardsAreTheMatchingDevicesInListOrder)
{
    // This device takes index 0 without becoming a card, so the boards at indexes 1 and 2 become
    // cards 1 and 2.
    library.addOtherDevice("FT232R USB UART", "A9XYZ");
    library.addBoard("VQ5320_A", "QM000001");
    library.addBoard("VQ5320_B", "QM000002");

    EXPECT_EQ(driver.VQ5320_NumberOfCards(), 2);
    const DriverState& state = driver.state();
    EXPECT_EQ(state.card(1).DeviceIndex, 1U);
    EXPECT_EQ(state.card(2).DeviceIndex, 2U);
    for (int card = 3; card <= kMaxCards; ++card) {
        EXPECT_EQ(state.card(card).DeviceIndex, kNoDeviceIndex) << "card " << card;
    }
    // Card 3 has a slot but no device behind it, so the refusal comes from the count of 2, not
    // from the argument check.
    EXPECT_EQ(driver.VQ5320_Open(3), StatusCardBeyondCount);
    EXPECT_EQ(driver.VQ5320_Open(2), 0);
    EXPECT_TRUE(library.isOpen(2));
    EXPECT_FALSE(library.isOpen(1));
}

TEST_F(CardLink, DescriptionMatchesNameBeforeFirstUnderscoreIgnoringCase)
{
    // Without an underscore the whole description is compared, so "VQ5320A" and the one with a
    // trailing space fail. In "_VQ5320" the part before the first underscore is empty.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"VQ5320_A", true}, {"vq5320", true},   {"Vq5320_x_y", true},
        {"VQ5320A", false}, {"VQ53", false},    {"_VQ5320", false},
        {"", false},        {"VQ5320 ", false},
    };
    for (const auto& [description, matches] : cases) {
        // A new library and driver for each description keep earlier devices out of the count,
        // which can then be just 0 or 1.
        sim::SimUsbLibrary one;
        one.addOtherDevice(description, "S1");
        Vq5320Driver fresh(one);
        EXPECT_EQ(fresh.VQ5320_NumberOfCards(), matches ? 1 : 0) << '"' << description << '"';
    }
}

TEST_F(CardLink, DeviceNameIsCutTo64Characters)
{
    const std::string name70(70, 'n');
    driver.VQ5320_SetDeviceName(name70);
    EXPECT_EQ(deviceNameText(driver.state().DeviceName), name70.substr(0, 64));

    // This description has exactly the 64 characters that were kept, so it matches only if the
    // comparison uses the cut name and not the 70 characters passed in.
    library.addOtherDevice(name70.substr(0, 64), "S1");
    EXPECT_EQ(driver.VQ5320_NumberOfCards(), 1);

    driver.VQ5320_SetDeviceName("");
    EXPECT_EQ(deviceNameText(driver.state().DeviceName), "");
}

TEST_F(CardLink, FailingListCallPassesItsStatus)
{
    library.addBoard();
    // The board is present but cannot be listed. The count has no way to carry a status and falls
    // to 0, while the other calls must return the library's error instead of StatusNoCard.
    library.faults.listStatus = usb::FT_IO_ERROR;
    DeviceDetailsRecord details;
    EXPECT_EQ(driver.VQ5320_NumberOfCards(), 0);
    EXPECT_EQ(driver.VQ5320_Open(1), usb::FT_IO_ERROR);
    EXPECT_EQ(driver.VQ5320_Close(1), usb::FT_IO_ERROR);
    EXPECT_EQ(driver.GetCardDetails(1, details), usb::FT_IO_ERROR);
}

TEST_F(CardLink, UnreadableDeviceIsSkippedDuringEnumeration)
{
    library.addBoard("VQ5320_A", "QM000001");
    library.addBoard("VQ5320_B", "QM000002");
    // The index counts listed devices from 0, so the first board is the unreadable one. Card
    // numbers close up over it, and card 1 becomes the device at index 1.
    library.faults.detailFailIndex = 0;
    EXPECT_EQ(driver.VQ5320_NumberOfCards(), 1);
    EXPECT_EQ(driver.state().card(1).DeviceIndex, 1U);
}

TEST_F(CardLink, MatchesPastTheTenthAreIgnored)
{
    // The boards get indexes 0 to 11. Card 10 takes index 9, and the last two boards get no card.
    for (int i = 0; i < 12; ++i) {
        library.addBoard("VQ5320_A", "QM" + std::to_string(i));
    }
    EXPECT_EQ(driver.VQ5320_NumberOfCards(), kMaxCards);
    EXPECT_EQ(driver.state().card(10).DeviceIndex, 9U);
}

TEST_F(CardLink, DetailsOfAnOpenBoard)
{
    library.addOtherDevice("Other", "X1");
    library.addBoard("VQ5320_A", "QM000001");
    ASSERT_EQ(driver.VQ5320_Open(1), 0);

    DeviceDetailsRecord details;
    ASSERT_EQ(driver.GetCardDetails(1, details), 0);
    EXPECT_EQ(details.Flags, 3U);
    EXPECT_EQ(details.Type, 8U);
    EXPECT_EQ(details.serialText(), "QM000001");
    EXPECT_EQ(details.descriptionText(), "VQ5320_A");
    EXPECT_EQ(details.Handle, driver.state().card(1).Handle);
    // Two zero handles would also pass the comparison above, so the handle must be shown to be a
    // real one.
    EXPECT_NE(details.Handle, 0U);

    ASSERT_EQ(driver.VQ5320_Close(1), 0);
    ASSERT_EQ(driver.GetCardDetails(1, details), 0);
    // Flags drops from 3 to 2 on closing: its lowest bit follows the open state. The details of a
    // closed card can still be read.
    EXPECT_EQ(details.Flags, 2U);
}

TEST_F(CardLink, DetailsOfACardBeyondTheCountFailAndLeaveTheRecord)
{
    library.addBoard();
    DeviceDetailsRecord details;
    // A marker value: a failing call must neither clear the record nor fill part of it.
    details.ID = 1234;
    EXPECT_EQ(driver.GetCardDetails(2, details), usb::FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(details.ID, 1234U);
    EXPECT_EQ(details.descriptionText(), "");
}

TEST_F(CardLink, CardNumbersBelowOneAreRefusedUntouched)
{
    library.addBoard();
    DeviceDetailsRecord details;
    const auto indexesBefore = EveryCard(driver.state(), &CardState::DeviceIndex);
    for (const int card : {0, -1}) {
        EXPECT_EQ(driver.VQ5320_Open(card), StatusInvalidArgument) << card;
        EXPECT_EQ(driver.VQ5320_Close(card), StatusInvalidArgument) << card;
        EXPECT_EQ(driver.GetCardDetails(card, details), StatusInvalidArgument) << card;
        EXPECT_EQ(driver.VQ5320_ConfigurePort(card), StatusInvalidArgument) << card;
        EXPECT_EQ(driver.VQ5320_WritePortByte(card, 0x03), StatusInvalidArgument) << card;
    }
    // Not even a "list" call was made, so the card number is checked before the devices are
    // enumerated.
    EXPECT_TRUE(library.calls.empty());
    EXPECT_EQ(EveryCard(driver.state(), &CardState::DeviceIndex), indexesBefore);
}

// Open and close give every card beyond the count 101, eleven and up
// included; the operations without a count check have no slot for them.
TEST_F(CardLink, CardNumbersAboveTen)
{
    library.addBoard();
    DeviceDetailsRecord details;
    for (const int card : {11, 1000}) {
        EXPECT_EQ(driver.VQ5320_Open(card), StatusCardBeyondCount) << card;
        EXPECT_EQ(driver.VQ5320_Close(card), StatusCardBeyondCount) << card;
        EXPECT_EQ(driver.GetCardDetails(card, details), StatusInvalidArgument) << card;
        EXPECT_EQ(driver.VQ5320_ConfigurePort(card), StatusInvalidArgument) << card;
        EXPECT_EQ(driver.VQ5320_WritePortByte(card, 0x03), StatusInvalidArgument) << card;
    }
    // Open and Close may enumerate to learn the count, but nothing that opens, closes or writes to
    // a device may appear.
    for (const std::string& call : library.calls) {
        EXPECT_TRUE(call == "list" || call.starts_with("detail ")) << call;
    }
}

// A library whose handles are addresses can give a freed handle to the next
// link it opens. The card closed first must not reach that link.
TEST_F(CardLink, ClosedHandleNeverReachesAnotherLink)
{
    library.reuseHandles = true;
    library.addBoard("VQ5320_A", "QM000001");
    library.addBoard("VQ5320_B", "QM000002");
    ASSERT_EQ(driver.VQ5320_Open(1), 0);
    ASSERT_EQ(driver.VQ5320_Close(1), 0);
    ASSERT_EQ(driver.VQ5320_Open(2), 0);
    // Closing leaves the old handle value in card 1's state, so both cards now hold the same
    // number. Without this precondition the checks below would pass without testing anything.
    ASSERT_EQ(driver.state().card(2).Handle, driver.state().card(1).Handle) << "the library reused the handle";
    library.calls.clear();

    EXPECT_EQ(driver.VQ5320_Close(1), usb::FT_INVALID_HANDLE);
    EXPECT_EQ(driver.VQ5320_ConfigurePort(1), usb::FT_INVALID_HANDLE);
    EXPECT_EQ(driver.VQ5320_WritePortByte(1, 0x03), usb::FT_INVALID_HANDLE);
    // The result is 0 even for the closed card, so the pin bytes and the call record below are
    // what show that nothing was sent.
    EXPECT_EQ(driver.VQ5320_WriteRegister(1, 1, 0x00400005), 0);

    // Index 1 is the second board, which is card 2. It must still be open, not in bit-bang mode
    // and without a byte on its pins.
    EXPECT_TRUE(library.isOpen(1));
    EXPECT_FALSE(library.device(1).bitBang);
    EXPECT_TRUE(library.board(1).pinBytes().empty());
    for (const std::string& call : library.calls) {
        EXPECT_TRUE(call == "list" || call.starts_with("detail ")) << "card 1 reached the library: " << call;
    }
    EXPECT_EQ(driver.VQ5320_Close(2), 0);
    EXPECT_FALSE(library.isOpen(1));
}

TEST_F(CardLink, ConfigureNeverOpenedCardCallsNothing)
{
    library.addBoard();
    // A card that was never opened gives StatusNoHandle, whereas one that was opened and closed
    // gives FT_INVALID_HANDLE.
    EXPECT_EQ(driver.VQ5320_ConfigurePort(1), StatusNoHandle);
    EXPECT_TRUE(library.calls.empty());
}

TEST_F(CardLink, ConfigureSetsAsyncBitBangWithPins4And5AsInputs)
{
    library.addBoard();
    ASSERT_EQ(driver.VQ5320_Open(1), 0);
    ASSERT_EQ(driver.VQ5320_ConfigurePort(1), 0);
    EXPECT_TRUE(library.device(0).bitBang);
    // 0xCF is 1100 1111 in binary: a set bit makes a pin an output, and the clear bits 4 and 5
    // leave those pins as inputs.
    EXPECT_EQ(library.device(0).pinMask, 0xCF);
}

TEST_F(CardLink, RefusedSecondOpenKeepsTheFirstHandle)
{
    library.addBoard();
    ASSERT_EQ(driver.VQ5320_Open(1), 0);
    const usb::FtHandle first = driver.state().card(1).Handle;
    EXPECT_EQ(driver.VQ5320_Open(1), usb::FT_DEVICE_NOT_OPENED);
    // If the refused open overwrote the stored handle, the Close below could no longer reach the
    // link that is still open.
    EXPECT_EQ(driver.state().card(1).Handle, first);
    EXPECT_EQ(driver.VQ5320_Close(1), 0);
    EXPECT_FALSE(library.isOpen(0));
    // Closing again gives the library's invalid-handle status.
    EXPECT_EQ(driver.VQ5320_Close(1), usb::FT_INVALID_HANDLE);
    EXPECT_EQ(driver.VQ5320_ConfigurePort(1), usb::FT_INVALID_HANDLE);
}

TEST_F(CardLink, FailingOpenPassesTheLibraryStatus)
{
    library.addBoard();
    library.faults.openStatus = usb::FT_INSUFFICIENT_RESOURCES;
    EXPECT_EQ(driver.VQ5320_Open(1), usb::FT_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(driver.state().card(1).Handle, 0U);
}

TEST_F(CardLink, BoardUnpluggedBetweenOpenAndClose)
{
    library.addBoard();
    ASSERT_EQ(driver.VQ5320_Open(1), 0);
    library.unplug(0);
    EXPECT_EQ(driver.VQ5320_WritePortByte(1, 0x03), usb::FT_IO_ERROR);
    // Closing looks at the device list first and finds it empty, so it reports StatusNoCard and
    // not the I/O error that the write gave.
    EXPECT_EQ(driver.VQ5320_Close(1), StatusNoCard);
}

TEST(IsProductExe, TagMustOccurWithItsLetterCase)
{
    // The tag may stand anywhere in the text, but letter case counts here, unlike in the match of
    // device descriptions. An empty tag is never found, not even in an empty text, which a plain
    // substring search would accept.
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"vq5320", "vq5320_gui.exe", true},  {"vq5320", "my_vq5320_v2.exe", true},
        {"vq5320", "VQ5320.exe", false},     {"vq5320", "vq532.exe", false},
        {"", "vq5320.exe", false},           {"", "", false},
    };
    for (const auto& [tag, text, expected] : cases) {
        EXPECT_EQ(IsProductExe(tag, text), expected) << tag << " in " << text;
    }
}

}  // namespace
