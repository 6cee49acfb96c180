// The Sweep page's list of points: a table the user edits (frequency, dwell,
// power, in the regional decimal separator), loaded from and saved to the
// console tool's list files, which always use ".". Each row keeps its point
// as read from its texts, so that checking or saving a long list reads no
// text again, and rows go and come in bulk.
#pragma once

#include "sweep_points.h"

#include <QAbstractTableModel>
#include <QString>
#include <QTableView>

#include <array>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The rows of the list: the texts of each and the point they make.
class PointListModel : public QAbstractTableModel {
public:
    enum Column { Frequency, Dwell, Power, Columns };

    struct Row {
        std::array<QString, Columns> texts;
        // The point, or why the texts make none.
        std::optional<vq5320::SweepPoint> point;
        std::string refusal;
    };
    using Rows = std::vector<Row>;

    using QAbstractTableModel::QAbstractTableModel;

    // Rows of points as the table writes them; on any thread.
    static Rows rowsOf(const std::vector<vq5320::SweepPoint>& points);
    // Reads a row's texts into its point.
    static void read(Row& row);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;

    void setRows(Rows rows);
    void insertRow(int at, Row row);
    const Rows& rows() const { return rows_; }

private:
    Rows rows_;
};

class PointListTable : public QTableView {
public:
    // Past this many points a list is refused here (the console tool walks
    // lists of up to 1000000).
    static constexpr std::size_t kMaxPoints = 100'000;

    explicit PointListTable(QWidget* parent = nullptr);

    PointListModel* list() const { return model_; }
    int rowCount() const { return model_->rowCount(); }
    // Empties the table, or adds empty rows to the given count.
    void setRowCount(int rows);
    QString text(int row, int column) const;
    void setText(int row, int column, const QString& text);

    void setPoints(const std::vector<vq5320::SweepPoint>& points);
    // The rows as points, or the first row that cannot be one ("point 3:
    // ..."); an empty table is refused too.
    vq5320::SweepPoints points() const;

    // A list file read: its points, or why not.
    struct ReadList {
        std::vector<vq5320::SweepPoint> points;
        std::optional<QString> refusal;
    };
    // Reads a list file, on any thread: lines without a dwell or power take
    // the ones given. The refusal names the file ("<file>: line 7: ...").
    // Only a regular file is opened: a pipe or device would hold the reader
    // until something wrote to it. progress, when given, is called now and
    // then with the thousandths read; it returns false to give up (the
    // refusal is then empty and there are no points).
    static ReadList readList(const QString& file, vq5320::SweepDuration dwell, std::int32_t amplitude,
                             const std::function<bool(int permille)>& progress = {});
    // A list file as a list file's text: one "FREQ DWELL POWER" line a point.
    static std::string listText(const std::vector<vq5320::SweepPoint>& points);
    // Writes a text to a file whole or not at all, on any thread; returns why
    // it could not, nothing when saved.
    static std::optional<QString> writeFile(const QString& file, const std::string& text);

    // readList() and setPoints(); a refused file leaves the table as it was.
    std::optional<QString> load(const QString& file, vq5320::SweepDuration dwell, std::int32_t amplitude);
    // Writes the rows as a list file; returns why it could not, nothing when
    // saved.
    std::optional<QString> save(const QString& file) const;

    // A new row after the current one, a copy of it (or of the last row).
    void addRow();
    // Removes the selected rows, a run of neighbours at a time, so that a
    // selection of the whole list goes at once.
    void removeSelectedRows();

private:
    PointListModel* model_;
};
