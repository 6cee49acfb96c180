// The Sweep page's live plot: the frequency each loaded point reached against
// the time it was in place, over the planned points drawn ahead of it. Under
// the mouse it reads out the time, the target and the frequency reached.
#pragma once

#include "sweep_engine.h"

#include <qcustomplot.h>

#include <cstdint>
#include <vector>

class SweepPlot : public QCustomPlot {
public:
    // The reached points the plot keeps at most, newest first: with the
    // planned points of at most three passes this bounds its memory for any
    // run length (16 bytes a point).
    static constexpr int kMaxLoaded = 100'000;

    explicit SweepPlot(QWidget* parent = nullptr);

    // A new run: the planned points of its first two passes, on the schedule
    // the engine keeps (each point in place at the sum of the dwells before
    // it). A logarithmic sweep gets a logarithmic frequency axis.
    void begin(const std::vector<vq5320::SweepPoint>& points, std::uint64_t repeat, bool backAndForth,
               bool logarithmic = false);
    // Loaded points, oldest first. Everything is placed by the time the
    // points were actually in place: each pass that starts is planned from
    // its actual start, with the pass after it; passes before the previous
    // one leave the plot, and so do the oldest reached points past
    // kMaxLoaded, so a run that falls behind its schedule keeps it small too.
    void addLoaded(const std::vector<vq5320::SweepProgress>& steps);

    // Shows what another plot shows, and goes on from there: a plot opened
    // during a run.
    void takeOver(const SweepPlot& other);

    int plannedCount() const { return planned_->dataCount(); }
    int loadedCount() const { return loaded_->dataCount(); }

    // What the readout says of the time at a horizontal pixel: the point in
    // place then (its target and the frequency it reached), or the planned
    // one where no point was loaded yet; empty off the points.
    QString readoutAt(double pixel) const;
    // The readout shown, empty while there is none.
    QString readout() const { return readout_->visible() ? readout_->text() : QString(); }

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // Plans a pass from the given time on; returns where it ends.
    double planPass(std::uint64_t pass, double from);
    // The plan's last point held to the plan's end.
    void endPlan();
    void showFrom(double from);

    QCPGraph* planned_;
    QCPGraph* loaded_;
    // The newest point's dwell, drawn on from its load; and each loaded
    // point's target, not drawn, for the readout.
    QCPGraph* hold_;
    QCPGraph* targets_;
    QCPItemText* readout_;
    std::vector<vq5320::SweepPoint> points_;
    std::uint64_t repeat_ = 1;
    bool backAndForth_ = false;
    // Actual start of the previous and the current pass, in seconds.
    double previousStart_ = 0;
    double currentStart_ = 0;
    // Where the pass planned ahead of the current one starts, and where the
    // plan ends.
    double aheadStart_ = 0;
    double plannedEnd_ = 0;
    std::uint64_t lastPass_ = 0;
};
