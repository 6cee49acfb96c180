// The Sweep page on a real X server: a main window of the test's own on a
// simulated board, shown on an Xvfb display of the test's own through Qt's
// xcb platform, the keys and clicks sent through the X server with xdotool as
// a user's, and the page read in-process. A continuous sweep that cannot keep
// its dwell must say so and keep its memory, table and plot within their
// bounds however long it runs; a 100000-point list loaded through the real
// file dialog and removed at once must leave the window answering.
#include "event_latency_probe.h"
#include "gui_test_support.h"
#include "late_watch.h"
#include "loaded_points_model.h"
#include "point_list_table.h"
#include "sweep_page.h"
#include "sweep_plot.h"
#include "xvfb_session.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>

using guitest::GuiRig;

namespace {

constexpr const char* kOneBoard = "VQ5320_A:QM000001";
// Generous, for a loaded machine: each step is waited for up to this long.
constexpr int kTimeoutMs = 60000;
// How long the late sweep runs, its memory sampled every second.
constexpr int kLateSweepSeconds = 20;
// The page's default sweep, 2400 to 2500 MHz by 1 MHz: points a pass.
constexpr int kPointsAPass = 101;
constexpr int kListPoints = 100'000;
// The longest the window may leave posted events unanswered during a list
// action here: loose, for a Debug or sanitizer build on a busy 2-core
// machine. The 100 ms the window aims at is measured on a Release build by
// bench/window_action_latency.cpp.
constexpr double kLongestUnansweredMs = 1000;

// The process's resident memory in bytes (VmRSS), or -1.
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').front().toLongLong() * 1024;
        }
    }
    return -1;
}

// The page's memory bound (docs/sweep-page.md): the newest 1000000 loaded
// points, the plot's 100000 reached points (each kept twice: what it reached
// and, for the readout, its target) and the planned points of three passes,
// and the late notice's 4096 points. The room above them is for what holding
// them costs beyond their size: the deque's blocks, the allocator's slack,
// the points the sweep's thread has loaded but the page not yet taken, the
// table's and plot's drawing. The table drops its oldest points only past
// 1000000: a Debug build on a busy 2-core machine loads some 40000 a second
// at "1 us", so that within kLateSweepSeconds the bound checked is the one
// the table grows towards, not yet the one it must stop at.
constexpr qint64 kRoomBytes = 48'000'000;
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VQ5320_ADDRESS_SANITIZER
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(VQ5320_ADDRESS_SANITIZER)
// AddressSanitizer keeps freed memory back to catch its use after free (256
// MiB by default, and its shadow an eighth more), and guards each block with
// bytes of its own: here a loaded point took some 170 bytes for its 72.
constexpr qint64 kHeldBackBytes = qint64(288) << 20;
constexpr qint64 kSizeFactor = 3;
#else
constexpr qint64 kHeldBackBytes = 0;
constexpr qint64 kSizeFactor = 1;
#endif
qint64 memoryBound()
{
    const qint64 points = qint64(LoadedPointsModel::kMaxRows) * qint64(sizeof(vq5320::SweepProgress)) +
                          qint64(SweepPlot::kMaxLoaded) * 2 * qint64(sizeof(QCPGraphData)) +
                          qint64(3 * kPointsAPass + 1) * qint64(sizeof(QCPGraphData)) +
                          qint64(LateWatch::kMaxPoints) * 2 * qint64(sizeof(vq5320::SweepDuration));
    return points * kSizeFactor + kRoomBytes + kHeldBackBytes;
}

double megabytes(qint64 bytes) { return double(bytes) / 1e6; }

// Runs the event loop until done() holds, at most timeoutMs, as the
// program's loop runs (QTest's waits sleep between bursts, which the latency
// probe would then measure).
bool waitUntil(const std::function<bool()>& done, int timeoutMs = kTimeoutMs)
{
    const auto deadline = latency::Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (latency::Clock::now() >= deadline) {
            return false;
        }
        latency::runEventLoopFor(std::chrono::milliseconds(10));
    }
    return true;
}

struct Measured {
    const char* what = "";
    bool done = false;
    double tookMs = 0;
    latency::Figures figures;
};

