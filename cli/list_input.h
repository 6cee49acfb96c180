// The list subcommand's input: a file or standard input, read in bounded
// pieces (a line at a time, each at most kMaxListLineBytes, at most
// kMaxSweepPoints points) so that no input, endless or huge, can exhaust
// memory, and given up as soon as the user stops the program.
#pragma once

#include "subcommands.h"
#include "sweep_points.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// Thrown when a stop signal came while the list was being read.
struct ListStopped {};

// The points of FILE ("-": context.in); throws Refusal naming the file and
// line ("FILE: list.txt line 7: ..."), or ListStopped.
std::vector<vq5320::SweepPoint> readPointList(const std::string& file, const SubcommandContext& context,
                                              vq5320::SweepDuration dwell, std::int32_t amplitude);

}  // namespace cli
