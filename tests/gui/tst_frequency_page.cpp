// The frequency control page on one simulated board: the Set, amplitude,
// enable, reference and reset actions, what reaches the board and what the
// page shows.
#include "gui_test_support.h"

#include "synth_registers.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <algorithm>

using guitest::GuiRig;

namespace {

constexpr const char* kOneBoard = "VQ5320_A:QM000001";

// The link log expected from count actions that each open and close device 0: pairs(2) is "open
// 0", "close 0", "open 0", "close 0". Equality with it also proves that no link overlaps another
// or stays open. pairs(0) is empty and means no link at all.
QStringList pairs(int count)
{
    QStringList calls;
    for (int i = 0; i < count; ++i) {
        calls << QStringLiteral("open 0") << QStringLiteral("close 0");
    }
    return calls;
}

// The words the channel latched after its first `since` ones.
std::vector<std::uint32_t> wordsSince(const sim::SimBoard& board, int channel, std::size_t since)
{
    std::vector<std::uint32_t> words = board.latchedWords(channel);
    // since must not be larger than the number of words, so it has to be a count taken earlier
    // from the same board and channel. The erase works on a local copy and leaves the board's
    // record alone.
    words.erase(words.begin(), words.begin() + std::ptrdiff_t(since));
    return words;
}

// The user opens the box's list and takes the item with the keyboard.
void pickFromList(QComboBox* box, int index)
{
    box->showPopup();
    QAbstractItemView* list = box->view();
    // This only moves the highlight in the open list. The Return key below makes the choice, which
    // the box reports as the user's, unlike a setCurrentIndex() on the box.
    list->setCurrentIndex(list->model()->index(index, 0));
    QTest::keyClick(list, Qt::Key_Return);
}

bool containsSequence(const std::vector<std::uint32_t>& words, const vq5320::ResetSequence& sequence)
{
    // Finds the sequence only as one unbroken run in its own order, with any words before or after
    // it.
    return std::search(words.begin(), words.end(), sequence.begin(), sequence.end()) != words.end();
}

}  // namespace

