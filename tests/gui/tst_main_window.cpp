// The main window as a whole: its controls, the start-up on first show, the
// hidden diagnostics tab, the command-line hand-off and closing.
#include "file_board_keeper.h"
#include "gui_test_support.h"

#include "synth_registers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>

#include <algorithm>

using guitest::GuiRig;

namespace {

// What a control shows as its text.
QString shownText(QWidget* control)
{
    // The casts name unrelated widget classes, so at most one of them fits a control and their
    // order does not matter.
    if (auto* label = qobject_cast<QLabel*>(control)) {
        return label->text();
    }
    // QAbstractButton is the shared base of QPushButton and QCheckBox, so one branch gives the
    // caption of both kinds.
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        return button->text();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        return edit->text();
    }
    // For an editable box this is the text in its edit field, which need not be one of the items:
    // the board box shows "VQ5320 Not Found" while its list holds only "VQ5320 # 1" to "VQ5320 #
    // 4".
    if (auto* box = qobject_cast<QComboBox*>(control)) {
        return box->currentText();
    }
    if (auto* group = qobject_cast<QGroupBox*>(control)) {
        return group->title();
    }
    if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) {
        return memo->toPlainText();
    }
    // A page's parent is the stack inside the tab widget, and the tab widget is the parent of that
    // stack, hence two steps up. The control must have a parent, because the first step is
    // dereferenced unchecked; a missing grandparent is fine, as qobject_cast turns null into null.
    if (auto* pages = qobject_cast<QTabWidget*>(control->parentWidget()->parentWidget())) {
        return pages->tabText(pages->indexOf(control));
    }
    // The plain frames and the tab widget itself end here, as they have no caption to read.
    return QString();
}

// The list entries in order, without regard to which one is selected or what an editable box
// shows.
QStringList itemsOf(const QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i) {
        items.append(box->itemText(i));
    }
    return items;
}

// True when the words latched by a channel begin with the whole reset sequence; words that follow
// it, such as a later frequency setting, do not matter.
bool startsWith(const std::vector<std::uint32_t>& words, const vq5320::ResetSequence& sequence)
{
    // The size test has to come first: std::equal reads as many words as the sequence has and
    // would run past the end of a shorter vector.
    return words.size() >= sequence.size() && std::equal(sequence.begin(), sequence.end(), words.begin());
}

// The memo after start-up with QM000001 alone. The empty strings are blank memo lines, and they
// count, since the whole list is compared.
const QStringList kOneBoardStartUp{
    QString(),
    QStringLiteral("VQ5320 #1 Detected, S/N = QM000001, Desc = VQ5320_A"),
    QString(),
    QStringLiteral("vq5320 #1 Initialized Successfully."),
};

// The link calls of a start-up that resets the card at list index i: reset,
// Set CH1, Set CH2, output switches.
QStringList startUpLinkCalls(int i)
{
    // Each of the four actions opens and closes the link for itself, so index 0 gives eight
    // entries: "open 0", "close 0", four times over. A link kept open across two actions would
    // make the lists differ.
    QStringList calls;
    for (int action = 0; action < 4; ++action) {
        calls << QStringLiteral("open %1").arg(i) << QStringLiteral("close %1").arg(i);
    }
    return calls;
}

