// The window's longest unanswered stretch during each heavy action of the
// Sweep page: loading, removing and saving a 100000-point list, copying and
// saving some 650000 loaded points, dropping a named pipe. Each is started
// as the user starts it (a drop on the page, a click), with the file dialog
// answered by the benchmark, and timed until the page says it is done; the
// events posted to the GUI thread meanwhile (event_latency_probe.h) give the
// longest time the window did not answer. Then a continuous sweep that cannot
// keep its dwell runs for a while: its late notice, the plot's size and the
// program's memory.
//
//   window_action_latency [LATE-SWEEP-SECONDS [DWELL]]   (default 20 s at "500 us")
//
// With a DWELL given the bus costs nothing, so that the sweep loads points as
// fast as the simulator takes them: "1 us" fills the loaded points' table to
// its bound within a minute.
#include "event_latency_probe.h"
#include "gui_test_support.h"
#include "loaded_points_model.h"
#include "point_list_table.h"
#include "sweep_page.h"
#include "sweep_plot.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr double kLimitMs = 100;
constexpr int kListPoints = 100'000;
constexpr int kLoadedPoints = 657'827;

QString status(const guitest::GuiRig& rig) { return rig.control<QLabel>("Sweep_Status_Label")->toolTip(); }

// Runs action, then the event loop until done() holds (at most a minute),
// and prints the longest stretch the window did not answer.
bool measure(const char* what, const std::function<void()>& action, const std::function<bool()>& done)
{
    latency::EventLatencyProbe probe;
    probe.start();
    // The probe's first events are on their way before the action.
    latency::runEventLoopFor(std::chrono::milliseconds(50));
    const auto started = latency::Clock::now();
    action();
    const bool ended = QTest::qWaitFor(done, 60000);
    const double took = std::chrono::duration<double, std::milli>(latency::Clock::now() - started).count();
    latency::runEventLoopFor(std::chrono::milliseconds(50));
    probe.stop();
    const latency::Figures figures = latency::figuresOf(probe.samples());
    std::printf("%-48s %s in %8.1f ms; longest unanswered %7.1f ms (n=%zu): %s\n", what,
                ended ? "done" : "NOT DONE", took, figures.maxMs, figures.count,
                ended && figures.maxMs < kLimitMs ? "within 100 ms" : "OVER");
    return ended && figures.maxMs < kLimitMs;
}

void drop(QWidget* page, const QString& file)
{
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(file)});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(page, &enter);
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(page, &event);
}

