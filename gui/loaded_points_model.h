// The points a sweep has loaded, as the Sweep page's table shows them (time,
// target, reached, offset, power) and as CSV for other tools.
#pragma once

#include "sweep_engine.h"

#include <QAbstractTableModel>
#include <QItemSelection>

#include <deque>
#include <functional>
#include <string>
#include <vector>

class LoadedPointsModel : public QAbstractTableModel {
public:
    // A run that repeats until stopped keeps the newest points this many.
    static constexpr int kMaxRows = 1'000'000;

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void clear();
    void append(const std::vector<vq5320::SweepProgress>& steps);
    // Points that left the table to keep it within kMaxRows.
    std::uint64_t dropped() const { return dropped_; }

    // A copy of the rows a selection touches (every row when it is empty),
    // for work on another thread.
    std::vector<vq5320::SweepProgress> rows(const QItemSelection& selection) const;

    // Every row of a run on the channel, with a header line, in the console
    // tool's columns (point_csv.h); "." as decimal point.
    std::string csvText(std::int32_t channel) const;
    // The same of some rows, on any thread; progress, when given, is called
    // now and then with the thousandths done and returns false to give up.
    static std::string csvText(const std::vector<vq5320::SweepProgress>& rows, std::int32_t channel,
                               const std::function<bool(int permille)>& progress = {});
    // Rows as the table shows them, tab-separated columns under a header
    // line, for the clipboard; on any thread, progress as above.
    static QString copiedText(const std::vector<vq5320::SweepProgress>& rows,
                              const std::function<bool(int permille)>& progress = {});

private:
    static QString cellText(const vq5320::SweepProgress& step, int column);
    static QString columnTitle(int column);

    std::deque<vq5320::SweepProgress> rows_;
    std::uint64_t dropped_ = 0;
};
