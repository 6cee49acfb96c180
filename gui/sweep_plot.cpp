/*
 * Draws a sweep as graphs over time in seconds and megahertz: the plan, the reached points, the
 * newest point's dwell, and an undrawn graph of targets for the readout. begin lays out the first
 * passes from time 0; addLoaded then adds what was reached and, as each later pass starts,
 * replaces its plan and the one after it by a plan from the actual start. All graphs are trimmed
 * from the left as the run goes on. The mouse readout looks up the same graph data, so it needs no
 * record of its own. A repeat count of 0 is planned as a run without a last pass.
 */
#include "sweep_plot.h"

#include "sweep_texts.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

double seconds(vq5320::SweepDuration duration) { return std::chrono::duration<double>(duration).count(); }

double megahertz(Extended hertz) { return double(hertz / 1e6); }

// The data point in place at a time on a graph drawn as steps: the last one
// at or before it; null before the first.
const QCPGraphData* inPlaceAt(const QCPGraph& graph, double key)
{
    // The check for a key before the first point also keeps the step back from findEnd inside the
    // data. With points at 0, 1 and 2 s, a key of 1.5 makes findEnd give the point at 2, and the
    // one before it, at 1, is in place.
    const auto& data = *graph.data();
    if (data.isEmpty() || key < data.constBegin()->key) {
        return nullptr;
    }
    return &*(data.findEnd(key, false) - 1);
}

}  // namespace

SweepPlot::SweepPlot(QWidget* parent) : QCustomPlot(parent)
{
    // Graphs are drawn in the order they are added, so the reached points cover the plan.
    planned_ = addGraph();
    planned_->setName(QStringLiteral("planned"));
    planned_->setPen(QPen(QColor(150, 150, 150), 1, Qt::DashLine));
    planned_->setLineStyle(QCPGraph::lsStepLeft);
    loaded_ = addGraph();
    loaded_->setName(QStringLiteral("reached"));
    loaded_->setPen(QPen(QColor(0, 90, 200), 2));
    loaded_->setLineStyle(QCPGraph::lsStepLeft);
    loaded_->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, 4));
    hold_ = addGraph();
    hold_->setPen(loaded_->pen());
    hold_->removeFromLegend();
    // Holds a target at the same time as each point of loaded_, so that one key finds both in the
    // readout.
    targets_ = addGraph();
    targets_->setVisible(false);
    targets_->removeFromLegend();
    xAxis->setLabel(QStringLiteral("time (s)"));
    yAxis->setLabel(QStringLiteral("MHz"));
    // The axes' numbers in the user's regional separator, as the fields, and
    // ungrouped: "2,500" would read as 2.5 where "," is the separator.
    QLocale regional;
    regional.setNumberOptions(QLocale::OmitGroupSeparator);
    setLocale(regional);
    // The legend in a row of its own above the axes, off the data.
    legend->setVisible(true);
    // take releases the legend from the inset layout without deleting it, so that it can be placed
    // in the new row.
    axisRect()->insetLayout()->take(legend);
    plotLayout()->insertRow(0);
    plotLayout()->addElement(0, 0, legend);
    // Almost no stretch: the axes get the height and the legend only what it needs.
    plotLayout()->setRowStretchFactor(0, 0.001);
    plotLayout()->setRowSpacing(0);
    legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    legend->setBorderPen(Qt::NoPen);
    legend->setMargins(QMargins(0, 0, 0, 0));
    legend->setRowSpacing(0);

    // The readout on a layer of its own: following the mouse redraws it
    // alone, not a hundred thousand points.
    addLayer(QStringLiteral("readout"), layer(QStringLiteral("legend")), QCustomPlot::limAbove);
    layer(QStringLiteral("readout"))->setMode(QCPLayer::lmBuffered);
    readout_ = new QCPItemText(this);
    readout_->setLayer(QStringLiteral("readout"));
    // Coordinates are fractions of the axis rectangle, so the readout keeps its corner when the
    // ranges or the window size change.
    readout_->position->setType(QCPItemPosition::ptAxisRectRatio);
    readout_->position->setCoords(0.01, 0.02);
    readout_->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
    readout_->setTextAlignment(Qt::AlignLeft);
    readout_->setPadding(QMargins(3, 2, 3, 2));
    readout_->setBrush(QColor(255, 255, 255, 220));
    readout_->setPen(QPen(QColor(150, 150, 150)));
    readout_->setClipToAxisRect(true);
    readout_->setVisible(false);
    // Without tracking, move events come only while a button is pressed.
    setMouseTracking(true);
}

