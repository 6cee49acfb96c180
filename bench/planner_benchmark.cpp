// The planner against the plain scan over every setting, at the scan's worst
// case (6.0e9 Hz) and its best (25.0e6 Hz); prints the speed-up of each.
#include "frequency_planner.h"
#include "reference_scan.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

void PlainScan(benchmark::State& state, Extended target)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(reference::plainScan(target));
    }
}

void Planner(benchmark::State& state, Extended target)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(vq5320::PlanFrequency(target));
    }
}

BENCHMARK_CAPTURE(PlainScan, 6.0e9, Extended(6.0e9))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Planner, 6.0e9, Extended(6.0e9))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PlainScan, 25.0e6, Extended(25.0e6))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Planner, 25.0e6, Extended(25.0e6))->Unit(benchmark::kMicrosecond);

// Keeps each run's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() const
    {
        for (const char* target : {"6.0e9", "25.0e6"}) {
            const auto scan = seconds_.find(std::string("PlainScan/") + target);
            const auto planner = seconds_.find(std::string("Planner/") + target);
            if (scan != seconds_.end() && planner != seconds_.end() && planner->second > 0) {
                std::printf("plain scan / planner at %s Hz: %.0f times faster\n", target,
                            scan->second / planner->second);
            }
        }
    }

private:
    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