// The program's resident memory in MB, where the system tells it.
double residentMegabytes()
{
#ifdef _WIN32
    return -1;
#else
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    if (!(statm >> pages >> resident)) {
        return -1;
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1e6;
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    const double lateSeconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    if (!(lateSeconds > 0) || argc > 3) {
        std::fputs("usage: window_action_latency [LATE-SWEEP-SECONDS [DWELL]]\n", stderr);
        return 2;
    }
    const QString dwell = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("500 us");
    guitest::prepareEnvironment();
    Vq5320Application application(argc, argv);
    QTemporaryDir folder;

    guitest::GuiRig rig("VQ5320_A:QM000001");
    rig.library->keepHistory(false);
    rig.start();
    auto* page = rig.control<SweepPage>("Sweep");
    rig.control<QTabWidget>("PageControl1")->setCurrentWidget(page);
    QString chosen;
    page->setFileChooser([&chosen](bool, const QString&, const QString&, const QString&) { return chosen; });
    latency::runEventLoopFor(std::chrono::milliseconds(500));
    bool good = true;

    const QString list = folder.filePath(QStringLiteral("big.txt"));
    {
        std::ofstream out(list.toStdString());
        for (int point = 0; point < kListPoints; ++point) {
            out << 100'000'000 + std::int64_t(point) * 1000 << " 1ms +5dBm\n";
        }
    }
    auto* table = rig.control<PointListTable>("Sweep_List_Table");
    good &= measure("dropping a 100000-point list", [&] { drop(page, list); },
                    [&] { return table->rowCount() == kListPoints && !page->busy(); });
    good &= measure("saving the 100000-point list", [&] {
        chosen = folder.filePath(QStringLiteral("saved.txt"));
        rig.click("Sweep_List_Save_Button");
    }, [&] { return status(rig).contains(QStringLiteral("saved to")); });
    good &= measure("select all and Remove of 100000 rows", [&] {
        table->selectAll();
        rig.click("Sweep_List_Remove_Button");
    }, [&] { return table->rowCount() == 0; });

#ifndef _WIN32
    const QString pipe = folder.filePath(QStringLiteral("pipe"));
    if (mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0) {
        good &= measure("dropping a named pipe", [&] { drop(page, pipe); },
                        [&] { return status(rig).contains(QStringLiteral("not a regular file")); });
    }
#endif

    // A long run's loaded points, appended to the page's table as a run
    // appends them.
    auto* loaded = static_cast<LoadedPointsModel*>(rig.control<QTableView>("Sweep_Loaded_Table")->model());
    std::vector<vq5320::SweepProgress> steps(10'000);
    for (int done = 0; done < kLoadedPoints; done += int(steps.size())) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            auto& step = steps[i];
            step.index = std::uint64_t(done) + i + 1;
            step.point = i;
            step.target = step.reached = 2.4e9 + double(i) * 1e3;
            step.dwell = std::chrono::milliseconds(1);
            step.loadedAt = std::chrono::milliseconds(std::int64_t(step.index));
        }
        if (done + int(steps.size()) > kLoadedPoints) {
            steps.resize(std::size_t(kLoadedPoints - done));
        }
        loaded->append(steps);
    }
    rig.control<QTabWidget>("Sweep_View_Tabs")->setCurrentIndex(1);
    QApplication::clipboard()->clear();
    good &= measure("Copy of 657827 loaded rows", [&] { rig.click("Sweep_Copy_Button"); },
                    [&] { return !page->busy() && !QApplication::clipboard()->text().isEmpty(); });
    good &= measure("Save CSV of 657827 loaded rows", [&] {
        chosen = folder.filePath(QStringLiteral("loaded.csv"));
        rig.click("Sweep_Save_CSV_Button");
    }, [&] { return status(rig).contains(QStringLiteral("saved to")); });
    QApplication::clipboard()->clear();

    // A continuous sweep at 500 us a point on a bus whose calls take 125 us:
    // the loads take longer than the dwell.
    if (argc <= 2) {
        rig.library->costs = latency::sweepCosts();
    }
    rig.setText("Sweep_Dwell_Edit", dwell);
    rig.control<QComboBox>("Sweep_Mode_ComboBox")->setCurrentIndex(1);
    rig.setText("Sweep_Points_Edit", QStringLiteral("1000"));
    rig.control<QCheckBox>("Sweep_Continuous_CheckBox")->setChecked(true);
    rig.click("Sweep_Run_Button");
    if (!page->running()) {
        std::fprintf(stderr, "the late sweep did not start: %s\n", qPrintable(status(rig)));
        return 1;
    }
    auto* plot = rig.control<SweepPlot>("Sweep_Plot");
    const double before = residentMegabytes();
    double peak = before;
    latency::EventLatencyProbe probe;
    probe.start();
    const auto end = latency::Clock::now() + std::chrono::milliseconds(std::llround(lateSeconds * 1000));
    while (latency::Clock::now() < end) {
        latency::runEventLoopFor(std::chrono::milliseconds(1000));
        peak = std::max(peak, residentMegabytes());
    }
    probe.stop();
    const latency::Figures figures = latency::figuresOf(probe.samples());
    const QString notice = rig.control<QLabel>("Sweep_Late_Notice_Label")->text();
    std::printf("late continuous sweep at %s, %.0f s: %d points loaded, table %d rows, plot %d reached + %d planned "
                "points; resident memory %.1f MB at its start, at most %.1f MB; longest unanswered %.1f ms; "
                "notice \"%s\"\n",
                qPrintable(dwell), lateSeconds, loaded->rowCount() + int(loaded->dropped()), loaded->rowCount(), plot->loadedCount(),
                plot->plannedCount(), before, peak, figures.maxMs, qPrintable(notice));
    rig.click("Sweep_Stop_Button");
    if (!QTest::qWaitFor([&] { return !page->running(); }, 20000) || rig.anyLinkOpen()) {
        std::fputs("the sweep did not stop with its link closed\n", stderr);
        return 1;
    }
    good &= notice.startsWith(QStringLiteral("running late"));
    return good ? 0 : 1;
}
