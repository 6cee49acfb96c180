/*
 * Carries out settings and sweeps on one board and keeps the condition bits in step with them.
 * Direct settings pass through work(), which refuses during a sweep, runs the change over the
 * board's link and refreshes the cached settings_. A sweep is described from the stored sweep
 * settings, checked, and handed to the runner by startSweep(). It ends in finishSweep(), reached
 * from the runner's posted notice, from abort() or from the last trigger. sweeping_ and run_
 * decide which of these calls counts.
 */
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
    // The callback holds this, so the Instrument must stay at its address for as long as the
    // runner can call it.
    runner_.onWaitingChanged = [this](bool waiting) { conditions_.operation.set(OperationWaitingForTrigger, waiting); };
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
    } catch (const ScpiError& error) {
        // The cache is refreshed on failure too, since the body may have changed something before
        // it threw. Only HardwareError raises the questionable bit; other refusals leave it as it
        // was, and the next success clears it.
        settings_ = board_.settings();
        if (error.code() == HardwareError) {
            conditions_.questionable.set(QuestionableHardware, true);
        }
        throw;
    }
    settings_ = board_.settings();
    conditions_.questionable.set(QuestionableHardware, false);
}

void Instrument::reset()
{
    resetting_ = true;
    // The sweep must end first, because work() below refuses while one runs. resetting_ is up just
    // for this call, so that finishSweep() can tell onSweepEnded the cause.
    abort();
    resetting_ = false;
    sweeps_ = {};
    triggerSource_ = TriggerSource::Immediate;
    work([this](std::int32_t card) { board_.resetBoard(card, false); });
}

void Instrument::selfTest()
{
    // The body is empty: the test is whether withLink() succeeds, and work() sets or clears the
    // hardware bit accordingly.
    work([](std::int32_t) {});
}

// settings_ is not refreshed until the sweep ends, so the sweeping channel is read from the
// runner's progress. An empty result sends the caller back to settings_.
std::optional<vq5320::SweepProgress> Instrument::sweepingPoint(int channel) const
{
    if (sweeping_ && channel == sweepingChannel_) {
        return runner_.latest();
    }
    return std::nullopt;
}

Extended Instrument::frequency(int channel) const
{
    if (const auto latest = sweepingPoint(channel)) {
        return latest->reached;
    }
    return settings_.channels[std::size_t(channel - 1)].reached;
}

void Instrument::setFrequency(int channel, Extended target)
{
    work([&](std::int32_t card) { board_.driver().VQ5320_SetFrequency(card, channel, target); });
}

std::int32_t Instrument::amplitude(int channel) const
{
    if (const auto latest = sweepingPoint(channel)) {
        return latest->amplitude;
    }
    return settings_.channels[std::size_t(channel - 1)].amplitude;
}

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
    // Only a copy is changed; settings_ takes whatever the board reports once work() has run the
    // reload.
    BoardSettings wanted = settings_;
    wanted.externalReference = external;
    work([&](std::int32_t card) { board_.reload(card, wanted); });
}

void Instrument::setMode(int channel, FrequencyMode mode)
{
    requireIdle();
    // 3 - channel swaps 1 and 2. At most one channel may be out of Fixed mode, which lets
    // sweepChannel() return the first it finds.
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
    // 0 is no valid channel; startSweep() takes it as nothing to sweep.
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
        // Already sweeping continuously: the running sweep keeps its first reporter, and the new
        // one is dropped.
        return;
    }
    startSweep(true, std::move(reporter));
}

void Instrument::abort()
{
    continuous_ = false;
    if (sweeping_) {
        runner_.cancel();
        // Passing the current run_ makes finishSweep() act at once. The notice this run posts
        // later finds it finished and does nothing.
        finishSweep(run_);
    }
}

void Instrument::setTriggerSource(TriggerSource source)
{
    requireIdle();
    triggerSource_ = source;
}

void Instrument::trigger()
{
    if (!runner_.trigger()) {
        throw ScpiError(TriggerIgnored, triggerSource_ == TriggerSource::Bus ? "no sweep waits for a trigger"
                                                                              : "the trigger source is IMMediate");
    }
    // The trigger that loaded the last point ended the sweep: it is over for
    // every command after this one, not only once the sweep's own notice
    // comes round.
    if (runner_.ended()) {
        finishSweep(run_);
    }
}

vq5320::SweepDescription Instrument::sweepDescription(int channel) const
{
    const SweepSettings& sweep = sweeps_[std::size_t(channel - 1)];
    vq5320::SweepDescription described;
    described.reversed = sweep.down;
    if (sweep.mode == FrequencyMode::List) {
        const std::size_t count = sweep.list.size();
        if (count == 0) {
            throw ScpiError(SettingsConflict, "the frequency list is empty");
        }
        // For 5 frequencies, 1 or 5 dwell times fit, and 0, 1 or 5 powers. An empty dwell list is
        // refused, as it has no value to repeat.
        const auto fits = [count](std::size_t size) { return size == 1 || size == count; };
        if (!fits(sweep.listDwell.size()) || !(sweep.listAmplitude.empty() || fits(sweep.listAmplitude.size()))) {
            throw ScpiError(ListsNotSameLength, std::to_string(count) + " frequencies, " +
                                                    std::to_string(sweep.listDwell.size()) + " dwell times, " +
                                                    std::to_string(sweep.listAmplitude.size()) + " powers");
        }
        // A list of one value serves every point.
        const auto at = [](const auto& values, std::size_t i) { return values[values.size() == 1 ? 0 : i]; };
        described.kind = vq5320::SweepKind::List;
        for (std::size_t i = 0; i < count; ++i) {
            // Stays unset for each point when no powers are listed.
            std::optional<std::int32_t> amplitude;
            if (!sweep.listAmplitude.empty()) {
                amplitude = at(sweep.listAmplitude, i);
            }
            described.list.push_back({sweep.list[i], duration(at(sweep.listDwell, i)), amplitude});
        }
        return described;
    }
    // Logarithmic spacing wins over byStep, which matters only for linear sweeps. Step and count
    // are both passed on, whichever kind is chosen.
    described.kind = sweep.spacing == Spacing::Logarithmic ? vq5320::SweepKind::Logarithmic
                     : sweep.byStep                        ? vq5320::SweepKind::LinearByStep
                                                           : vq5320::SweepKind::LinearByCount;
    described.start = sweep.start;
    described.stop = sweep.stop;
    described.step = sweep.step;
    described.count = sweep.points;
    described.dwell = duration(sweep.dwell);
    return described;
}

