/*
 * Keeps a sliding window of loaded points and compares the average gap between them with the
 * average planned dwell.
 */
#include "late_watch.h"

#include <chrono>

namespace {

constexpr std::chrono::seconds kWatched(1);

}  // namespace

void LateWatch::add(const std::vector<vq5320::SweepProgress>& steps)
{
    for (const auto& step : steps) {
        if (!points_.empty()) {
            dwells_ += points_.back().dwell;
        }
        points_.push_back({step.loadedAt, step.dwell});
    }
    // The planned time runs from the first watched point to the last, so
    // the last one's dwell is not in it.
    while (points_.size() > 2 &&
           (points_.size() > kMaxPoints || points_.back().loadedAt - points_[1].loadedAt >= kWatched)) {
        // Below the size limit, the front goes only while the rest still spans a second: of points
        // at 0, 0.4 and 1.4 s the first is dropped. Two points stay however far apart, so a slow
        // run can be measured.
        dwells_ -= points_.front().dwell;
        points_.pop_front();
    }
}

vq5320::SweepDuration LateWatch::achieved() const
{
    if (points_.size() < 2) {
        return vq5320::SweepDuration(0);
    }
    // The gaps add up to last minus first: points loaded at 0, 10 and 30 average 30 / 2 = 15.
    return (points_.back().loadedAt - points_.front().loadedAt) / std::int64_t(points_.size() - 1);
}

vq5320::SweepDuration LateWatch::planned() const
{
    if (points_.size() < 2) {
        return vq5320::SweepDuration(0);
    }
    return dwells_ / std::int64_t(points_.size() - 1);
}

bool LateWatch::late() const
{
    const auto actual = achieved();
    const auto wanted = planned();
    // With a planned 100, an average of 110 is still in time and 111 is late.
    return points_.size() >= 2 && actual > wanted + wanted / 10;
}
