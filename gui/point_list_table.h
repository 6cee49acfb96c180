// The Sweep page's list of points: a table the user edits (frequency, dwell,
// power, in the regional decimal separator), loaded from and saved to the
// console tool's list files, which always use ".".
#pragma once

#include "sweep_points.h"

#include <QString>
#include <QTableWidget>

#include <optional>

class PointListTable : public QTableWidget {
public:
    // A table row is an editable item of each column: past this many points
    // a list is refused here (the console tool walks lists of up to 1000000).
    static constexpr std::size_t kMaxPoints = 100'000;

    explicit PointListTable(QWidget* parent = nullptr);

    void setPoints(const std::vector<vq5320::SweepPoint>& points);
    // The rows as points, or the first row that cannot be one ("point 3:
    // ..."); an empty table is refused too.
    vq5320::SweepPoints points() const;

    // Reads a list file: lines without a dwell or power take the ones given.
    // Returns the refusal ("<file>: line 7: ..."), nothing when loaded; a
    // refused file leaves the table as it was.
    std::optional<QString> load(const QString& file, vq5320::SweepDuration dwell, std::int32_t amplitude);
    // Writes the rows as a list file, one "FREQ DWELL POWER" line each;
    // returns why it could not, nothing when saved.
    std::optional<QString> save(const QString& file) const;

    // A new row after the current one, a copy of it (or of the last row).
    void addRow();
    void removeSelectedRows();
};