SweepSummary Instrument::sweepSummary(int channel) const
{
    const SweepSettings& settings = sweeps_[std::size_t(channel - 1)];
    auto& cached = summaries_[std::size_t(channel - 1)];
    // The points are worked out again only when the channel's settings differ from those cached. A
    // refusal is cached as well, so a repeated query throws the same error without a new
    // calculation.
    if (!cached || !(cached->settings == settings)) {
        cached.emplace(SummaryCache{settings, std::nullopt, std::nullopt});
        try {
            SweepSummary summary;
            const auto points = checkedRequest(sweepDescription(channel), {}).points;
            for (const vq5320::SweepPoint& point : points) {
                summary.time += point.dwell;
            }
            summary.points = points.size();
            cached->summary = summary;
        } catch (const ScpiError& refusal) {
            cached->refusal = refusal;
        }
    }
    if (cached->refusal) {
        throw *cached->refusal;
    }
    return *cached->summary;
}

vq5320::SweepRequest Instrument::checkedRequest(const vq5320::SweepDescription& sweep, vq5320::SweepRequest where)
{
    auto described = vq5320::DescribeSweep(sweep, std::move(where));
    if (!described) {
        throw ScpiError(DataOutOfRange, printable(described.refusal->message(), 80));
    }
    return std::move(described.request);
}

void Instrument::startSweep(bool continuous, Reporter reporter)
{
    const int channel = sweepChannel();
    if (channel == 0) {
        throw ScpiError(SettingsConflict, "no channel is in SWEep or LIST mode");
    }
    vq5320::SweepDescription sweep = sweepDescription(channel);
    // A continuous sweep asks for 0 passes, a single one for 1.
    sweep.passes = continuous ? 0 : 1;
    vq5320::SweepRequest where;
    where.channel = channel;
    where.bus = vq5320::BusMode::Frame;
    vq5320::SweepRequest request = checkedRequest(sweep, std::move(where));
    // Finds the board (giving a moved board its settings again) and checks
    // that its link opens, so that most failures show here, not later.
    work([&](std::int32_t card) { request.card = card; });

    // State changes only after every check has passed, so a refused start leaves no sweep marked
    // as running. work() above also needs sweeping_ still false. Both must be set before start(),
    // or the end notice could be dropped and the runner not joined.
    continuous_ = continuous;
    sweeping_ = true;
    sweepingChannel_ = channel;
    sweepReporter_ = std::move(reporter);
    // The notice carries its own run number by value, so it can be told apart from a later sweep.
    const std::uint64_t run = ++run_;
    conditions_.operation.set(OperationSweeping, true);
    runner_.start(
        std::move(request), [this, run] { post_([this, run] { finishSweep(run); }); },
        triggerSource_ == TriggerSource::Bus);
}

void Instrument::finishSweep(std::uint64_t run)
{
    // The first caller finishes the run and the others return here. If run 4 is aborted and run 5
    // started, the late notice of run 4 does not end run 5.
    if (!sweeping_ || run != run_) {
        return;
    }
    const vq5320::SweepResult result = runner_.join();
    sweeping_ = false;
    continuous_ = false;
    // Read after the join, so the cache holds what the sweep left on the board.
    settings_ = board_.settings();
    conditions_.operation.set(OperationSweeping, false);
    using vq5320::SweepStatus;
    const bool failed = result.status == SweepStatus::OpenFailed || result.status == SweepStatus::ResetFailed ||
                        result.status == SweepStatus::WriteFailed;
    // A refused sweep says nothing about the hardware, so the bit stays as it was; a completed or
    // cancelled one clears it.
    if (result.status != SweepStatus::Refused) {
        conditions_.questionable.set(QuestionableHardware, failed);
    }
    // Taken out of the member before it is called, when the state is already idle again. Completed
    // and cancelled sweeps report nothing.
    const Reporter reporter = std::exchange(sweepReporter_, nullptr);
    if (reporter) {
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
        onSweepEnded(resetting_);
    }
}

const SavedStates& Instrument::savedStates()
{
    if (!savedStates_) {
        // Built on first use; the folder and the serial number are looked up just that once.
        savedStates_.emplace(SavedStates::userDataFolder(), serial());
    }
    return *savedStates_;
}

bool Instrument::endOrphanedSweep()
{
    // A sweep on bus triggers would wait for triggers that no longer come, so it is ended. With
    // the immediate source it runs on, and false tells the caller nothing was stopped.
    if (!sweeping_ || triggerSource_ != TriggerSource::Bus) {
        return false;
    }
    abort();
    return true;
}

void Instrument::shutdown()
{
    continuous_ = false;
    if (sweeping_) {
        // Unlike abort(), this joins without finishSweep(), so neither the reporter nor
        // onSweepEnded is called and the board's settings are not read again.
        runner_.cancel();
        runner_.join();
        sweeping_ = false;
        conditions_.operation.set(OperationSweeping, false);
    }
}

}  // namespace scpi
