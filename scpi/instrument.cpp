#include "instrument.h"

#include <chrono>
#include <cmath>
#include <utility>

namespace scpi {

namespace {

vq5320::SweepDuration duration(double seconds)
{
    return std::chrono::duration_cast<vq5320::SweepDuration>(std::chrono::duration<double>(seconds));
}

}  // namespace

Instrument::Instrument(Board& board, SweepThread& runner, Post post)
    : board_(board), runner_(runner), post_(std::move(post)), settings_(board.settings())
{
}

void Instrument::requireIdle() const
{
    if (sweeping_) {
        throw ScpiError(SettingsConflict, "a sweep is running");
    }
}

void Instrument::work(const std::function<void(std::int32_t card)>& body)
{
    requireIdle();
    try {
        board_.withLink(body);
    } catch (const ScpiError&) {
        settings_ = board_.settings();
        throw;
    }
    settings_ = board_.settings();
}

void Instrument::reset()
{
    abort();
    sweeps_ = {};
    work([this](std::int32_t card) { board_.resetBoard(card, false); });
}

void Instrument::selfTest()
{
    work([](std::int32_t) {});
}

Extended Instrument::frequency(int channel) const
{
    if (sweeping_ && channel == sweepingChannel_) {
        if (const auto latest = runner_.latest()) {
            return latest->reached;
        }
    }
    return settings_.channels[std::size_t(channel - 1)].reached;
}

void Instrument::setFrequency(int channel, Extended target)
{
    work([&](std::int32_t card) { board_.driver().VQ5320_SetFrequency(card, channel, target); });
}

std::int32_t Instrument::amplitude(int channel) const { return settings_.channels[std::size_t(channel - 1)].amplitude; }

void Instrument::setAmplitude(int channel, std::int32_t index)
{
    work([&](std::int32_t card) { board_.driver().VQ5320_SetAmplitude(card, channel, index); });
}

bool Instrument::output(int channel) const { return settings_.channels[std::size_t(channel - 1)].outputOn; }

void Instrument::setOutput(int channel, bool on)
{
    work([&](std::int32_t card) { board_.driver().VQ5320_EnableOutput(card, channel, on ? 1 : 0); });
}

void Instrument::setReference(bool external)
{
    requireIdle();
    if (external == settings_.externalReference) {
        return;
    }
    BoardSettings wanted = settings_;
    wanted.externalReference = external;
    work([&](std::int32_t card) { board_.reload(card, wanted); });
}

void Instrument::setMode(int channel, FrequencyMode mode)
{
    requireIdle();
    const int other = 3 - channel;
    if (mode != FrequencyMode::Fixed && sweeps_[std::size_t(other - 1)].mode != FrequencyMode::Fixed) {
        throw ScpiError(SettingsConflict, "channel " + std::to_string(other) + " is in SWEep or LIST mode");
    }
    sweeps_[std::size_t(channel - 1)].mode = mode;
}

int Instrument::sweepChannel() const
{
    for (int channel = 1; channel <= 2; ++channel) {
        if (sweeps_[std::size_t(channel - 1)].mode != FrequencyMode::Fixed) {
            return channel;
        }
    }
    return 0;
}

void Instrument::initiate(Reporter reporter)
{
    if (sweeping_) {
        throw ScpiError(InitIgnored, "a sweep is running");
    }
    startSweep(false, std::move(reporter));
}

void Instrument::setContinuous(bool on, Reporter reporter)
{
    if (!on) {
        // A single sweep started by INITiate runs on to its end.
        if (continuous_) {
            abort();
        }
        return;
    }
    if (sweeping_) {
        if (!continuous_) {
            throw ScpiError(SettingsConflict, "a single sweep is running");
        }
        return;
    }
    startSweep(true, std::move(reporter));
}

void Instrument::abort()
{
    continuous_ = false;
    if (sweeping_) {
        runner_.cancel();
        finishSweep(run_);
    }
}

std::vector<vq5320::SweepPoint> Instrument::sweepPoints(const SweepSettings& sweep) const
{
    vq5320::SweepPoints made;
    if (sweep.mode == FrequencyMode::List) {
        if (sweep.list.empty()) {
            throw ScpiError(SettingsConflict, "the frequency list is empty");
        }
        if (sweep.listDwell.size() != 1 && sweep.listDwell.size() != sweep.list.size()) {
            throw ScpiError(ListsNotSameLength, std::to_string(sweep.list.size()) + " frequencies, " +
                                                    std::to_string(sweep.listDwell.size()) + " dwell times");
        }
        for (std::size_t i = 0; i < sweep.list.size(); ++i) {
            const double dwell = sweep.listDwell[sweep.listDwell.size() == 1 ? 0 : i];
            made.points.push_back({sweep.list[i], duration(dwell), std::nullopt});
        }
    } else if (sweep.spacing == Spacing::Logarithmic) {
        made = vq5320::LogSweep(sweep.start, sweep.stop, sweep.points, duration(sweep.dwell));
    } else if (sweep.byStep) {
        made = vq5320::LinearSweepByStep(sweep.start, sweep.stop, sweep.step, duration(sweep.dwell));
    } else {
        made = vq5320::LinearSweepByCount(sweep.start, sweep.stop, sweep.points, duration(sweep.dwell));
    }
    if (made.refusal) {
        throw ScpiError(DataOutOfRange, printable(made.refusal->message(), 80));
    }
    if (const auto refusal = vq5320::CheckSweepPoints(made.points)) {
        throw ScpiError(DataOutOfRange, printable(refusal->message(), 80));
    }
    return std::move(made.points);
}

void Instrument::startSweep(bool continuous, Reporter reporter)
{
    const int channel = sweepChannel();
    if (channel == 0) {
        throw ScpiError(SettingsConflict, "no channel is in SWEep or LIST mode");
    }
    vq5320::SweepRequest request;
    request.channel = channel;
    request.points = sweepPoints(sweeps_[std::size_t(channel - 1)]);
    request.repeat = continuous ? 0 : 1;
    request.bus = vq5320::BusMode::Frame;
    // Finds the board (giving a moved board its settings again) and checks
    // that its link opens, so that most failures show here, not later.
    work([&](std::int32_t card) { request.card = card; });

    continuous_ = continuous;
    sweeping_ = true;
    sweepingChannel_ = channel;
    sweepReporter_ = std::move(reporter);
    const std::uint64_t run = ++run_;
    runner_.start(std::move(request), [this, run] { post_([this, run] { finishSweep(run); }); });
}

void Instrument::finishSweep(std::uint64_t run)
{
    if (!sweeping_ || run != run_) {
        return;
    }
    const vq5320::SweepResult result = runner_.join();
    sweeping_ = false;
    continuous_ = false;
    settings_ = board_.settings();
    const Reporter reporter = std::exchange(sweepReporter_, nullptr);
    if (reporter) {
        using vq5320::SweepStatus;
        switch (result.status) {
        case SweepStatus::Completed:
        case SweepStatus::Cancelled:
            break;
        case SweepStatus::Refused:
            reporter(ScpiError(DataOutOfRange, result.refusal ? printable(result.refusal->message(), 80) : ""));
            break;
        case SweepStatus::OpenFailed:
            reporter(ScpiError(HardwareError,
                               "the sweep's link did not open (" + vq5320::StatusText(result.usbStatus) + ")"));
            break;
        case SweepStatus::ResetFailed:
        case SweepStatus::WriteFailed:
            reporter(ScpiError(HardwareError, "the sweep ended after point " + std::to_string(result.pointsLoaded) +
                                                  " (" + vq5320::StatusText(result.usbStatus) + ")"));
            break;
        }
    }
    if (onSweepEnded) {
        onSweepEnded();
    }
}

void Instrument::shutdown()
{
    continuous_ = false;
    if (sweeping_) {
        runner_.cancel();
        runner_.join();
        sweeping_ = false;
    }
}

}  // namespace scpi
