// The board as an instrument: what the commands change and ask, shared by
// every client. Board work runs on the caller's thread, one command at a
// time; a sweep runs on the sweep thread, and while it runs nothing
// else may touch the board, so commands that would are refused.
#pragma once

#include "board.h"
#include "saved_states.h"
#include "scpi_error.h"
#include "status_register.h"
#include "sweep_description.h"
#include "sweep_thread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace scpi {

enum class FrequencyMode { Fixed, Sweep, List };
enum class Spacing { Linear, Logarithmic };
// What moves a sweep on: its dwell (IMMediate) or a bus trigger, one point each (BUS).
enum class TriggerSource { Immediate, Bus };

// One channel's sweep and list set-up; used at the next INITiate.
struct SweepSettings {
    FrequencyMode mode = FrequencyMode::Fixed;
    Extended start = 25.0e6;
    Extended stop = 6.0e9;
    Extended step = 597.5e6;
    long points = 11;
    // Whether STEP (set after POINts) or POINts (set after STEP) shapes a linear sweep.
    bool byStep = false;
    double dwell = 0.01;
    Spacing spacing = Spacing::Linear;
    // DOWN runs the sweep's or list's points from the last to the first.
    bool down = false;
    std::vector<Extended> list;
    // One dwell for every list point, or one per point.
    std::vector<double> listDwell{0.01};
    // Amplitude list indexes: none (the channel's power), one for every
    // point, or one per point.
    std::vector<std::int32_t> listAmplitude;

    bool operator==(const SweepSettings&) const = default;
};

// What a query needs of a channel's sweep without running it.
struct SweepSummary {
    // One pass: the sum of its points' dwells.
    vq5320::SweepDuration time{0};
    std::size_t points = 0;
};

inline constexpr std::size_t kMaxListPoints = 10'000;
inline constexpr double kMaxDwellSeconds = 3600;

class Instrument {
public:
    // Runs a function on the thread that runs the commands.
    using Post = std::function<void(std::function<void()>)>;
    // Where a sweep's late failure is reported: the client that started it.
    using Reporter = std::function<void(const ScpiError&)>;

    Instrument(Board& board, SweepThread& runner, Post post);

    const std::string& serial() const { return board_.serial(); }

    // *RST: ends a sweep, resets the board with the internal reference (both
    // outputs off, +5 dBm) and the sweep set-up to its defaults.
    void reset();
    // *TST?: the board is attached and its link opens; throws HardwareError if not.
    void selfTest();

    Extended frequency(int channel) const;
    void setFrequency(int channel, Extended target);
    std::int32_t amplitude(int channel) const;
    void setAmplitude(int channel, std::int32_t index);
    bool output(int channel) const;
    void setOutput(int channel, bool on);
    bool externalReference() const { return settings_.externalReference; }
    // The board's settings as the last piece of board work left them.
    const BoardSettings& boardSettings() const { return settings_; }
    // A change resets the board and restores both channels; the same choice does nothing.
    void setReference(bool external);

    const SweepSettings& sweepSettings(int channel) const { return sweeps_[std::size_t(channel - 1)]; }
    // The sweep's time and points as INITiate would run them; throws the
    // refusal. Kept with the settings it was made from: asking again costs
    // a comparison, not a million points.
    SweepSummary sweepSummary(int channel) const;
    // Changes a channel's sweep set-up (not its mode).
    SweepSettings& editSweep(int channel) { return sweeps_[std::size_t(channel - 1)]; }
    // One channel at a time may be in SWEep or LIST mode.
    void setMode(int channel, FrequencyMode mode);

    // Starts one pass (or, continuous, passes until ABORt) of the channel in
    // SWEep or LIST mode.
    void initiate(Reporter reporter);
    // ON starts continuous sweeping; OFF ends it (as ABORt does).
    void setContinuous(bool on, Reporter reporter);
    bool continuous() const { return continuous_; }
    // Ends the sweep after the point being loaded; continuous sweeping stops too.
    void abort();
    TriggerSource triggerSource() const { return triggerSource_; }
    void setTriggerSource(TriggerSource source);
    // *TRG: loads the next point of a sweep waiting for a bus trigger;
    // TriggerIgnored when none waits.
    void trigger();
    bool sweeping() const { return sweeping_; }
    // A single sweep is running: *OPC, *OPC? and *WAI wait for it. A
    // continuous one never ends by itself, so it is not waited for.
    bool operationPending() const { return sweeping_ && !continuous_; }

    // Called on the commands' thread whenever a sweep has ended, possibly in
    // the middle of a command (ABORt, *RST): it must not run commands itself.
    // byReset: *RST ended it, which completes no armed *OPC.
    std::function<void(bool byReset)> onSweepEnded;

    // Ends a running sweep; the link closes with it.
    void shutdown();
    // Ends a sweep moved on by bus triggers, as ABORt does, when the last
    // client that could trigger it has gone. True when one was running.
    bool endOrphanedSweep();

    // *SAV and *RCL's store, in the user's data folder unless set.
    const SavedStates& savedStates();
    void setSavedStatesFolder(const std::filesystem::path& folder) { savedStates_.emplace(folder, serial()); }
    // A *RCL runs its state's line: no *SAV or *RCL may run inside it.
    bool recalling = false;
    // A VXI-11 link holds the board's exclusive lock: the raw socket's
    // lines are refused until it is released. Set on the network thread.
    std::atomic<bool> lockedByLink{false};

    // The OPERation and QUEStionable conditions, which each client's event registers follow.
    const InstrumentConditions& conditions() const { return conditions_; }

private:
    void requireIdle() const;
    // Board work: the settings are read back from the register shadow after it.
    void work(const std::function<void(std::int32_t card)>& body);
    // The channel's sweep set-up as a description; throws a list's own refusals.
    vq5320::SweepDescription sweepDescription(int channel) const;
    // The description's request on `where`; throws its refusal.
    static vq5320::SweepRequest checkedRequest(const vq5320::SweepDescription& sweep, vq5320::SweepRequest where);
    void startSweep(bool continuous, Reporter reporter);
    void finishSweep(std::uint64_t run);
    int sweepChannel() const;
    // The point loaded last when channel is sweeping, else nothing.
    std::optional<vq5320::SweepProgress> sweepingPoint(int channel) const;

    Board& board_;
    SweepThread& runner_;
    Post post_;
    BoardSettings settings_;
    std::array<SweepSettings, 2> sweeps_;
    bool continuous_ = false;
    bool sweeping_ = false;
    bool resetting_ = false;
    int sweepingChannel_ = 0;
    std::uint64_t run_ = 0;
    Reporter sweepReporter_;
    TriggerSource triggerSource_ = TriggerSource::Immediate;
    InstrumentConditions conditions_;
    std::optional<SavedStates> savedStates_;
    struct SummaryCache {
        SweepSettings settings;
        std::optional<SweepSummary> summary;
        std::optional<ScpiError> refusal;
    };
    mutable std::array<std::optional<SummaryCache>, 2> summaries_;
};

}  // namespace scpi
