// The Sweep page: steps one channel through a linear or logarithmic sweep or
// a list on a worker thread (sweep_runner.h), with its progress, a live plot
// and the table of loaded points, while the rest of the window answers. The
// form is laid out in sweep_page.ui.
#pragma once

#include "late_watch.h"
#include "sweep_engine.h"
#include "sweep_runner.h"

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class BackgroundJob;
class LoadedPointsModel;
class SweepPlot;
class SweepPlotWindow;
namespace Ui {
class SweepPage;
}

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
    Q_OBJECT

public:
    explicit SweepPage(vq5320::Vq5320Driver& driver, QWidget* parent = nullptr,
                       vq5320::SweepClock& clock = vq5320::SteadySweepClock());
    ~SweepPage() override;

    // The card the window has selected (0: none) and its reference (0
    // internal, 1 external), asked when a sweep starts.
    void setBoard(std::function<int()> card, std::function<std::uint32_t()> reference);

    // Asks the user for a file to read or (save) to write, starting in a
    // folder; empty when none was chosen. The file dialog unless a test
    // gives its own.
    using FileChooser = std::function<QString(bool save, const QString& title, const QString& filter,
                                              const QString& folder)>;
    void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }

    bool running() const { return runner_.running(); }
    // A file is being read or written, or a text made, on a thread of its own.
    bool busy() const;
    // Stops a sweep after the point being loaded and waits until the link is
    // closed; the page shows how it ended.
    void stopAndWait();

signals:
    // When a sweep starts (true) and once it has ended (false).
    void runningChanged(bool running);
    // A sweep that reached the board has ended.
    void ended(const SweepOutcome& outcome);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    enum class Mode { Step, Points, Log, List };

    // What the fields say: the request when they all pass, else the refusals.
    struct Reading {
        std::optional<vq5320::SweepRequest> request;
        // Each refusal under its field.
        std::vector<std::pair<QWidget*, QString>> refusals;
        // A list's refusal, for the status line.
        QString listRefusal;
    };

    void setUpForm();
    void connectForm();
    // The settings, the list and the folder last used, kept for the next
    // start of the window and read back from there (sweep_page_memory.cpp):
    // the settings when the page is made, the list when it is first shown.
    // Only a page that was shown keeps anything: the window's command-line
    // form, which shows none, leaves no trace.
    void remember();
    void recall();
    void recallList();
    // The fields typed in, each with its refusal beneath it.
    std::array<QLineEdit*, 6> typedFields() const;
    Mode mode() const;
    void showMode();

    // Reads the fields and checks them; the refusals appear under their
    // fields, and Run is enabled only when there is none. Returns the request
    // when all pass.
    std::optional<vq5320::SweepRequest> check();
    Reading readFields() const;
    // A refusal of the points: the field at fault, or a list's for the status line.
    void addRefusal(Reading& reading, const vq5320::SweepRefusal& refusal) const;
    void showRefusals(const Reading& reading);
    void enableRun(bool checked);
    // Before Run: the points a request plans in the plot, and their count
    // and time on the progress bar; only when they differ from those shown
    // or last run, so that a run's plot stays until the settings change.
    void showPlan(const vq5320::SweepRequest& request);
    // Starts every plot on a request's points: its plan, or its run.
    void plot(const vq5320::SweepRequest& request);
    void checkLater();

    void run();
    void stop();
    void takeProgress();
    void finish();
    void setRunning(bool running);

    void showLate();
    // Every plot the page feeds: its own, and the plot window's while open.
    std::vector<SweepPlot*> plots() const;
    void openPlotWindow();

    void loadList();
    // Reads a list file into the list on a thread of its own; announced, it
    // turns the page to the list and says what it read.
    void loadListFile(const QString& file, bool announce = true);
    void saveList();
    void copyLoaded();
    void saveCsv();
    // Where the file dialogs open: the folder last used.
    QString askFile(bool save, const QString& title, const QString& filter, const QString& suffix);
    void setBusy(bool busy);
    // A message that may be long: fitted to its lines, whole in the tooltip.
    void setStatus(const QString& text);
    // Fits the status lines to their width again when it changes.
    bool eventFilter(QObject* watched, QEvent* event) override;

    std::unique_ptr<Ui::SweepPage> ui_;
    // Read on this thread only while no sweep runs.
    vq5320::Vq5320Driver& driver_;
    SweepRunner runner_;
    std::function<int()> card_;
    std::function<std::uint32_t()> reference_;

    LoadedPointsModel* loaded_ = nullptr;
    BackgroundJob* job_ = nullptr;
    QPointer<SweepPlotWindow> plotWindow_;
    LateWatch late_;
    QString lastFolder_;
    FileChooser chooseFile_;
    // Each field's refusal beneath it, and the label of the rows that come
    // and go with the sweep mode.
    std::map<QWidget*, QLabel*> refusals_;
    std::map<QWidget*, QLabel*> rowsOf_;

    // The status line shows why the list cannot run.
    bool listRefused_ = false;
    // The list differs from the one kept for the next start.
    bool listChanged_ = false;
    bool shown_ = false;
    QTimer checkTimer_;
    QTimer drainTimer_;
    // The run in progress: what it loads and its planned length.
    SweepOutcome outcome_;
    vq5320::SweepSeconds planned_{0};
    // What the plots show the plan or run of.
    struct Plan {
        std::vector<vq5320::SweepPoint> points;
        std::uint64_t passes = 0;
        bool backAndForth = false;
        bool logarithmic = false;
        bool shows(const vq5320::SweepRequest& request, bool logarithmic) const;
    };
    std::optional<Plan> plotted_;
};
