// What the terminal of standard error lets the progress bar do now: whether
// the program is in the terminal's foreground (a background job must not
// draw over the shell's prompt), and how wide the terminal is.
#pragma once

#include <cstddef>
#include <functional>

namespace cli {

struct TerminalView {
    bool foreground = true;
    // 0 when not known (not a terminal): no limit.
    std::size_t columns = 0;
};

using TerminalQuery = std::function<TerminalView()>;

// Standard error's terminal, asked anew at each call: a job moves between
// foreground and background, a window is resized.
TerminalView StandardErrorTerminal();

}  // namespace cli
