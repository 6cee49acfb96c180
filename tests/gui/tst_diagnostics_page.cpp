// The USB diagnostics page: listing the boards, one board's USB details,
// opening and closing a link by hand, and clearing the memo.
#include "gui_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>

using guitest::GuiRig;

namespace {

constexpr const char* kOneBoard = "VQ5320_A:QM000001";

// Started, on the diagnostics page, with the memo emptied before each action.
void prepare(GuiRig& rig, bool clearFirst = true)
{
    // The window has to be shown before the page can be reached by clicks. With clearFirst false
    // the start-up lines stay in the memo, and a test has to expect them.
    rig.start();
    rig.openDiagnosticsPage();
    rig.control<QCheckBox>("Clear_Before_Command_CheckBox")->setChecked(clearFirst);
}

}  // namespace

// Most slots take their rows from the slot of the same name ending in _data, and the names and
// types in QFETCH must match its addColumn calls. Every row builds its own GuiRig, so no board
// state, memo text or setting carries over.
class DiagnosticsPageTest : public QObject {
    Q_OBJECT

private slots:
    void listCards_data()
    {
        QTest::addColumn<QString>("devices");
        QTest::addColumn<QStringList>("memo");
        QTest::addColumn<QString>("serialLabel");
        // The label shows the description after "S/N" and the serial number after "USB", the other
        // way round from the memo line.
        QTest::newRow("one board") << kOneBoard
                                   << QStringList{"", "VQ5320 #1 Detected, S/N = QM000001, Desc = VQ5320_A"}
                                   << "Quellmar S/N = VQ5320_A, USB QM000001";
        // The FT232R device takes no card number, and the boards are numbered in bus order, not
        // sorted by serial: QM000003 comes first and is the one in the label.
        QTest::newRow("three boards after another device")
            << "FT232R_Probe:FT000009,VQ5320_C:QM000003,VQ5320_B:QM000002,VQ5320_A:QM000001"
            << QStringList{"", "VQ5320 #1 Detected, S/N = QM000003, Desc = VQ5320_C",
                           "VQ5320 #2 Detected, S/N = QM000002, Desc = VQ5320_B",
                           "VQ5320 #3 Detected, S/N = QM000001, Desc = VQ5320_A"}
            << "Quellmar S/N = VQ5320_C, USB QM000003";
        QTest::newRow("no board") << "" << QStringList{"", "NO VQ5320 CARDS FOUND."} << "No SN Available";
    }

    void listCards()
    {
        QFETCH(QString, devices);
        QFETCH(QStringList, memo);
        QFETCH(QString, serialLabel);
        // The bytes from toLatin1() live only until this declaration ends, so the pointer is valid
        // during the constructor and not later.
        GuiRig rig(devices.toLatin1().constData());
        prepare(rig);
        // Listing must leave the box as the start-up set it. Compare selectsFirstCard(), where a
        // refused start-up precedes the listing.
        const bool boxEnabled = rig.control<QComboBox>("Board_Number_ComboBox")->isEnabled();
        rig.click("List_Cards_Button");
        QCOMPARE(rig.memoLines(), memo);
        QCOMPARE(rig.control<QLabel>("SN_Detail_Label")->text(), serialLabel);
        QCOMPARE(rig.control<QComboBox>("Board_Number_ComboBox")->isEnabled(), boxEnabled);
        QVERIFY(!rig.anyLinkOpen());
    }

    void listCardDetail_data()
    {
        QTest::addColumn<QString>("devices");
        QTest::addColumn<unsigned>("flags");
        QTest::addColumn<unsigned>("type");
        QTest::addColumn<qulonglong>("handle");
        QTest::addColumn<int>("boardItem");
        QTest::addColumn<QStringList>("memo");
        const QStringList head{"", "VQ5320 #1", "-------------------"};
        // Decimal forms of what listCardDetail() stores in the device: 0x12345678 is 305419896 and
        // 0xA1B2 is 41394.
        const QStringList tail{"ID           = 305419896", "LocID        = 41394", "SerialNumber = QM000001",
                               "Description  = VQ5320_A"};
        // The stored flags are not simply echoed: 2 together with a non-zero handle is expected as
        // 3 with the port OPEN. The handle is printed in upper-case hex after a "$".
        QTest::newRow("open high-speed FT232")
            << kOneBoard << 2u << 8u << qulonglong(0x1A2B3C) << 0
            << head + QStringList{"Flags        = 3", "  USB Port   = OPEN", "  USB Speed  = HIGH", "DeviceType   = FT232"} +
                   tail + QStringList{"DeviceHandle = $1A2B3C"};
        // Type 5 gets no DeviceType line at all, and a zero handle is padded to four digits.
        QTest::newRow("closed full-speed other type")
            << kOneBoard << 0u << 5u << qulonglong(0) << 0
            << head + QStringList{"Flags        = 0", "  USB Port   = CLOSED", "  USB Speed  = FULL"} + tail +
                   QStringList{"DeviceHandle = $0000"};
        // Items count from 0 and cards from 1, so item 1 asks for card #2 while the bus holds one
        // device.
        QTest::newRow("card beyond boards") << kOneBoard << 2u << 8u << qulonglong(0) << 1
                                            << QStringList{"", "VQ5320 #2 FAILED to GetCardDetails. Device Not Found."};
        // The -1 is a filler, because listCardDetail() skips the selection when there are no
        // devices. The click is expected to write nothing.
        QTest::newRow("no board") << "" << 0u << 0u << qulonglong(0) << -1 << QStringList{};
    }

