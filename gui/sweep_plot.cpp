#include "sweep_plot.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

double seconds(vq5320::SweepDuration duration) { return std::chrono::duration<double>(duration).count(); }

double megahertz(Extended hertz) { return double(hertz / 1e6); }

}  // namespace

SweepPlot::SweepPlot(QWidget* parent) : QCustomPlot(parent)
{
    planned_ = addGraph();
    planned_->setName(QStringLiteral("planned"));
    planned_->setPen(QPen(QColor(150, 150, 150), 1, Qt::DashLine));
    planned_->setLineStyle(QCPGraph::lsStepLeft);
    loaded_ = addGraph();
    loaded_->setName(QStringLiteral("reached"));
    loaded_->setPen(QPen(QColor(0, 90, 200), 2));
    loaded_->setLineStyle(QCPGraph::lsStepLeft);
    loaded_->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, 4));
    xAxis->setLabel(QStringLiteral("time (s)"));
    yAxis->setLabel(QStringLiteral("MHz"));
    // The axes' numbers in the user's regional separator, as the fields, and
    // ungrouped: "2,500" would read as 2.5 where "," is the separator.
    QLocale regional;
    regional.setNumberOptions(QLocale::OmitGroupSeparator);
    setLocale(regional);
    // The legend in a row of its own above the axes, off the data.
    legend->setVisible(true);
    axisRect()->insetLayout()->take(legend);
    plotLayout()->insertRow(0);
    plotLayout()->addElement(0, 0, legend);
    plotLayout()->setRowStretchFactor(0, 0.001);
    plotLayout()->setRowSpacing(0);
    legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    legend->setBorderPen(Qt::NoPen);
    legend->setMargins(QMargins(0, 0, 0, 0));
    legend->setRowSpacing(0);
}

void SweepPlot::begin(const std::vector<vq5320::SweepPoint>& points, std::uint64_t repeat, bool backAndForth,
                      bool logarithmic)
{
    points_ = points;
    repeat_ = repeat;
    backAndForth_ = backAndForth;
    planned_->data()->clear();
    loaded_->data()->clear();
    previousStart_ = 0;
    currentStart_ = 0;
    lastPass_ = 0;
    plannedEnd_ = planPass(1, 0);
    aheadStart_ = plannedEnd_;
    if (repeat_ != 1) {
        plannedEnd_ = planPass(2, plannedEnd_);
    }
    const auto [low, high] = std::minmax_element(points_.begin(), points_.end(),
                                                 [](const auto& a, const auto& b) { return a.target < b.target; });
    if (logarithmic) {
        yAxis->setScaleType(QCPAxis::stLogarithmic);
        yAxis->setTicker(QSharedPointer<QCPAxisTickerLog>::create());
    } else {
        yAxis->setScaleType(QCPAxis::stLinear);
        yAxis->setTicker(QSharedPointer<QCPAxisTicker>::create());
    }
    if (low != points_.end()) {
        if (logarithmic) {
            yAxis->setRange(megahertz(low->target) / 1.1, megahertz(high->target) * 1.1);
        } else {
            const double margin = std::max(megahertz(high->target - low->target) * 0.05, 0.001);
            yAxis->setRange(megahertz(low->target) - margin, megahertz(high->target) + margin);
        }
    }
    xAxis->setRange(0, std::max(plannedEnd_, 1e-3));
    replot(QCustomPlot::rpQueuedReplot);
}

void SweepPlot::takeOver(const SweepPlot& other)
{
    points_ = other.points_;
    repeat_ = other.repeat_;
    backAndForth_ = other.backAndForth_;
    previousStart_ = other.previousStart_;
    currentStart_ = other.currentStart_;
    aheadStart_ = other.aheadStart_;
    plannedEnd_ = other.plannedEnd_;
    lastPass_ = other.lastPass_;
    planned_->data()->set(*other.planned_->data());
    loaded_->data()->set(*other.loaded_->data());
    xAxis->setRange(other.xAxis->range());
    yAxis->setScaleType(other.yAxis->scaleType());
    yAxis->setTicker(other.yAxis->scaleType() == QCPAxis::stLogarithmic
                         ? QSharedPointer<QCPAxisTicker>(QSharedPointer<QCPAxisTickerLog>::create())
                         : QSharedPointer<QCPAxisTicker>::create());
    yAxis->setRange(other.yAxis->range());
    replot(QCustomPlot::rpQueuedReplot);
}

double SweepPlot::planPass(std::uint64_t pass, double from)
{
    const std::size_t loads = vq5320::LoadsInPass(points_.size(), pass, backAndForth_);
    for (std::size_t load = 0; load < loads; ++load) {
        const auto& point = points_[vq5320::PointOfLoad(points_.size(), pass, backAndForth_, load)];
        planned_->addData(from, megahertz(point.target));
        from += seconds(point.dwell);
    }
    return from;
}

void SweepPlot::showFrom(double from)
{
    planned_->data()->removeBefore(from);
    loaded_->data()->removeBefore(from);
}

void SweepPlot::addLoaded(const std::vector<vq5320::SweepProgress>& steps)
{
    for (const auto& step : steps) {
        const double at = seconds(step.loadedAt);
        if (step.pass > lastPass_) {
            lastPass_ = step.pass;
            if (step.pass > 1) {
                // The pass starts when its first point is in place: what was
                // planned from here on moves to that time.
                previousStart_ = currentStart_;
                currentStart_ = at;
                planned_->data()->removeAfter(std::nextafter(aheadStart_, -1.0));
                plannedEnd_ = planPass(step.pass, at);
                aheadStart_ = plannedEnd_;
                if (repeat_ == 0 || step.pass + 1 <= repeat_) {
                    plannedEnd_ = planPass(step.pass + 1, plannedEnd_);
                }
                showFrom(previousStart_);
            }
        }
        loaded_->addData(at, megahertz(step.reached));
    }
    if (steps.empty()) {
        return;
    }
    if (loaded_->dataCount() > kMaxLoaded) {
        const double oldest = (loaded_->data()->constEnd() - kMaxLoaded)->key;
        showFrom(oldest);
    }
    const double from = loaded_->data()->constBegin()->key;
    const double newest = seconds(steps.back().loadedAt);
    xAxis->setRange(from, std::max({plannedEnd_, newest, from + 1e-3}));
    replot(QCustomPlot::rpQueuedReplot);
}
