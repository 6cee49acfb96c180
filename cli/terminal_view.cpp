/*
 * Asks the platform for the width of standard error's terminal and, outside Windows, whether this
 * process group is in its foreground.
 */
#include "terminal_view.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace cli {

TerminalView StandardErrorTerminal()
{
    TerminalView view;
#if defined(_WIN32)
    // A console has no background jobs.
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) != 0) {
        // Both window edges are inclusive, hence the 1: columns 0 to 79 make 80.
        view.columns = std::size_t(info.srWindow.Right - info.srWindow.Left + 1);
    }
#else
    const pid_t foreground = tcgetpgrp(STDERR_FILENO);
    // tcgetpgrp fails when standard error is no terminal; that counts as foreground.
    view.foreground = foreground < 0 || foreground == getpgrp();
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        view.columns = size.ws_col;
    }
#endif
    return view;
}

}  // namespace cli
