// How long the window's event loop takes to answer: events posted to a probe
// on the GUI thread, each stamped when posted, and the time until the probe
// handles it. They are posted from a thread of their own, every few
// milliseconds, as input arrives from outside: a GUI thread that is held up
// still receives them on time, and the hold-up shows as latency. Shared by
// the responsiveness test and the window benchmark, which also share the
// simulated board's cost model here.
#pragma once

#include "sim_usb_library.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <vector>

namespace latency {

using Clock = std::chrono::steady_clock;

// The library's cost while the window sweeps at 1 ms a point. A call waits
// for at least one 125 us microframe of high-speed USB, the figure the sweep
// benchmark uses too; the pin bytes are clocked out at 6 MB/s. A point's six
// 100-byte frames then take 6 x (125 + 17) us, about 850 us of each 1 ms: the
// heaviest load that still keeps the dwell, so the sweep's thread is busy
// (the simulator spins through short waits) nearly all the time.
inline sim::SimCosts sweepCosts()
{
    sim::SimCosts costs;
    costs.perCall = std::chrono::microseconds(125);
    costs.pinBytesPerSecond = 6e6;
    return costs;
}

// Runs the thread's event loop for a while, as the program's own loop runs:
// QTest::qWait would handle events in bursts with 10 ms sleeps between them,
// which is what the probe would then measure.
inline void runEventLoopFor(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Figures {
    std::size_t count = 0;
    double medianMs = 0;
    double p99Ms = 0;
    double maxMs = 0;
};

// Nearest-rank median, 99th percentile and maximum of latencies in ms.
inline Figures figuresOf(std::vector<double> samples)
{
    Figures figures;
    figures.count = samples.size();
    if (samples.empty()) {
        return figures;
    }
    std::sort(samples.begin(), samples.end());
    const auto rank = [&](double fraction) {
        const auto index = std::size_t(std::ceil(fraction * double(samples.size())));
        return samples[std::max<std::size_t>(index, 1) - 1];
    };
    figures.medianMs = rank(0.5);
    figures.p99Ms = rank(0.99);
    figures.maxMs = samples.back();
    return figures;
}

class EventLatencyProbe : public QObject {
public:
    explicit EventLatencyProbe(std::chrono::milliseconds interval = std::chrono::milliseconds(5))
        : interval_(interval)
    {
    }
    ~EventLatencyProbe() override { stop(); }
    EventLatencyProbe(const EventLatencyProbe&) = delete;
    EventLatencyProbe& operator=(const EventLatencyProbe&) = delete;

    // Starts posting; the probe must live on the thread being measured.
    void start()
    {
        if (timer_ != nullptr) {
            return;
        }
        poster_.start();
        timer_ = new QTimer;
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setInterval(int(interval_.count()));
        timer_->moveToThread(&poster_);
        QObject::connect(timer_, &QTimer::timeout, timer_,
                         [this] { QCoreApplication::postEvent(this, new Stamped(Clock::now())); });
        QMetaObject::invokeMethod(timer_, [timer = timer_] { timer->start(); });
    }

    // Stops posting. Events already posted count once the loop handles them.
    void stop()
    {
        if (timer_ == nullptr) {
            return;
        }
        QMetaObject::invokeMethod(timer_, [timer = timer_] { delete timer; }, Qt::BlockingQueuedConnection);
        timer_ = nullptr;
        poster_.quit();
        poster_.wait();
    }

    // The latencies seen so far, in ms, in the order handled.
    const std::vector<double>& samples() const { return samples_; }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != stampedType()) {
            return QObject::event(event);
        }
        const auto waited = Clock::now() - static_cast<Stamped*>(event)->posted;
        samples_.push_back(std::chrono::duration<double, std::milli>(waited).count());
        return true;
    }

private:
    static QEvent::Type stampedType()
    {
        static const auto type = QEvent::Type(QEvent::registerEventType());
        return type;
    }

    struct Stamped : QEvent {
        explicit Stamped(Clock::time_point when) : QEvent(stampedType()), posted(when) {}
        Clock::time_point posted;
    };

    std::chrono::milliseconds interval_;
    QThread poster_;
    QTimer* timer_ = nullptr;
    std::vector<double> samples_;
};

}  // namespace latency