// The program and eight parameters. Going by what commandLineSetUp expects, they are board 1, the
// two frequencies, both outputs on, amplitude entries 0 and 3, and 1 for the external reference.
const QStringList kCommandLine{guitest::kProgram, "1", "100.0e6", "2.4e9", "1", "1", "0", "3", "1"};

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// test of that name. Every test builds its own GuiRig, so no window, simulated board or call list
// carries over from one test or row to the next.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        // The control's name serves twice, as the row's tag in the test output and as the object
        // name to look up. The text is a QString because one label holds a character outside
        // ASCII.
        const auto row = [](const char* name, const char* kind, const QString& text) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind) << text;
        };
        row("KLT47000_Label", "QLabel", "VQ5320, 25MHz - 6.0Ghz, 1ppm, Clock Synthesizer");
        row("Quellmar_Label", "QLabel", QStringLiteral("Quellmar\u00AE"));
        row("Panel1", "QFrame", "");
        row("Panel2", "QFrame", "");
        row("PageControl1", "QTabWidget", "");
        // The two pages are plain widgets, so their expected text is the tab's title, which
        // shownText finds through the parents.
        row("USB_Diag", "QWidget", "USB_Diag");
        row("Frequency_Control", "QWidget", "Frequency_Control");
        // The raw text ends in a line break. memoLines(), used by the other tests, gives the same
        // memo as the single entry "Diag_Memo".
        row("Diag_Memo", "QPlainTextEdit", "Diag_Memo\n");
        row("Clear_Screen_Button", "QPushButton", "Clear_Screen");
        row("Clear_Before_Command_CheckBox", "QCheckBox", "Clear_Before_Command");
        row("List_Cards_Button", "QPushButton", "List_Cards");
        row("List_Card_Detail_Button", "QPushButton", "List_Card_Detail");
        row("Open_Driver_Button", "QPushButton", "Open_Driver");
        row("Close_Driver_Button", "QPushButton", "Close_Driver");
        row("Initialize_GroupBox", "QGroupBox", "(1)  Initialize");
        row("Reset_Board_BitBtn", "QPushButton", "Reset_Board");
        row("Ref_Clock_Label", "QLabel", "Ref_Clock (MHz): ");
        row("Ref_Clock_ComboBox", "QComboBox", "50 MHz Internal");
        row("Set_Fixed_Freq_GroupBox", "QGroupBox", "(2)  Set_Fixed_Frequency    ( 25.0e6 < F < 6.0e9 )");
        row("Enable_Label", "QLabel", "Enable");
        row("Freq_Target_Label", "QLabel", "Target");
        row("Freq_Actual_Label", "QLabel", "Actual");
        row("Aplitude_Label", "QLabel", " Amplitude ");
        row("Enable_CH1_CheckBox", "QCheckBox", "CH1");
        row("Set_CH1_Frequency_BitBtn", "QPushButton", "Set_CH1");
        row("CH1_Target_Edit", "QLineEdit", "100.0e6");
        // Before any frequency is set, the Actual field has the same spelling as the target.
        // Setting the channel rewrites it as "1.000000000E+8", and startUp tells a set channel
        // from an untouched one by that difference.
        row("CH1_Actual_Edit", "QLineEdit", "100.0e6");
        row("CH1_Amplitude_ComboBox", "QComboBox", "+5.0 dBm");
        row("Enable_CH2_CheckBox", "QCheckBox", "CH2");
        row("Set_CH2_Frequency_BitBtn", "QPushButton", "Set_CH2");
        row("CH2_Target_Edit", "QLineEdit", "100.0e6");
        row("CH2_Actual_Edit", "QLineEdit", "100.0e6");
        row("CH2_Amplitude_ComboBox", "QComboBox", "+5.0 dBm");
        row("Board_Number_ComboBox", "QComboBox", "VQ5320 Not Found");
        row("SN_Detail_Label", "QLabel", "No SN Available");
        row("Close_BitBtn", "QPushButton", "Close");
    }

    // Every control of the form, by name, of its kind, with its first text.
    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, text);
        // The rig is not started, so the texts are the ones the form has when created, before the
        // first show changes the memo, the serial label and the board box.
        GuiRig rig("VQ5320_A:QM000001");
        auto* control = rig.form->findChild<QWidget*>(name);
        QVERIFY2(control != nullptr, qPrintable(name));
        // This compares the exact class name and not the inheritance, so a page that became a
        // QFrame would fail although it is still a QWidget.
        QCOMPARE(control->metaObject()->className(), kind);
        QCOMPARE(shownText(control), text);
    }

    // Reset_Board's red text is for a button that can be clicked: disabled
    // (during a sweep) it is grey as every other disabled button.
    void resetBoardIsRedOnlyWhileEnabled()
    {
        GuiRig rig("VQ5320_A:QM000001");
        auto* reset = rig.control<QPushButton>("Reset_Board_BitBtn");
        // The window is not shown in this test, and a widget normally gets its final style and
        // font just before its first show, so this is asked for before the picture is taken.
        reset->ensurePolished();
        const auto redPixels = [reset] {
            const QImage image = reset->grab().toImage();
            int count = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    // Red must be strong while green and blue are both weak, which grey cannot
                    // meet because its three parts are equal: (200, 40, 40) counts, (160, 160,
                    // 160) does not. Blended pixels at the edges of the letters may miss the
                    // limits, so the test asks only for some red and not for an amount.
                    count += pixel.red() > 150 && pixel.green() < 90 && pixel.blue() < 90 ? 1 : 0;
                }
            }
            return count;
        };
        reset->setEnabled(true);
        // This also proves that the count can find the red text at all; without it, the zero below
        // would pass on a button that is not red in either state.
        QVERIFY(redPixels() > 0);
        reset->setEnabled(false);
        QCOMPARE(redPixels(), 0);
    }

    // Alt and a letter that no visible button takes (Alt+R, the hidden Sweep
    // page's Run) types nothing into a field; the letter alone still types.
    void altAndALetterTypeNothing()
    {
        GuiRig rig("VQ5320_A:QM000001");
        auto* target = rig.control<QLineEdit>("CH1_Target_Edit");
        // The key goes straight to the field, so the unchanged text shows that the field itself
        // drops the combination.
        QTest::keyClick(target, Qt::Key_R, Qt::AltModifier);
        QCOMPARE(target->text(), QStringLiteral("100.0e6"));
        // End puts the cursor behind the last character, so that the 5 turns "100.0e6" into
        // "100.0e65". It shows that the field does take typing and that the text above did not
        // stay unchanged for want of input.
        QTest::keyClick(target, Qt::Key_End);
        QTest::keyClick(target, Qt::Key_5);
        QCOMPARE(target->text(), QStringLiteral("100.0e65"));
    }

    // What the constructor alone sets up, before start(). startUp and otherProgramName build on
    // these values: the first checks what start-up changes, the second that nothing changes.
    void createdState()
    {
        GuiRig rig("VQ5320_A:QM000001");
        TMain_Form& form = *rig.form;
        QCOMPARE(form.objectName(), QStringLiteral("Main_Form"));
        QVERIFY(form.windowTitle().isEmpty());
        QCOMPARE(form.size(), QSize(675, 418));
        // Equal smallest and largest sizes mean that the window cannot be resized, which goes with
        // the absent maximize button.
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);
        QCOMPARE(rig.control<QWidget>("PageControl1")->size(), QSize(657, 304));
        QCOMPARE(rig.control<QWidget>("Diag_Memo")->size(), QSize(488, 224));
        QCOMPARE(rig.control<QWidget>("Panel2")->size(), QSize(42, 26));

        auto* pages = rig.control<QTabWidget>("PageControl1");
        QCOMPARE(pages->widget(0), rig.control<QWidget>("USB_Diag"));
        // The diagnostics page comes first in the tab order, yet the frequency page is the one in
        // front.
        QCOMPARE(pages->currentWidget(), rig.control<QWidget>("Frequency_Control"));
        // The tab is visible on creation; it is the start-up under the product's own name that
        // hides it.
        QVERIFY(rig.diagnosticsTabVisible());

        auto* boards = rig.control<QComboBox>("Board_Number_ComboBox");
        QVERIFY(!boards->isEnabled());
        QVERIFY(boards->isEditable());
        QCOMPARE(itemsOf(boards), QStringList({"VQ5320 # 1", "VQ5320 # 2", "VQ5320 # 3", "VQ5320 # 4"}));
        auto* reference = rig.control<QComboBox>("Ref_Clock_ComboBox");
        QVERIFY(reference->isEditable());
        QCOMPARE(itemsOf(reference), QStringList({"50 MHz Internal", "10 MHz External"}));
        for (const char* name : {"CH1_Amplitude_ComboBox", "CH2_Amplitude_ComboBox"}) {
            auto* amplitude = rig.control<QComboBox>(name);
            // With a fixed list the box can show only one of these four entries. The first, +5.0
            // dBm, is the one for which startUp finds power step 3 on the board.
            QVERIFY(!amplitude->isEditable());
            QCOMPARE(itemsOf(amplitude), QStringList({"+5.0 dBm", "+2.0 dBm", "-1.0 dBm", "-4.0 dBm"}));
        }
        QVERIFY(rig.control<QCheckBox>("Enable_CH1_CheckBox")->isChecked());
        // Channel 2 starts switched off, which is why startUp expects its output to be disabled
        // after the reset.
        QVERIFY(!rig.control<QCheckBox>("Enable_CH2_CheckBox")->isChecked());
        QVERIFY(!rig.control<QCheckBox>("Clear_Before_Command_CheckBox")->isChecked());
        QVERIFY(rig.control<QLineEdit>("CH1_Actual_Edit")->isReadOnly());
        QVERIFY(rig.control<QLineEdit>("CH2_Actual_Edit")->isReadOnly());
        QVERIFY(!rig.control<QLineEdit>("CH1_Target_Edit")->isReadOnly());
        auto* memo = rig.control<QPlainTextEdit>("Diag_Memo");
        QVERIFY(!memo->isReadOnly());
        QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
        // QFontInfo describes the font that was really found on the system, while the widget's
        // QFont would only repeat what was asked for.
        QVERIFY(QFontInfo(memo->font()).fixedPitch());
        QVERIFY(QFontInfo(rig.control<QLabel>("SN_Detail_Label")->font()).fixedPitch());
        // Creating the form makes no call to the USB library; the first access belongs to the
        // first show.
        QVERIFY(rig.library->calls.empty());
    }

    // The device list is written as description:serial, separated by commas, and the order gives
    // each device its list index.
    void startUp_data()
    {
        QTest::addColumn<QString>("devices");
        QTest::addColumn<QStringList>("memo");
        QTest::addColumn<QString>("serialLabel");
        QTest::addColumn<QString>("boardBox");
        QTest::addColumn<QString>("ch1Actual");
        QTest::addColumn<int>("resetIndex");  // list index of the board reset, -1 for none

        QTest::newRow("one board") << "VQ5320_A:QM000001" << kOneBoardStartUp
                                   << "Quellmar S/N = VQ5320_A, USB QM000001" << "VQ5320 # 1" << "1.000000000E+8" << 0;
        // All three boards are listed, but only the first is initialized, and the other two must
        // receive nothing.
        QTest::newRow("three boards")
            << "VQ5320_A:QM000001,VQ5320_B:QM000002,VQ5320_C:QM000003"
            << QStringList{"",
                           "VQ5320 #1 Detected, S/N = QM000001, Desc = VQ5320_A",
                           "VQ5320 #2 Detected, S/N = QM000002, Desc = VQ5320_B",
                           "VQ5320 #3 Detected, S/N = QM000003, Desc = VQ5320_C",
                           "",
                           "vq5320 #1 Initialized Successfully."}
            << "Quellmar S/N = VQ5320_A, USB QM000001" << "VQ5320 # 1" << "1.000000000E+8" << 0;
        QTest::newRow("no board") << "" << QStringList{"", "NO VQ5320 cards found."} << "No SN Available"
                                  << "VQ5320 Not Found" << "100.0e6" << -1;
        // Board numbers count VQ5320 boards only, while list indexes count every device. The probe
        // takes index 0, so the board at index 1 is still #1, and the link calls must read "open
        // 1" and "close 1".
        QTest::newRow("other device first")
            << "FT232R_Probe:FT000009,VQ5320_B:QM000002"
            << QStringList{"", "VQ5320 #1 Detected, S/N = QM000002, Desc = VQ5320_B", "",
                           "vq5320 #1 Initialized Successfully."}
            << "Quellmar S/N = VQ5320_B, USB QM000002" << "VQ5320 # 1" << "1.000000000E+8" << 1;
    }

    void startUp()
    {
        QFETCH(QString, devices);
        QFETCH(QStringList, memo);
        QFETCH(QString, serialLabel);
        QFETCH(QString, boardBox);
        QFETCH(QString, ch1Actual);
        QFETCH(int, resetIndex);
        GuiRig rig(devices.toLatin1().constData());
        rig.start();

        QCOMPARE(QString::fromStdString(rig.driver.ExeFileName()), QStringLiteral("vq5320_gui"));
        QVERIFY(rig.form->isVisible());
        QVERIFY(!rig.diagnosticsTabVisible());
        QCOMPARE(rig.memoLines(), memo);
        QCOMPARE(rig.control<QLabel>("SN_Detail_Label")->text(), serialLabel);
        auto* boards = rig.control<QComboBox>("Board_Number_ComboBox");
        QCOMPARE(boards->currentText(), boardBox);
        // The box can be used just when a board was found, which the row expresses as a reset
        // index of 0 or more.
        QCOMPARE(boards->isEnabled(), resetIndex >= 0);
        QCOMPARE(rig.control<QLineEdit>("CH1_Actual_Edit")->text(), ch1Actual);
        // The field keeps its created text, since start-up sets a frequency on channel 1 only.
        QCOMPARE(rig.control<QLineEdit>("CH2_Actual_Edit")->text(), QStringLiteral("100.0e6"));
        QVERIFY(rig.exitCodes.isEmpty());
        QVERIFY(!rig.anyLinkOpen());

        QCOMPARE(rig.linkCalls(), resetIndex >= 0 ? startUpLinkCalls(resetIndex) : QStringList());
        for (std::size_t i = 0; i < rig.library->deviceCount(); ++i) {
            sim::SimDevice& device = rig.library->device(i);
            // The cast keeps the comparison signed. With resetIndex -1 no device matches, so each
            // one is checked for having received nothing.
            if (int(i) != resetIndex) {
                // A device that is no VQ5320 has no simulated board behind it, so the pointer is
                // tested before the pin bytes are read.
                QVERIFY(device.board == nullptr || device.board->pinBytes().empty());
                continue;
            }
            const sim::SimBoard& board = *device.board;
            // latchedWords() counts channels from 1 and ResetWords from 0. Only the beginning is
            // compared, because the words of the frequency setting follow the reset.
            QVERIFY(startsWith(board.latchedWords(1), vq5320::ResetWords[vq5320::InternalReference][0]));
            QVERIFY(startsWith(board.latchedWords(2), vq5320::ResetWords[vq5320::InternalReference][1]));
            const sim::ChannelOutput ch1 = board.output(1);
            // A failed QVERIFY leaves the test function, so the optional is not dereferenced below
            // when it is empty.
            QVERIFY(ch1.hz.has_value());
            QCOMPARE(double(*ch1.hz), 100.0e6);
            QVERIFY(ch1.enabled);
            QCOMPARE(ch1.powerStep, 3u);
            QVERIFY(!board.output(2).enabled);
            // Channel 2 got its reset words and its output switch, no frequency.
            QCOMPARE(board.latchedWords(2).size(), vq5320::ResetWords[0][1].size() + 1);
        }
    }

    void otherProgramName_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("fileName");
        // The capitals alone make the difference: the comparison with the tag is case-sensitive.
        QTest::newRow("tag in capitals") << QStringList{"/usr/bin/VQ5320_gui"} << "VQ5320_gui";
        // Backslashes split a path on every platform the test runs on, and the extension stays in
        // the name.
        QTest::newRow("windows path") << QStringList{"C:\\Tools\\klt47000.exe"} << "klt47000.exe";
        // A drive's colon also ends the directory part, even with no backslash after it.
        QTest::newRow("drive only") << QStringList{"D:klt47000.exe"} << "klt47000.exe";
        // A complete set of parameters changes nothing under another name: no board is touched and
        // the program is not asked to exit.
        QTest::newRow("with parameters") << QStringList{"/opt/quellmar/VQ5320_GUI"} + kCommandLine.mid(1)
                                         << "VQ5320_GUI";
    }

    // Without the lower-case tag the window stays as created and touches no board.
    void otherProgramName()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, fileName);
        GuiRig rig("VQ5320_A:QM000001", arguments);
        rig.start();

        QCOMPARE(QString::fromStdString(rig.driver.ExeFileName()), fileName);
        QVERIFY(rig.form->isVisible());
        QVERIFY(rig.diagnosticsTabVisible());
        QCOMPARE(rig.memoLines(), QStringList{"Diag_Memo"});
        auto* boards = rig.control<QComboBox>("Board_Number_ComboBox");
        QVERIFY(!boards->isEnabled());
        QCOMPARE(boards->currentText(), QStringLiteral("VQ5320 Not Found"));
        QVERIFY(rig.library->calls.empty());
        QVERIFY(rig.exitCodes.isEmpty());
    }

    void panel2_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("visibleAtStart");
        QTest::newRow("product name") << guitest::kProgram << false;
        QTest::newRow("other name") << QStringLiteral("/usr/bin/klt47000") << true;
    }

    // The first click must invert the tab's state and the second restore it, from both a hidden
    // and a visible start.
    void panel2()
    {
        QFETCH(QString, program);
        QFETCH(bool, visibleAtStart);
        GuiRig rig("VQ5320_A:QM000001", {program});
        rig.start();
        QCOMPARE(rig.diagnosticsTabVisible(), visibleAtStart);
        QTest::mouseClick(rig.control<QWidget>("Panel2"), Qt::LeftButton);
        QCOMPARE(rig.diagnosticsTabVisible(), !visibleAtStart);
        QTest::mouseClick(rig.control<QWidget>("Panel2"), Qt::LeftButton);
        QCOMPARE(rig.diagnosticsTabVisible(), visibleAtStart);
    }

    // The full set-up from eight parameters, with no window left on screen.
    void commandLineSetUp()
    {
        GuiRig rig("VQ5320_A:QM000001", kCommandLine);
        rig.start();

        // The rig records exit requests, so the test can go on after them. The list must hold
        // exactly one entry, so a second request would fail too.
        QCOMPARE(rig.exitCodes, QList<int>{0});
        QVERIFY(!rig.windowOnScreen());
        QVERIFY(rig.errorBoxTexts.isEmpty());
        QVERIFY(!rig.anyLinkOpen());
        const sim::SimBoard& board = rig.library->board(0);
        const sim::ChannelOutput ch1 = board.output(1);
        const sim::ChannelOutput ch2 = board.output(2);
        QCOMPARE(double(ch1.referenceHz), 10.0e6);
        QVERIFY(ch1.hz.has_value() && ch2.hz.has_value());
        QCOMPARE(double(*ch1.hz), 100.0e6);
        QCOMPARE(double(*ch2.hz), 2.4e9);
        QVERIFY(ch1.enabled && ch2.enabled);
        // The amplitude entry and the power step run in opposite directions: entry 0, +5.0 dBm,
        // gives step 3, and entry 3, -4.0 dBm, gives step 0.
        QCOMPARE(ch1.powerStep, 3u);
        QCOMPARE(ch2.powerStep, 0u);
        // Start-up's own work is skipped: no listing into the memo.
        QCOMPARE(rig.memoLines(), QStringList{"Diag_Memo"});
    }

    void commandLineWithoutSetUp_data()
    {
        QTest::addColumn<QString>("devices");
        QTest::addColumn<QStringList>("parameters");
        QTest::newRow("no board, bad texts") << "" << QStringList{"x", "y", "z", "1", "1"};
        QTest::newRow("Load_Script") << "VQ5320_A:QM000001" << QStringList{"Load_Script", "1", "1", "1", "1"};
        QTest::newRow("four parameters") << "VQ5320_A:QM000001" << QStringList{"1", "100e6", "100e6", "1"};
        // The parameters are complete and well formed, but they name board 2 while only one is
        // attached; board 1 must not be set in its place.
        QTest::newRow("card beyond boards") << "VQ5320_A:QM000001" << QStringList{"2", "1e8", "1e8", "1", "1", "0", "0", "0"};
    }

    // Parameters always end the program with 0, also when nothing is set up.
    void commandLineWithoutSetUp()
    {
        QFETCH(QString, devices);
        QFETCH(QStringList, parameters);
        GuiRig rig(devices.toLatin1().constData(), QStringList{guitest::kProgram} + parameters);
        rig.start();
        QCOMPARE(rig.exitCodes, QList<int>{0});
        QVERIFY(!rig.windowOnScreen());
        QVERIFY(rig.errorBoxTexts.isEmpty());
        QVERIFY(!rig.anyLinkOpen());
        // The rows list only VQ5320 boards, so each index has a board. With no device the loop
        // does not run, and the exit code and the absent error box are the whole test.
        for (std::size_t i = 0; i < rig.library->deviceCount(); ++i) {
            QVERIFY(rig.library->board(i).pinBytes().empty());
        }
    }

    // A board another program holds: a box and a memo line say which, and
    // nothing reaches the board. Once it is free, the window starts from what
    // that program left there: its reference shows after the reset.
    void boardHeldByAnotherProgram()
    {
        // The directory is declared before the keepers and the rig, so it is removed only after
        // they are gone.
        QTemporaryDir locks;
        QVERIFY(locks.isValid());
        // Two keepers on one directory play two programs within this process. That is why the
        // message below names this process's own id as the holder.
        FileBoardKeeper server(locks.path().toStdString(), "vq5320_scpi");
        FileBoardKeeper window(locks.path().toStdString(), "vq5320_gui");
        vq5320::BoardRecord record;
        std::string refusal;
        QVERIFY(server.take("QM000001", record, refusal));

        // The rig holds a pointer to the window's keeper, which must therefore be declared first
        // and outlive it.
        GuiRig rig("VQ5320_A:QM000001", {guitest::kProgram}, &window);
        rig.start();
        const QString inUse = QStringLiteral("VQ5320 #1 is in use: vq5320_scpi (process %1) has held it since ")
                                  .arg(QCoreApplication::applicationPid());
        // The count equals that of an ordinary start with one board; the refusal stands where the
        // success line would be.
        QCOMPARE(rig.memoLines().size(), 4);
        // Only the beginning is compared, because the line goes on with the time of the take.
        QVERIFY2(rig.memoLines().last().startsWith(inUse), qPrintable(rig.memoLines().last()));
        QCOMPARE(rig.informationBoxTexts.size(), 1);
        QVERIFY(rig.informationBoxTexts.first().startsWith(inUse));
        QVERIFY(rig.informationBoxTexts.first().endsWith(QStringLiteral(".\n\nNothing was sent to it.")));
        QVERIFY(rig.linkCalls().isEmpty());
        QVERIFY(rig.library->board(0).pinBytes().empty());

        // The server leaves the board on the external reference.
        record.state = vq5320::BoardRecord::State::Known;
        record.refIsExternal = 1;
        record.portByte = 0x43;
        for (int channel = 1; channel <= 2; ++channel) {
            for (const std::uint32_t word : vq5320::ResetWords[vq5320::ExternalReference][channel - 1]) {
                // Words are filed by channel, counted from 1, and by the register address in their
                // masked bits. When a sequence writes one address twice, the later word replaces
                // the earlier, as it does in the register itself.
                record.words[std::size_t(channel)][word & vq5320::kAddressMask] = word;
            }
        }
        // The record has to be complete before this call, which stores it and frees the board for
        // the window's keeper.
        server.giveBack("QM000001", record);
        rig.click("Reset_Board_BitBtn");
        QCOMPARE(rig.memoLines().last(), QStringLiteral("vq5320 #1 Initialized Successfully."));
        // Entry 1 is "10 MHz External". The box stood on the internal reference until now, so the
        // value can only have come from the server's record.
        QCOMPARE(rig.control<QComboBox>("Ref_Clock_ComboBox")->currentIndex(), 1);
        QCOMPARE(double(rig.library->board(0).output(1).referenceHz), 10e6);
        QVERIFY(startsWith(rig.library->board(0).latchedWords(1), vq5320::ResetWords[vq5320::ExternalReference][0]));
    }

    // Closing leaves a link opened by hand as it is.
    void closeButton()
    {
        GuiRig rig("VQ5320_A:QM000001");
        rig.start();
        // Start-up has hidden the diagnostics page, so it is opened first to reach the driver
        // button.
        rig.openDiagnosticsPage();
        rig.click("Open_Driver_Button");
        QVERIFY(rig.library->isOpen(0));
        // Start-up and Open_Driver have made calls of their own; dropping them here leaves the
        // last check with only what closing causes.
        rig.forgetCalls();
        rig.click("Close_BitBtn");
        QVERIFY(!rig.windowOnScreen());
        QVERIFY(rig.library->isOpen(0));
        QVERIFY(rig.library->calls.empty());
    }
};

// The test class is defined in a .cpp file, so the moc output has to be included below for its
// meta-object to be built.
VQ5320_GUI_TEST_MAIN(MainWindowTest)
#include "tst_main_window.moc"
