// The list subcommand's input as a stream buffer that waits for data and for
// the stop together: standard input, or a list file opened without waiting
// for a writer (a FIFO). A stop ends the input at once; the reader then sees
// the stop flag.
#pragma once

#include "stop_signals.h"

#include <array>
#include <memory>
#include <streambuf>
#include <string>

namespace cli {

class StoppableInput : public std::streambuf {
public:
    // Standard input, left open at the end.
    static std::unique_ptr<StoppableInput> standardInput(StopWake wake);
    // The file at path; nullptr with errno set when it cannot be opened.
    static std::unique_ptr<StoppableInput> open(const std::string& path, StopWake wake);

    ~StoppableInput() override;
    StoppableInput(const StoppableInput&) = delete;
    StoppableInput& operator=(const StoppableInput&) = delete;

    struct Source;

protected:
    int_type underflow() override;

private:
    explicit StoppableInput(std::shared_ptr<Source> source);

    std::shared_ptr<Source> source_;
};

}  // namespace cli
