// An X server of a window test's own, and xdotool to drive the windows on it.
// Xvfb picks a free display and tells its number; it is started without Qt,
// so that a test can start it before its application object connects to it.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace xvfb {

class Session {
public:
    Session(const char* xvfb, const char* xdotool) : xvfb_(xvfb), xdotool_(xdotool) {}
    ~Session() { stop(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Starts Xvfb and waits at most timeoutMs for the display it picked;
    // false, with why in error, when it did not tell one.
    bool start(int timeoutMs, QString* error)
    {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) {
            *error = QStringLiteral("no pipe for Xvfb's display number");
            return false;
        }
        // The display number comes on the server's standard output. Without
        // -noreset it resets each time its last client leaves (an xdotool
        // run, a program ended), and a program connecting meanwhile finds no
        // display.
        std::vector<std::string> arguments{xvfb_,     "-displayfd", "1",   "-screen", "0",        "1024x768x24",
                                           "-nolisten", "tcp",      "-noreset"};
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
        const int spawned = posix_spawn(&pid_, xvfb_, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        if (spawned != 0) {
            ::close(pipe[0]);
            pid_ = -1;
            *error = QStringLiteral("%1 cannot be started: %2").arg(QString::fromLocal8Bit(xvfb_), QString::fromLocal8Bit(std::strerror(spawned)));
            return false;
        }
        std::string told;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (told.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                   std::chrono::steady_clock::now());
            pollfd wait{pipe[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&wait, 1, int(left.count())) <= 0) {
                break;
            }
            char bytes[32];
            const ssize_t got = ::read(pipe[0], bytes, sizeof bytes);
            if (got <= 0) {
                break;
            }
            told.append(bytes, std::size_t(got));
        }
        ::close(pipe[0]);
        const QString number = QString::fromLatin1(told).trimmed();
        bool isNumber = false;
        number.toUInt(&isNumber);
        if (!isNumber) {
            stop();
            *error = QStringLiteral("Xvfb told no display within %1 ms (its output: \"%2\")").arg(timeoutMs).arg(number);
            return false;
        }
        display_ = QStringLiteral(":") + number;
        return true;
    }

    // Ends the server: SIGTERM, and SIGKILL when it has not ended within
    // timeoutMs.
    void stop(int timeoutMs = 10000)
    {
        if (pid_ <= 0) {
            return;
        }
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
    }

    // ":N", once started.
    const QString& display() const { return display_; }

    // Sets a process up to run xdotool with these arguments on this display.
    void prepareXdotool(QProcess& tool, const QStringList& arguments) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display_);
        tool.setProcessEnvironment(environment);
        tool.setProgram(QString::fromLocal8Bit(xdotool_));
        tool.setArguments(arguments);
    }

    // Runs xdotool and waits for it, at most timeoutMs: its output, trimmed,
    // or nothing when it failed or took longer (it is killed then).
    std::optional<QString> xdotool(const QStringList& arguments, int timeoutMs) const
    {
        QProcess tool;
        prepareXdotool(tool, arguments);
        tool.start();
        if (!tool.waitForFinished(timeoutMs) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
            tool.kill();
            tool.waitForFinished();
            return std::nullopt;
        }
        return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
    }

private:
    const char* xvfb_;
    const char* xdotool_;
    pid_t pid_ = -1;
    QString display_;
};

}  // namespace xvfb