void SweepPlot::begin(const std::vector<vq5320::SweepPoint>& points, std::uint64_t repeat, bool backAndForth,
                      bool logarithmic)
{
    points_ = points;
    repeat_ = repeat;
    backAndForth_ = backAndForth;
    planned_->data()->clear();
    loaded_->data()->clear();
    hold_->data()->clear();
    targets_->data()->clear();
    previousStart_ = 0;
    currentStart_ = 0;
    lastPass_ = 0;
    // Pass 1 is planned from 0, and aheadStart_ marks where pass 2 begins. Three points of 1 s
    // each give aheadStart_ 3 and, unless the run has a single pass, plannedEnd_ 6.
    plannedEnd_ = planPass(1, 0);
    aheadStart_ = plannedEnd_;
    if (repeat_ != 1) {
        plannedEnd_ = planPass(2, plannedEnd_);
    }
    endPlan();
    const auto [low, high] = std::minmax_element(points_.begin(), points_.end(),
                                                 [](const auto& a, const auto& b) { return a.target < b.target; });
    if (logarithmic) {
        yAxis->setScaleType(QCPAxis::stLogarithmic);
        yAxis->setTicker(QSharedPointer<QCPAxisTickerLog>::create());
    } else {
        yAxis->setScaleType(QCPAxis::stLinear);
        yAxis->setTicker(QSharedPointer<QCPAxisTicker>::create());
    }
    // Without points the frequency range stays as it was.
    if (low != points_.end()) {
        if (logarithmic) {
            // A factor instead of a difference keeps the lower end above zero for positive
            // targets, as a logarithmic axis needs: 11 to 100 MHz shows 10 to 110.
            yAxis->setRange(megahertz(low->target) / 1.1, megahertz(high->target) * 1.1);
        } else {
            // The floor of 0.001 MHz keeps the range from collapsing when all targets are equal.
            const double margin = std::max(megahertz(high->target - low->target) * 0.05, 0.001);
            yAxis->setRange(megahertz(low->target) - margin, megahertz(high->target) + margin);
        }
    }
    xAxis->setRange(0, std::max(plannedEnd_, 1e-3));
    replot(QCustomPlot::rpQueuedReplot);
}

// The data points are copied, so the two plots share nothing afterwards. The pass times come along
// too, because addLoaded needs them to replan the next pass at the right place.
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
    hold_->data()->set(*other.hold_->data());
    targets_->data()->set(*other.targets_->data());
    xAxis->setRange(other.xAxis->range());
    // Set before the range, because switching to a logarithmic scale may adjust the range the axis
    // has at that moment.
    yAxis->setScaleType(other.yAxis->scaleType());
    yAxis->setTicker(other.yAxis->scaleType() == QCPAxis::stLogarithmic
                         ? QSharedPointer<QCPAxisTicker>(QSharedPointer<QCPAxisTickerLog>::create())
                         : QSharedPointer<QCPAxisTicker>::create());
    yAxis->setRange(other.yAxis->range());
    replot(QCustomPlot::rpQueuedReplot);
}

// Takes the order of the points from the engine's own functions, so the plan follows
// back-and-forth passes as the run does. Three points of 1 s from 3.2 are placed at 3.2, 4.2 and
// 5.2, and 6.2 is returned.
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

// A step line runs from each point to the next, so without this extra point the last dwell would
// have no line.
void SweepPlot::endPlan()
{
    if (!planned_->data()->isEmpty()) {
        planned_->addData(plannedEnd_, (planned_->data()->constEnd() - 1)->value);
    }
}

