// A sweep or list run of the console tool: the board check, the engine's run
// with one line per point on standard output (or CSV), a progress bar on a
// terminal's standard error, and the exit code.
#pragma once

#include "subcommands.h"
#include "sweep_engine.h"

#include <ostream>

namespace cli {

struct SweepOutput {
    bool csv = false;
};

// request holds checked points; runs them and returns the exit code.
int runSweep(const vq5320::SweepRequest& request, const SweepOutput& output, const SubcommandContext& context,
             std::ostream& out, std::ostream& err, const std::string& name);

}  // namespace cli
