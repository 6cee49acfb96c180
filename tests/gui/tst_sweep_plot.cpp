// The Sweep page's plot, late watch and loaded points on made-up progress: a
// run that falls behind its schedule keeps the plot small, placed by the
// actual times; the late watch tells a run that cannot keep its dwell from
// one late point; the loaded points keep the newest and hand them to another
// thread as they were.
#include "late_watch.h"
#include "loaded_points_model.h"
#include "sweep_plot.h"
#include "vq5320_application.h"

#include <QTest>

#include <chrono>

// Before the first QFETCH of it: a declaration after the type's first use is
// refused by some compilers (MinGW's).
Q_DECLARE_METATYPE(std::vector<vq5320::SweepProgress>)

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

std::vector<vq5320::SweepPoint> threePoints()
{
    return {{1e9, milliseconds(1), 0}, {2e9, milliseconds(1), 0}, {3e9, milliseconds(1), 0}};
}

// The steps of passes over three points, each loaded `every` after the last.
std::vector<vq5320::SweepProgress> passes(std::uint64_t from, std::uint64_t count, vq5320::SweepDuration every,
                                          std::uint64_t* index)
{
    std::vector<vq5320::SweepProgress> steps;
    for (std::uint64_t pass = from; pass < from + count; ++pass) {
        for (std::size_t point = 0; point < 3; ++point) {
            vq5320::SweepProgress step;
            step.index = ++*index;
            step.pass = pass;
            step.point = point;
            step.target = step.reached = 1e9 * double(point + 1);
            step.dwell = milliseconds(1);
            step.loadedAt = every * std::int64_t(step.index - 1);
            steps.push_back(step);
        }
    }
    return steps;
}

std::vector<vq5320::SweepProgress> evenly(int count, vq5320::SweepDuration every, vq5320::SweepDuration dwell,
                                          vq5320::SweepDuration from = {})
{
    std::vector<vq5320::SweepProgress> steps(static_cast<std::size_t>(count));
    for (int at = 0; at < count; ++at) {
        steps[std::size_t(at)].dwell = dwell;
        steps[std::size_t(at)].loadedAt = from + every * at;
    }
    return steps;
}

}  // namespace

class SweepPlotTest : public QObject {
    Q_OBJECT

private slots:
    // A continuous run that loads a point every 3 ms against 1 ms dwells:
    // the plot keeps the previous and current pass by their actual times and
    // plans the next from the current one's actual start.
    void lateRunKeepsThePlotSmall_data()
    {
        QTest::addColumn<int>("everyMicroseconds");
        QTest::newRow("on time") << 1000;
        QTest::newRow("three times late") << 3000;
        QTest::newRow("a thousand times late") << 1'000'000;
    }

    void lateRunKeepsThePlotSmall()
    {
        QFETCH(int, everyMicroseconds);
        const microseconds every(everyMicroseconds);
        SweepPlot plot;
        plot.begin(threePoints(), 0, false);
        std::uint64_t index = 0;
        for (std::uint64_t pass = 1; pass <= 1000; pass += 50) {
            plot.addLoaded(passes(pass, 50, every, &index));
        }
        // The last step was pass 1000's third point: passes 999 and 1000 are
        // shown, reached and planned, and 1001 is planned ahead, its last
        // point held to the plan's end.
        QCOMPARE(plot.loadedCount(), 6);
        QCOMPARE(plot.plannedCount(), 9 + 1);
        const double previousStart = std::chrono::duration<double>(every * std::int64_t(index - 6)).count();
        QCOMPARE(plot.xAxis->range().lower, previousStart);
        const double lastAt = std::chrono::duration<double>(every * std::int64_t(index - 1)).count();
        // To the end of the pass planned ahead, or the end of the newest
        // point's dwell when that is later.
        const double plannedEnd = lastAt - 2 * std::chrono::duration<double>(every).count() + 0.006;
        QCOMPARE(plot.xAxis->range().upper, std::max(plannedEnd, lastAt + 0.001));
    }

