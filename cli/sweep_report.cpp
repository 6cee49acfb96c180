#include "sweep_report.h"

#include "setup_command.h"
#include "unit_text.h"

#include <charconv>
#include <chrono>
#include <string>

namespace cli {

namespace {

// Redrawn on a terminal's standard error at most ten times a second, and
// wiped at the end so that only the point lines stay.
class ProgressBar {
public:
    ProgressBar(std::ostream& err, bool shown) : err_(err), shown_(shown) {}
    ~ProgressBar()
    {
        if (shown_ && drawn_) {
            err_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
        }
    }

    void update(const vq5320::SweepProgress& step)
    {
        if (!shown_) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (drawn_ && now - last_ < std::chrono::milliseconds(100) && step.index != step.total) {
            return;
        }
        last_ = now;
        drawn_ = true;
        std::string line;
        if (step.total == 0) {
            line = "pass " + std::to_string(step.pass) + ", " + std::to_string(step.index) + " points (Ctrl-C ends)";
        } else {
            constexpr std::size_t bar = 30;
            const std::size_t done = std::size_t(bar * step.index / step.total);
            line = "[" + std::string(done, '#') + std::string(bar - done, '.') + "] " + std::to_string(step.index) +
                   "/" + std::to_string(step.total) + " points";
        }
        width_ = std::max(width_, line.size());
        err_ << '\r' << line << std::string(width_ - line.size(), ' ') << std::flush;
    }

private:
    std::ostream& err_;
    bool shown_;
    bool drawn_ = false;
    std::size_t width_ = 0;
    std::chrono::steady_clock::time_point last_;
};

std::string seconds(vq5320::SweepDuration dwell)
{
    char text[64];
    const double value = std::chrono::duration<double>(dwell).count();
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general).ptr;
    return std::string(text, end);
}

void printPoint(std::ostream& out, const SweepOutput& output, std::int32_t channel,
                const vq5320::SweepProgress& step)
{
    if (output.csv) {
        out << step.index << ',' << step.pass << ',' << channel << ',' << vq5320::ShortestHertz(step.target) << ','
            << vq5320::FixedHertz(step.reached) << ',' << seconds(step.dwell) << '\n';
    } else {
        out << "CH" << channel << " #" << step.index << ' ' << vq5320::FixedHertz(step.reached) << " Hz (target "
            << vq5320::ShortestHertz(step.target) << " Hz)\n";
    }
    // A script reading the lines sees each point as it is loaded.
    out.flush();
}

}  // namespace

int runSweep(const vq5320::SweepRequest& request, const SweepOutput& output, const SubcommandContext& context,
             std::ostream& out, std::ostream& err, const std::string& name)
{
    vq5320::Vq5320Driver driver(context.library());
    driver.VQ5320_SetDeviceName("vq5320");
    if (driver.VQ5320_NumberOfCards() == 0) {
        return reportNoBoard(driver, err, name);
    }
    if (output.csv) {
        out << "index,pass,channel,target_hz,reached_hz,dwell_s\n";
    }
    vq5320::SweepResult result;
    {
        ProgressBar bar(err, context.progressBar);
        vq5320::SweepEngine engine(driver);
        result = engine.run(
            request,
            [&](const vq5320::SweepProgress& step) {
                printPoint(out, output, request.channel, step);
                bar.update(step);
                return true;
            },
            context.interrupted);
    }
    const std::string card = std::to_string(request.card);
    switch (result.status) {
    case vq5320::SweepStatus::Completed:
        return ExitOk;
    case vq5320::SweepStatus::Cancelled:
        err << name << ": interrupted after " << result.pointsLoaded << " points; the link of card " << card
            << " is closed\n";
        return ExitInterrupted;
    case vq5320::SweepStatus::Refused:
        err << name << ": " << result.refusal->message() << '\n';
        return ExitBadParameter;
    case vq5320::SweepStatus::OpenFailed:
        err << name << ": card " << card << " cannot be opened (" << vq5320::StatusText(result.usbStatus) << ")\n";
        return ExitCannotOpen;
    case vq5320::SweepStatus::ResetFailed:
        err << name << ": card " << card << " cannot be reset (" << vq5320::StatusText(result.usbStatus) << ")\n";
        return ExitUsbFailed;
    case vq5320::SweepStatus::WriteFailed:
        err << name << ": a USB write to card " << card << " failed (" << vq5320::StatusText(result.usbStatus) << ") after "
            << result.pointsLoaded << " points\n";
        return ExitUsbFailed;
    }
    return ExitUsbFailed;
}

}  // namespace cli