// The tests share one pattern: start the rig, note how many words or bytes the board already has,
// forget the logged calls, act once as a user, then compare the link log, the board and the page.
// The counts are needed because the start-up already loads channel 1, and forgetCalls() empties
// only the call log, not the board's records.
class FrequencyPageTest : public QObject {
    Q_OBJECT

private slots:
    void setTarget_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("actual");
        QTest::addColumn<double>("reached");  // 0 when nothing may be loaded
        QTest::newRow("thousands commas") << "2,400,000,000" << "2.400000000E+9" << 2.4e9;
        // Commas are dropped wherever they stand, so "1,5e8" is read as 15e8, which is 1.5e9 and
        // not 1.5e8.
        QTest::newRow("comma inside the mantissa") << "1,5e8" << "1.500000000E+9" << 1.5e9;
        QTest::newRow("blanks around") << "  2.4e9 " << "2.400000000E+9" << 2.4e9;
        // Both limits, 25 MHz and 6 GHz, are themselves allowed; the last two rows lie 0.1 Hz
        // outside them.
        QTest::newRow("lowest target") << "25.0e6" << "2.500000000E+7" << 25.0e6;
        QTest::newRow("highest target") << "6.0e9" << "6.000000000E+9" << 6.0e9;
        // A target out of range leaves the actual value at the 100 MHz from start-up.
        QTest::newRow("just below") << "24999999.9" << "1.000000000E+8" << 0.0;
        QTest::newRow("just above") << "6000000000.1" << "1.000000000E+8" << 0.0;
    }

    void setTarget()
    {
        QFETCH(QString, text);
        QFETCH(QString, actual);
        QFETCH(double, reached);
        GuiRig rig(kOneBoard);
        rig.start();
        const sim::SimBoard& board = rig.library->board(0);
        const std::size_t wordsBefore = board.latchedWords(1).size();
        rig.forgetCalls();

        rig.setText("CH1_Target_Edit", text);
        rig.click("Set_CH1_Frequency_BitBtn");

        QCOMPARE(rig.control<QLineEdit>("CH1_Actual_Edit")->text(), actual);
        // Holds for the refused targets too: the link is opened and closed even when nothing is
        // loaded.
        QCOMPARE(rig.linkCalls(), pairs(1));
        QVERIFY(!rig.anyLinkOpen());
        // A number out of range is passed over quietly, whereas text that is no number raises the
        // error box.
        QVERIFY(rig.errorBoxTexts.isEmpty());
        if (reached == 0) {
            QCOMPARE(board.latchedWords(1).size(), wordsBefore);
        } else {
            QVERIFY(board.latchedWords(1).size() > wordsBefore);
            // QCOMPARE on doubles allows a relative difference of about 1e-12, so at 2.4e9 the
            // output has to match to within a few millihertz.
            QCOMPARE(double(board.output(1).hz.value()), reached);
        }
    }

    // A disabled channel's Set action opens and closes the link, nothing else.
    void setDisabledChannel()
    {
        GuiRig rig(kOneBoard);
        rig.start();
        const std::size_t pinBytes = rig.library->board(0).pinBytes().size();
        rig.forgetCalls();
        rig.setText("CH2_Target_Edit", "2.4e9");
        rig.click("Set_CH2_Frequency_BitBtn");
        QCOMPARE(rig.linkCalls(), pairs(1));
        // Compares raw pin bytes and not latched words, so even an unfinished transfer would show.
        QCOMPARE(rig.library->board(0).pinBytes().size(), pinBytes);
        // Still the initial text. A completed Set would have rewritten it in the form
        // "1.000000000E+8".
        QCOMPARE(rig.control<QLineEdit>("CH2_Actual_Edit")->text(), QStringLiteral("100.0e6"));
    }

    void enable_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("channel");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("actual");
        QTest::newRow("check CH2") << "Enable_CH2_CheckBox" << 2 << true << "1.000000000E+8";
        // Unchecking leaves the actual frequency on display, although the output is now off.
        QTest::newRow("uncheck CH1") << "Enable_CH1_CheckBox" << 1 << false << "1.000000000E+8";
    }

    // The switch, then the channel's Set action in a link of its own.
    void enable()
    {
        QFETCH(QString, box);
        QFETCH(int, channel);
        QFETCH(bool, enabled);
        QFETCH(QString, actual);
        GuiRig rig(kOneBoard);
        rig.start();
        const sim::SimBoard& board = rig.library->board(0);
        const std::size_t wordsBefore = board.latchedWords(channel).size();
        rig.forgetCalls();

        auto* check = rig.control<QCheckBox>(box.toLatin1().constData());
        QTest::mouseClick(check, Qt::LeftButton);

        QCOMPARE(check->isChecked(), enabled);
        QCOMPARE(board.output(channel).enabled, enabled);
        // One link for the switch and one for the Set action, which runs after unchecking too.
        QCOMPARE(rig.linkCalls(), pairs(2));
        QVERIFY(!rig.anyLinkOpen());
        const std::size_t newWords = board.latchedWords(channel).size() - wordsBefore;
        // Enabling latches the switch word and then the words of the Set action, so more than one.
        // Disabling latches the switch word alone, because Set sends nothing for a disabled
        // channel.
        if (enabled) {
            QVERIFY(newWords > 1);
            QCOMPARE(double(board.output(channel).hz.value()), 100.0e6);
        } else {
            QCOMPARE(newWords, std::size_t(1));
        }
        const char* actualEdit = channel == 1 ? "CH1_Actual_Edit" : "CH2_Actual_Edit";
        QCOMPARE(rig.control<QLineEdit>(actualEdit)->text(), actual);
    }

    void amplitude_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("key");
        QTest::addColumn<unsigned>("powerStep");
        // The list runs from strong to weak, starting at +5.0 dBm: item 0 is power step 3, Down
        // reaches item 1 with step 2, and End reaches the last item with step 0.
        QTest::newRow("CH1 to +2.0 dBm") << "CH1_Amplitude_ComboBox" << 1 << int(Qt::Key_Down) << 2u;
        QTest::newRow("disabled CH2 to -4.0 dBm") << "CH2_Amplitude_ComboBox" << 2 << int(Qt::Key_End) << 0u;
    }

    void amplitude()
    {
        QFETCH(QString, box);
        QFETCH(int, channel);
        QFETCH(int, key);
        QFETCH(unsigned, powerStep);
        GuiRig rig(kOneBoard);
        rig.start();
        const bool enabledBefore = rig.library->board(0).output(channel).enabled;
        rig.forgetCalls();

        QTest::keyClick(rig.control<QComboBox>(box.toLatin1().constData()), Qt::Key(key));

        const sim::ChannelOutput output = rig.library->board(0).output(channel);
        QCOMPARE(output.powerStep, powerStep);
        // The amplitude is sent to a disabled channel as well, but must not switch it on as a side
        // effect.
        QCOMPARE(output.enabled, enabledBefore);
        QCOMPARE(rig.linkCalls(), pairs(1));
    }

    // A reference change resets the board for it, restores the switches and
    // loads the enabled channel again.
    void referenceChange()
    {
        GuiRig rig(kOneBoard);
        rig.start();
        const sim::SimBoard& board = rig.library->board(0);
        const std::size_t wordsBefore = board.latchedWords(1).size();
        rig.forgetCalls();

        // Down moves from the internal reference to the next item, as a user would with the
        // keyboard.
        QTest::keyClick(rig.control<QComboBox>("Ref_Clock_ComboBox"), Qt::Key_Down);

        QCOMPARE(rig.control<QComboBox>("Ref_Clock_ComboBox")->currentText(), QStringLiteral("10 MHz External"));
        QCOMPARE(rig.linkCalls(), pairs(3));
        // ResetWords is indexed by reference and then by channel counted from 0, so [0] goes with
        // channel 1.
        QVERIFY(containsSequence(wordsSince(board, 1, wordsBefore), vq5320::ResetWords[vq5320::ExternalReference][0]));
        const sim::ChannelOutput ch1 = board.output(1);
        QCOMPARE(double(ch1.referenceHz), 10.0e6);
        QVERIFY(ch1.enabled);
        // The frequency has to be worked out anew for the new reference. The ratio that makes 100
        // MHz out of the internal 50 MHz would make only 20 MHz out of 10 MHz.
        QCOMPARE(double(ch1.hz.value()), 100.0e6);
        QVERIFY(!board.output(2).enabled);
    }

    // Only the user's changes run the change actions.
    void programmaticChanges()
    {
        GuiRig rig(kOneBoard);
        rig.start();
        rig.forgetCalls();
        // In Qt setChecked() emits toggled() but not clicked(), and setCurrentIndex() emits
        // currentIndexChanged() but not activated(). Connecting an action to the wrong one of each
        // pair would make calls appear here.
        rig.control<QCheckBox>("Enable_CH1_CheckBox")->setChecked(false);
        rig.control<QCheckBox>("Enable_CH2_CheckBox")->setChecked(true);
        rig.control<QComboBox>("CH1_Amplitude_ComboBox")->setCurrentIndex(3);
        rig.control<QComboBox>("Ref_Clock_ComboBox")->setCurrentIndex(1);
        rig.control<QComboBox>("Ref_Clock_ComboBox")->setEditText("typed by the program");
        // Checks the whole log and not just linkCalls(), so no call of any kind may have been
        // made.
        QVERIFY(rig.library->calls.empty());
    }

    // Opening a box's list and taking the item it already shows changes
    // nothing, so nothing is sent; another item is sent once.
    void choiceOfTheShownItem_data()
    {
        QTest::addColumn<QString>("box");
        // The item to change to, and then the number of links that one change is expected to use.
        QTest::addColumn<int>("other");
        QTest::addColumn<int>("links");
        QTest::newRow("reference") << "Ref_Clock_ComboBox" << 1 << 3;
        QTest::newRow("CH1 amplitude") << "CH1_Amplitude_ComboBox" << 3 << 1;
        QTest::newRow("CH2 amplitude") << "CH2_Amplitude_ComboBox" << 1 << 1;
    }

    void choiceOfTheShownItem()
    {
        QFETCH(QString, box);
        QFETCH(int, other);
        QFETCH(int, links);
        GuiRig rig(kOneBoard);
        rig.start();
        auto* combo = rig.control<QComboBox>(box.toLatin1().constData());
        const std::size_t latched = rig.library->board(0).latches().size();
        rig.forgetCalls();

        pickFromList(combo, combo->currentIndex());
        QVERIFY(rig.library->calls.empty());
        // The latches are compared besides the calls, so nothing may have reached the board
        // either.
        QCOMPARE(rig.library->board(0).latches().size(), latched);

        pickFromList(combo, other);
        QCOMPARE(combo->currentIndex(), other);
        QCOMPARE(rig.linkCalls(), pairs(links));
        rig.forgetCalls();
        // The item chosen a moment ago now counts as the shown one, so the comparison must follow
        // the last choice and not the start-up value.
        pickFromList(combo, other);
        QVERIFY(rig.library->calls.empty());
    }

    // A reset puts the board back at +5.0 dBm, and the boxes say so.
    void resetShowsTheBoardsAmplitude_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("Reset_Board") << "Reset_Board_BitBtn";
        QTest::newRow("reference change") << "Ref_Clock_ComboBox";
    }

    void resetShowsTheBoardsAmplitude()
    {
        QFETCH(QString, action);
        GuiRig rig(kOneBoard);
        rig.start();
        auto* ch1 = rig.control<QComboBox>("CH1_Amplitude_ComboBox");
        auto* ch2 = rig.control<QComboBox>("CH2_Amplitude_ComboBox");
        // Moves both boxes away from +5.0 dBm first, or the reset would have nothing to put back.
        // The check after it confirms that the choice reached the board.
        pickFromList(ch1, 3);
        pickFromList(ch2, 1);
        QCOMPARE(rig.library->board(0).output(1).powerStep, 0u);

        if (action == u"Reset_Board_BitBtn") {
            rig.click("Reset_Board_BitBtn");
        } else {
            pickFromList(rig.control<QComboBox>("Ref_Clock_ComboBox"), 1);
        }

        const sim::SimBoard& board = rig.library->board(0);
        QCOMPARE(board.output(1).powerStep, 3u);
        // Channel 2 is disabled, yet its power step is reset like that of channel 1.
        QCOMPARE(board.output(2).powerStep, 3u);
        QCOMPARE(ch1->currentText(), QStringLiteral("+5.0 dBm"));
        QCOMPARE(ch2->currentText(), QStringLiteral("+5.0 dBm"));
        // Choosing -4.0 dBm again is a change once more.
        rig.forgetCalls();
        // Were the old choice still remembered after the reset, this pick would pass as no change,
        // and the board would stay at +5.0 dBm while the box says -4.0.
        pickFromList(ch1, 3);
        QCOMPARE(rig.linkCalls(), pairs(1));
        QCOMPARE(board.output(1).powerStep, 0u);
    }

    // The Enable action whose own open fails ends there: no Set action.
    void enableAfterFailedOpen()
    {
        GuiRig rig(kOneBoard);
        rig.start();
        // Set after start(), so the start-up still opens its links normally and only the click
        // meets the failure.
        rig.library->faults.openStatus = usb::FT_DEVICE_NOT_OPENED;
        rig.forgetCalls();
        QTest::mouseClick(rig.control<QCheckBox>("Enable_CH2_CheckBox"), Qt::LeftButton);
        // No "close 0" follows, since nothing was opened, and a Set action would have logged a
        // second "open 0".
        QCOMPARE(rig.linkCalls(), QStringList{"open 0"});
    }

    void reset_data()
    {
        QTest::addColumn<bool>("clearFirst");
        QTest::addColumn<int>("boardItem");
        QTest::addColumn<QStringList>("memo");
        QTest::addColumn<int>("links");
        // What the start-up itself writes to the memo: the card list, then the result of its
        // reset.
        const QStringList started{"", "VQ5320 #1 Detected, S/N = QM000001, Desc = VQ5320_A", "",
                                  "vq5320 #1 Initialized Successfully."};
        QTest::newRow("card 1") << false << 0 << started + QStringList{"", "vq5320 #1 Initialized Successfully."}
                                << 4;
        QTest::newRow("clear first") << true << 0 << QStringList{"", "vq5320 #1 Initialized Successfully."} << 4;
        // Without such a board the action writes its blank line and stops, with no link opened and
        // no reset words sent.
        QTest::newRow("card beyond boards") << false << 1 << started + QStringList{""} << 0;
    }

    void reset()
    {
        QFETCH(bool, clearFirst);
        QFETCH(int, boardItem);
        QFETCH(QStringList, memo);
        QFETCH(int, links);
        GuiRig rig(kOneBoard);
        rig.start();
        const sim::SimBoard& board = rig.library->board(0);
        // Channel 2 is watched because it stays disabled, so its new words come from the reset and
        // not from a loaded target.
        const std::size_t wordsBefore = board.latchedWords(2).size();
        rig.control<QCheckBox>("Clear_Before_Command_CheckBox")->setChecked(clearFirst);
        rig.control<QComboBox>("Board_Number_ComboBox")->setCurrentIndex(boardItem);
        rig.forgetCalls();

        rig.click("Reset_Board_BitBtn");

        QCOMPARE(rig.memoLines(), memo);
        QCOMPARE(rig.linkCalls(), pairs(links));
        // Expects the reset sequence exactly when links are expected, so the row without a board
        // also proves that it is absent.
        QCOMPARE(containsSequence(wordsSince(board, 2, wordsBefore), vq5320::ResetWords[vq5320::InternalReference][1]),
                 links > 0);
    }

    void resetFailure()
    {
        GuiRig rig(kOneBoard);
        rig.start();
        // Set after start(), so only the reset below fails. The memo shows the library's status as
        // its number, here 4.
        rig.library->faults.bitModeStatus = usb::FT_IO_ERROR;
        const std::size_t latchedBefore = rig.library->board(0).latches().size();

        rig.click("Reset_Board_BitBtn");

        const QStringList memo = rig.memoLines();
        // Only the last two lines matter, as the start-up text stands above them. The extra
        // parentheses keep the macro from splitting the list at its comma.
        QCOMPARE(memo.mid(memo.size() - 2), (QStringList{"", "vq5320_Initialize() failed. Status = 4"}));
        // The failure comes before anything is latched, so the board keeps the state it had.
        QCOMPARE(rig.library->board(0).latches().size(), latchedBefore);
        // The link was opened before the failing call and has to be closed on this path too.
        QVERIFY(!rig.anyLinkOpen());
    }

    // Under another program name the board is never reset and the reference
    // is never sent, but the Set actions still run.
    void otherProgramName()
    {
        GuiRig rig(kOneBoard, {QStringLiteral("/usr/bin/klt47000")});
        rig.start();
        rig.openDiagnosticsPage();
        // The refused start-up leaves no card selected; listing the cards selects card 1, which
        // the actions below need.
        rig.click("List_Cards_Button");
        auto* boards = rig.control<QComboBox>("Board_Number_ComboBox");
        QVERIFY(boards->isEnabled());
        QCOMPARE(boards->currentText(), QStringLiteral("VQ5320 # 1"));
        const QStringList memo = rig.memoLines();
        rig.forgetCalls();

        rig.click("Reset_Board_BitBtn");
        // The click still writes its blank line, but no call reaches the library.
        QCOMPARE(rig.memoLines(), memo + QStringList{""});
        QVERIFY(rig.library->calls.empty());

        QTest::keyClick(rig.control<QComboBox>("Ref_Clock_ComboBox"), Qt::Key_Down);
        QCOMPARE(rig.linkCalls(), pairs(3));
        const sim::SimBoard& board = rig.library->board(0);
        // Searches the full log because linkCalls() keeps only opens and closes. The three links
        // above are still made, but without this call.
        QVERIFY(std::find(rig.library->calls.begin(), rig.library->calls.end(), "bitmode 0") ==
                rig.library->calls.end());
        // The box now shows the external reference while the board stays on its internal 50 MHz.
        QCOMPARE(double(board.output(1).referenceHz), 50.0e6);
        QVERIFY(!board.latchedWords(1).empty());
        // Counted from the very start of the rig: channel 2 has latched no word at all, so neither
        // the start-up nor the two actions reset it. Channel 1 has words, which come from its Set
        // actions.
        QVERIFY(board.latchedWords(2).empty());
        QVERIFY(!rig.anyLinkOpen());
    }
};

VQ5320_GUI_TEST_MAIN(FrequencyPageTest)
#include "tst_frequency_page.moc"
