// The Sweep page: steps one channel through a linear or logarithmic sweep or
// a list on a worker thread (sweep_runner.h), with its progress, a live plot
// and the table of loaded points, while the rest of the window answers.
#pragma once

#include "sweep_engine.h"
#include "sweep_runner.h"

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableView;
class LoadedPointsModel;
class PointListTable;
class SweepPlot;

// How a sweep ended, for the rest of the window.
struct SweepOutcome {
    std::int32_t card = 0;
    std::int32_t channel = 0;
    // The board was reset first: both channels hold new settings.
    bool reset = false;
    // The last point loaded, when one was.
    std::optional<Extended> lastTarget;
};

class SweepPage : public QWidget {
public:
    explicit SweepPage(vq5320::Vq5320Driver& driver, QWidget* parent = nullptr,
                       vq5320::SweepClock& clock = vq5320::SteadySweepClock());
    ~SweepPage() override;

    // The card the window has selected (0: none) and its reference (0
    // internal, 1 external), asked when a sweep starts.
    void setBoard(std::function<int()> card, std::function<std::uint32_t()> reference);
    // Told when a sweep starts (true) and once it has ended (false).
    void setRunningHook(std::function<void(bool running)> hook) { runningHook_ = std::move(hook); }
    void setEndedHook(std::function<void(const SweepOutcome&)> hook) { endedHook_ = std::move(hook); }

    bool running() const { return runner_.running(); }
    // Stops a sweep after the point being loaded and waits until the link is
    // closed; the page shows how it ended.
    void stopAndWait();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    enum class Mode { Step, Points, Log, List };

    void buildForm();
    QWidget* buildSettings();
    QWidget* buildViews();
    // A field's row: the label, the field, and the refusal beneath it.
    void addRow(class QGridLayout* grid, int& row, const QString& label, QWidget* field);
    Mode mode() const;
    void showMode();

    // Checks every field; the refusals appear beside their fields, and Run
    // is enabled only when there is none. Returns the request when all pass.
    std::optional<vq5320::SweepRequest> check();
    void refuse(QWidget* field, const QString& reason);
    // A refusal of the points: under the field at fault, or a list's in the status line.
    void showRefusal(const vq5320::SweepRefusal& refusal);
    void checkLater();

    void run();
    void stop();
    void takeProgress();
    void finish();
    void setRunning(bool running);

    void loadList();
    void loadListFile(const QString& file);
    void saveList();
    void copyLoaded();
    void saveCsv();

    SweepRunner runner_;
    std::function<int()> card_;
    std::function<std::uint32_t()> reference_;
    std::function<void(bool)> runningHook_;
    std::function<void(const SweepOutcome&)> endedHook_;

    QComboBox* channel_ = nullptr;
    QComboBox* mode_ = nullptr;
    QLineEdit* start_ = nullptr;
    QLineEdit* stop_ = nullptr;
    QLineEdit* step_ = nullptr;
    QLineEdit* points_ = nullptr;
    QLineEdit* dwell_ = nullptr;
    QComboBox* power_ = nullptr;
    QLineEdit* repeat_ = nullptr;
    QCheckBox* continuous_ = nullptr;
    QCheckBox* backAndForth_ = nullptr;
    QComboBox* otherChannel_ = nullptr;
    QPushButton* runButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QWidget* settings_ = nullptr;
    std::map<QWidget*, QLabel*> refusals_;
    std::map<QWidget*, QWidget*> rowsOf_;

    QTabWidget* views_ = nullptr;
    SweepPlot* plot_ = nullptr;
    QTableView* loadedTable_ = nullptr;
    LoadedPointsModel* loaded_ = nullptr;
    PointListTable* list_ = nullptr;
    QWidget* listButtons_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* point_ = nullptr;
    QLabel* status_ = nullptr;

    // The status line shows why the list cannot run.
    bool listRefused_ = false;
    QTimer checkTimer_;
    QTimer drainTimer_;
    // The run in progress: what it loads, and its planned length.
    SweepOutcome outcome_;
    std::uint64_t passes_ = 0;
    vq5320::SweepSeconds planned_{0};
};
