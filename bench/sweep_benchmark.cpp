// Sweeps on the simulated board, one write per pin change, one write per
// register frame and one write per point, measured side by side in one run:
// library calls per point, points per second with a modelled 125 us per
// library call, and the dwell accuracy of 10,000 points at 1 ms. Prints the
// ratios at the end.
#include "sim_usb_library.h"
#include "sweep_engine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

using namespace std::chrono_literals;

namespace {

constexpr auto kCallCost = 125us;

struct SweepOnSimulator {
    sim::SimUsbLibrary library;
    vq5320::Vq5320Driver driver{library};
    vq5320::SweepEngine engine{driver};

    SweepOnSimulator()
    {
        library.addBoard();
        // Reset once, as a program does before its first sweep.
        driver.VQ5320_Open(1);
        driver.vq5320_Initialize(1);
        driver.VQ5320_Close(1);
        library.board(0).clearHistory();
    }

    vq5320::SweepRequest request(vq5320::BusMode bus, std::int64_t points, vq5320::SweepDuration dwell) const
    {
        vq5320::SweepRequest r;
        r.card = 1;
        r.channel = 1;
        r.points = vq5320::LinearSweepByCount(1e9, 2e9, points, dwell).points;
        r.bus = bus;
        return r;
    }
};

// Library calls per sweep point, without a cost model: the run's writes, and
// all its calls (the open and close of the link included), over its points.
void LibraryCalls(benchmark::State& state, vq5320::BusMode bus)
{
    constexpr std::int64_t points = 100;
    SweepOnSimulator sweep;
    const auto request = sweep.request(bus, points, 0ns);
    std::uint64_t writes = 0;
    std::uint64_t calls = 0;
    std::uint64_t runs = 0;
    for (auto _ : state) {
        const std::uint64_t writesBefore = sweep.library.writeCount;
        const std::uint64_t callsBefore = sweep.library.callCount;
        sweep.engine.run(request);
        writes += sweep.library.writeCount - writesBefore;
        calls += sweep.library.callCount - callsBefore;
        ++runs;
        state.PauseTiming();
        sweep.library.board(0).clearHistory();
        state.ResumeTiming();
    }
    state.counters["writes/point"] = double(writes) / double(runs * points);
    state.counters["calls/point"] = double(calls) / double(runs * points);
}

// Points per second with every library call taking 125 us.
void PointRate(benchmark::State& state, vq5320::BusMode bus)
{
    constexpr std::int64_t points = 20;
    SweepOnSimulator sweep;
    sweep.library.costs.perCall = kCallCost;
    const auto request = sweep.request(bus, points, 0ns);
    std::int64_t loaded = 0;
    for (auto _ : state) {
        loaded += std::int64_t(sweep.engine.run(request).pointsLoaded);
        state.PauseTiming();
        sweep.library.board(0).clearHistory();
        state.ResumeTiming();
    }
    state.counters["points/s"] = benchmark::Counter(double(loaded), benchmark::Counter::kIsRate);
}

// 10,000 points at 1 ms dwell, a write a point as sweeps send them, with no
// cost model and with 125 us per library call: the sweep
// should end within 1 % of 10 s. Also the largest gap between two points'
// ends of loading, against the 1 ms dwell.
void DwellAccuracy(benchmark::State& state, std::chrono::microseconds callCost)
{
    constexpr std::int64_t points = 10'000;
    SweepOnSimulator sweep;
    sweep.library.costs.perCall = callCost;
    const auto request = sweep.request(vq5320::BusMode::Point, points, 1ms);
    double seconds = 0;
    double largestGap = 0;
    for (auto _ : state) {
        auto last = std::chrono::steady_clock::now();
        const auto result = sweep.engine.run(request, [&](const vq5320::SweepProgress& step) {
            const auto now = std::chrono::steady_clock::now();
            if (step.index > 1) {
                largestGap = std::max(largestGap, std::chrono::duration<double>(now - last).count());
            }
            last = now;
            return true;
        });
        seconds = std::chrono::duration<double>(result.elapsed).count();
    }
    state.counters["sweep_s"] = seconds;
    state.counters["error_%"] = (seconds - 10.0) / 10.0 * 100.0;
    state.counters["largest_gap_ms"] = largestGap * 1e3;
}

BENCHMARK_CAPTURE(LibraryCalls, pin_by_pin, vq5320::BusMode::PinByPin)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibraryCalls, frame, vq5320::BusMode::Frame)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibraryCalls, point, vq5320::BusMode::Point)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PointRate, pin_by_pin, vq5320::BusMode::PinByPin)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK_CAPTURE(PointRate, frame, vq5320::BusMode::Frame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(PointRate, point, vq5320::BusMode::Point)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(DwellAccuracy, no_cost, 0us)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(DwellAccuracy, call_125us, kCallCost)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// Keeps each run's counters so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            for (const auto& [name, counter] : run.counters) {
                counters_[run.benchmark_name() + " " + name] = counter.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    double get(const std::string& key) const
    {
        const auto found = counters_.find(key);
        return found == counters_.end() ? std::nan("") : found->second;
    }

    void printRatios() const
    {
        std::printf("\n");
        const double pinWrites = get("LibraryCalls/pin_by_pin writes/point");
        const double frameWrites = get("LibraryCalls/frame writes/point");
        const double pinCalls = get("LibraryCalls/pin_by_pin calls/point");
        const double frameCalls = get("LibraryCalls/frame calls/point");
        std::printf("library writes per sweep point: one-byte path %.2f, frame path %.2f: %.1f times fewer\n",
                    pinWrites, frameWrites, pinWrites / frameWrites);
        std::printf("library calls per sweep point (open and close of the link included): %.2f and %.2f: "
                    "%.1f times fewer\n",
                    pinCalls, frameCalls, pinCalls / frameCalls);
        const double pinRate = get("PointRate/pin_by_pin/iterations:2/real_time points/s");
        const double frameRate = get("PointRate/frame/real_time points/s");
        std::printf("points per second at 125 us per library call: one-byte path %.2f, frame path %.1f: "
                    "frame path %.1f times faster\n",
                    pinRate, frameRate, frameRate / pinRate);
        const double pointWrites = get("LibraryCalls/point writes/point");
        const double pointRate = get("PointRate/point/real_time points/s");
        std::printf("one write a point against one a frame: %.2f and %.2f writes per point; %.1f and %.1f points "
                    "(hops) per second at 125 us per library call: %.2f times faster\n",
                    pointWrites, frameWrites, pointRate, frameRate, pointRate / frameRate);
        for (const char* model : {"no_cost", "call_125us"}) {
            const std::string run = std::string("DwellAccuracy/") + model + "/iterations:1/real_time ";
            const double seconds = get(run + "sweep_s");
            std::printf("dwell, 10,000 points at 1 ms (a write a point, %s): the sweep took %.6f s, %+.5f %% from 10 s; "
                        "largest gap between two points %.3f ms\n",
                        model, seconds, (seconds - 10.0) / 10.0 * 100.0, get(run + "largest_gap_ms"));
        }
    }

private:
    std::map<std::string, double> counters_;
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