// Starts an action, then runs the event loop until done() holds; the longest
// time events posted to the window meanwhile waited.
Measured measure(const char* what, const std::function<bool()>& action, const std::function<bool()>& done)
{
    latency::EventLatencyProbe probe;
    probe.start();
    // The probe's first events are on their way before the action.
    latency::runEventLoopFor(std::chrono::milliseconds(50));
    const auto started = latency::Clock::now();
    Measured measured;
    measured.what = what;
    measured.done = action() && waitUntil(done);
    measured.tookMs = std::chrono::duration<double, std::milli>(latency::Clock::now() - started).count();
    latency::runEventLoopFor(std::chrono::milliseconds(50));
    probe.stop();
    measured.figures = latency::figuresOf(probe.samples());
    qInfo("%s: %s in %.1f ms; posted events answered after %.2f ms median, %.1f ms at most (n=%zu)", what,
          measured.done ? "done" : "NOT DONE", measured.tookMs, measured.figures.medianMs, measured.figures.maxMs,
          measured.figures.count);
    return measured;
}

}  // namespace

class RealSweepPageTest : public QObject {
    Q_OBJECT

public:
    explicit RealSweepPageTest(const xvfb::Session& xvfb) : xvfb_(xvfb) {}

private:
    const xvfb::Session& xvfb_;

    // Runs xdotool while the event loop goes on: the window takes the input
    // as it comes, as it takes a user's. A dialog it opens runs its own loop
    // meanwhile.
    bool xdotool(const QStringList& arguments) const
    {
        QProcess tool;
        xvfb_.prepareXdotool(tool, arguments);
        tool.start();
        if (!waitUntil([&tool] { return tool.state() == QProcess::NotRunning; })) {
            tool.kill();
            tool.waitForFinished();
            return false;
        }
        return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }

    bool key(const char* keys) const { return xdotool({QStringLiteral("key"), QString::fromLatin1(keys)}); }

    bool type(const QString& text) const
    {
        return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), text});
    }

    // A click in the middle of a widget, or of a part of it, where the
    // screen shows it; false when it is hidden there (scrolled out of view).
    bool click(const QWidget* widget, std::optional<QRect> part = std::nullopt) const
    {
        const QPoint middle = (part ? *part : widget->rect()).center();
        if (!widget->visibleRegion().contains(middle)) {
            return false;
        }
        const QPoint at = widget->mapToGlobal(middle);
        return xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                        QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
    }

    // A window given the X server's input focus, once Qt has it active.
    bool focus(QWidget* window) const
    {
        return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window->winId())}) &&
               waitUntil([window] { return window->isActiveWindow(); });
    }

    // The rig's window shown on the X server, focused, on the Sweep page.
    bool openSweepPage(GuiRig& rig) const
    {
        rig.start();
        auto* pages = rig.control<QTabWidget>("PageControl1");
        return QTest::qWaitForWindowExposed(rig.form.get(), kTimeoutMs) && focus(rig.form.get()) && key("alt+w") &&
               waitUntil([&] { return pages->currentWidget() == rig.control<SweepPage>("Sweep"); });
    }

    // Replaces a field's text as a user does: a click into it, Ctrl+A and
    // the new text.
    bool retype(QLineEdit* field, const QString& text) const
    {
        return click(field) && key("ctrl+a") && type(text) &&
               waitUntil([&] { return field->text() == text; });
    }