    void listCardDetail()
    {
        QFETCH(QString, devices);
        QFETCH(unsigned, flags);
        QFETCH(unsigned, type);
        QFETCH(qulonglong, handle);
        QFETCH(int, boardItem);
        QFETCH(QStringList, memo);
        GuiRig rig(devices.toLatin1().constData());
        prepare(rig);
        // device(0) needs a device to exist. The values are set after the start-up, so it ran with
        // the simulator's own ones and only the click below reads these.
        if (rig.library->deviceCount() > 0) {
            sim::SimDevice& device = rig.library->device(0);
            device.flags = flags;
            device.type = type;
            device.handle = handle;
            device.id = 0x12345678;
            device.locId = 0xA1B2;
            rig.control<QComboBox>("Board_Number_ComboBox")->setCurrentIndex(boardItem);
        }
        rig.click("List_Card_Detail_Button");
        QCOMPARE(rig.memoLines(), memo);
    }

    void selectsFirstCard_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("secondLine");
        QTest::newRow("List_Cards") << "List_Cards_Button" << "VQ5320 #1 Detected, S/N = QM000001, Desc = VQ5320_A";
        QTest::newRow("List_Card_Detail") << "List_Card_Detail_Button" << "VQ5320 #1";
    }

    // After a refused start-up the listing actions make card 1 usable.
    void selectsFirstCard()
    {
        QFETCH(QString, button);
        QFETCH(QString, secondLine);
        // A program name other than guitest::kProgram's is what makes the start-up refuse.
        GuiRig rig(kOneBoard, {QStringLiteral("/usr/bin/klt47000")});
        // The memo is not cleared, so its initial text "Diag_Memo" is still the first line in the
        // comparison below.
        prepare(rig, false);
        rig.click(button.toLatin1().constData());
        auto* boards = rig.control<QComboBox>("Board_Number_ComboBox");
        QVERIFY(boards->isEnabled());
        QCOMPARE(boards->currentText(), QStringLiteral("VQ5320 # 1"));
        const QStringList memo = rig.memoLines();
        QVERIFY(memo.size() >= 3);
        // The detail listing goes on for more lines than the card list, so only the part with a
        // common shape is compared.
        QCOMPARE(memo.mid(0, 3), QStringList({"Diag_Memo", "", secondLine}));
    }

    void openClose_data()
    {
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<int>("boardItem");
        QTest::addColumn<QStringList>("memo");
        QTest::addColumn<bool>("linkOpen");
        // prepare() turns clearing on, so after several buttons only the last one's message is
        // left in the memo.
        QTest::newRow("open") << QStringList{"Open_Driver_Button"} << 0
                              << QStringList{"", "VQ5320 #1 Opened Successfully"} << true;
        QTest::newRow("open then close") << QStringList{"Open_Driver_Button", "Close_Driver_Button"} << 0
                                         << QStringList{"", "VQ5320 #1 Closed Successfully"} << false;
        // The second open is refused but must not disturb the first, so the link is still expected
        // open.
        QTest::newRow("open twice") << QStringList{"Open_Driver_Button", "Open_Driver_Button"} << 0
                                    << QStringList{"", "VQ5320_Open failed. Status = 3"} << true;
        QTest::newRow("close what is closed") << QStringList{"Close_Driver_Button"} << 0
                                              << QStringList{"", "VQ5320_Close failed. Status = 1"} << false;
        QTest::newRow("open card 2 of one") << QStringList{"Open_Driver_Button"} << 1
                                            << QStringList{"", "VQ5320_Open failed. Status = 101"} << false;
    }

    void openClose()
    {
        QFETCH(QStringList, buttons);
        QFETCH(int, boardItem);
        QFETCH(QStringList, memo);
        QFETCH(bool, linkOpen);
        GuiRig rig(kOneBoard);
        prepare(rig);
        rig.control<QComboBox>("Board_Number_ComboBox")->setCurrentIndex(boardItem);
        for (const QString& button : buttons) {
            rig.click(button.toLatin1().constData());
        }
        QCOMPARE(rig.memoLines(), memo);
        // Device 0 is the only one on the bus, so it is also the one checked when card 2 was asked
        // for and must stay closed.
        QCOMPARE(rig.library->isOpen(0), linkOpen);
    }

    void clearScreen_data()
    {
        QTest::addColumn<bool>("clearFirst");
        QTest::newRow("clear first") << true;
        QTest::newRow("keep") << false;
    }

    void clearScreen()
    {
        QFETCH(bool, clearFirst);
        GuiRig rig(kOneBoard);
        prepare(rig, clearFirst);
        // Without this check an empty memo after start-up would let the test pass with a button
        // that does nothing.
        QVERIFY(!rig.memoLines().isEmpty());
        rig.click("Clear_Screen_Button");
        QCOMPARE(rig.memoLines(), QStringList{});
    }

    // A line goes below text the user typed at the end of the memo.
    void lineAfterTypedText()
    {
        GuiRig rig(kOneBoard);
        prepare(rig, false);
        const QStringList startUp = rig.memoLines();
        auto* memo = rig.control<QPlainTextEdit>("Diag_Memo");
        // The start-up text ends with a line break, so typing at the end begins a new line instead
        // of extending the last one.
        memo->moveCursor(QTextCursor::End);
        QTest::keyClicks(memo, "note");
        rig.click("Close_Driver_Button");
        // "note" has no line break of its own. The action has to supply one before its usual blank
        // line, or its output would run on behind the typed word.
        QCOMPARE(rig.memoLines(), startUp + QStringList({"note", "", "VQ5320_Close failed. Status = 1"}));
    }
};

// The .moc include after this is needed because a class with Q_OBJECT is defined in a .cpp file.
VQ5320_GUI_TEST_MAIN(DiagnosticsPageTest)
#include "tst_diagnostics_page.moc"
