/*
 * Keeps a list of sweep points as table rows, each holding its three texts beside the point they
 * make or the reason they make none. An edited cell has its whole row read again, while points
 * loaded in bulk bring their point with them, so collecting the list for a check or a save parses
 * nothing. Loading reads a file into points and then replaces the rows; saving collects the
 * points, turns them into text and writes that. Rows are added, removed or replaced between the
 * model's begin and end calls, which keep the view in step.
 */
#include "point_list_table.h"

#include "point_list.h"
#include "sweep_texts.h"

#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelection>
#include <QSaveFile>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <set>
#include <utility>

namespace {

// Windows takes the wide name, so that characters outside its code page survive; elsewhere the
// name gets the encoding QFile uses, so that both open the same file.
std::filesystem::path fileSystemPath(const QString& file)
{
#ifdef _WIN32
    return std::filesystem::path(file.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(file).toStdString());
#endif
}

}  // namespace

// Stores each point as given instead of parsing its new texts back. A point without an amplitude
// gets 0 in its text and in the stored copy alike, so that the two agree.
PointListModel::Rows PointListModel::rowsOf(const std::vector<vq5320::SweepPoint>& points)
{
    Rows rows(points.size());
    for (std::size_t at = 0; at < points.size(); ++at) {
        const auto& point = points[at];
        rows[at].texts = {sweeptext::frequencyFieldText(point.target), sweeptext::durationFieldText(point.dwell),
                          sweeptext::powerText(point.amplitude.value_or(0))};
        rows[at].point = point;
        rows[at].point->amplitude = point.amplitude.value_or(0);
    }
    return rows;
}

// Leaves the row with either a point or a refusal: the old point goes first, and each early return
// fills in the reason.
void PointListModel::read(Row& row)
{
    row.point.reset();
    row.refusal.clear();
    QString reason;
    const auto target = sweeptext::readFrequency(row.texts[Frequency], &reason);
    // The dwell is not read once the frequency has failed, so reason still holds the frequency's
    // message.
    const auto dwell = target ? sweeptext::readDuration(row.texts[Dwell], &reason) : std::nullopt;
    if (!target || !dwell) {
        row.refusal = reason.toStdString();
        return;
    }
    vq5320::SweepPoint point;
    point.target = *target;
    point.dwell = *dwell;
    point.amplitude = sweeptext::readPower(row.texts[Power], &reason);
    if (!point.amplitude) {
        row.refusal = reason.toStdString();
        return;
    }
    // Three readable fields can still make a point that is refused as a whole.
    if (const auto refusal = vq5320::CheckSweepPoint(point)) {
        row.refusal = *refusal;
        return;
    }
    row.refusal.clear();
    row.point = point;
}

// The list is flat: a valid parent is a cell, and cells have no children.
int PointListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int PointListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Columns; }

QVariant PointListModel::data(const QModelIndex& index, int role) const
{
    // Display and edit get the same text, so an editor opens with what the cell shows.
    if (!index.isValid() || index.row() >= int(rows_.size()) || (role != Qt::DisplayRole && role != Qt::EditRole)) {
        return {};
    }
    return rows_[std::size_t(index.row())].texts[std::size_t(index.column())];
}

QVariant PointListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Vertical) {
        return QString::number(section + 1);
    }
    switch (section) {
    case Frequency: return QStringLiteral("Frequency");
    case Dwell: return QStringLiteral("Dwell");
    case Power: return QStringLiteral("Power");
    default: return {};
    }
}

Qt::ItemFlags PointListModel::flags(const QModelIndex& index) const
{
    return QAbstractTableModel::flags(index) | Qt::ItemIsEditable;
}

bool PointListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() >= int(rows_.size()) || role != Qt::EditRole) {
        return false;
    }
    Row& row = rows_[std::size_t(index.row())];
    // The text stays even when the row no longer makes a point; the refusal is kept with it and
    // comes out in points().
    row.texts[std::size_t(index.column())] = value.toString();
    read(row);
    emit dataChanged(index, index);
    return true;
}

