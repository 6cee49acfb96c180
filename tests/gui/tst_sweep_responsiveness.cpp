// The window keeps answering while it sweeps at 1 ms a point on a simulated
// board whose library calls take time: events posted to the GUI thread are
// handled while the sweep goes on loading points, and Stop ends it cleanly.
// The latency figures are printed (bench/window_sweep_latency.cpp measures
// them at length); the median has a loose bound, far above what a loaded
// machine shows, that a window holding up its event loop for a tenth of a
// second at a time would still fail.
#include "event_latency_probe.h"
#include "gui_test_support.h"
#include "sweep_page.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableView>

#include <cmath>

using guitest::GuiRig;

namespace {

constexpr const char* kOneBoard = "VQ5320_A:QM000001";
// Each half of the measurement.
constexpr std::chrono::milliseconds kHalf(500);
// Posted events wait a few milliseconds at most on a busy machine; a poll
// that slept 200 ms would make them wait about 100.
constexpr double kLooseMedianMs = 40;

int loadedRows(const GuiRig& rig) { return rig.control<QTableView>("Sweep_Loaded_Table")->model()->rowCount(); }

}  // namespace

class SweepResponsivenessTest : public QObject {
    Q_OBJECT

private slots:
    void answersWhileSweeping()
    {
        GuiRig rig(kOneBoard);
        rig.library->costs = latency::sweepCosts();
        rig.start();
        auto* page = rig.control<SweepPage>("Sweep");
        rig.control<QTabWidget>("PageControl1")->setCurrentWidget(page);
        rig.setText("Sweep_Dwell_Edit", QStringLiteral("1 ms"));
        rig.control<QCheckBox>("Sweep_Continuous_CheckBox")->click();
        QVERIFY(rig.control<QPushButton>("Sweep_Run_Button")->isEnabled());
        rig.click("Sweep_Run_Button");
        QVERIFY(page->running());
        QTRY_VERIFY_WITH_TIMEOUT(loadedRows(rig) > 0, 20000);

        // The measurement lasts a fixed time; the loaded points are counted
        // at its start, middle and end.
        latency::EventLatencyProbe probe;
        probe.start();
        const int atStart = loadedRows(rig);
        latency::runEventLoopFor(kHalf);
        const int atMiddle = loadedRows(rig);
        latency::runEventLoopFor(kHalf);
        const int atEnd = loadedRows(rig);
        probe.stop();

        const latency::Figures figures = latency::figuresOf(probe.samples());
        qInfo("posted-event latency during a 1 ms-dwell sweep: n=%zu, median %.3f ms, 99th percentile %.3f ms, "
              "max %.3f ms; points loaded %d then %d",
              figures.count, figures.medianMs, figures.p99Ms, figures.maxMs, atMiddle - atStart, atEnd - atMiddle);
        QVERIFY(figures.count > 0);
        QVERIFY(std::isfinite(figures.medianMs) && std::isfinite(figures.p99Ms) && std::isfinite(figures.maxMs));
        QVERIFY2(figures.medianMs < kLooseMedianMs, qPrintable(QStringLiteral("median %1 ms").arg(figures.medianMs)));
        // The sweep was not held up by the measurement: points were loaded
        // in both halves of it.
        QVERIFY2(atMiddle > atStart, qPrintable(QStringLiteral("%1 then %2").arg(atStart).arg(atMiddle)));
        QVERIFY2(atEnd > atMiddle, qPrintable(QStringLiteral("%1 then %2").arg(atMiddle).arg(atEnd)));
        QVERIFY(page->running());

        rig.click("Sweep_Stop_Button");
        QTRY_VERIFY_WITH_TIMEOUT(!page->running(), 20000);
        const auto stopped = QRegularExpression(QStringLiteral("^Stopped after (\\d+) points?; the link is closed\\.$"))
                                 .match(rig.control<QLabel>("Sweep_Status_Label")->text());
        QVERIFY2(stopped.hasMatch(), qPrintable(rig.control<QLabel>("Sweep_Status_Label")->text()));
        QCOMPARE(stopped.captured(1).toInt(), loadedRows(rig));
        QVERIFY(!rig.anyLinkOpen());
        // The latch lines idle high: the last frame went out whole.
        QCOMPARE(rig.library->board(0).pins() & 0x03, 0x03);
    }
};

VQ5320_GUI_TEST_MAIN(SweepResponsivenessTest)
#include "tst_sweep_responsiveness.moc"
