// Whether a run keeps its dwell: the time from one loaded point to the next,
// as the points were actually put in place, against the dwells planned for
// them, over the newest second of the run. A single late point that the
// schedule catches up with does not count; a run that cannot keep up does.
#pragma once

#include "sweep_engine.h"

#include <cstddef>
#include <deque>
#include <vector>

class LateWatch {
public:
    // The points the watch keeps at most: past this many in a second it
    // looks at the newest ones only.
    static constexpr std::size_t kMaxPoints = 4096;

    void clear() { points_.clear(); }
    void add(const std::vector<vq5320::SweepProgress>& steps);

    // Late when the points came more than a tenth slower than their dwells.
    bool late() const;
    // The average actual time from one point to the next, and the average
    // planned dwell, over the watched points; 0 with fewer than two.
    vq5320::SweepDuration achieved() const;
    vq5320::SweepDuration planned() const;

private:
    struct Point {
        vq5320::SweepDuration loadedAt;
        vq5320::SweepDuration dwell;
    };
    std::deque<Point> points_;
    vq5320::SweepDuration dwells_{0};
};
