#include "list_input.h"

#include "option_parsing.h"
#include "point_list.h"
#include "stoppable_input.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <istream>

namespace cli {

namespace {

bool stopped(const SubcommandContext& context) { return context.stop != nullptr && context.stop->load(); }

// The list through the driver's reader; a stop while reading ends the run.
void readLines(std::streambuf& input, vq5320::PointListReader& reader, const SubcommandContext& context)
{
    if (!vq5320::ReadPointLines(input, reader, [&context] { return stopped(context); })) {
        throw ListStopped{};
    }
}

}  // namespace

std::vector<vq5320::SweepPoint> readPointList(const std::string& file, const SubcommandContext& context,
                                              vq5320::SweepDuration dwell, std::int32_t amplitude)
{
    vq5320::PointListReader reader(dwell, amplitude);
    const bool standardInput = file == "-";
    // A name that would reach the terminal raw is quoted with its bytes escaped.
    const std::string quoted = vq5320::QuotedText(file);
    const bool plain = quoted.size() == file.size() + 2;
    const std::string shown = standardInput ? std::string("standard input") : plain ? file : quoted;
    if (standardInput) {
        if (context.in != nullptr && context.in->rdbuf() != nullptr) {
            readLines(*context.in->rdbuf(), reader, context);
        }
    } else {
        std::error_code error;
        if (std::filesystem::is_directory(file, error)) {
            throw Refusal("FILE: " + shown + " is a directory, not a list");
        }
        // A FIFO's writer or a slow pipe is waited for together with the stop.
        const auto input = StoppableInput::open(file, context.wake);
        if (!input) {
            throw Refusal("FILE: " + shown + " cannot be read (" + std::strerror(errno) + ")");
        }
        readLines(*input, reader, context);
    }
    auto made = reader.finish();
    if (!made) {
        throw Refusal("FILE: " + shown + " " + made.refusal->message());
    }
    return std::move(made.points);
}

}  // namespace cli