void SweepPlot::showFrom(double from)
{
    planned_->data()->removeBefore(from);
    loaded_->data()->removeBefore(from);
    targets_->data()->removeBefore(from);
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
                // The boundary lies just below aheadStart_ so that the point planned exactly there
                // goes too. If pass 2 was planned from 3 s but starts at 3.2, everything from 3 on
                // is dropped and passes 2 and 3 are planned again from 3.2.
                planned_->data()->removeAfter(std::nextafter(aheadStart_, -1.0));
                plannedEnd_ = planPass(step.pass, at);
                aheadStart_ = plannedEnd_;
                if (repeat_ == 0 || step.pass + 1 <= repeat_) {
                    plannedEnd_ = planPass(step.pass + 1, plannedEnd_);
                }
                endPlan();
                showFrom(previousStart_);
            }
        }
        loaded_->addData(at, megahertz(step.reached));
        targets_->addData(at, megahertz(step.target));
    }
    if (steps.empty()) {
        return;
    }
    const auto& newest = steps.back();
    const double newestAt = seconds(newest.loadedAt);
    const double heldUntil = newestAt + seconds(newest.dwell);
    // Only the newest point is held; for the earlier ones the step line already reaches the next
    // load.
    hold_->data()->clear();
    hold_->addData(QVector<double>{newestAt, heldUntil},
                   QVector<double>{megahertz(newest.reached), megahertz(newest.reached)}, true);
    if (loaded_->dataCount() > kMaxLoaded) {
        // The key of the oldest point to keep: with one point too many it is the second, and the
        // first is removed.
        const double oldest = (loaded_->data()->constEnd() - kMaxLoaded)->key;
        showFrom(oldest);
    }
    const double from = loaded_->data()->constBegin()->key;
    // A run behind its schedule can hold its newest point past the plan's end, so the later of the
    // two ends the axis.
    xAxis->setRange(from, std::max({plannedEnd_, heldUntil, from + 1e-3}));
    replot(QCustomPlot::rpQueuedReplot);
}

QString SweepPlot::readoutAt(double pixel) const
{
    const double key = xAxis->pixelToCoord(pixel);
    // Enough decimals of a second to tell the points on screen apart.
    const double span = std::max(xAxis->range().size(), 1e-9);
    // A span of 10 s gives 2 decimals, one of 0.05 s gives 5.
    const int decimals = std::clamp(3 - int(std::floor(std::log10(span))), 0, 9);
    const QString time = QStringLiteral("time %1 s").arg(sweeptext::secondsText(key, decimals));
    const auto* reached = inPlaceAt(*loaded_, key);
    const double heldUntil = hold_->data()->isEmpty() ? 0 : (hold_->data()->constEnd() - 1)->key;
    // Past the newest point's dwell the reached graph would still return that point, so the plan
    // answers from there on.
    if (reached != nullptr && key <= heldUntil) {
        const auto* target = inPlaceAt(*targets_, key);
        return QStringLiteral("%1\ntarget %2 MHz\nreached %3 MHz")
            .arg(time, sweeptext::megahertzText(target != nullptr ? target->value * 1e6 : 0),
                 sweeptext::megahertzText(reached->value * 1e6));
    }
    const auto* planned = inPlaceAt(*planned_, key);
    if (planned != nullptr && key <= plannedEnd_) {
        return QStringLiteral("%1\nplanned %2 MHz").arg(time, sweeptext::megahertzText(planned->value * 1e6));
    }
    return {};
}

void SweepPlot::mouseMoveEvent(QMouseEvent* event)
{
    QCustomPlot::mouseMoveEvent(event);
    const QPointF at = event->position();
    const QString text = axisRect()->rect().contains(at.toPoint()) ? readoutAt(at.x()) : QString();
    // On the side away from the mouse, off the point it reads out.
    const double side = at.x() < axisRect()->center().x() ? 0.99 : 0.01;
    // Moves that change nothing are not redrawn. The middle test is true when the visibility does
    // not match the text: shown while empty, or hidden while there is something to say.
    if (text != readout_->text() || readout_->visible() == text.isEmpty() ||
        readout_->position->coords().x() != side) {
        readout_->position->setCoords(side, 0.02);
        readout_->setPositionAlignment((side > 0.5 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
        readout_->setText(text);
        readout_->setVisible(!text.isEmpty());
        layer(QStringLiteral("readout"))->replot();
    }
}

// The text stays in the hidden item; the visibility test in mouseMoveEvent brings it back even
// when the mouse returns to the same reading.
void SweepPlot::leaveEvent(QEvent* event)
{
    QCustomPlot::leaveEvent(event);
    if (readout_->visible()) {
        readout_->setVisible(false);
        layer(QStringLiteral("readout"))->replot();
    }
}
