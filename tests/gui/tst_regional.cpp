// The window under the regional number settings of the environment's locale,
// which the test's entry in CTest pins (LC_ALL) together with the decimal
// separator it must give (VQ5320_TEST_DECIMAL): start-up, typed targets and
// the command-line hand-off.
#include "gui_test_support.h"

#include "number_text.h"
#include "point_list.h"
#include "point_list_table.h"
#include "sweep_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>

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

    // The Sweep page reads the regional separator, refuses the other one
    // where it is a comma (a thousands group there), and saves lists with
    // "." for the console tool.
    void sweepPage()
    {
        GuiRig rig(kOneBoard);
        rig.start();
        auto* page = rig.control<SweepPage>("Sweep");
        rig.control<QTabWidget>("PageControl1")->setCurrentWidget(page);
        rig.control<QComboBox>("Sweep_Channel_ComboBox")->setCurrentIndex(1);
        rig.control<QComboBox>("Sweep_Mode_ComboBox")->setCurrentIndex(1);
        rig.setText("Sweep_Start_Edit", regional("2400.5 MHz"));
        rig.setText("Sweep_Stop_Edit", regional("2.4015G"));
        rig.setText("Sweep_Points_Edit", "3");
        rig.setText("Sweep_Dwell_Edit", regional("0.5 ms"));
        QTRY_VERIFY(rig.control<QPushButton>("Sweep_Run_Button")->isEnabled());
        rig.click("Sweep_Run_Button");
        QTRY_VERIFY_WITH_TIMEOUT(!page->running(), 20000);
        QVERIFY2(rig.control<QLabel>("Sweep_Status_Label")->text().startsWith("Done: 3 points"),
                 qPrintable(rig.control<QLabel>("Sweep_Status_Label")->text()));
        QVERIFY2(std::abs(outputHz(rig, 2) - 2401.5e6) < 1e4, qPrintable(QString::number(outputHz(rig, 2), 'f', 1)));
        // The regional numbers fit where the others do.
        QTRY_COMPARE(guitest::layoutFaults(page), QStringList());
        QCOMPARE(rig.control<QLineEdit>("CH2_Target_Edit")->text(), regional("2.401500000E+9"));

        auto* refusal = rig.control<QLabel>("Sweep_Start_Edit_Refusal");
        rig.setText("Sweep_Start_Edit", "2.5 GHz");
        if (separator() == u",") {
            QTRY_COMPARE(refusal->text(), QString("\"2.5 GHz\" has a \".\": the decimal separator here is \",\""));
        } else {
            QTRY_VERIFY(rig.control<QPushButton>("Sweep_Run_Button")->isEnabled());
            QVERIFY(refusal->text().isEmpty());
        }

        auto* table = rig.control<PointListTable>("Sweep_List_Table");
        table->setRowCount(1);
        table->setText(0, 0, regional("433.92 MHz"));
        table->setText(0, 1, regional("1.5 ms"));
        QTemporaryDir folder;
        const QString file = folder.filePath("list.txt");
        QCOMPARE(table->save(file), std::optional<QString>());
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray text = saved.readAll();
        QVERIFY2(!text.contains(','), text.constData());
        const auto read = vq5320::ParsePointList(text.toStdString(), vq5320::SweepDuration(0), 0);
        QVERIFY(read);
        QCOMPARE(read.points.size(), std::size_t(1));
        QCOMPARE(read.points[0].target, Extended(433.92e6));
        QCOMPARE(read.points[0].dwell, vq5320::SweepDuration(1'500'000));
        // Loaded back, the table shows the regional separator again.
        QCOMPARE(table->load(file, vq5320::SweepDuration(0), 0), std::optional<QString>());
        QCOMPARE(table->text(0, 0), regional("433.92 MHz"));
        QCOMPARE(table->text(0, 1), "1500 us");

        // Powers in the regional separator too, and read back from it.
        QCOMPARE(rig.control<QComboBox>("Sweep_Power_ComboBox")->itemText(0), regional("+5.0 dBm"));
        QCOMPARE(table->text(0, 2), regional("+5.0 dBm"));
        table->setText(0, 2, regional("-1.0 dBm"));
        const auto made = table->points();
        QVERIFY2(made, made ? "" : made.refusal->message().c_str());
        QCOMPARE(made.points.at(0).amplitude, std::optional<std::int32_t>(2));

        // Kept for the next start with "." whatever the separator, and shown
        // in the separator of the day again.
        rig.form.reset();
        QSettings kept(QSettings::IniFormat, QSettings::UserScope, "Quellmar", "vq5320");
        QCOMPARE(kept.value("sweep/dwell").toString(), "0.5 ms");
        SweepPage again(rig.driver);
        QCOMPARE(again.findChild<QLineEdit*>("Sweep_Dwell_Edit")->text(), regional("0.5 ms"));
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
