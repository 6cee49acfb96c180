#include "loaded_points_model.h"

#include "point_csv.h"
#include "sweep_texts.h"
#include "unit_text.h"

#include <set>

namespace {

enum Column { Time, Pass, Target, Reached, OffsetHz, OffsetPpm, Power, Columns };

Extended offsetOf(const vq5320::SweepProgress& step) { return step.reached - step.target; }

Extended ppmOf(const vq5320::SweepProgress& step) { return offsetOf(step) / step.target * 1e6; }

double secondsOf(const vq5320::SweepProgress& step) { return double(step.loadedAt.count()) / 1e9; }

}  // namespace

int LoadedPointsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int LoadedPointsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Columns; }

QVariant LoadedPointsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size())) {
        return {};
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    return cellText(rows_[std::size_t(index.row())], index.column());
}

QString LoadedPointsModel::cellText(const vq5320::SweepProgress& step, int column) const
{
    switch (column) {
    case Time: return sweeptext::secondsText(secondsOf(step), 6);
    case Pass: return QString::number(step.pass);
    case Target: return sweeptext::megahertzText(step.target);
    case Reached: return sweeptext::megahertzText(step.reached);
    case OffsetHz: return sweeptext::offsetHertzText(offsetOf(step));
    case OffsetPpm: return sweeptext::ppmText(ppmOf(step));
    case Power: return QString::fromStdString(vq5320::AmplitudeText(step.amplitude));
    default: return {};
    }
}

QVariant LoadedPointsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Vertical) {
        return QString::number(dropped_ + std::uint64_t(section) + 1);
    }
    switch (section) {
    case Time: return QStringLiteral("Time (s)");
    case Pass: return QStringLiteral("Pass");
    case Target: return QStringLiteral("Target (MHz)");
    case Reached: return QStringLiteral("Reached (MHz)");
    case OffsetHz: return QStringLiteral("Offset (Hz)");
    case OffsetPpm: return QStringLiteral("Offset (ppm)");
    case Power: return QStringLiteral("Power");
    default: return {};
    }
}

void LoadedPointsModel::clear()
{
    beginResetModel();
    rows_.clear();
    dropped_ = 0;
    endResetModel();
}

void LoadedPointsModel::append(const std::vector<vq5320::SweepProgress>& steps)
{
    if (steps.empty()) {
        return;
    }
    const std::size_t excess = rows_.size() + steps.size() > std::size_t(kMaxRows)
                                   ? std::min(rows_.size(), rows_.size() + steps.size() - std::size_t(kMaxRows))
                                   : 0;
    if (excess > 0) {
        beginRemoveRows({}, 0, int(excess) - 1);
        rows_.erase(rows_.begin(), rows_.begin() + std::ptrdiff_t(excess));
        dropped_ += excess;
        endRemoveRows();
    }
    const std::size_t keep = std::min(steps.size(), std::size_t(kMaxRows));
    dropped_ += steps.size() - keep;
    beginInsertRows({}, int(rows_.size()), int(rows_.size() + keep) - 1);
    rows_.insert(rows_.end(), steps.end() - std::ptrdiff_t(keep), steps.end());
    endInsertRows();
}

std::string LoadedPointsModel::csvText(std::int32_t channel) const
{
    std::string text = vq5320::PointCsvHeader();
    // A point was held until the next one was in place; the newest row's hold
    // is not known here.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const auto held = i + 1 < rows_.size() ? std::optional(rows_[i + 1].loadedAt - rows_[i].loadedAt) : std::nullopt;
        text += vq5320::PointCsvLine(channel, rows_[i], held);
    }
    return text;
}

QString LoadedPointsModel::copiedText(const QModelIndexList& cells) const
{
    std::set<int> rows;
    for (const QModelIndex& cell : cells) {
        rows.insert(cell.row());
    }
    QString text;
    for (int column = 0; column < Columns; ++column) {
        text += headerData(column, Qt::Horizontal, Qt::DisplayRole).toString() +
                (column + 1 < Columns ? u'\t' : u'\n');
    }
    for (const int row : rows) {
        for (int column = 0; column < Columns; ++column) {
            text += cellText(rows_[std::size_t(row)], column) + (column + 1 < Columns ? u'\t' : u'\n');
        }
    }
    return text;
}
