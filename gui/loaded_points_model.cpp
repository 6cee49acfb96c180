/*
 * Holds the newest points of a sweep as table rows and turns them into cell texts, CSV and
 * tab-separated text. append fills chunks at the back and lets rows go from the front, with
 * offset_ marking where row 0 sits in the first chunk. rows() takes a snapshot that shares the
 * full chunks, and the static text builders read such a snapshot through the same index arithmetic
 * as the table. dropped_ counts the points that are gone, so that row numbers stay with their
 * points.
 */
#include "loaded_points_model.h"

#include "point_csv.h"
#include "sweep_texts.h"

#include <algorithm>
#include <set>

namespace {

// The order is that of the table and of the copied text; Columns, being last, is the count. A new
// column needs a case in both cellText and columnTitle, or it shows empty.
enum Column { Time, Pass, Target, Reached, OffsetHz, OffsetPpm, Power, Columns };

Extended offsetOf(const vq5320::SweepProgress& step) { return step.reached - step.target; }

// Relative to the target: 50 Hz above 100 MHz gives 50 / 1e8 * 1e6 = 0.5, and a point below its
// target gives a negative value.
Extended ppmOf(const vq5320::SweepProgress& step) { return offsetOf(step) / step.target * 1e6; }

// The count is read as nanoseconds: 1,500,000,000 gives 1.5.
double secondsOf(const vq5320::SweepProgress& step) { return double(step.loadedAt.count()) / 1e9; }

}  // namespace

LoadedPointsModel::Rows::Rows(const std::vector<vq5320::SweepProgress>& rows) : size_(rows.size())
{
    // 10,000 rows become chunks of 4096, 4096 and 1808, with offset_ left at 0; no rows make no
    // chunk.
    for (std::size_t from = 0; from < rows.size(); from += kChunkRows) {
        chunks_.push_back(std::make_shared<const Chunk>(rows.begin() + std::ptrdiff_t(from),
                                                        rows.begin() + std::ptrdiff_t(std::min(from + kChunkRows,
                                                                                               rows.size()))));
    }
}

std::vector<vq5320::SweepProgress> LoadedPointsModel::Rows::toVector() const
{
    std::vector<vq5320::SweepProgress> rows;
    rows.reserve(size_);
    // Goes through operator[], since a snapshot's first chunk may begin with rows that are to be
    // skipped.
    for (std::size_t row = 0; row < size_; ++row) {
        rows.push_back((*this)[row]);
    }
    return rows;
}

int LoadedPointsModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : int(size_);
}

int LoadedPointsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Columns; }

QVariant LoadedPointsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(size_)) {
        return {};
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    return cellText(row(std::size_t(index.row())), index.column());
}

QString LoadedPointsModel::cellText(const vq5320::SweepProgress& step, int column)
{
    switch (column) {
    case Time: return sweeptext::secondsText(secondsOf(step), 6);
    case Pass: return QString::number(step.pass);
    case Target: return sweeptext::megahertzText(step.target);
    case Reached: return sweeptext::megahertzText(step.reached);
    case OffsetHz: return sweeptext::offsetHertzText(offsetOf(step));
    case OffsetPpm: return sweeptext::ppmText(ppmOf(step));
    case Power: return sweeptext::powerText(step.amplitude);
    default: return {};
    }
}

QVariant LoadedPointsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Vertical) {
        // Counts from the first point since clear(): after 200 dropped points the top row reads
        // 201.
        return QString::number(dropped_ + std::uint64_t(section) + 1);
    }
    return columnTitle(section);
}