    // One long pass keeps the newest kMaxLoaded reached points.
    void longPassKeepsTheNewestPoints()
    {
        SweepPlot plot;
        std::vector<vq5320::SweepPoint> many(SweepPlot::kMaxLoaded + 5000, {1e9, microseconds(1), 0});
        plot.begin(many, 1, false);
        auto steps = evenly(int(many.size()), microseconds(7), microseconds(1));
        for (std::size_t at = 0; at < steps.size(); ++at) {
            steps[at].index = at + 1;
            steps[at].point = at;
            steps[at].target = steps[at].reached = 1e9;
        }
        plot.addLoaded(steps);
        QCOMPARE(plot.loadedCount(), SweepPlot::kMaxLoaded);
        QCOMPARE(plot.xAxis->range().lower, std::chrono::duration<double>(microseconds(7) * 5000).count());
    }

    // Under the mouse: the point in place at that time, its target and
    // what it reached, to the end of the newest point's dwell; ahead of the
    // loaded points the planned one; nothing past the plan's end.
    void readoutTellsThePointUnderTheMouse()
    {
        SweepPlot plot;
        plot.resize(600, 400);
        plot.begin(threePoints(), 1, false);
        plot.replot();
        const auto pixel = [&plot](double seconds) { return plot.xAxis->coordToPixel(seconds); };
        QCOMPARE(plot.readoutAt(pixel(0.0025)), QStringLiteral("time 0.002500 s\nplanned 3000.000000 MHz"));
        auto steps = evenly(2, milliseconds(1), milliseconds(1));
        steps[0].target = 1e9;
        steps[0].reached = 1e9 + 2;
        steps[1].target = 2e9;
        steps[1].reached = 2e9 - 1;
        steps[1].point = 1;
        plot.addLoaded(steps);
        plot.replot();
        QCOMPARE(plot.readoutAt(pixel(0.0005)),
                 QStringLiteral("time 0.000500 s\ntarget 1000.000000 MHz\nreached 1000.000002 MHz"));
        QCOMPARE(plot.readoutAt(pixel(0.0019)),
                 QStringLiteral("time 0.001900 s\ntarget 2000.000000 MHz\nreached 1999.999999 MHz"));
        QCOMPARE(plot.readoutAt(pixel(0.0025)), QStringLiteral("time 0.002500 s\nplanned 3000.000000 MHz"));
        QCOMPARE(plot.readoutAt(pixel(0.0031)), QString());
        QCOMPARE(plot.readoutAt(pixel(-0.0001)), QString());

        // The mouse over the plot shows it, and leaving the plot hides it.
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        const int y = plot.axisRect()->center().y();
        QTest::mouseMove(&plot, QPoint(int(pixel(0.0005)), y));
        QTRY_COMPARE(plot.readout(), plot.readoutAt(int(pixel(0.0005))));
        QVERIFY(plot.readout().startsWith(QStringLiteral("time 0.000")));
        QTest::mouseMove(&plot, QPoint(plot.axisRect()->left() - 20, y));
        QTRY_COMPARE(plot.readout(), QString());
    }

