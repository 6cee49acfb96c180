/*
 * Builds a separate window with a plot above a table in a splitter, and makes a table follow its
 * newest row. The table shows the model it is given, while the plot stays empty until a caller
 * feeds it through plot().
 */
#include "sweep_plot_window.h"

#include "sweep_plot.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include <memory>

namespace {

// A fifth of the splitter's height, in pixels; only the ratio matters.
constexpr int kShare = 1000;

}  // namespace

SweepPlotWindow::SweepPlotWindow(QAbstractItemModel* loaded, QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("Sweep_Plot_Window"));
    setWindowTitle(QStringLiteral("VQ5320 sweep plot"));
    auto* splitter = new QSplitter(Qt::Vertical, this);
    // Created before the table, so that it is index 0 of the splitter, as the stretch factors and
    // sizes below expect.
    plot_ = new SweepPlot(splitter);
    plot_->setObjectName(QStringLiteral("Sweep_Window_Plot"));
    table_ = new QTableView(splitter);
    table_->setObjectName(QStringLiteral("Sweep_Window_Loaded_Table"));
    table_->setModel(loaded);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Needs the model set above, since it connects to the table's model at the time of the call.
    followNewestRow(table_);
    // The plot first: three fifths of the height from the start, not just
    // what the table leaves it.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    splitter->setSizes({3 * kShare, 2 * kShare});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(splitter);
    resize(900, 650);
}

// The position is noted before the insertion, because new rows raise the scroll bar's maximum: a
// bar at 40 of 40 would look scrolled away at 40 of 50. Both connections end with the table.
void followNewestRow(QTableView* table)
{
    QAbstractItemModel* model = table->model();
    auto atBottom = std::make_shared<bool>(true);
    QObject::connect(model, &QAbstractItemModel::rowsAboutToBeInserted, table, [table, atBottom] {
        const QScrollBar* bar = table->verticalScrollBar();
        *atBottom = bar->value() >= bar->maximum();
    });
    QObject::connect(model, &QAbstractItemModel::rowsInserted, table, [table, atBottom] {
        if (*atBottom) {
            table->scrollToBottom();
        }
    });
}
