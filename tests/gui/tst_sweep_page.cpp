// The Sweep page on a simulated board: a run clicked in the window sends what
// the console tool's sweep and list send; Stop and closing the window end
// with whole frames and the link closed; the refusals beside the fields are
// the console tool's; lists the window saves are the console tool's lists.
#include "gui_test_support.h"

#include "background_job.h"
#include "event_latency_probe.h"
#include "loaded_points_model.h"
#include "number_text.h"
#include "point_list.h"
#include "point_list_table.h"
#include "sim_environment.h"
#include "subcommands.h"
#include "sweep_page.h"
#include "sweep_plot.h"
#include "unit_text.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDropEvent>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QDir>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using guitest::GuiRig;

namespace {

constexpr const char* kOneBoard = "VQ5320_A:QM000001";

// What the console tool did on a simulated board of its own.
struct ConsoleRun {
    int exitCode = 0;
    std::string out;
    std::string err;
    std::unique_ptr<sim::SimUsbLibrary> library;
};

ConsoleRun runConsoleTool(const QStringList& arguments)
{
    ConsoleRun run;
    std::string error;
    run.library = sim::makeSimulator(kOneBoard, nullptr, &error);
    std::vector<std::string> argv{"vq5320_cli"};
    for (const QString& argument : arguments) {
        argv.push_back(argument.toStdString());
    }
    cli::SubcommandContext context;
    context.library = [&run]() -> usb::UsbLibrary& { return *run.library; };
    std::ostringstream out;
    std::ostringstream err;
    run.exitCode = cli::runSubcommand(argv, context, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

std::vector<std::uint32_t> wordsSince(const sim::SimBoard& board, int channel, std::size_t since)
{
    std::vector<std::uint32_t> words = board.latchedWords(channel);
    words.erase(words.begin(), words.begin() + std::ptrdiff_t(since));
    return words;
}

SweepPage* sweepPage(const GuiRig& rig) { return rig.control<SweepPage>("Sweep"); }

// Starts the window and goes to the Sweep page.
void startOnSweepPage(GuiRig& rig)
{
    rig.start();
    rig.control<QTabWidget>("PageControl1")->setCurrentWidget(sweepPage(rig));
}

int loadedRows(const GuiRig& rig) { return rig.control<QTableView>("Sweep_Loaded_Table")->model()->rowCount(); }

// The whole status message: the label shows as much as fits its lines.
QString status(const GuiRig& rig) { return rig.control<QLabel>("Sweep_Status_Label")->toolTip(); }

// The count of "Stopped after N points".
int stoppedAfter(const GuiRig& rig)
{
    const auto match = QRegularExpression(QStringLiteral("^Stopped after (\\d+) points?; the link is closed\\.$"))
                           .match(status(rig));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// The board's latch lines idle high: no frame was left half sent.
bool framesWhole(const GuiRig& rig) { return (rig.library->board(0).pins() & 0x03) == 0x03; }

struct Settings {
    int channel = 1;
    int mode = 0;  // 0 by step, 1 by points, 2 logarithmic, 3 list
    // Null: the field keeps the page's text.
    QString start = QString();
    QString stop = QString();
    QString step = QString();
    QString points = QString();
    QString dwell = QStringLiteral("1 ms");
    int power = 0;
    QString passes = QStringLiteral("1");
    bool backAndForth = false;
    bool reset = false;
};

void fill(GuiRig& rig, const Settings& settings)
{
    rig.control<QComboBox>("Sweep_Channel_ComboBox")->setCurrentIndex(settings.channel - 1);
    rig.control<QComboBox>("Sweep_Mode_ComboBox")->setCurrentIndex(settings.mode);
    const std::pair<const char*, QString> texts[] = {{"Sweep_Start_Edit", settings.start},
                                                     {"Sweep_Stop_Edit", settings.stop},
                                                     {"Sweep_Step_Edit", settings.step},
                                                     {"Sweep_Points_Edit", settings.points},
                                                     {"Sweep_Dwell_Edit", settings.dwell},
                                                     {"Sweep_Repeat_Edit", settings.passes}};
    for (const auto& [name, text] : texts) {
        if (!text.isNull()) {
            rig.setText(name, text);
        }
    }
    rig.control<QComboBox>("Sweep_Power_ComboBox")->setCurrentIndex(settings.power);
    rig.control<QCheckBox>("Sweep_Back_And_Forth_CheckBox")->setChecked(settings.backAndForth);
    rig.control<QComboBox>("Sweep_Other_Channel_ComboBox")->setCurrentIndex(settings.reset ? 1 : 0);
}

// Clicks Run and waits until the sweep has ended.
void runToEnd(GuiRig& rig)
{
    QVERIFY2(rig.control<QPushButton>("Sweep_Run_Button")->isEnabled(), qPrintable(status(rig)));
    rig.click("Sweep_Run_Button");
    QVERIFY(sweepPage(rig)->running());
    QTRY_VERIFY_WITH_TIMEOUT(!sweepPage(rig)->running(), 30000);
}

// The Frequency_Control page shows the channel's last point and its output on,
// as the board holds them.
void checkFrequencyPage(const GuiRig& rig, int channel, Extended lastTarget)
{
    const QString prefix = QStringLiteral("CH%1_").arg(channel);
    const auto edit = [&](const char* name) { return rig.control<QLineEdit>(qPrintable(prefix + name))->text(); };
    QCOMPARE(edit("Target_Edit"), QString::fromStdString(vq5320::FormatScientific(lastTarget)));
    const auto output = rig.library->board(0).output(channel);
    QVERIFY(output.enabled);
    const double shown = double(vq5320::StrToFloat(edit("Actual_Edit").toStdString()));
    QVERIFY2(std::abs(shown - double(*output.hz)) <= double(*output.hz) * 1e-9,
             qPrintable(edit("Actual_Edit") + QStringLiteral(" against %1").arg(double(*output.hz), 0, 'f', 3)));
    QVERIFY(rig.control<QCheckBox>(qPrintable(QStringLiteral("Enable_CH%1_CheckBox").arg(channel)))->isChecked());
}

const char* const kBoardControls[] = {"Reset_Board_BitBtn",     "Ref_Clock_ComboBox",      "Set_CH1_Frequency_BitBtn",
                                      "Set_CH2_Frequency_BitBtn", "CH1_Amplitude_ComboBox", "CH2_Amplitude_ComboBox",
                                      "Enable_CH1_CheckBox",    "Enable_CH2_CheckBox",     "List_Cards_Button",
                                      "List_Card_Detail_Button", "Open_Driver_Button",     "Close_Driver_Button"};

// Drops a file on the page as a file manager does.
void dropFile(QWidget* page, const QString& file)
{
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(file)});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(page, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(page, &drop);
}

std::vector<vq5320::SweepProgress> loadedSteps(const GuiRig& rig)
{
    return static_cast<LoadedPointsModel*>(rig.control<QTableView>("Sweep_Loaded_Table")->model())->rows({}).toVector();
}

// How a running sweep is ended from the window.
enum class SweepEnding { StopButton, WindowClosed };

}  // namespace

Q_DECLARE_METATYPE(Settings)
Q_DECLARE_METATYPE(SweepEnding)

class SweepPageTest : public QObject {
    Q_OBJECT

private slots:
    // Kept running, the console tool takes the channel as a reset left it,
    // and so does the window for channel 2, which its start-up does not load
    // (channel 1 holds its 100 MHz: the window's first words carry that
    // channel's divider, which is what the board holds).
    void runSendsWhatTheConsoleToolSends_data()
    {
        QTest::addColumn<Settings>("settings");
        QTest::addColumn<QStringList>("console");
        QTest::addColumn<double>("lastTarget");
        Settings points{.channel = 1, .mode = 1, .start = "2400 MHz", .stop = "2410 MHz", .points = "6", .power = 2};
        points.reset = true;
        QTest::newRow("by points, reset first")
            << points
            << QStringList{"sweep", "--card", "1", "--channel", "1", "--start", "2400M", "--stop", "2410M",
                           "--points", "6", "--dwell", "1ms", "--power", "2"}
            << 2410e6;
        Settings step{.channel = 2, .mode = 0, .start = "433.92 MHz", .stop = "434.42MHz", .step = "125 kHz"};
        step.passes = "2";
        step.backAndForth = true;
        QTest::newRow("by step, back and forth twice, other channel kept")
            << step
            << QStringList{"sweep", "--card", "1", "--channel", "2", "--start", "433.92M", "--stop", "434.42M",
                           "--step", "125k", "--dwell", "1ms", "--repeat", "2", "--back-and-forth", "--no-reset"}
            << 433.92e6;
        Settings log{.channel = 2, .mode = 2, .start = "25 MHz", .stop = "6 GHz", .points = "5", .power = 3};
        QTest::newRow("logarithmic, other channel kept")
            << log
            << QStringList{"sweep", "--card", "1", "--channel", "2", "--start", "25M", "--stop", "6G", "--points",
                           "5", "--log", "--dwell", "1ms", "--power", "3", "--no-reset"}
            << 6e9;
    }

    void runSendsWhatTheConsoleToolSends()
    {
        QFETCH(Settings, settings);
        QFETCH(QStringList, console);
        QFETCH(double, lastTarget);
        GuiRig rig(kOneBoard);
        startOnSweepPage(rig);
        fill(rig, settings);
        const int other = 3 - settings.channel;
        const sim::SimBoard& board = rig.library->board(0);
        const std::size_t before = board.latchedWords(settings.channel).size();
        const std::size_t otherBefore = board.latchedWords(other).size();
        runToEnd(rig);
        QVERIFY2(status(rig).startsWith(QStringLiteral("Done: ")), qPrintable(status(rig)));

        const ConsoleRun reference = runConsoleTool(console);
        QCOMPARE(reference.exitCode, 0);
        const sim::SimBoard& referenceBoard = reference.library->board(0);
        QVERIFY(!referenceBoard.latchedWords(settings.channel).empty());
        QCOMPARE(wordsSince(board, settings.channel, before), referenceBoard.latchedWords(settings.channel));
        if (settings.reset) {
            QCOMPARE(wordsSince(board, other, otherBefore), referenceBoard.latchedWords(other));
        } else {
            QCOMPARE(board.latchedWords(other).size(), otherBefore);
        }
        QVERIFY(!rig.anyLinkOpen());
        checkFrequencyPage(rig, settings.channel, lastTarget);
        // The frequency axis follows the sweep's spacing.
        QCOMPARE(rig.control<SweepPlot>("Sweep_Plot")->yAxis->scaleType(),
                 settings.mode == 2 ? QCPAxis::stLogarithmic : QCPAxis::stLinear);
    }

    // A list file dropped on the page runs as vq5320_cli list runs it: lines
    // without a dwell or power take the page's.
    void droppedListRunsAsTheConsoleToolsList()
    {
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("band.txt"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("# the band's edges and middle\r\n2.4G\r\n2450MHz 3ms -1dBm\r\n\r\n2483.5M 2ms # last\r\n");
        out.close();

        GuiRig rig(kOneBoard);
        startOnSweepPage(rig);
        fill(rig, Settings{.channel = 2, .dwell = "4 ms", .power = 1});
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(file)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(sweepPage(rig), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(sweepPage(rig), &drop);
        // The file is read on a thread of its own.
        QTRY_COMPARE(rig.control<QComboBox>("Sweep_Mode_ComboBox")->currentIndex(), 3);
        QCOMPARE(rig.control<PointListTable>("Sweep_List_Table")->rowCount(), 3);

        const std::size_t before = rig.library->board(0).latchedWords(2).size();
        runToEnd(rig);
        const ConsoleRun reference = runConsoleTool({"list", "--card", "1", "--channel", "2", "--dwell", "4ms",
                                                     "--power", "1", "--no-reset", file});
        QCOMPARE(reference.exitCode, 0);
        QCOMPARE(wordsSince(rig.library->board(0), 2, before), reference.library->board(0).latchedWords(2));
        checkFrequencyPage(rig, 2, 2483.5e6);
    }

    // Stop, or closing the window, ends the run after the point being
    // loaded: the words sent are those of the points before it, whole, and
    // the link is closed. Meanwhile every control that reaches the board
    // waits, saying why.
    void endingStopsAfterTheLoadedPoint_data()
    {
        QTest::addColumn<SweepEnding>("ending");
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("startMHz");
        QTest::addColumn<bool>("reset");
        QTest::newRow("Stop, reset first") << SweepEnding::StopButton << 1 << 1000 << true;
        QTest::newRow("window closed, other channel kept") << SweepEnding::WindowClosed << 2 << 3000 << false;
    }

    void endingStopsAfterTheLoadedPoint()
    {
        QFETCH(SweepEnding, ending);
        QFETCH(int, channel);
        QFETCH(int, startMHz);
        QFETCH(bool, reset);
        GuiRig rig(kOneBoard);
        startOnSweepPage(rig);
        Settings settings{.channel = channel,
                          .start = QStringLiteral("%1 MHz").arg(startMHz),
                          .stop = QStringLiteral("%1 MHz").arg(startMHz + 999),
                          .step = "1 MHz",
                          .dwell = "5 ms"};
        settings.reset = reset;
        fill(rig, settings);
        const QString tip = rig.control<QWidget>("Set_CH1_Frequency_BitBtn")->toolTip();
        const std::size_t before = rig.library->board(0).latchedWords(channel).size();
        rig.click("Sweep_Run_Button");
        QTRY_VERIFY_WITH_TIMEOUT(loadedRows(rig) >= 3, 10000);
        for (const char* name : kBoardControls) {
            QVERIFY2(!rig.control<QWidget>(name)->isEnabled(), name);
            QCOMPARE(rig.control<QWidget>(name)->toolTip(),
                     QStringLiteral("A sweep is running on the Sweep page: stop it first."));
        }
        QVERIFY(!rig.control<QWidget>("Sweep_Start_Edit")->isEnabled());
        if (ending == SweepEnding::StopButton) {
            rig.click("Sweep_Stop_Button");
            QTRY_VERIFY_WITH_TIMEOUT(!sweepPage(rig)->running(), 10000);
        } else {
            // The window stops the sweep before it closes.
            QVERIFY(rig.form->close());
            QVERIFY(!sweepPage(rig)->running());
        }

        const int loaded = stoppedAfter(rig);
        QVERIFY2(loaded >= 3 && loaded < 1000, qPrintable(status(rig)));
        QCOMPARE(loadedRows(rig), loaded);
        QVERIFY(!rig.anyLinkOpen());
        QVERIFY(framesWhole(rig));
        QStringList console{"sweep",   "--card", "1", "--channel", QString::number(channel),
                            "--start", QStringLiteral("%1M").arg(startMHz),
                            "--stop",  QStringLiteral("%1M").arg(startMHz + loaded - 1),
                            "--step",  "1M"};
        if (!reset) {
            console << "--no-reset";
        }
        const ConsoleRun reference = runConsoleTool(console);
        QCOMPARE(wordsSince(rig.library->board(0), channel, before),
                 reference.library->board(0).latchedWords(channel));
        checkFrequencyPage(rig, channel, (startMHz + loaded - 1) * 1e6);
        for (const char* name : kBoardControls) {
            QVERIFY2(rig.control<QWidget>(name)->isEnabled(), name);
        }
        QCOMPARE(rig.control<QWidget>("Set_CH1_Frequency_BitBtn")->toolTip(), tip);
        QVERIFY(rig.control<QWidget>("Sweep_Start_Edit")->isEnabled());
    }

    // Not the list of controls a sweep disables but the gate behind them:
    // every control of the other two pages that acts on the board, fired as
    // its signal would be (a control added later included), reaches no
    // library call while the sweep runs, and says why in the memo.
    void everyBoardActionWaitsForTheSweep()
    {
        GuiRig rig(kOneBoard);
        startOnSweepPage(rig);
        Settings waiting{.channel = 1, .mode = 1, .start = "1 GHz", .stop = "2 GHz", .points = "2"};
        waiting.dwell = QStringLiteral("60 s");
        fill(rig, waiting);
        rig.click("Sweep_Run_Button");
        QTRY_VERIFY_WITH_TIMEOUT(loadedRows(rig) == 1, 10000);
        // The sweep's thread now waits out the first point's dwell.
        const std::uint64_t calls = rig.library->callCount;
        const QString refusal = QStringLiteral("A sweep is running on the Sweep page: stop it first.");
        // Closing the window and the memo's own controls do not reach the board.
        const QStringList boardless{QStringLiteral("Close_BitBtn"), QStringLiteral("Clear_Screen_Button"),
                                    QStringLiteral("Clear_Before_Command_CheckBox")};
        int fired = 0;
        for (const char* page : {"Frequency_Control", "USB_Diag"}) {
            for (auto* button : rig.control<QWidget>(page)->findChildren<QAbstractButton*>()) {
                if (boardless.contains(button->objectName())) {
                    continue;
                }
                const qsizetype before = rig.memoLines().count(refusal);
                emit button->clicked(false);
                QVERIFY2(rig.memoLines().count(refusal) == before + 1, qPrintable(button->objectName()));
                ++fired;
            }
            for (auto* box : rig.control<QWidget>(page)->findChildren<QComboBox*>()) {
                if (box->count() < 2) {
                    continue;
                }
                const qsizetype before = rig.memoLines().count(refusal);
                const int other = box->currentIndex() == 0 ? 1 : 0;
                box->setCurrentIndex(other);
                emit box->activated(other);
                QVERIFY2(rig.memoLines().count(refusal) == before + 1, qPrintable(box->objectName()));
                ++fired;
            }
        }
        QVERIFY2(fired >= 12, qPrintable(QString::number(fired)));
        QCOMPARE(rig.library->callCount, calls);
        rig.click("Sweep_Stop_Button");
        QTRY_VERIFY_WITH_TIMEOUT(!sweepPage(rig)->running(), 10000);
        QVERIFY(!rig.anyLinkOpen());
        // Afterwards the same controls reach the board again.
        rig.forgetCalls();
        rig.click("Set_CH2_Frequency_BitBtn");
        QCOMPARE(rig.linkCalls(), QStringList({QStringLiteral("open 0"), QStringLiteral("close 0")}));
    }

    // The refusal beside a field is the console tool's for the same text,
    // and nothing can be run while there is one.
    void refusalsAreTheConsoleTools_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("option");
        QTest::newRow("start out of band") << 0 << "Sweep_Start_Edit" << "7 GHz" << "--start";
        QTest::newRow("stop no frequency") << 0 << "Sweep_Stop_Edit" << "two GHz" << "--stop";
        QTest::newRow("bad suffix") << 0 << "Sweep_Start_Edit" << "2.4 mhz" << "--start";
        QTest::newRow("step zero") << 0 << "Sweep_Step_Edit" << "0" << "--step";
        QTest::newRow("too many points by step") << 0 << "Sweep_Step_Edit" << "1 Hz" << "--step";
        QTest::newRow("points zero") << 1 << "Sweep_Points_Edit" << "0" << "--points";
        QTest::newRow("points too many") << 1 << "Sweep_Points_Edit" << "2000000" << "--points";
        QTest::newRow("log points no number") << 2 << "Sweep_Points_Edit" << "ten" << "--points";
        QTest::newRow("dwell negative") << 0 << "Sweep_Dwell_Edit" << "-1 ms" << "--dwell";
        QTest::newRow("dwell bad unit") << 1 << "Sweep_Dwell_Edit" << "5 min" << "--dwell";
        QTest::newRow("passes zero") << 0 << "Sweep_Repeat_Edit" << "0" << "--repeat";
    }

    void refusalsAreTheConsoleTools()
    {
        QFETCH(int, mode);
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, option);
        GuiRig rig(kOneBoard);
        startOnSweepPage(rig);
        rig.control<QComboBox>("Sweep_Mode_ComboBox")->setCurrentIndex(mode);
        auto* refusal = rig.control<QLabel>(qPrintable(field + QStringLiteral("_Refusal")));
        QVERIFY(refusal->text().isEmpty());
        rig.setText(qPrintable(field), text);
        QTRY_VERIFY(!refusal->text().isEmpty());
        QVERIFY(refusal->isVisible());
        QVERIFY(!rig.control<QPushButton>("Sweep_Run_Button")->isEnabled());

        QStringList console{"sweep", "--card", "1", "--channel", "1"};
        const auto value = [&](const char* name) { return rig.control<QLineEdit>(name)->text().remove(u' '); };
        console << "--start" << value("Sweep_Start_Edit") << "--stop" << value("Sweep_Stop_Edit");
        console << (mode == 0 ? "--step" : "--points")
                << value(mode == 0 ? "Sweep_Step_Edit" : "Sweep_Points_Edit");
        if (mode == 2) {
            console << "--log";
        }
        console << "--dwell" << value("Sweep_Dwell_Edit") << "--repeat" << value("Sweep_Repeat_Edit");
        const int at = console.indexOf(option) + 1;
        QVERIFY(at > 0);
        console[at] = text;
        const ConsoleRun reference = runConsoleTool(console);
        QCOMPARE(reference.exitCode, 2);
        QVERIFY2(QString::fromStdString(reference.err).contains(refusal->text()),
                 qPrintable(refusal->text() + QStringLiteral(" not in: ") + QString::fromStdString(reference.err)));
        rig.forgetCalls();
        rig.click("Sweep_Run_Button");
        QVERIFY(!sweepPage(rig)->running());
        QVERIFY(rig.linkCalls().isEmpty());
    }

    // A list the window saves is a list of the console tool's that gives the
    // same points: exact targets and dwells, and the power of each.
    void savedListIsReadByTheConsoleTool()
    {
        GuiRig rig(kOneBoard);
        startOnSweepPage(rig);
        auto* table = rig.control<PointListTable>("Sweep_List_Table");
        const QStringList rows[] = {{"433.92 MHz", "1.5 ms", "+5.0 dBm"},
                                    {"2400.000001 MHz", "250 us", "-4.0 dBm"},
                                    {"5999999999.5", "0.000000123 s", "2dBm"},
                                    {"25M", "1 s", "-1 dBm"}};
        table->setRowCount(0);
        for (const QStringList& row : rows) {
            table->addRow();
            for (int column = 0; column < 3; ++column) {
                table->setText(table->rowCount() - 1, column, row[column]);
            }
        }
        const auto points = table->points();
        QVERIFY2(points, points ? "" : points.refusal->message().c_str());
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("saved.txt"));
        QCOMPARE(table->save(file), std::optional<QString>());

        const ConsoleRun read = runConsoleTool({"list", "--card", "1", "--channel", "1", "--csv", file});
        QCOMPARE(read.exitCode, 0);
        // index, pass, channel, target_hz, reached_hz, dwell_s, time_s, power_dbm, held_s
        QStringList lines = QString::fromStdString(read.out).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), int(points.points.size()) + 1);
        for (std::size_t i = 0; i < points.points.size(); ++i) {
            const QStringList columns = lines[int(i) + 1].split(u',');
            std::string reason;
            QCOMPARE(vq5320::ParseFrequency(columns[3].toStdString(), &reason).value_or(-1), points.points[i].target);
            QCOMPARE(vq5320::ParseDuration(columns[5].toStdString() + "s", &reason).value_or(vq5320::SweepDuration(-1)),
                     points.points[i].dwell);
            QCOMPARE(vq5320::ParseAmplitude(columns[7].toStdString() + "dBm", &reason).value_or(-1),
                     points.points[i].amplitude.value_or(-2));
        }
    }

    // Back and forth, a later pass leaves its turning point out: the time
    // left counts 7 loads of 3 points in 3 passes, not 9.
    void timeLeftCountsTheTurningPointsOnce()
    {
        GuiRig rig(kOneBoard);
        startOnSweepPage(rig);
        fill(rig, Settings{.mode = 1, .start = "1000 MHz", .stop = "1002 MHz", .points = "3", .dwell = "400 ms",
                           .passes = "3", .backAndForth = true});
        rig.click("Sweep_Run_Button");
        QVERIFY(sweepPage(rig)->running());
        auto* bar = rig.control<QProgressBar>("Sweep_Progress_Bar");
        const QRegularExpression shown(QStringLiteral("^(\\d) of 7 points, pass (\\d) of 3, ([\\d.]+) s left$"));
        QTRY_VERIFY_WITH_TIMEOUT(shown.match(bar->format()).hasMatch(), 20000);
        const auto match = shown.match(bar->format());
        const int loaded = match.captured(1).toInt();
        // 2.8 s planned, less 0.4 s for each load before this one's.
        const double expected = 2.8 - 0.4 * (loaded - 1);
        QVERIFY2(std::abs(match.captured(3).toDouble() - expected) <= 0.15, qPrintable(bar->format()));
        rig.click("Sweep_Stop_Button");
        QTRY_VERIFY_WITH_TIMEOUT(!sweepPage(rig)->running(), 20000);
    }

    // The loaded points: copied as tab-separated text, and as CSV with exact
    // hertz.
    void loadedPointsCopyAndCsv()
    {
        GuiRig rig(kOneBoard);
        startOnSweepPage(rig);
        fill(rig, Settings{.mode = 1, .start = "1000 MHz", .stop = "1000.3 MHz", .points = "4"});
        runToEnd(rig);
        QCOMPARE(loadedRows(rig), 4);
        QGuiApplication::clipboard()->clear();
        rig.click("Sweep_Copy_Button");
        QTRY_VERIFY(!QGuiApplication::clipboard()->text().isEmpty());
        const QStringList copied = QGuiApplication::clipboard()->text().split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(copied.size(), 5);
        QVERIFY(copied[0].startsWith(QStringLiteral("Time (s)\tPass\tTarget (MHz)\tReached (MHz)")));
        QCOMPARE(copied[2].split(u'\t')[2], QStringLiteral("1000.100000"));

        auto* model = rig.control<QTableView>("Sweep_Loaded_Table")->model();
        const std::string csv = static_cast<LoadedPointsModel*>(model)->csvText(1);
        const QStringList lines = QString::fromStdString(csv).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[0], QStringLiteral("index,pass,channel,target_hz,reached_hz,dwell_s,time_s,power_dbm,held_s"));
        // A point's hold is the time to the next point's load; the newest one's is not known.
        const QStringList third = lines[3].split(u',');
        const QStringList last = lines[4].split(u',');
        QVERIFY(std::abs(third[8].toDouble() - (last[6].toDouble() - third[6].toDouble())) <= 2e-6);
        QCOMPARE(last.mid(0, 4), (QStringList{"4", "1", "1", "1000300000"}));
        const double reached = last[4].toDouble();
        QCOMPARE(reached, double(*rig.library->board(0).output(1).hz));
        QCOMPARE(last[5], QStringLiteral("0.001"));
        QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d{6}$")).match(last[6]).hasMatch());
        QCOMPARE(last[7], QStringLiteral("5"));
        QCOMPARE(last[8], QString());
    }

    // The page's choice of what to do with a late point reaches the engine.
    // Each point's load (one USB write) takes 1.5 ms, longer than its 1 ms
    // dwell, so every point is late: catch-up and stretch load every point,
    // back to back (they part only after a stall, which the engine's own
    // tests make), skip leaves out the points whose time has passed.
    void latePolicyReachesTheEngine_data()
    {
        QTest::addColumn<QString>("policy");
        QTest::newRow("catch-up") << "catch-up";
        QTest::newRow("stretch") << "stretch";
        QTest::newRow("skip") << "skip";
    }

    void latePolicyReachesTheEngine()
    {
        QFETCH(QString, policy);
        GuiRig rig(kOneBoard);
        rig.library->costs.perCall = std::chrono::microseconds(1500);
        startOnSweepPage(rig);
        fill(rig, Settings{.mode = 1, .start = "1000 MHz", .stop = "1100 MHz", .points = "30", .dwell = "1 ms"});
        auto* late = rig.control<QComboBox>("Sweep_Late_ComboBox");
        late->setCurrentIndex(late->findText(policy));
        QVERIFY(late->currentIndex() >= 0);
        runToEnd(rig);
        const auto steps = loadedSteps(rig);
        if (policy == "skip") {
            QVERIFY2(steps.size() < 30 && !steps.empty(), qPrintable(QString::number(steps.size())));
            return;
        }
        QCOMPARE(steps.size(), std::size_t(30));
        std::vector<vq5320::SweepDuration> gaps;
        for (std::size_t at = 1; at < steps.size(); ++at) {
            gaps.push_back(steps[at].loadedAt - steps[at - 1].loadedAt);
        }
        std::sort(gaps.begin(), gaps.end());
        const auto shortest = std::chrono::duration<double, std::milli>(gaps.front()).count();
        const auto median = std::chrono::duration<double, std::milli>(gaps[gaps.size() / 2]).count();
        QVERIFY2(shortest >= 1.4 && median < 2.4,
                 qPrintable(QStringLiteral("%1 ms, %2 ms").arg(shortest).arg(median)));
    }

    // A continuous run that cannot keep a 100 us dwell says so, with the
    // time a point actually takes; the plot stays within its bounds.
    void lateRunIsNoticed()
    {
        GuiRig rig(kOneBoard);
        rig.library->costs = latency::sweepCosts();
        startOnSweepPage(rig);
        fill(rig, Settings{.mode = 1, .start = "1000 MHz", .stop = "1100 MHz", .points = "5", .dwell = "100 us"});
        rig.control<QCheckBox>("Sweep_Continuous_CheckBox")->setChecked(true);
        auto* notice = rig.control<QLabel>("Sweep_Late_Notice_Label");
        rig.click("Sweep_Run_Button");
        QTRY_VERIFY_WITH_TIMEOUT(!notice->text().isEmpty(), 10000);
        const auto shown = QRegularExpression(QStringLiteral("^running late: a point every (\\d+(\\.\\d+)?) (us|ms), "
                                                             "planned 100 us$"))
                               .match(notice->text());
        QVERIFY2(shown.hasMatch(), qPrintable(notice->text()));
        // One USB write a point: 125 us for the call, 100 us for its 600 pin bytes.
        const double every = shown.captured(1).toDouble() * (shown.captured(3) == "ms" ? 1000 : 1);
        QVERIFY2(every >= 200, qPrintable(notice->text()));
        auto* plot = rig.control<SweepPlot>("Sweep_Plot");
        // Three passes of five points planned, and the end of the last one.
        QVERIFY(plot->loadedCount() <= 10 && plot->plannedCount() <= 16);
        rig.click("Sweep_Stop_Button");
        QTRY_VERIFY_WITH_TIMEOUT(!sweepPage(rig)->running(), 10000);
        QVERIFY(!rig.anyLinkOpen());
        QVERIFY2(notice->text().isEmpty(), qPrintable(notice->text()));
        // A run that keeps its dwell shows none.
        rig.control<QCheckBox>("Sweep_Continuous_CheckBox")->setChecked(false);
        fill(rig, Settings{.mode = 1, .start = "1000 MHz", .stop = "1100 MHz", .points = "3", .dwell = "5 ms"});
        QTRY_VERIFY(rig.control<QPushButton>("Sweep_Run_Button")->isEnabled());
        runToEnd(rig);
        QVERIFY2(notice->text().isEmpty(), qPrintable(notice->text()));
        QCOMPARE(rig.control<QProgressBar>("Sweep_Progress_Bar")->format(), QStringLiteral("done"));
    }

    // The plot window is a window of its own that shows the run as the page
    // does, follows the newest loaded row, and closes with the page.
    void plotWindowFollowsTheRun()
    {
        QPointer<QWidget> window;
        {
            GuiRig rig(kOneBoard);
            startOnSweepPage(rig);
            fill(rig, Settings{.mode = 1, .start = "1000 MHz", .stop = "1100 MHz", .points = "300"});
            const auto openWindow = [&rig] {
                rig.click("Sweep_Plot_Window_Button");
                const auto tops = QApplication::topLevelWidgets();
                const auto found = std::find_if(tops.begin(), tops.end(), [](QWidget* top) {
                    return top->objectName() == QStringLiteral("Sweep_Plot_Window") && top->isVisible();
                });
                return found == tops.end() ? nullptr : *found;
            };
            window = openWindow();
            QVERIFY(window != nullptr);
            QVERIFY(window->isWindow() && window->isVisible());
            QVERIFY(!rig.form->isAncestorOf(window));
            QTableView* table = window->findChild<QTableView*>("Sweep_Window_Loaded_Table");
            QCOMPARE(table->model(), rig.control<QTableView>("Sweep_Loaded_Table")->model());
            window->resize(500, 300);
            runToEnd(rig);
            QCOMPARE(window->findChild<SweepPlot*>("Sweep_Window_Plot")->loadedCount(), 300);
            QCOMPARE(table->verticalScrollBar()->value(), table->verticalScrollBar()->maximum());
            QVERIFY(table->verticalScrollBar()->maximum() > 0);
            // Closed, and opened again after the run, it shows the run.
            window->close();
            QTRY_VERIFY(window.isNull());
            window = openWindow();
            QVERIFY(window != nullptr);
            QCOMPARE(window->findChild<SweepPlot*>("Sweep_Window_Plot")->loadedCount(), 300);
            table = window->findChild<QTableView*>("Sweep_Window_Loaded_Table");
            window->resize(500, 300);
            // Scrolled away from the bottom during a run, the table stays
            // where the user put it.
            fill(rig, Settings{.mode = 1, .start = "1000 MHz", .stop = "1100 MHz", .points = "3000"});
            QTRY_VERIFY(rig.control<QPushButton>("Sweep_Run_Button")->isEnabled());
            rig.click("Sweep_Run_Button");
            QTRY_VERIFY_WITH_TIMEOUT(loadedRows(rig) > 100, 10000);
            table->verticalScrollBar()->setValue(0);
            const int seen = loadedRows(rig);
            QTRY_VERIFY_WITH_TIMEOUT(loadedRows(rig) > seen + 100, 10000);
            QCOMPARE(table->verticalScrollBar()->value(), 0);
            rig.click("Sweep_Stop_Button");
            QTRY_VERIFY_WITH_TIMEOUT(!sweepPage(rig)->running(), 10000);
        }
        QVERIFY(window.isNull());
    }

    // Lists as long as the window holds: read on a thread of their own,
    // removed in bulk, selected rows that are not neighbours removed as
    // chosen; a named pipe is refused unread.
    void longListsAndPipes()
    {
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("long.txt"));
        {
            std::ofstream out(file.toStdString());
            for (int point = 0; point < 100'000; ++point) {
                out << 100'000'000 + point * 1000 << " 1ms\n";
            }
        }
        GuiRig rig(kOneBoard);
        startOnSweepPage(rig);
        auto* table = rig.control<PointListTable>("Sweep_List_Table");
        dropFile(sweepPage(rig), file);
        QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 100'000, 30000);
        QCOMPARE(status(rig), QStringLiteral("100000 points loaded from long.txt."));
        QTRY_VERIFY(rig.control<QPushButton>("Sweep_Run_Button")->isEnabled());
        table->selectAll();
        rig.click("Sweep_List_Remove_Button");
        QCOMPARE(table->rowCount(), 0);
        QTRY_VERIFY(!rig.control<QPushButton>("Sweep_Run_Button")->isEnabled());

        table->setRowCount(6);
        for (int row = 0; row < 6; ++row) {
            table->setText(row, 0, QStringLiteral("%1 MHz").arg(1000 + row));
        }
        table->clearSelection();
        for (const int row : {1, 3, 4}) {
            table->selectionModel()->select(table->model()->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        rig.click("Sweep_List_Remove_Button");
        QStringList left;
        for (int row = 0; row < table->rowCount(); ++row) {
            left << table->text(row, 0);
        }
        QCOMPARE(left, (QStringList{"1000 MHz", "1002 MHz", "1005 MHz"}));

#ifndef _WIN32
        const QString pipe = folder.filePath(QStringLiteral("pipe"));
        QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        dropFile(sweepPage(rig), pipe);
        QTRY_VERIFY(!sweepPage(rig)->busy());
        QCOMPARE(status(rig), QStringLiteral("pipe is not a regular file: a pipe or device is not read as a list"));
        QCOMPARE(table->rowCount(), 3);
#endif
    }

    // A run that cannot open the board leaves no "starting" behind, and one
    // that completes ends at "done", not at the time left before its last
    // point.
    void progressBarEnds()
    {
        GuiRig rig(kOneBoard);
        rig.start();
        rig.openDiagnosticsPage();
        rig.click("Open_Driver_Button");
        rig.control<QTabWidget>("PageControl1")->setCurrentWidget(sweepPage(rig));
        fill(rig, Settings{.mode = 1, .start = "1000 MHz", .stop = "1100 MHz", .points = "2", .dwell = "100 ms"});
        auto* bar = rig.control<QProgressBar>("Sweep_Progress_Bar");
        runToEnd(rig);
        QVERIFY2(status(rig).contains(QStringLiteral("cannot be opened")), qPrintable(status(rig)));
        QCOMPARE(bar->format(), QString());
        rig.openDiagnosticsPage();
        rig.click("Close_Driver_Button");
        rig.control<QTabWidget>("PageControl1")->setCurrentWidget(sweepPage(rig));
        runToEnd(rig);
        QVERIFY2(status(rig).startsWith(QStringLiteral("Done: 2 points")), qPrintable(status(rig)));
        QCOMPARE(bar->format(), QStringLiteral("done"));
        QCOMPARE(bar->value(), bar->maximum());
    }

    // Save CSV without an extension writes a .csv file, read and written
    // away from the window's thread.
    void saveCsvAddsItsExtension()
    {
        QTemporaryDir folder;
        GuiRig rig(kOneBoard);
        startOnSweepPage(rig);
        QString folderAsked;
        sweepPage(rig)->setFileChooser([&](bool save, const QString&, const QString&, const QString& from) {
            folderAsked = from;
            return save ? folder.filePath(QStringLiteral("points")) : QString();
        });
        fill(rig, Settings{.mode = 1, .start = "1000 MHz", .stop = "1000.3 MHz", .points = "4"});
        runToEnd(rig);
        rig.click("Sweep_Save_CSV_Button");
        QTRY_COMPARE(status(rig), QStringLiteral("4 points saved to points.csv."));
        QFile saved(folder.filePath(QStringLiteral("points.csv")));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll().count('\n'), 5);
        // The next dialog opens where the last file went.
        rig.click("Sweep_Save_CSV_Button");
        QTRY_VERIFY(!sweepPage(rig)->busy());
        QCOMPARE(QDir(folderAsked), QDir(folder.path()));
    }

    // Nothing on the page is cut off or moves: idle, with a refusal under
    // each typed field, with a message longer than the status lines, and
    // after a run; the buttons stay where they are whatever the lines say.
    void layoutFits()
    {
        GuiRig rig(kOneBoard);
        startOnSweepPage(rig);
        auto* page = sweepPage(rig);
        const auto places = [&rig, page] {
            QList<QRect> rects;
            for (const char* name : {"Sweep_Run_Button", "Sweep_Stop_Button", "Sweep_Other_Channel_ComboBox",
                                     "Sweep_List_Add_Button", "Sweep_List_Remove_Button", "Sweep_List_Load_Button",
                                     "Sweep_List_Save_Button", "Sweep_Copy_Button", "Sweep_Save_CSV_Button",
                                     "Sweep_Progress_Bar"}) {
                const auto* widget = rig.control<QWidget>(name);
                rects << QRect(widget->mapTo(page, QPoint(0, 0)), widget->size());
            }
            return rects;
        };
        const QList<QRect> idle = places();
        auto* scroll = rig.control<QScrollArea>("Sweep_Settings_Scroll");
        QTRY_COMPARE(guitest::layoutFaults(page), QStringList());
        QVERIFY(!scroll->verticalScrollBar()->isVisible());

        const std::pair<const char*, const char*> refused[] = {{"Sweep_Start_Edit", "2.4 mhz"},
                                                               {"Sweep_Stop_Edit", "two GHz"},
                                                               {"Sweep_Step_Edit", "ten"},
                                                               {"Sweep_Dwell_Edit", "5 min"},
                                                               {"Sweep_Repeat_Edit", "0"}};
        for (const auto& [field, text] : refused) {
            rig.setText(field, text);
        }
        QTRY_VERIFY(rig.control<QLabel>("Sweep_Start_Edit_Refusal")->isVisible());
        QTRY_COMPARE(guitest::layoutFaults(page), QStringList());
        QCOMPARE(places(), idle);
        QVERIFY(rig.control<QWidget>("Sweep_Other_Channel_ComboBox")->isVisible());

        fill(rig, Settings{.mode = 1, .start = "1000 MHz", .stop = "1100 MHz", .points = "3"});
        QTemporaryDir folder;
        const QString name = QString(150, u'n') + QStringLiteral(" and a long name.txt");
        dropFile(page, folder.filePath(name));
        QTRY_VERIFY(status(rig).startsWith(name + QStringLiteral(" cannot be read (")));
        const QString shown = rig.control<QLabel>("Sweep_Status_Label")->text();
        QVERIFY2(shown.count(u'\n') <= 1 && shown.endsWith(QChar(0x2026)), qPrintable(shown));
        QTRY_COMPARE(guitest::layoutFaults(page), QStringList());
        QCOMPARE(places(), idle);

        QTRY_VERIFY(rig.control<QPushButton>("Sweep_Run_Button")->isEnabled());
        runToEnd(rig);
        QTRY_COMPARE(guitest::layoutFaults(page), QStringList());
        QCOMPARE(places(), idle);
    }

    // What the page was set to, its list and its folder come back at the
    // next start of the window; a list with a bad row keeps the last whole one.
    void settingsKeptForTheNextStart()
    {
        QTemporaryDir folder;
        GuiRig rig(kOneBoard);
        startOnSweepPage(rig);
        sweepPage(rig)->setFileChooser(
            [&](bool, const QString&, const QString&, const QString&) { return folder.filePath("kept.txt"); });
        auto* table = rig.control<PointListTable>("Sweep_List_Table");
        table->setPoints({{433.92e6, std::chrono::microseconds(1500), 1}, {915e6, std::chrono::milliseconds(2), 3}});
        rig.click("Sweep_List_Save_Button");
        QTRY_COMPARE(status(rig), QStringLiteral("2 points saved to kept.txt."));
        fill(rig, Settings{.channel = 2, .mode = 2, .start = "100 MHz", .stop = "6 GHz", .points = "50",
                           .dwell = "250 us", .power = 2, .passes = "3", .backAndForth = true, .reset = true});
        rig.control<QComboBox>("Sweep_Late_ComboBox")->setCurrentText("skip");
        rig.control<QCheckBox>("Sweep_Continuous_CheckBox")->setChecked(true);
        rig.form.reset();

        for (const bool afterABadRow : {false, true}) {
            SweepPage again(rig.driver);
            again.show();
            const auto child = [&again](const char* name) { return again.findChild<QWidget*>(name); };
            QCOMPARE(static_cast<QComboBox*>(child("Sweep_Channel_ComboBox"))->currentIndex(), 1);
            QCOMPARE(static_cast<QComboBox*>(child("Sweep_Mode_ComboBox"))->currentIndex(), 2);
            QCOMPARE(static_cast<QLineEdit*>(child("Sweep_Start_Edit"))->text(), "100 MHz");
            QCOMPARE(static_cast<QLineEdit*>(child("Sweep_Stop_Edit"))->text(), "6 GHz");
            QCOMPARE(static_cast<QLineEdit*>(child("Sweep_Points_Edit"))->text(), "50");
            QCOMPARE(static_cast<QLineEdit*>(child("Sweep_Dwell_Edit"))->text(), "250 us");
            QCOMPARE(static_cast<QComboBox*>(child("Sweep_Power_ComboBox"))->currentIndex(), 2);
            QCOMPARE(static_cast<QComboBox*>(child("Sweep_Late_ComboBox"))->currentText(), "skip");
            QCOMPARE(static_cast<QLineEdit*>(child("Sweep_Repeat_Edit"))->text(), "3");
            QVERIFY(static_cast<QCheckBox*>(child("Sweep_Continuous_CheckBox"))->isChecked());
            QVERIFY(static_cast<QCheckBox*>(child("Sweep_Back_And_Forth_CheckBox"))->isChecked());
            QCOMPARE(static_cast<QComboBox*>(child("Sweep_Other_Channel_ComboBox"))->currentIndex(), 1);
            auto* list = static_cast<PointListTable*>(child("Sweep_List_Table"));
            QTRY_VERIFY(!again.busy());
            QCOMPARE(list->rowCount(), 2);
            QCOMPARE(list->text(0, 0), "433.92 MHz");
            QCOMPARE(list->text(1, 2), "-4.0 dBm");
            QString folderAsked;
            again.setFileChooser([&](bool, const QString&, const QString&, const QString& from) {
                folderAsked = from;
                return QString();
            });
            QTest::mouseClick(static_cast<QPushButton*>(child("Sweep_List_Load_Button")), Qt::LeftButton);
            QCOMPARE(QDir(folderAsked), QDir(folder.path()));
            if (!afterABadRow) {
                // 20 MHz is below the band: this list is not kept.
                list->setText(0, 0, "20 MHz");
            }
        }
    }

    // Work on its own thread shows its progress box after a moment; its
    // Cancel reaches the work, and the window hears it was cancelled.
    void progressBoxCancels()
    {
        QWidget owner;
        owner.show();
        BackgroundJob job(&owner);
        std::atomic<bool> sawCancel{false};
        std::optional<bool> ended;
        job.start(
            QStringLiteral("Waiting..."),
            [&sawCancel](BackgroundJob::Control& control) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (!control.cancelled() && std::chrono::steady_clock::now() < until) {
                    control.permille = 500;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                sawCancel = control.cancelled();
            },
            [&ended](bool cancelled) { ended = cancelled; });
        QVERIFY(job.busy());
        QProgressDialog* box = nullptr;
        QTRY_VERIFY((box = owner.findChild<QProgressDialog*>("Background_Progress_Dialog")) != nullptr &&
                    box->isVisible());
        QTRY_COMPARE(box->value(), 500);
        auto* cancel = box->findChild<QPushButton*>();
        QVERIFY(cancel != nullptr);
        QTest::mouseClick(cancel, Qt::LeftButton);
        QTRY_VERIFY(ended.has_value());
        QVERIFY(*ended);
        QVERIFY(sawCancel);
        QVERIFY(!job.busy());
    }
};

VQ5320_GUI_TEST_MAIN(SweepPageTest)
#include "tst_sweep_page.moc"
