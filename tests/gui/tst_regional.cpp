// The window under the regional number settings of the environment's locale,
// which the test's entry in CTest pins (LC_ALL) together with the decimal
// separator it must give (VQ5320_TEST_DECIMAL): start-up, typed targets and
// the command-line hand-off.
#include "gui_test_support.h"

#include "number_text.h"

#include <QCheckBox>
#include <QLineEdit>

using guitest::GuiRig;

namespace {

constexpr const char* kOneBoard = "VQ5320_A:QM000001";

QString separator() { return QString::fromStdString(vq5320::defaultNumberFormat().decimalSeparator); }

// A number text written with a full stop, in the regional form.
QString regional(QString text) { return text.replace(u'.', separator()); }

double outputHz(const GuiRig& rig, int channel) { return double(rig.library->board(0).output(channel).hz.value()); }

}  // namespace

class RegionalTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A locale missing on the machine falls back to the C rules: that
        // must fail here, not pass unnoticed.
        QCOMPARE(separator(), qEnvironmentVariable("VQ5320_TEST_DECIMAL"));
    }

    void startUp()
    {
        GuiRig rig(kOneBoard);
        rig.start();
        QVERIFY(rig.errorBoxTexts.isEmpty());
        QCOMPARE(rig.memoLines(), (QStringList{"", "VQ5320 #1 Detected, S/N = QM000001, Desc = VQ5320_A", "",
                                               "vq5320 #1 Initialized Successfully."}));
        QCOMPARE(rig.control<QLineEdit>("CH1_Target_Edit")->text(), regional("100.0e6"));
        QCOMPARE(rig.control<QLineEdit>("CH2_Target_Edit")->text(), regional("100.0e6"));
        QCOMPARE(rig.control<QLineEdit>("CH1_Actual_Edit")->text(), regional("1.000000000E+8"));
        QCOMPARE(outputHz(rig, 1), 100.0e6);
    }

    // A comma is the decimal separator where the locale says so, and a
    // thousands group everywhere else.
    void typedTarget_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("hertz");
        QTest::addColumn<QString>("actual");
        QTest::newRow("regional decimal") << regional("2.4e9") << 2.4e9 << regional("2.400000000E+9");
        if (separator() == u",") {
            QTest::newRow("decimal comma") << "100,0e6" << 100.0e6 << "1,000000000E+8";
        } else {
            QTest::newRow("thousands commas") << "2,400,000,000" << 2.4e9 << regional("2.400000000E+9");
        }
    }

    void typedTarget()
    {
        QFETCH(QString, text);
        QFETCH(double, hertz);
        QFETCH(QString, actual);
        GuiRig rig(kOneBoard);
        rig.start();
        rig.setText("CH2_Target_Edit", text);
        QTest::mouseClick(rig.control<QCheckBox>("Enable_CH2_CheckBox"), Qt::LeftButton);
        QVERIFY(rig.errorBoxTexts.isEmpty());
        QCOMPARE(outputHz(rig, 2), hertz);
        QCOMPARE(rig.control<QLineEdit>("CH2_Actual_Edit")->text(), actual);
    }

    void commandLine()
    {
        GuiRig rig(kOneBoard, {guitest::kProgram, "1", regional("100.0e6"), regional("2.4e9"), "1", "1", "0", "3", "1"});
        rig.start();
        QVERIFY(rig.errorBoxTexts.isEmpty());
        QCOMPARE(rig.exitCodes, QList<int>{0});
        QCOMPARE(outputHz(rig, 1), 100.0e6);
        QCOMPARE(outputHz(rig, 2), 2.4e9);
    }
};

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    Vq5320Application application(argc, argv);
    RegionalTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_regional.moc"
