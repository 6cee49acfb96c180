// Conversion and range errors: the standard error box with its exact text,
// OK and Cancel, the card's link closed behind the abandoned action, and the
// program's end after an error in the command-line hand-off.
#include "gui_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

using guitest::GuiRig;

namespace {

constexpr const char* kOneBoard = "VQ5320_A:QM000001";

// A click on the named control, or for the reference box a text typed over it.
void act(GuiRig& rig, const QString& control)
{
    // Kept in a variable because constData() is used in later statements, after a temporary would
    // be gone.
    const QByteArray name = control.toLatin1();
    if (control == u"Ref_Clock_ComboBox") {
        QLineEdit* edit = rig.control<QComboBox>(name.constData())->lineEdit();
        edit->clear();
        // One key only, since actionError() expects exactly one error box.
        QTest::keyClicks(edit, "x");
    } else if (auto* check = rig.form->findChild<QCheckBox*>(control)) {
        QTest::mouseClick(check, Qt::LeftButton);
    } else {
        rig.click(name.constData());
    }
}

}  // namespace

// The cases provoke an error through a real control, or through the command line, and then read
// what the rig recorded: box texts, exit codes, link state and the bytes that reached the board.
// The exit callback only records its code, so a test can go on checking after the program "ended".
class ErrorBoxTest : public QObject {
    Q_OBJECT

private slots:
    void errorText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        QTest::newRow("full stop added") << "Range check error" << guitest::errorBoxText("Range check error.");
        QTest::newRow("full stop kept") << "Bad." << guitest::errorBoxText("Bad.");
    }

    void errorText()
    {
        QFETCH(QString, message);
        QFETCH(QString, text);
        QCOMPARE(Vq5320Application::errorBoxText(message), text);
    }

    void actionError_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("message");
        // Whether bytes reach the board before the error. The Set action converts its text before
        // sending anything, while reset and enable have already sent something when they come to
        // the bad target.
        QTest::addColumn<bool>("sentBefore");
        QTest::newRow("Set_CH1, not a number") << "CH1_Target_Edit" << "abc" << "Set_CH1_Frequency_BitBtn"
                                               << "\"abc\" is an invalid float." << false;
        // Commas are removed as thousands separators before the conversion, so the message quotes
        // an empty text and not ",,".
        QTest::newRow("Set_CH1, commas only") << "CH1_Target_Edit" << ",," << "Set_CH1_Frequency_BitBtn"
                                              << "\"\" is an invalid float." << false;
        QTest::newRow("Reset_Board, bad CH1 target") << "CH1_Target_Edit" << "1.2.3" << "Reset_Board_BitBtn"
                                                     << "\"1.2.3\" is an invalid float." << true;
        QTest::newRow("Enable_CH2, bad CH2 target") << "CH2_Target_Edit" << "12e" << "Enable_CH2_CheckBox"
                                                    << "\"12e\" is an invalid float." << true;
        // An empty edit name tells actionError() to type no target, as act() does the typing here.
        QTest::newRow("reference typed over") << "" << "" << "Ref_Clock_ComboBox" << "Range check error." << false;
    }

    // OK abandons the action, with the card's link closed behind it.
    void actionError()
    {
        QFETCH(QString, edit);
        QFETCH(QString, text);
        QFETCH(QString, control);
        QFETCH(QString, message);
        QFETCH(bool, sentBefore);
        GuiRig rig(kOneBoard);
        rig.start();
        if (!edit.isEmpty()) {
            rig.setText(edit.toLatin1().constData(), text);
        }
        // Counted after the start-up, which writes to the board itself.
        const std::size_t pinBytes = rig.library->board(0).pinBytes().size();

        act(rig, control);

        QCOMPARE(rig.errorBoxTexts, QStringList{guitest::errorBoxText(message)});
        QVERIFY(!rig.anyLinkOpen());
        QCOMPARE(rig.library->board(0).pinBytes().size() > pinBytes, sentBefore);
        // The value loaded at start-up. A failed action must not touch it, not even the one for
        // channel 2.
        QCOMPARE(rig.control<QLineEdit>("CH1_Actual_Edit")->text(), QStringLiteral("1.000000000E+8"));
        QVERIFY(rig.form->isVisible());
        QVERIFY(rig.exitCodes.isEmpty());
    }

    // The reset stops at the failing Set action: no output switches follow.
    void resetAbandoned()
    {
        GuiRig rig(kOneBoard);
        rig.start();
        rig.control<QCheckBox>("Clear_Before_Command_CheckBox")->setChecked(true);
        const sim::SimBoard& board = rig.library->board(0);
        // Taken before the reset, so the difference further down belongs to the click alone.
        const std::size_t ch2Words = board.latchedWords(2).size();
        rig.setText("CH1_Target_Edit", "abc");
        rig.click("Reset_Board_BitBtn");
        // The success line shows that the reset itself was done before the bad CH1 target stopped
        // the action.
        QCOMPARE(rig.memoLines(), QStringList({"", "vq5320 #1 Initialized Successfully."}));
        // Channel 2's six reset words and not its output switch.
        QCOMPARE(board.latchedWords(2).size(), ch2Words + 6);
        QVERIFY(!rig.anyLinkOpen());
    }

    void cancelEndsProgram()
    {
        GuiRig rig(kOneBoard);
        rig.start();
        // Answers the box with Cancel from here on. The start-up before it is expected to need no
        // answer.
        rig.answerOk = false;
        rig.setText("CH1_Target_Edit", "abc");
        rig.click("Set_CH1_Frequency_BitBtn");
        QCOMPARE(rig.errorBoxTexts.size(), 1);
        // Cancel ends the program with code 0, the same code as a scripted run.
        QCOMPARE(rig.exitCodes, QList<int>{0});
        QVERIFY(!rig.anyLinkOpen());
    }

    void commandLineError_data()
    {
        QTest::addColumn<QStringList>("parameters");
        QTest::addColumn<bool>("answerOk");
        QTest::addColumn<QString>("message");
        // Eight parameters with only the second unreadable, so the message has to name "abc".
        const QStringList badFloat{"1", "abc", "2.4e9", "1", "1", "0", "3", "1"};
        QTest::newRow("bad float, OK") << badFloat << true << "\"abc\" is an invalid float.";
        QTest::newRow("bad float, Cancel") << badFloat << false << "\"abc\" is an invalid float.";
        // The keyword is not recognised in lower case, so the word is read as the first number and
        // fails as an integer.
        QTest::newRow("keyword in lower case") << QStringList{"load_script", "1", "1", "1", "1"} << true
                                               << "\"load_script\" is an invalid integer.";
        QTest::newRow("ten parameters") << QStringList{"1", "1e8", "1e8", "1", "1", "0", "0", "0", "x", "y"} << true
                                        << "Range check error.";
    }

    // Whatever the box is answered, a scripted run ends with 0 and leaves no
    // window and no open link behind.
    void commandLineError()
    {
        QFETCH(QStringList, parameters);
        QFETCH(bool, answerOk);
        QFETCH(QString, message);
        // The program name has to come first, because GuiRig takes the first argument as the name
        // and passes the rest to the form as parameters.
        GuiRig rig(kOneBoard, QStringList{guitest::kProgram} + parameters);
        // Set before start(), since the parameters are handled during the first show and the box
        // is answered there.
        rig.answerOk = answerOk;
        rig.start();
        QCOMPARE(rig.errorBoxTexts, QStringList{guitest::errorBoxText(message)});
        // Looks at the native window as well, which could stay on screen after the form is hidden.
        QVERIFY(!rig.windowOnScreen());
        QVERIFY(!rig.anyLinkOpen());
        QCOMPARE(rig.exitCodes, QList<int>{0});
    }
};

VQ5320_GUI_TEST_MAIN(ErrorBoxTest)
#include "tst_error_box.moc"
