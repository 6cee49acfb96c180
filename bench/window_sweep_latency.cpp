// How quickly the window answers while it sweeps at 1 ms a point: the main
// window on a simulated board whose library calls take the time of a real
// bus (event_latency_probe.h), a continuous sweep started with the Sweep
// page's Run button, and the latency of events posted to the GUI thread
// meanwhile. The idle window is measured first, for comparison.
//
//   window_sweep_latency [SECONDS]   (default 5; offscreen unless QT_QPA_PLATFORM says otherwise)
#include "event_latency_probe.h"
#include "gui_test_support.h"
#include "sweep_page.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr double kLimitMs = 50;

int loadedRows(const guitest::GuiRig& rig)
{
    return rig.control<QTableView>("Sweep_Loaded_Table")->model()->rowCount();
}

// The probe's figures over a fixed time of the running event loop.
latency::Figures measure(std::chrono::milliseconds time)
{
    latency::EventLatencyProbe probe;
    probe.start();
    latency::runEventLoopFor(time);
    probe.stop();
    return latency::figuresOf(probe.samples());
}

void print(const char* what, const latency::Figures& figures, const char* after)
{
    std::printf("posted-event latency %s: n=%zu, median %.3f ms, 99th percentile %.3f ms, max %.3f ms%s\n", what,
                figures.count, figures.medianMs, figures.p99Ms, figures.maxMs, after);
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    if (!(seconds > 0) || argc > 2) {
        std::fputs("usage: window_sweep_latency [SECONDS]\n", stderr);
        return 2;
    }
    guitest::prepareEnvironment();
    Vq5320Application application(argc, argv);

    guitest::GuiRig rig("VQ5320_A:QM000001");
    // As the program's own simulator: nothing kept but what the board holds.
    rig.library->keepHistory(false);
    const sim::SimCosts costs = latency::sweepCosts();
    rig.library->costs = costs;
    rig.start();
    // The first paint and layout out of the way, the idle window answers.
    latency::runEventLoopFor(std::chrono::milliseconds(500));
    print("of the idle window", measure(std::chrono::seconds(1)), "");

    auto* page = rig.control<SweepPage>("Sweep");
    rig.control<QTabWidget>("PageControl1")->setCurrentWidget(page);
    rig.setText("Sweep_Dwell_Edit", QStringLiteral("1 ms"));
    rig.control<QCheckBox>("Sweep_Continuous_CheckBox")->click();
    rig.click("Sweep_Run_Button");
    if (!page->running() || !QTest::qWaitFor([&] { return loadedRows(rig) > 0; }, 20000)) {
        std::fprintf(stderr, "the sweep did not start: %s\n",
                     qPrintable(rig.control<QLabel>("Sweep_Status_Label")->toolTip()));
        return 1;
    }
    const int before = loadedRows(rig);
    const latency::Figures figures = measure(std::chrono::milliseconds(std::llround(seconds * 1000)));
    const int loaded = loadedRows(rig) - before;
    char after[160];
    std::snprintf(after, sizeof after, " (per-call cost %lld us, pin bytes at %.0f MB/s)",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(costs.perCall).count()),
                  costs.pinBytesPerSecond / 1e6);
    print("during a 1 ms-dwell sweep", figures, after);
    std::printf("points loaded meanwhile: %d in %.1f s (%.0f a second); 99th percentile within %.0f ms: %s\n", loaded,
                seconds, loaded / seconds, kLimitMs, figures.p99Ms <= kLimitMs ? "yes" : "no");

    rig.click("Sweep_Stop_Button");
    if (!QTest::qWaitFor([&] { return !page->running(); }, 20000) || rig.anyLinkOpen()) {
        std::fputs("the sweep did not stop with its link closed\n", stderr);
        return 1;
    }
    std::printf("%s\n", qPrintable(rig.control<QLabel>("Sweep_Status_Label")->toolTip()));
    return loaded > 0 ? 0 : 1;
}
