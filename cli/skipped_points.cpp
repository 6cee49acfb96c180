/*
 * Gathers skipped points into runs as they arrive and words them as one line. add stretches the
 * latest run or starts another; text lists the stored runs in order of arrival. Past kShown a run
 * is followed in latest_ alone, so storage stays bounded while the counts go on.
 */
#include "skipped_points.h"

#include "unit_text.h"

namespace cli {

void SkippedPoints::add(std::uint64_t pass, std::size_t point)
{
    ++count_;
    if (count_ > 1) {
        // A run goes up or, back and forth, down, one position at a time.
        const bool next = latest_.last >= latest_.first ? point == latest_.last + 1 : point + 1 == latest_.last;
        // A run of one has no direction yet: after point 5, point 6 makes it 5 to 6 and point 4
        // makes it 5 to 4.
        const bool downFromOne = latest_.first == latest_.last && point + 1 == latest_.last;
        if (latest_.pass == pass && (next || downFromOne)) {
            latest_.last = point;
            if (latestShown_) {
                // latest_ is a copy, so the listed run must be updated as well.
                runs_.back() = latest_;
            }
            return;
        }
    }
    latest_ = {pass, point, point};
    latestShown_ = runs_.size() < kShown;
    if (latestShown_) {
        runs_.push_back(latest_);
    } else {
        ++unshown_;
    }
}

std::string SkippedPoints::text(const std::string& name) const
{
    if (count_ == 0) {
        return {};
    }
    std::string line = name + ": " + vq5320::Counted(count_, "point") + (count_ == 1 ? " was" : " were") +
                       " left out, their time had passed:";
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        const Run& run = runs_[i];
        if (i == 0 || runs_[i - 1].pass != run.pass) {
            line += (i == 0 ? " pass " : "; pass ") + std::to_string(run.pass) + ", points ";
        } else {
            line += ", ";
        }
        // Positions are kept from 0 and shown from 1: 4 to 6 prints as 5-7, and downwards 6 to 4
        // as 7-5.
        line += std::to_string(run.first + 1);
        if (run.last != run.first) {
            line += '-' + std::to_string(run.last + 1);
        }
    }
    if (unshown_ > 0) {
        line += " and " + vq5320::Counted(unshown_, "more run");
    }
    return line + '\n';
}

}  // namespace cli
