// The Sweep page's live plot: the frequency each loaded point reached against
// the time it was in place, over the planned points drawn ahead of it.
#pragma once

#include "sweep_engine.h"

#include <qcustomplot.h>

#include <cstdint>
#include <vector>

class SweepPlot : public QCustomPlot {
public:
    explicit SweepPlot(QWidget* parent = nullptr);

    // A new run: the planned points of its first two passes, on the schedule
    // the engine keeps (each point in place at the sum of the dwells before
    // it).
    void begin(const std::vector<vq5320::SweepPoint>& points, std::uint64_t repeat, bool backAndForth);
    // Loaded points, oldest first. Each pass that starts plans the one after
    // it; passes before the previous one leave the plot, so a long run keeps
    // it small.
    void addLoaded(const std::vector<vq5320::SweepProgress>& steps);

    int plannedCount() const { return planned_->dataCount(); }
    int loadedCount() const { return loaded_->dataCount(); }

private:
    void planPass(std::uint64_t pass);

    QCPGraph* planned_;
    QCPGraph* loaded_;
    std::vector<vq5320::SweepPoint> points_;
    std::uint64_t repeat_ = 1;
    bool backAndForth_ = false;
    // Planned start of each pass, in seconds, from pass 1 at [1].
    std::vector<double> passStart_;
    double plannedEnd_ = 0;
    std::uint64_t lastPass_ = 0;
};
