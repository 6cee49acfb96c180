// The points a skipping sweep left out (--late skip), gathered into runs of
// neighbours in one pass for the closing message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

class SkippedPoints {
public:
    // point: the position in the sweep's points, from 0.
    void add(std::uint64_t pass, std::size_t point);

    // "" when none was skipped; else a line for the closing message, headed
    // by name: the count, then the first runs by pass and position from 1.
    std::string text(const std::string& name) const;

    // Runs listed; past them, only counted.
    static constexpr std::size_t kShown = 20;

private:
    struct Run {
        std::uint64_t pass;
        std::size_t first;
        std::size_t last;
    };
    std::vector<Run> runs_;
    // The run the last point went to, listed or not.
    Run latest_{};
    bool latestShown_ = false;
    std::uint64_t count_ = 0;
    // Runs past the listed ones.
    std::uint64_t unshown_ = 0;
};

}  // namespace cli