private slots:
    // With the fonts of a real X server, nothing on the page is cut off:
    // idle the settings fit without scrolling, and refusals that make them
    // scroll narrow the fields by the scroll bar rather than cutting them.
    void layoutFitsOnTheXServer()
    {
        GuiRig rig(kOneBoard);
        QVERIFY(openSweepPage(rig));
        auto* page = rig.control<SweepPage>("Sweep");
        waitUntil([&] { return guitest::layoutFaults(page).isEmpty(); }, 5000);
        QCOMPARE(guitest::layoutFaults(page), QStringList());
        QVERIFY(!rig.control<QScrollArea>("Sweep_Settings_Scroll")->verticalScrollBar()->isVisible());
        QVERIFY(retype(rig.control<QLineEdit>("Sweep_Start_Edit"), QStringLiteral("7 GHz")));
        QVERIFY(retype(rig.control<QLineEdit>("Sweep_Step_Edit"), QStringLiteral("1 Hz")));
        auto* refusal = rig.control<QLabel>("Sweep_Start_Edit_Refusal");
        QVERIFY(waitUntil([&] { return refusal->isVisible(); }));
        waitUntil([&] { return guitest::layoutFaults(page).isEmpty(); }, 5000);
        QCOMPARE(guitest::layoutFaults(page), QStringList());
        QVERIFY(rig.control<QWidget>("Sweep_Other_Channel_ComboBox")->isVisible());
    }

    // A continuous sweep at "1 us", a dwell no USB bus keeps: the notice
    // says it runs late, the page holds no more than its bounds however many
    // points go by, and Stop closes the link and clears the notice.
    void lateContinuousSweepStaysBounded()
    {
        GuiRig rig(kOneBoard);
        rig.library->keepHistory(false);
        QVERIFY(openSweepPage(rig));
        auto* page = rig.control<SweepPage>("Sweep");
        // A first start: the default sweep with the catch-up policy, which
        // keeps the schedule.
        QCOMPARE(rig.control<QComboBox>("Sweep_Late_ComboBox")->currentText(), QStringLiteral("catch-up"));
        QVERIFY(retype(rig.control<QLineEdit>("Sweep_Dwell_Edit"), QStringLiteral("1 us")));
        auto* continuous = rig.control<QCheckBox>("Sweep_Continuous_CheckBox");
        QVERIFY(click(continuous));
        QVERIFY(waitUntil([&] { return continuous->isChecked(); }));
        auto* run = rig.control<QPushButton>("Sweep_Run_Button");
        QVERIFY2(waitUntil([&] { return run->isEnabled(); }), qPrintable(rig.control<QLabel>("Sweep_Status_Label")->text()));
        const QString plan = rig.control<QProgressBar>("Sweep_Progress_Bar")->format();
        QVERIFY2(plan.startsWith(QStringLiteral("planned: %1 points a pass").arg(kPointsAPass)), qPrintable(plan));

        QVERIFY(key("alt+r"));
        QVERIFY(waitUntil([&] { return page->running(); }));
        const qint64 atStart = residentBytes();
        QVERIFY(atStart > 0);
        qint64 peak = atStart;
        auto* loaded = static_cast<LoadedPointsModel*>(rig.control<QTableView>("Sweep_Loaded_Table")->model());
        auto* plot = rig.control<SweepPlot>("Sweep_Plot");
        auto* notice = rig.control<QLabel>("Sweep_Late_Notice_Label");
        // The planned dwell as the Dwell field writes it.
        const QRegularExpression late(
            QStringLiteral("^running late: a point every [0-9.]+ (us|ms|s), planned 1 us$"));
        for (int second = 1; second <= kLateSweepSeconds; ++second) {
            latency::runEventLoopFor(std::chrono::seconds(1));
            const qint64 resident = residentBytes();
            peak = std::max(peak, resident);
            QVERIFY2(resident - atStart <= memoryBound(),
                     qPrintable(QStringLiteral("after %1 s: %2 MB resident, %3 MB at the start, bound %4 MB above it")
                                    .arg(second)
                                    .arg(megabytes(resident))
                                    .arg(megabytes(atStart))
                                    .arg(megabytes(memoryBound()))));
            QVERIFY(page->running());
            QVERIFY2(loaded->rowCount() <= LoadedPointsModel::kMaxRows, qPrintable(QString::number(loaded->rowCount())));
            QVERIFY2(plot->loadedCount() <= SweepPlot::kMaxLoaded, qPrintable(QString::number(plot->loadedCount())));
            QVERIFY2(plot->plannedCount() <= 3 * kPointsAPass + 1, qPrintable(QString::number(plot->plannedCount())));
            // The notice looks back over the last second.
            if (second >= 2) {
                QVERIFY2(late.match(notice->text()).hasMatch(), qPrintable(notice->text()));
            }
        }
        const std::uint64_t points = std::uint64_t(loaded->rowCount()) + loaded->dropped();
        qInfo("late sweep, %d s: %llu points loaded, %d in the table (%llu dropped), plot %d reached + %d planned; "
              "resident %.1f MB at its start, at most %.1f MB (+%.1f MB; bound +%.1f MB); notice \"%s\"",
              kLateSweepSeconds, static_cast<unsigned long long>(points), loaded->rowCount(),
              static_cast<unsigned long long>(loaded->dropped()), plot->loadedCount(),
              plot->plannedCount(), megabytes(atStart), megabytes(peak), megabytes(peak - atStart),
              megabytes(memoryBound()), qPrintable(notice->text()));
        // The sweep went on all along: a pass at the very least.
        QVERIFY(points > std::uint64_t(kPointsAPass));

        QVERIFY(key("alt+t"));
        QVERIFY(waitUntil([&] { return !page->running(); }));
        QVERIFY(!rig.anyLinkOpen());
        QCOMPARE(notice->text(), QString());
    }

    // A 100000-point list as a user handles one: Load... and the file
    // dialog, then a click into the table, Ctrl+A and Remove. The window must
    // answer all along.
    void bulkListActionsKeepAnswering()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString file = folder.filePath(QStringLiteral("points.txt"));
        {
            std::ofstream out(QFile::encodeName(file).toStdString());
            for (int point = 0; point < kListPoints; ++point) {
                out << 100'000'000 + std::int64_t(point) * 1000 << " 1ms\n";
            }
            QVERIFY(out.good());
        }
        GuiRig rig(kOneBoard);
        QVERIFY(openSweepPage(rig));
        auto* page = rig.control<SweepPage>("Sweep");
        auto* views = rig.control<QTabWidget>("Sweep_View_Tabs");
        const int listTab = views->indexOf(rig.control<QWidget>("Sweep_List_Page"));
        QVERIFY(click(views->tabBar(), views->tabBar()->tabRect(listTab)));
        QVERIFY(waitUntil([&] { return views->currentIndex() == listTab; }));
        auto* table = rig.control<PointListTable>("Sweep_List_Table");

        // The file dialog runs its own event loop from the click on; it is
        // answered from there once it has the focus: the file's full path
        // and Return. Closed unanswered if it is still open at the time-out.
        QString dialogFault;
        QTimer answer;
        answer.setInterval(20);
        connect(&answer, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible()) {
                return;
            }
            answer.stop();
            QTimer::singleShot(kTimeoutMs, dialog, [&dialogFault, dialog] {
                dialogFault = QStringLiteral("the file dialog was still open, showing \"%1\"")
                                  .arg(dialog->directory().absolutePath());
                dialog->reject();
            });
            if (!focus(dialog) || !type(file) || !key("Return")) {
                dialogFault = QStringLiteral("xdotool failed in the file dialog");
            }
        });
        answer.start();
        const Measured load = measure(
            "loading a 100000-point list through Load... and the file dialog",
            [&] { return click(rig.control<QPushButton>("Sweep_List_Load_Button")); },
            [&] { return !dialogFault.isEmpty() || (table->rowCount() == kListPoints && !page->busy()); });
        answer.stop();
        QVERIFY2(dialogFault.isEmpty(), qPrintable(dialogFault));
        QVERIFY2(load.done, qPrintable(rig.control<QLabel>("Sweep_Status_Label")->text()));
        QCOMPARE(table->rowCount(), kListPoints);
        // Read whole: the file's last line is the table's last point.
        const vq5320::SweepPoints read = table->points();
        QVERIFY(read);
        QCOMPARE(double(read.points.back().target), 100'000'000.0 + (kListPoints - 1) * 1000.0);

        const auto allSelected = [table] {
            const QItemSelection selection = table->selectionModel()->selection();
            return selection.size() == 1 && selection.front().top() == 0 &&
                   selection.front().bottom() == table->rowCount() - 1;
        };
        const Measured select = measure(
            "a click into the 100000-row table and Ctrl+A",
            [&] { return click(table->viewport()) && key("ctrl+a"); }, allSelected);
        QVERIFY(select.done);
        const Measured remove = measure(
            "Remove of the 100000 selected rows",
            [&] { return click(rig.control<QPushButton>("Sweep_List_Remove_Button")); },
            [table] { return table->rowCount() == 0; });
        QVERIFY(remove.done);
        QCOMPARE(table->rowCount(), 0);

        for (const Measured* measured : {&load, &select, &remove}) {
            QVERIFY(measured->figures.count > 0);
            QVERIFY2(measured->figures.maxMs < kLongestUnansweredMs,
                     qPrintable(QStringLiteral("%1: %2 ms").arg(QLatin1String(measured->what)).arg(measured->figures.maxMs)));
        }
    }
};

int main(int argc, char** argv)
{
    // The X server outlives the application, which connects to it.
    xvfb::Session xvfb(VQ5320_XVFB, VQ5320_XDOTOOL);
    QString error;
    if (!xvfb.start(kTimeoutMs, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    qputenv("DISPLAY", xvfb.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Qt's own file dialog, whatever desktop the tests were started from.
    qunsetenv("QT_QPA_PLATFORMTHEME");
    // The window's settings aside (guitest::settingsAside), "." as decimal
    // separator.
    guitest::prepareEnvironment();
    Vq5320Application application(argc, argv);
    RealSweepPageTest test(xvfb);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_real_sweep_page.moc"