    // Past its bound the table keeps the newest points, whatever the sizes
    // the points come in; rows taken for another thread stay as they were
    // taken while points keep coming, and a selection takes its rows only.
    void loadedPointsKeepTheNewestAndHandThemOver()
    {
        LoadedPointsModel model;
        std::uint64_t index = 0;
        const auto batch = [&index](std::size_t count) {
            std::vector<vq5320::SweepProgress> steps(count);
            for (auto& step : steps) {
                step.index = ++index;
            }
            return steps;
        };
        const std::uint64_t total = std::uint64_t(LoadedPointsModel::kMaxRows) + 10'005;
        while (index + 7777 <= total) {
            model.append(batch(7777));
        }
        model.append(batch(std::size_t(total - index)));
        QCOMPARE(model.rowCount(), LoadedPointsModel::kMaxRows);
        QCOMPARE(model.dropped(), std::uint64_t(10'005));
        QCOMPARE(model.headerData(0, Qt::Vertical, Qt::DisplayRole).toString(), QStringLiteral("10006"));

        const auto taken = model.rows({});
        QCOMPARE(taken.size(), std::size_t(LoadedPointsModel::kMaxRows));
        QCOMPARE(taken[0].index, std::uint64_t(10'006));
        QCOMPARE(taken[taken.size() - 1].index, total);
        model.append(batch(5000));
        QCOMPARE(taken[0].index, std::uint64_t(10'006));
        QCOMPARE(taken[taken.size() - 1].index, total);
        const auto later = model.rows({});
        QCOMPARE(later[0].index, std::uint64_t(15'006));
        QCOMPARE(later[later.size() - 1].index, total + 5000);

        QItemSelection chosen(model.index(3, 0), model.index(5, 0));
        chosen.select(model.index(LoadedPointsModel::kMaxRows - 1, 0), model.index(LoadedPointsModel::kMaxRows - 1, 0));
        const auto some = model.rows(chosen);
        QCOMPARE(some.size(), std::size_t(4));
        QCOMPARE(some[0].index, std::uint64_t(15'009));
        QCOMPARE(some[3].index, total + 5000);

        // Fewer points than one chunk, and more at once than the bound.
        model.clear();
        model.append(batch(3));
        QCOMPARE(model.rows({}).toVector().back().index, index);
        model.append(batch(std::size_t(LoadedPointsModel::kMaxRows) + 1));
        QCOMPARE(model.rowCount(), LoadedPointsModel::kMaxRows);
        QCOMPARE(model.rows({})[0].index, index - std::uint64_t(LoadedPointsModel::kMaxRows) + 1);
    }

    void lateWatch_data()
    {
        QTest::addColumn<std::vector<vq5320::SweepProgress>>("steps");
        QTest::addColumn<bool>("late");
        QTest::addColumn<qint64>("achievedNs");
        QTest::addColumn<qint64>("plannedNs");
        QTest::newRow("on time") << evenly(200, microseconds(500), microseconds(500)) << false << qint64(500'000)
                                 << qint64(500'000);
        QTest::newRow("a point every 1.55 ms for 500 us")
            << evenly(200, microseconds(1550), microseconds(500)) << true << qint64(1'550'000) << qint64(500'000);
        QTest::newRow("5 % slow") << evenly(200, microseconds(1050), milliseconds(1)) << false << qint64(1'050'000)
                                  << qint64(1'000'000);
        QTest::newRow("a 1 us dwell every 15 us") << evenly(200, microseconds(15), microseconds(1)) << true
                                                  << qint64(15'000) << qint64(1'000);
        // One point 30 ms late, the schedule caught up after it.
        auto caughtUp = evenly(400, milliseconds(1), milliseconds(1));
        caughtUp[200].loadedAt += milliseconds(30);
        QTest::newRow("one late point caught up") << caughtUp << false << qint64(1'000'000) << qint64(1'000'000);
        // Late for a second, then on time for more than a second.
        auto recovered = evenly(100, milliseconds(10), milliseconds(1));
        const auto after = evenly(1500, milliseconds(1), milliseconds(1), recovered.back().loadedAt + milliseconds(1));
        recovered.insert(recovered.end(), after.begin(), after.end());
        QTest::newRow("late, then on time for a second") << recovered << false << qint64(1'000'000)
                                                         << qint64(1'000'000);
        QTest::newRow("one point only") << evenly(1, milliseconds(5), milliseconds(1)) << false << qint64(0)
                                        << qint64(0);
    }

    void lateWatch()
    {
        QFETCH(std::vector<vq5320::SweepProgress>, steps);
        QFETCH(bool, late);
        QFETCH(qint64, achievedNs);
        QFETCH(qint64, plannedNs);
        LateWatch watch;
        // In the page's portions.
        for (std::size_t at = 0; at < steps.size(); at += 40) {
            watch.add({steps.begin() + std::ptrdiff_t(at),
                       steps.begin() + std::ptrdiff_t(std::min(at + 40, steps.size()))});
        }
        QCOMPARE(watch.late(), late);
        QCOMPARE(qint64(watch.achieved().count()), achievedNs);
        QCOMPARE(qint64(watch.planned().count()), plannedNs);
    }
};

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    Vq5320Application application(argc, argv);
    SweepPlotTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sweep_plot.moc"
