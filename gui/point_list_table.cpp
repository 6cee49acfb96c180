#include "point_list_table.h"

#include "point_list.h"
#include "sweep_texts.h"
#include "unit_text.h"

#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QSaveFile>

#include <filesystem>
#include <fstream>
#include <set>

namespace {

enum Column { Frequency, Dwell, Power, Columns };

std::filesystem::path fileSystemPath(const QString& file)
{
#ifdef _WIN32
    return std::filesystem::path(file.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(file).toStdString());
#endif
}

}  // namespace

PointListTable::PointListTable(QWidget* parent) : QTableWidget(0, Columns, parent)
{
    setHorizontalHeaderLabels({QStringLiteral("Frequency"), QStringLiteral("Dwell"), QStringLiteral("Power")});
    horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    setSelectionBehavior(QAbstractItemView::SelectRows);
}

void PointListTable::setPoints(const std::vector<vq5320::SweepPoint>& points)
{
    setRowCount(0);
    setRowCount(int(points.size()));
    for (int row = 0; row < rowCount(); ++row) {
        const auto& point = points[std::size_t(row)];
        setItem(row, Frequency, new QTableWidgetItem(sweeptext::frequencyFieldText(point.target)));
        setItem(row, Dwell, new QTableWidgetItem(sweeptext::durationFieldText(point.dwell)));
        setItem(row, Power,
                new QTableWidgetItem(QString::fromStdString(vq5320::AmplitudeText(point.amplitude.value_or(0)))));
    }
}

vq5320::SweepPoints PointListTable::points() const
{
    if (rowCount() == 0) {
        return vq5320::SweepPoints::refused("list", "holds no point");
    }
    vq5320::SweepPoints made;
    for (int row = 0; row < rowCount(); ++row) {
        const auto text = [this, row](int column) { return item(row, column) ? item(row, column)->text() : QString(); };
        const std::string where = "point " + std::to_string(row + 1);
        QString reason;
        vq5320::SweepPoint point;
        const auto target = sweeptext::readFrequency(text(Frequency), &reason);
        const auto dwell = target ? sweeptext::readDuration(text(Dwell), &reason) : std::nullopt;
        if (!target || !dwell) {
            return vq5320::SweepPoints::refused(where, reason.toStdString());
        }
        std::string why;
        point.target = *target;
        point.dwell = *dwell;
        point.amplitude = vq5320::ParseAmplitude(text(Power).toStdString(), &why);
        if (!point.amplitude) {
            return vq5320::SweepPoints::refused(where, why);
        }
        if (const auto refusal = vq5320::CheckSweepPoint(point)) {
            return vq5320::SweepPoints::refused(where, *refusal);
        }
        made.points.push_back(point);
    }
    return made;
}

std::optional<QString> PointListTable::load(const QString& file, vq5320::SweepDuration dwell, std::int32_t amplitude)
{
    const QString name = QFileInfo(file).fileName();
    if (QFileInfo(file).isDir()) {
        return QStringLiteral("%1 is a folder, not a list").arg(name);
    }
    std::ifstream stream(fileSystemPath(file), std::ios::binary);
    if (!stream) {
        return QStringLiteral("%1 cannot be read").arg(name);
    }
    vq5320::PointListReader reader(dwell, amplitude);
    vq5320::ReadPointLines(*stream.rdbuf(), reader);
    const auto made = reader.finish();
    if (!made) {
        return name + QStringLiteral(": ") + QString::fromStdString(made.refusal->message());
    }
    if (made.points.size() > kMaxPoints) {
        return QStringLiteral("%1: %2 points, more than the window's list holds (%3); vq5320_cli list walks it")
            .arg(name)
            .arg(made.points.size())
            .arg(kMaxPoints);
    }
    setPoints(made.points);
    return std::nullopt;
}

std::optional<QString> PointListTable::save(const QString& file) const
{
    const auto made = points();
    if (!made) {
        return QString::fromStdString(made.refusal->message());
    }
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) {
        return out.errorString();
    }
    std::string text = "# VQ5320 point list: FREQ DWELL POWER\n";
    for (const auto& point : made.points) {
        text += sweeptext::listLine(point) + '\n';
    }
    out.write(text.data(), qint64(text.size()));
    if (!out.commit()) {
        return out.errorString();
    }
    return std::nullopt;
}

void PointListTable::addRow()
{
    const int from = currentRow() >= 0 ? currentRow() : rowCount() - 1;
    const int row = from + 1;
    insertRow(row);
    for (int column = 0; column < Columns; ++column) {
        const QTableWidgetItem* source = from >= 0 ? item(from, column) : nullptr;
        QString text = source ? source->text() : QString();
        if (!source) {
            text = column == Frequency ? QStringLiteral("1000 MHz")
                   : column == Dwell   ? QStringLiteral("10 ms")
                                       : QString::fromStdString(vq5320::AmplitudeText(0));
        }
        setItem(row, column, new QTableWidgetItem(text));
    }
    setCurrentCell(row, Frequency);
}

void PointListTable::removeSelectedRows()
{
    std::set<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedIndexes()) {
        rows.insert(index.row());
    }
    if (rows.empty() && currentRow() >= 0) {
        rows.insert(currentRow());
    }
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        removeRow(*row);
    }
}
