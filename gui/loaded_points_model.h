// The points a sweep has loaded, as the Sweep page's table shows them (time,
// target, reached, offset, power) and as CSV for other tools.
#pragma once

#include "sweep_engine.h"

#include <QAbstractTableModel>
#include <QModelIndexList>

#include <deque>
#include <string>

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

    // Every row of a run on the channel, with a header line, in the console
    // tool's columns (point_csv.h); "." as decimal point.
    std::string csvText(std::int32_t channel) const;
    // The rows of the given cells as the table shows them, tab-separated
    // columns, for the clipboard.
    QString copiedText(const QModelIndexList& cells) const;

private:
    QString cellText(const vq5320::SweepProgress& step, int column) const;

    std::deque<vq5320::SweepProgress> rows_;
    std::uint64_t dropped_ = 0;
};