QString LoadedPointsModel::columnTitle(int column)
{
    switch (column) {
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
    // Lets go of the model's share only; a snapshot taken earlier keeps its chunks alive.
    chunks_.clear();
    offset_ = 0;
    size_ = 0;
    dropped_ = 0;
    endResetModel();
}

void LoadedPointsModel::append(const std::vector<vq5320::SweepProgress>& steps)
{
    if (steps.empty()) {
        return;
    }
    // With 999,990 rows and 30 new ones, 20 old rows go. The minimum matters when the new points
    // alone exceed kMaxRows: no more rows can be removed than the table has.
    const std::size_t excess = size_ + steps.size() > std::size_t(kMaxRows)
                                   ? std::min(size_, size_ + steps.size() - std::size_t(kMaxRows))
                                   : 0;
    if (excess > 0) {
        beginRemoveRows({}, 0, int(excess) - 1);
        if (excess == size_) {
            chunks_.clear();
            offset_ = 0;
        } else {
            // Whole chunks leave from the front; a chunk left in part stays
            // as it is, its first rows skipped.
            offset_ += excess;
            // offset_ 4000 with 200 rows to drop makes 4200: one chunk leaves and offset_ becomes
            // 104. As excess is below size_ here, a chunk is left at the end.
            while (offset_ >= kChunkRows) {
                chunks_.pop_front();
                offset_ -= kChunkRows;
            }
        }
        size_ -= excess;
        dropped_ += excess;
        endRemoveRows();
    }
    const std::size_t keep = std::min(steps.size(), std::size_t(kMaxRows));
    // Points too many to get a row at all count as dropped too: of 1,000,003 steps the first 3 are
    // skipped, and the numbering still allows for them.
    dropped_ += steps.size() - keep;
    beginInsertRows({}, int(size_), int(size_ + keep) - 1);
    for (auto step = steps.end() - std::ptrdiff_t(keep); step != steps.end(); ++step) {
        // Only a chunk below kChunkRows is written to. rows() shares just the full ones, so a
        // snapshot on another thread does not see a write.
        if (chunks_.empty() || chunks_.back()->size() == kChunkRows) {
            chunks_.push_back(std::make_shared<Chunk>());
            chunks_.back()->reserve(kChunkRows);
        }
        chunks_.back()->push_back(*step);
    }
    size_ += keep;
    endInsertRows();
}

LoadedPointsModel::Rows LoadedPointsModel::rows(const QItemSelection& selection) const
{
    // The selection's ranges, not its cells: a selection of every row is
    // one range.
    const bool everyRow = selection.isEmpty() || std::any_of(selection.begin(), selection.end(), [this](const auto& range) {
                              return range.top() == 0 && std::size_t(range.bottom()) + 1 >= size_;
                          });
    if (!everyRow) {
        // A row with cells in several ranges is taken once, and the rows come out in table order,
        // whatever order they were selected in.
        std::set<int> chosen;
        for (const QItemSelectionRange& range : selection) {
            for (int row = range.top(); row <= range.bottom(); ++row) {
                chosen.insert(row);
            }
        }
        std::vector<vq5320::SweepProgress> copied;
        copied.reserve(chosen.size());
        for (const int row : chosen) {
            copied.push_back(this->row(std::size_t(row)));
        }
        return Rows(copied);
    }
    // Every row: the full chunks shared, the last one, which points still
    // fill, copied.
    Rows every;
    // The shared chunks still contain the skipped front rows, so the snapshot needs the same
    // offset.
    every.offset_ = offset_;
    every.size_ = size_;
    for (const auto& chunk : chunks_) {
        every.chunks_.push_back(chunk->size() == kChunkRows ? std::shared_ptr<const Chunk>(chunk)
                                                            : std::make_shared<const Chunk>(*chunk));
    }
    return every;
}

namespace {

// Asks progress every this many rows.
constexpr std::size_t kRowsBetweenProgress = 4096;

bool goOn(const std::function<bool(int)>& progress, std::size_t done, std::size_t total)
{
    // Asked at row 0 as well; at row 8192 of 20,000 it is told 409. Without a callback the work
    // goes on, and the maximum keeps a total of 0 from dividing.
    return !progress || done % kRowsBetweenProgress != 0 || progress(int(done * 1000 / std::max<std::size_t>(total, 1)));
}

}  // namespace

std::string LoadedPointsModel::csvText(std::int32_t channel) const
{
    return csvText(rows({}), channel);
}

std::string LoadedPointsModel::csvText(const Rows& rows, std::int32_t channel,
                                       const std::function<bool(int permille)>& progress)
{
    std::string text = vq5320::PointCsvHeader();
    // A point was held until the next one was in place; the newest row's hold
    // is not known here.
    for (std::size_t row = 0; row < rows.size(); ++row) {
        // Giving up returns an empty text, not the lines built so far.
        if (!goOn(progress, row, rows.size())) {
            return {};
        }
        const auto held =
            row + 1 < rows.size() ? std::optional(rows[row + 1].loadedAt - rows[row].loadedAt) : std::nullopt;
        text += vq5320::PointCsvLine(channel, rows[row], held);
    }
    return text;
}

QString LoadedPointsModel::copiedText(const Rows& rows,
                                      const std::function<bool(int permille)>& progress)
{
    QString text;
    for (int column = 0; column < Columns; ++column) {
        // Tabs stand between columns and the line break after the last, so seven columns have six
        // tabs.
        text += columnTitle(column) + (column + 1 < Columns ? u'\t' : u'\n');
    }
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (!goOn(progress, row, rows.size())) {
            return {};
        }
        for (int column = 0; column < Columns; ++column) {
            text += cellText(rows[row], column) + (column + 1 < Columns ? u'\t' : u'\n');
        }
    }
    return text;
}