bool PointListModel::removeRows(int row, int count, const QModelIndex& parent)
{
    // With 5 rows, row 3 and count 2 pass (3 + 2 = 5), while count 3 is refused and nothing is
    // removed.
    if (parent.isValid() || row < 0 || count <= 0 || row + count > int(rows_.size())) {
        return false;
    }
    // Qt wants the last row itself, where erase takes the end past it: row 3 with count 2
    // announces 3 to 4.
    beginRemoveRows({}, row, row + count - 1);
    rows_.erase(rows_.begin() + row, rows_.begin() + row + count);
    endRemoveRows();
    return true;
}

void PointListModel::setRows(Rows rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

// at runs from 0 to the row count; the row count itself appends.
void PointListModel::insertRow(int at, Row row)
{
    beginInsertRows({}, at, at);
    rows_.insert(rows_.begin() + at, std::move(row));
    endInsertRows();
}

// The table is the model's parent, so Qt deletes the model with it.
PointListTable::PointListTable(QWidget* parent) : QTableView(parent), model_(new PointListModel(this))
{
    setModel(model_);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    // Every row the same height: a long list is not measured row by row.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Typing into a selected row does not rewrite its cell: double-click or
    // F2 edits.
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
}

void PointListTable::setRowCount(int rows)
{
    PointListModel::Rows kept(model_->rows().begin(),
                              model_->rows().begin() + std::min(rows, model_->rowCount()));
    while (int(kept.size()) < rows) {
        PointListModel::Row row;
        // Reading the new row gives it a point or a refusal, as points() expects of each row.
        PointListModel::read(row);
        kept.push_back(std::move(row));
    }
    model_->setRows(std::move(kept));
}

QString PointListTable::text(int row, int column) const
{
    return model_->data(model_->index(row, column), Qt::DisplayRole).toString();
}

void PointListTable::setText(int row, int column, const QString& text)
{
    model_->setData(model_->index(row, column), text, Qt::EditRole);
}

void PointListTable::setPoints(const std::vector<vq5320::SweepPoint>& points)
{
    model_->setRows(PointListModel::rowsOf(points));
}

vq5320::SweepPoints PointListTable::points() const
{
    if (rowCount() == 0) {
        return vq5320::SweepPoints::refused("list", "holds no point");
    }
    vq5320::SweepPoints made;
    made.points.reserve(model_->rows().size());
    for (std::size_t at = 0; at < model_->rows().size(); ++at) {
        const auto& row = model_->rows()[at];
        if (!row.point) {
            // Counted from 1, like the row headers: index 2 is reported as "point 3".
            return vq5320::SweepPoints::refused("point " + std::to_string(at + 1), row.refusal);
        }
        made.points.push_back(*row.point);
    }
    return made;
}

PointListTable::ReadList PointListTable::readList(const QString& file, vq5320::SweepDuration dwell,
                                                  std::int32_t amplitude,
                                                  const std::function<bool(int permille)>& progress)
{
    const QFileInfo info(file);
    const QString name = info.fileName();
    if (info.isDir()) {
        return {{}, QStringLiteral("%1 is a folder, not a list").arg(name)};
    }
    if (info.exists() && !info.isFile()) {
        return {{}, QStringLiteral("%1 is not a regular file: a pipe or device is not read as a list").arg(name)};
    }
    std::filebuf input;
    if (input.open(fileSystemPath(file), std::ios::in | std::ios::binary) == nullptr) {
        // With the reason, as the console tool gives it.
        QFile probe(file);
        // The stream buffer gives no reason for its failure, so QFile tries the same file just for
        // its error text; if that opens, the message goes without one.
        const QString why = probe.open(QIODevice::ReadOnly) ? QString() : probe.errorString();
        return {{}, why.isEmpty() ? QStringLiteral("%1 cannot be read").arg(name)
                                  : QStringLiteral("%1 cannot be read (%2)").arg(name, why)};
    }
    // At least 1, so that an empty file does not divide by zero below.
    const double size = std::max<double>(double(info.size()), 1.0);
    vq5320::PointListReader reader(dwell, amplitude);
    bool givenUp = false;
    const auto stopped = [&] {
        if (!progress) {
            return false;
        }
        // Seeking by 0 only asks for the position. At byte 50000 of 200000 this reports 250; a
        // failed query reports 0, and a file that has grown since stays at 1000.
        const auto at = input.pubseekoff(0, std::ios::cur, std::ios::in);
        const int permille = at < 0 ? 0 : int(std::min(1000.0, double(at) * 1000.0 / size));
        givenUp = !progress(permille);
        return givenUp;
    };
    vq5320::ReadPointLines(input, reader, stopped);
    // Checked before finish(), so that a list read halfway is not taken for a whole one.
    if (givenUp) {
        return {};
    }
    auto made = reader.finish();
    if (!made) {
        return {{}, name + QStringLiteral(": ") + QString::fromStdString(made.refusal->message())};
    }
    // Exactly kMaxPoints still fits; the count is known only after the whole file has been read.
    if (made.points.size() > kMaxPoints) {
        return {{},
                QStringLiteral("%1: %2 points, more than the window's list holds (%3); vq5320_cli list walks it")
                    .arg(name)
                    .arg(made.points.size())
                    .arg(kMaxPoints)};
    }
    return {std::move(made.points), std::nullopt};
}

std::string PointListTable::listText(const std::vector<vq5320::SweepPoint>& points)
{
    std::string text = "# VQ5320 point list: FREQ DWELL POWER\n";
    for (const auto& point : points) {
        text += sweeptext::listLine(point) + '\n';
    }
    return text;
}

std::optional<QString> PointListTable::writeFile(const QString& file, const std::string& text)
{
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) {
        return out.errorString();
    }
    // QSaveFile puts the text in place of the old file only at commit(). A short write skips it,
    // so the old file stays as it was.
    if (out.write(text.data(), qint64(text.size())) != qint64(text.size()) || !out.commit()) {
        return out.errorString();
    }
    return std::nullopt;
}

