// The Sweep page's plot and loaded points in a window of their own, which
// the user resizes and keeps beside the main window (whose size is fixed)
// while a sweep runs. It shows the page's loaded points model; the page
// feeds its plot as it feeds its own.
#pragma once

#include <QWidget>

class QAbstractItemModel;
class QTableView;
class SweepPlot;

class SweepPlotWindow : public QWidget {
public:
    SweepPlotWindow(QAbstractItemModel* loaded, QWidget* parent);

    SweepPlot* plot() const { return plot_; }
    QTableView* table() const { return table_; }

private:
    SweepPlot* plot_;
    QTableView* table_;
};

// Keeps a table at its newest row as rows arrive, unless the user has
// scrolled away from the bottom.
void followNewestRow(QTableView* table);
