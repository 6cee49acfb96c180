// A sweep or list run of the console tool: the board check, the engine's run
// with one line per point on standard output (or CSV) written off the
// sweep's schedule, a progress bar on a terminal's standard error, and the
// exit code of however the run ended.
#pragma once

#include "subcommands.h"
#include "sweep_engine.h"

#include <ostream>
#include <string>

namespace cli {

struct SweepOutput {
    bool csv = false;
};

// The exit code and message of a run stopped by a signal before or during a
// sweep: 128 + the signal's number.
int stoppedExitCode(const SubcommandContext& context);
std::string signalName(int signal);

// request holds checked points; runs them and returns the exit code.
int runSweep(const vq5320::SweepRequest& request, const SweepOutput& output, const SubcommandContext& context,
             std::ostream& out, std::ostream& err, const std::string& name);

}  // namespace cli