std::optional<QString> PointListTable::load(const QString& file, vq5320::SweepDuration dwell, std::int32_t amplitude)
{
    auto read = readList(file, dwell, amplitude);
    if (read.refusal) {
        return read.refusal;
    }
    setPoints(read.points);
    return std::nullopt;
}

std::optional<QString> PointListTable::save(const QString& file) const
{
    // One row without a point ends the save here, before the file is touched.
    const auto made = points();
    if (!made) {
        return QString::fromStdString(made.refusal->message());
    }
    return writeFile(file, listText(made.points));
}

void PointListTable::addRow()
{
    // An empty table gives -1, so the new row goes in at 0; with row 2 current it goes in at 3.
    const int from = currentIndex().isValid() ? currentIndex().row() : rowCount() - 1;
    PointListModel::Row row;
    if (from >= 0) {
        // The copy brings its point or refusal along, so it needs no reading.
        row = model_->rows()[std::size_t(from)];
    } else {
        row.texts = {QStringLiteral("1000 MHz"), QStringLiteral("10 ms"),
                     sweeptext::powerText(0)};
        PointListModel::read(row);
    }
    model_->insertRow(from + 1, std::move(row));
    // The new row becomes the current one, so that the next call adds below it.
    setCurrentIndex(model_->index(from + 1, PointListModel::Frequency));
}

void PointListTable::removeSelectedRows()
{
    // The selection's ranges, not its cells: a whole list of rows is one
    // range, where its cells would be hundreds of thousands.
    std::set<int> rows;
    // The set drops duplicates and sorts the rows, and as a copy it is untouched by what the
    // removals do to the selection.
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            rows.insert(row);
        }
    }
    if (rows.empty() && currentIndex().isValid()) {
        rows.insert(currentIndex().row());
    }
    // From the bottom up, each run of neighbouring rows in one call.
    auto row = rows.rbegin();
    // Rows 1, 2, 3 and 7 go as 7 alone, then 1 to 3 in one call. Starting at the bottom keeps the
    // numbers of the rows still to be removed valid.
    while (row != rows.rend()) {
        const int last = *row;
        int first = last;
        // The condition itself steps row on, so the inner loop ends on the start of the next run
        // or at the end of the set.
        while (++row != rows.rend() && *row == first - 1) {
            first = *row;
        }
        model()->removeRows(first, last - first + 1);
    }
}
