/*
 * Runs a frequency sweep page for a VQ5320 board: the form is read into a sweep request, drawn as
 * a plan, and handed to a runner that loads the points. Edits lead to check(), which shows
 * refusals and enables Run; run() checks again, fills in the board settings and starts the runner.
 * While it works, a timer calls takeProgress() to feed the table, the plots and the progress bar;
 * the runner's end is queued to finish(), which drains what is left and reports. File and
 * clipboard work goes through one background job, and most actions first test running() and
 * busy(), which are separate states.
 */
#include "sweep_page.h"

#include "background_job.h"
#include "driver_status.h"
#include "fitted_text.h"
#include "loaded_points_model.h"
#include "point_list_table.h"
#include "sweep_description.h"
#include "sweep_plot.h"
#include "sweep_plot_window.h"
#include "sweep_texts.h"
#include "ui_sweep_page.h"
#include "unit_text.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMimeData>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

namespace {

// "1 point", "2 points".
QString points(std::uint64_t count) { return QString::fromStdString(vq5320::Counted(count, "point")); }

// The lines of each status label under the progress bar.
constexpr int kStatusLines = 2;

// How often the page takes the worker's progress: the plot and the table
// follow at this pace whatever the dwell.
constexpr int kDrainMilliseconds = 40;

const QString kListFilter = QStringLiteral("Point lists (*.txt *.lst *.csv);;All files (*)");
const QString kCsvFilter = QStringLiteral("CSV files (*.csv);;All files (*)");

// What the engine does with a point loaded late, by the console tool's
// --late names; a policy the engine gains is one more line here.
struct LatePolicy {
    // The name is the entry shown in the Late box and the tip is that entry's tooltip.
    const char* name;
    const char* tip;
    vq5320::LatePoints late;
};
// The order matters: setUpForm() adds the entries in this order and readFields() uses the box's
// index to look up the policy here.
const LatePolicy kLatePolicies[] = {
    {"catch-up", "keeps the schedule: a late point's dwell is shortened", vq5320::LatePoints::CatchUp},
    {"stretch", "every point gets its full dwell after its load: the sweep runs longer", vq5320::LatePoints::Stretch},
    {"skip", "keeps the schedule and leaves out the points whose time has passed: every point loaded gets its dwell",
     vq5320::LatePoints::Skip},
};

// A time from one point to the next, to three figures: "1,55 ms", "480 us".
QString pointTimeText(vq5320::SweepDuration duration)
{
    // The decimals follow the size to keep about three figures: 0.00155 s is under 1e-2, so it
    // becomes 1.55 with two decimals and "ms"; 0.00048 s becomes 480 with none and "us".
    const double seconds = std::chrono::duration<double>(duration).count();
    if (seconds < 1e-3) {
        return sweeptext::secondsText(seconds * 1e6, seconds < 1e-5 ? 2 : 0) + QStringLiteral(" us");
    }
    if (seconds < 1) {
        return sweeptext::secondsText(seconds * 1e3, seconds < 1e-2 ? 2 : 1) + QStringLiteral(" ms");
    }
    return sweeptext::secondsText(seconds, 2) + QStringLiteral(" s");
}

double secondsOf(vq5320::SweepDuration duration) { return std::chrono::duration<double>(duration).count(); }

// A run's length as people say it: "0,101 s", "12,5 s", "2 min 5 s", "3 h 12 min", "40 d 3 h".
QString runTimeText(double seconds)
{
    if (seconds < 10) {
        return sweeptext::secondsText(seconds, 3) + QStringLiteral(" s");
    }
    if (seconds < 60) {
        return sweeptext::secondsText(seconds, 1) + QStringLiteral(" s");
    }
    // The cap at 1e15 comes before the rounding, so that a huge planned time still fits a long
    // long. From here on whole seconds are split by division: 125 s gives 125 / 60 = 2 min and 125
    // % 60 = 5 s.
    const auto whole = static_cast<long long>(std::llround(std::min(seconds, 1e15)));
    if (whole < 3600) {
        return QStringLiteral("%1 min %2 s").arg(whole / 60).arg(whole % 60);
    }
    // 11520 s gives 3 h, and the remaining 720 s give 12 min; the seconds are dropped, not
    // rounded.
    if (whole < 86400) {
        return QStringLiteral("%1 h %2 min").arg(whole / 3600).arg(whole % 3600 / 60);
    }
    // 3466800 s gives 40 d, and the remaining 10800 s give 3 h.
    return QStringLiteral("%1 d %2 h").arg(whole / 86400).arg(whole % 86400 / 3600);
}

// A status line's whole text is its tooltip; the line shows what fits.
void fit(QLabel* label)
{
    // Works from the tooltip, not from the label's own text, which may already be cut: after the
    // label grows, the full text is still there to fit again.
    label->setText(fittedLines(label->toolTip(), label->font(), label->contentsRect().width(), kStatusLines));
}

void showFitted(QLabel* label, const QString& text)
{
    // The tooltip has to be set first, because fit() takes its text from there.
    label->setToolTip(text);
    fit(label);
}

// The single local file a drag carries, if it carries just one.
QString droppedFile(const QMimeData* mime)
{
    // Several files, a remote address or a drag without files all give an empty string, which the
    // drop handlers take as "not for us".
    if (mime == nullptr || !mime->hasUrls() || mime->urls().size() != 1 || !mime->urls().front().isLocalFile()) {
        return {};
    }
    return mime->urls().front().toLocalFile();
}

}  // namespace

// The form is filled before its signals are connected, so the starting values set off no checks.
// The closing showMode() and check() then bring the visible rows, the refusals, the Run button and
// the plan in line with whatever the form holds by then.
SweepPage::SweepPage(vq5320::Vq5320Driver& driver, QWidget* parent, vq5320::SweepClock& clock)
    : QWidget(parent), ui_(std::make_unique<Ui::SweepPage>()), driver_(driver), runner_(driver, clock)
{
    job_ = new BackgroundJob(this);
    ui_->setupUi(this);
    setUpForm();
    connectForm();
    recall();
    checkTimer_.setSingleShot(true);
    checkTimer_.setInterval(150);
    drainTimer_.setInterval(kDrainMilliseconds);
    showMode();
    check();
}

SweepPage::~SweepPage()
{
    // The runner goes first: it works on the driver and its end callback refers to this page, so
    // it must be at rest before the members are torn down.
    runner_.stopAndWait();
    // A page that was never shown has not called recallList() yet, so its form is not the state to
    // keep.
    if (shown_) {
        remember();
    }
    // The plot window is created without a parent, so no widget deletes it along with the page.
    delete plotWindow_;
}

// Tells of the background job only (reading, saving, copying); a sweep going on is told by
// running(), so code that needs the page idle tests both.
bool SweepPage::busy() const { return job_->busy(); }

// The functions are kept, not their results: run() calls them at each start and so gets the board
// selected at that moment. A card number of 0 means that no board is selected.
void SweepPage::setBoard(std::function<int()> card, std::function<std::uint32_t()> reference)
{
    card_ = std::move(card);
    reference_ = std::move(reference);
}

// ---- The form ----

// What the form cannot hold: texts in the regional decimal separator, the
// board's power levels, the loaded points' model and the list's first points.
void SweepPage::setUpForm()
{
    const QString frequencyTip = QStringLiteral("Hz, or with k, M or G and an optional Hz: 433%192 MHz, 2%14G")
                                     .arg(sweeptext::decimalSeparator());
    const std::pair<QLineEdit*, double> frequencies[] = {
        {ui_->Sweep_Start_Edit, 2.4e9}, {ui_->Sweep_Stop_Edit, 2.5e9}, {ui_->Sweep_Step_Edit, 1e6}};
    for (const auto& [field, hertz] : frequencies) {
        field->setText(sweeptext::frequencyFieldText(hertz));
        field->setToolTip(frequencyTip);
    }
    // The entries go in by level index, because readFields() and loadListFile() use the box's
    // current index directly as the amplitude.
    for (std::int32_t index = 0; index < std::int32_t(vq5320::kAmplitudeLevelsDbm.size()); ++index) {
        ui_->Sweep_Power_ComboBox->addItem(sweeptext::powerText(index));
    }

    for (QLineEdit* field : typedFields()) {
        // The form pairs each typed field with a label by name: Sweep_Start_Edit has its refusal
        // in Sweep_Start_Edit_Refusal. A rename in the form has to change both, since
        // showRefusals() uses these labels without a null test.
        refusals_[field] = findChild<QLabel*>(field->objectName() + QStringLiteral("_Refusal"));
    }
    // Holds the fields that showMode() shows and hides, each with its caption; a field passed to
    // its show helper has to be listed here, because the lookup there is by at().
    rowsOf_ = {{ui_->Sweep_Start_Edit, ui_->Sweep_Start_Label},
               {ui_->Sweep_Stop_Edit, ui_->Sweep_Stop_Label},
               {ui_->Sweep_Step_Edit, ui_->Sweep_Step_Label},
               {ui_->Sweep_Points_Edit, ui_->Sweep_Points_Label}};

    for (const LatePolicy& policy : kLatePolicies) {
        ui_->Sweep_Late_ComboBox->addItem(QString::fromLatin1(policy.name));
        ui_->Sweep_Late_ComboBox->setItemData(ui_->Sweep_Late_ComboBox->count() - 1,
                                              QString::fromLatin1(policy.tip), Qt::ToolTipRole);
    }
    ui_->Sweep_Late_ComboBox->setToolTip(
        QStringLiteral("when a point is loaded late: catch-up keeps the schedule, stretch gives every point its "
                       "full dwell (vq5320_cli sweep --late)"));
    // Beside the view tabs, where it takes no room from the plot.
    auto* plotWindow = new QPushButton(QStringLiteral("Plot window..."), ui_->Sweep_View_Tabs);
    // The button is made here and not in the form, so connectForm() finds it by this name.
    plotWindow->setObjectName(QStringLiteral("Sweep_Plot_Window_Button"));
    plotWindow->setToolTip(
        QStringLiteral("the plot and the loaded points in a window of their own, to resize and keep beside this one"));
    ui_->Sweep_View_Tabs->setCornerWidget(plotWindow, Qt::TopRightCorner);

    // The settings column is narrow: its lists may shrink below their
    // longest text, so that the scroll bar refusals can bring cuts off no
    // field's edge; and the Other channel row, kept in view below the
    // scrolling settings, lines up with them.
    for (QComboBox* box : ui_->Sweep_Settings_Column->findChildren<QComboBox*>()) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(4);
    }
    // One width serves both the first column of the scrolling settings and the label below them,
    // which is what makes the two line up.
    const int labelWidth = ui_->Sweep_Other_Channel_Label->sizeHint().width();
    ui_->Sweep_Settings_Layout->setColumnMinimumWidth(0, labelWidth);
    ui_->Sweep_Other_Channel_Label->setFixedWidth(labelWidth);
    ui_->Sweep_Other_Channel_Layout->setSpacing(ui_->Sweep_Settings_Layout->horizontalSpacing());

    // The status area keeps its height whatever it says, so that the buttons
    // above it stay where they are; a longer message is whole in its tooltip.
    const int lines = fontMetrics().lineSpacing();
    for (QLabel* label : {ui_->Sweep_Point_Label, ui_->Sweep_Status_Label}) {
        label->setFixedHeight(kStatusLines * lines + 2);
        label->setWordWrap(false);
        // Lets eventFilter() fit the text again when the label's width changes.
        label->installEventFilter(this);
    }
    ui_->Sweep_Late_Notice_Label->setFixedHeight(lines);

    loaded_ = new LoadedPointsModel(this);
    ui_->Sweep_Loaded_Table->setModel(loaded_);
    followNewestRow(ui_->Sweep_Loaded_Table);
    ui_->Sweep_Loaded_Table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    // Every row the same height: a million rows are not measured one by one.
    ui_->Sweep_Loaded_Table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ui_->Sweep_Loaded_Table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Set before connectForm() listens to the list's model, so these sample rows do not mark the
    // list as changed.
    ui_->Sweep_List_Table->setPoints({{2.4e9, std::chrono::milliseconds(10), 0},
                                      {2.45e9, std::chrono::milliseconds(10), 0},
                                      {2.5e9, std::chrono::milliseconds(10), 0}});
}

void SweepPage::connectForm()
{
    connect(ui_->Sweep_Run_Button, &QPushButton::clicked, this, &SweepPage::run);
    connect(ui_->Sweep_Stop_Button, &QPushButton::clicked, this, &SweepPage::stop);
    for (QLineEdit* field : typedFields()) {
        // Typing restarts a 150 ms single-shot timer, so the form is checked once the typing
        // pauses and not at each key. The mode and Continuous boxes below check at once.
        connect(field, &QLineEdit::textChanged, this, &SweepPage::checkLater);
    }
    connect(ui_->Sweep_Mode_ComboBox, &QComboBox::currentIndexChanged, this, [this] {
        showMode();
        check();
    });
    connect(ui_->Sweep_Continuous_CheckBox, &QCheckBox::toggled, this, [this](bool on) {
        // With Continuous on, readFields() does not read the Repeat field, so a bad number left in
        // it does not block Run.
        ui_->Sweep_Repeat_Edit->setEnabled(!on);
        check();
    });

    connect(findChild<QPushButton*>(QStringLiteral("Sweep_Plot_Window_Button")), &QPushButton::clicked, this,
            &SweepPage::openPlotWindow);
    connect(job_, &BackgroundJob::busyChanged, this, &SweepPage::setBusy);
    connect(ui_->Sweep_Copy_Button, &QPushButton::clicked, this, &SweepPage::copyLoaded);
    connect(ui_->Sweep_Save_CSV_Button, &QPushButton::clicked, this, &SweepPage::saveCsv);
    PointListTable* list = ui_->Sweep_List_Table;
    connect(ui_->Sweep_List_Add_Button, &QPushButton::clicked, this, [list] { list->addRow(); });
    connect(ui_->Sweep_List_Remove_Button, &QPushButton::clicked, this, [list] { list->removeSelectedRows(); });
    connect(ui_->Sweep_List_Load_Button, &QPushButton::clicked, this, &SweepPage::loadList);
    connect(ui_->Sweep_List_Save_Button, &QPushButton::clicked, this, &SweepPage::saveList);
    // Serves every kind of change to the list's model. A list put back by recall also raises these
    // signals, which is why loadListFile() clears listChanged_ after setting such rows.
    const auto listChanged = [this] {
        listChanged_ = true;
        checkLater();
    };
    connect(list->model(), &QAbstractItemModel::dataChanged, this, listChanged);
    connect(list->model(), &QAbstractItemModel::modelReset, this, listChanged);
    connect(list->model(), &QAbstractItemModel::rowsRemoved, this, listChanged);
    connect(list->model(), &QAbstractItemModel::rowsInserted, this, listChanged);

    connect(&checkTimer_, &QTimer::timeout, this, [this] { check(); });
    connect(&drainTimer_, &QTimer::timeout, this, &SweepPage::takeProgress);
}

// The fields that are read as text. Each one gets a refusal label in setUpForm() and a delayed
// check in connectForm(), so a new typed field belongs here as well.
std::array<QLineEdit*, 6> SweepPage::typedFields() const
{
    return {ui_->Sweep_Start_Edit, ui_->Sweep_Stop_Edit, ui_->Sweep_Step_Edit,
            ui_->Sweep_Points_Edit, ui_->Sweep_Dwell_Edit, ui_->Sweep_Repeat_Edit};
}

// The box's index is cast as it is, so the order of its entries in the form has to match the order
// of the Mode values.
SweepPage::Mode SweepPage::mode() const { return Mode(ui_->Sweep_Mode_ComboBox->currentIndex()); }

// Start and Stop serve all modes but List, Step serves only the Step mode, and Points serves both
// Points and Log. This only hides refusals; a check() has to follow to bring back those of the
// fields now visible, as both callers here do.
void SweepPage::showMode()
{
    const Mode current = mode();
    const auto show = [this](QWidget* field, bool visible) {
        field->setVisible(visible);
        rowsOf_.at(field)->setVisible(visible);
        if (!visible) {
            refusals_.at(field)->hide();
        }
    };
    show(ui_->Sweep_Start_Edit, current != Mode::List);
    show(ui_->Sweep_Stop_Edit, current != Mode::List);
    show(ui_->Sweep_Step_Edit, current == Mode::Step);
    show(ui_->Sweep_Points_Edit, current == Mode::Points || current == Mode::Log);
    if (current == Mode::List) {
        ui_->Sweep_View_Tabs->setCurrentWidget(ui_->Sweep_List_Page);
    }
}

// ---- Checks ----

void SweepPage::checkLater() { checkTimer_.start(); }

// Reads the form once and updates all that depends on it: refusals, the Run button and, between
// runs, the plan. Returns the request, or nothing when a field or the sweep as a whole is refused.
std::optional<vq5320::SweepRequest> SweepPage::check()
{
    // A check still waiting on the timer would only repeat this one.
    checkTimer_.stop();
    Reading reading = readFields();
    showRefusals(reading);
    enableRun(reading.request.has_value());
    // During a run the plots and the progress bar belong to that run, so a check must not draw a
    // plan over them.
    if (reading.request && !running()) {
        showPlan(*reading.request);
    }
    return std::move(reading.request);
}

// Compares just what the plan is drawn from: the points with their dwell and amplitude, the
// passes, the direction and the axis. The channel and the late policy are left out, so changing
// them leaves the plot and the bar as they are.
bool SweepPage::Plan::shows(const vq5320::SweepRequest& request, bool logarithmic) const
{
    return passes == request.repeat && backAndForth == request.backAndForth && this->logarithmic == logarithmic &&
           std::equal(points.begin(), points.end(), request.points.begin(), request.points.end(),
                      [](const vq5320::SweepPoint& a, const vq5320::SweepPoint& b) {
                          return a.target == b.target && a.dwell == b.dwell && a.amplitude == b.amplitude;
                      });
}

// Keeps in plotted_ what the plots were started with. showPlan() compares against it, and
// takeProgress() takes the number of passes from it, so the plots should be started through here.
void SweepPage::plot(const vq5320::SweepRequest& request)
{
    plotted_ = Plan{request.points, request.repeat, request.backAndForth, mode() == Mode::Log};
    for (SweepPlot* plot : plots()) {
        plot->begin(plotted_->points, plotted_->passes, plotted_->backAndForth, plotted_->logarithmic);
    }
}

void SweepPage::showPlan(const vq5320::SweepRequest& request)
{
    // This also keeps the outcome of a run in view: finish() leads to a check(), and with the form
    // unchanged the early return leaves the bar's "done" and the plotted run standing.
    if (plotted_ && plotted_->shows(request, mode() == Mode::Log)) {
        return;
    }
    plot(request);
    const QString count = points(request.points.size());
    QString text;
    if (request.repeat == 0) {
        // A repeat of 0 means until stopped and has no total time, so the time is worked out on a
        // copy with a single pass.
        vq5320::SweepRequest firstPass = request;
        firstPass.repeat = 1;
        text = QStringLiteral("planned: %1 a pass, %2 a pass, until Stop")
                   .arg(count, runTimeText(vq5320::PlannedTime(firstPass).count()));
    } else {
        text = QStringLiteral("planned: %1, %2, %3")
                   .arg(count, request.repeat == 1 ? QStringLiteral("1 pass") : QStringLiteral("%1 passes").arg(request.repeat),
                        runTimeText(vq5320::PlannedTime(request).count()));
    }
    // An empty bar that carries the text. A range of 0 to 0 would make Qt show its moving busy bar
    // instead.
    ui_->Sweep_Progress_Bar->setRange(0, 1);
    ui_->Sweep_Progress_Bar->setValue(0);
    ui_->Sweep_Progress_Bar->setFormat(text);
}

// Goes on after a refused field, so that all faults show at once rather than one per check. A
// request is made only if every field that was read is good and DescribeSweep() accepts the whole.
SweepPage::Reading SweepPage::readFields() const
{
    Reading reading;
    bool good = true;
    // Reads a field, noting its refusal; nothing when it is refused.
    const auto read = [&](QLineEdit* field, auto parse) {
        QString reason;
        auto value = parse(field->text(), &reason);
        if (!value) {
            reading.refusals.emplace_back(field, reason);
            good = false;
        }
        return value;
    };
    vq5320::SweepDescription sweep;
    const auto dwell = read(ui_->Sweep_Dwell_Edit, sweeptext::readDuration);
    // Zero passes stand for a sweep that repeats until it is stopped.
    if (ui_->Sweep_Continuous_CheckBox->isChecked()) {
        sweep.passes = 0;
    } else if (const auto passes = read(ui_->Sweep_Repeat_Edit, sweeptext::readCount)) {
        sweep.passes = std::uint64_t(*passes);
    }
    sweep.backAndForth = ui_->Sweep_Back_And_Forth_CheckBox->isChecked();
    // A box with nothing selected has the index -1; it is taken as the first policy instead of
    // reading before the table.
    const vq5320::LatePoints late = kLatePolicies[std::max(ui_->Sweep_Late_ComboBox->currentIndex(), 0)].late;
    sweep.amplitude = ui_->Sweep_Power_ComboBox->currentIndex();

    if (mode() == Mode::List) {
        auto made = ui_->Sweep_List_Table->points();
        if (!made) {
            addRefusal(reading, *made.refusal);
            good = false;
        }
        sweep.kind = vq5320::SweepKind::List;
        sweep.list = std::move(made.points);
    } else {
        const auto first = read(ui_->Sweep_Start_Edit, sweeptext::readFrequency);
        const auto last = read(ui_->Sweep_Stop_Edit, sweeptext::readFrequency);
        if (mode() == Mode::Step) {
            sweep.kind = vq5320::SweepKind::LinearByStep;
            // The 0 is only a filler: a refused field has cleared good, so DescribeSweep() is not
            // called with it. The same holds for the count below.
            sweep.step = read(ui_->Sweep_Step_Edit, sweeptext::readFrequency).value_or(0);
        } else {
            sweep.kind = mode() == Mode::Points ? vq5320::SweepKind::LinearByCount : vq5320::SweepKind::Logarithmic;
            sweep.count = read(ui_->Sweep_Points_Edit, sweeptext::readCount).value_or(0);
        }
        // The three values may be empty, and good is what tells that they are not; they must not
        // be dereferenced outside this test.
        if (good) {
            sweep.start = *first;
            sweep.stop = *last;
            sweep.dwell = *dwell;
        }
    }
    // Each field has been read by itself up to here; this step judges the values together, and its
    // refusal is put under a field by addRefusal().
    if (good) {
        auto described = vq5320::DescribeSweep(sweep);
        if (described) {
            // The box counts from 0 and the channels from 1: the first entry is channel 1.
            described.request.channel = ui_->Sweep_Channel_ComboBox->currentIndex() + 1;
            described.request.late = late;
            reading.request = std::move(described.request);
        } else {
            addRefusal(reading, *described.refusal);
        }
    }
    return reading;
}

// Decides where a refusal is shown. In List mode no typed field made the points, so the text goes
// to listRefusal and from there to the status line.
void SweepPage::addRefusal(Reading& reading, const vq5320::SweepRefusal& refusal) const
{
    if (mode() == Mode::List) {
        reading.listRefusal = QStringLiteral("List: ") + QString::fromStdString(refusal.message());
        return;
    }
    // The makers name the field at fault; a point's refusal goes under the
    // field that made the points.
    const std::map<std::string, QLineEdit*> fields{{"start", ui_->Sweep_Start_Edit},
                                                   {"stop", ui_->Sweep_Stop_Edit},
                                                   {"step", ui_->Sweep_Step_Edit},
                                                   {"points", ui_->Sweep_Points_Edit},
                                                   {"dwell", ui_->Sweep_Dwell_Edit}};
    const auto named = fields.find(refusal.what);
    // Under the field it names, the reason alone is enough. Otherwise the full message is used,
    // under Step in the Step mode and under Points in the other two.
    if (named != fields.end()) {
        reading.refusals.emplace_back(named->second, QString::fromStdString(refusal.reason));
    } else {
        reading.refusals.emplace_back(mode() == Mode::Step ? ui_->Sweep_Step_Edit : ui_->Sweep_Points_Edit,
                                      QString::fromStdString(refusal.message()));
    }
}

// A hidden field keeps its refusal to itself.
void SweepPage::showRefusals(const Reading& reading)
{
    for (auto& [field, label] : refusals_) {
        label->clear();
        label->hide();
    }
    // The status line also carries messages about runs and files. It is cleared here only after a
    // list refusal was put there, so that an ordinary check does not wipe the others.
    if (listRefused_) {
        setStatus(QString());
        listRefused_ = false;
    }
    for (const auto& [field, reason] : reading.refusals) {
        QLabel* label = refusals_.at(field);
        label->setText(reason);
        // isHidden() tells whether showMode() hid this very field. isVisible() would be false for
        // all of them until the page is on screen, and the constructor's check would then lose its
        // refusals.
        label->setVisible(!reason.isEmpty() && !field->isHidden());
    }
    if (!reading.listRefusal.isEmpty()) {
        setStatus(reading.listRefusal);
        listRefused_ = true;
    }
}

void SweepPage::enableRun(bool checked) { ui_->Sweep_Run_Button->setEnabled(checked && !running() && !busy()); }

// ---- The run ----

void SweepPage::run()
{
    if (running() || busy()) {
        return;
    }
    // Checks anew instead of relying on the Run button's state: text typed within the last 150 ms
    // may not have been checked yet.
    auto request = check();
    if (!request) {
        return;
    }
    // Without a function from setBoard() the result is the same as with no board selected.
    const int card = card_ ? card_() : 0;
    if (card == 0) {
        setStatus(QStringLiteral("No board is selected: there is no VQ5320 to sweep."));
        return;
    }
    request->card = card;
    // Kept running (no reset, nothing adopted): the window's driver holds what
    // the window loaded into both channels, so only this channel's words are
    // sent, built on them.
    const bool reset = ui_->Sweep_Other_Channel_ComboBox->currentIndex() == 1;
    request->prepare.reset = reset;
    if (reset) {
        request->prepare.reference = reference_ ? reference_() : 0;
    }
    // Kept running where programs keep a record of the board: the words are
    // built on the record, whichever program loaded them, on the board's own
    // reference.
    request->prepare.adopt = !reset && driver_.keepsRecords();
    request->prepare.switchOutputOn = true;
    request->bus = vq5320::BusMode::Point;

    // What ended() hands out at the end of the run. The last target is empty until takeProgress()
    // sees a loaded point.
    outcome_ = SweepOutcome{card, request->channel, reset, std::nullopt};
    const std::size_t count = request->points.size();
    // Taken now because the request is moved into the runner below; takeProgress() needs the
    // planned time for the time left.
    planned_ = vq5320::PlannedTime(*request);
    loaded_->clear();
    late_.clear();
    ui_->Sweep_Late_Notice_Label->clear();
    // Called directly, not through showPlan(), which would return early: the check above has
    // usually drawn this same plan, and a new run has to begin its plots again.
    plot(*request);
    // A pass's points until the engine tells the run's length.
    ui_->Sweep_Progress_Bar->setRange(0, int(std::min<std::size_t>(count, INT32_MAX)));
    ui_->Sweep_Progress_Bar->setValue(0);
    ui_->Sweep_Progress_Bar->setFormat(QStringLiteral("starting"));
    showFitted(ui_->Sweep_Point_Label, QString());
    setStatus(QStringLiteral("Sweeping CH%1 of VQ5320 #%2.").arg(request->channel).arg(card));
    if (mode() != Mode::List) {
        ui_->Sweep_View_Tabs->setCurrentWidget(ui_->Sweep_Plot);
    }
    remember();
    setRunning(true);
    // The callback may come from the runner's thread, so it only queues finish() onto the page's
    // own. The queue also settles the order: even a run that ends at once cannot reach finish()
    // before drainTimer_ is started below. The request is moved from and must not be used after
    // this.
    runner_.start(std::move(*request), [this] {
        QMetaObject::invokeMethod(this, [this] { finish(); }, Qt::QueuedConnection);
    });
    drainTimer_.start();
}

// Only asks the runner to stop and returns; the page leaves its running state later, when finish()
// arrives. The Stop button goes off at once, as a second request would add nothing.
void SweepPage::stop()
{
    if (running()) {
        runner_.stop();
        ui_->Sweep_Stop_Button->setEnabled(false);
        setStatus(QStringLiteral("Stopping after the point being loaded..."));
    }
}

// For callers that need the run over on return. finish() is called here directly because the
// queued one needs the event loop; when that one comes later and finds no result to take, it
// returns without doing anything.
void SweepPage::stopAndWait()
{
    if (running()) {
        runner_.stopAndWait();
        finish();
    }
}

// Takes all steps loaded since the last call as one batch. The table, the plots and the late
// figures get every step, while the bar and the point label show only the newest.
void SweepPage::takeProgress()
{
    const auto steps = runner_.takeProgress();
    if (steps.empty()) {
        return;
    }
    loaded_->append(steps);
    for (SweepPlot* plot : plots()) {
        plot->addLoaded(steps);
    }
    late_.add(steps);
    showLate();
    const auto& last = steps.back();
    outcome_.lastTarget = last.target;
    // The engine counts the run's loads; 0 when it repeats until stopped.
    if (last.total != 0) {
        // With a total of 303 and an index of 120 the bar stands at 120 of 303 and its text begins
        // "120 of 303 points".
        ui_->Sweep_Progress_Bar->setRange(0, int(std::min<std::uint64_t>(last.total, INT32_MAX)));
        ui_->Sweep_Progress_Bar->setValue(int(std::min<std::uint64_t>(last.index, INT32_MAX)));
        const double left = vq5320::TimeLeft(planned_, last).count();
        ui_->Sweep_Progress_Bar->setFormat(QStringLiteral("%1 of %2, pass %3 of %4, %5 s left")
                                               .arg(last.index)
                                               .arg(points(last.total))
                                               .arg(last.pass)
                                               .arg(plotted_->passes)
                                               .arg(sweeptext::secondsText(left, 1)));
    } else {
        // With no total the bar shows the place within the pass, in the range run() set to the
        // points of one pass. The point index counts from 0, hence the 1 added.
        ui_->Sweep_Progress_Bar->setValue(int(std::min<std::size_t>(last.point + 1, INT32_MAX)));
        ui_->Sweep_Progress_Bar->setFormat(
            QStringLiteral("%1, pass %2 (continuous)").arg(points(last.index)).arg(last.pass));
    }
    // The offset is in Hz, positive when the frequency reached lies above the target. 24 Hz at 2.4
    // GHz is 24 / 2.4e9 * 1e6 = 0.01 ppm.
    const Extended offset = last.reached - last.target;
    showFitted(ui_->Sweep_Point_Label,
        QStringLiteral("Point %1: target %2 MHz,\nreached %3 MHz, offset %4 Hz (%5 ppm)")
            .arg(last.point + 1)
            .arg(sweeptext::megahertzText(last.target), sweeptext::megahertzText(last.reached),
                 sweeptext::offsetHertzText(offset), sweeptext::ppmText(offset / last.target * 1e6)));
}

// Closes a run once: the result is taken from the runner, and a call that finds none leaves the
// page alone. That covers both ways here, the queued call from run() and the direct one from
// stopAndWait().
void SweepPage::finish()
{
    const auto result = runner_.takeResult();
    if (!result) {
        return;
    }
    drainTimer_.stop();
    // Fetches the steps loaded since the timer's last tick, which would otherwise be missing from
    // the table and the plots. It comes before the lines below because it writes the late notice
    // and the bar's text itself.
    takeProgress();
    // The notice is about a run going on.
    ui_->Sweep_Late_Notice_Label->clear();
    if (result->status == vq5320::SweepStatus::Completed) {
        ui_->Sweep_Progress_Bar->setValue(ui_->Sweep_Progress_Bar->maximum());
        ui_->Sweep_Progress_Bar->setFormat(QStringLiteral("done"));
    } else if (result->pointsLoaded == 0) {
        // Nothing was loaded, so the bar still says "starting". A run that ends early after some
        // points keeps its last progress text instead.
        ui_->Sweep_Progress_Bar->setValue(0);
        ui_->Sweep_Progress_Bar->setFormat(QString());
    }
    const QString where = QStringLiteral("VQ5320 #%1").arg(outcome_.card);
    const QString usb = QString::fromStdString(vq5320::StatusText(result->usbStatus));
    switch (result->status) {
    case vq5320::SweepStatus::Completed:
        setStatus(QStringLiteral("Done: %1 in %2 s; the link is closed.")
                                             .arg(points(result->pointsLoaded))
                                             .arg(sweeptext::secondsText(secondsOf(result->elapsed), 2)));
        break;
    case vq5320::SweepStatus::Cancelled:
        setStatus(
            QStringLiteral("Stopped after %1; the link is closed.").arg(points(result->pointsLoaded)));
        break;
    case vq5320::SweepStatus::Refused:
        setStatus(
            QString::fromStdString(result->refusal ? result->refusal->message() : std::string()));
        break;
    case vq5320::SweepStatus::OpenFailed:
        if (result->usbStatus == vq5320::StatusBoardInUse) {
            setStatus(QStringLiteral("%1 is in use: %2; nothing was sent.")
                                                 .arg(where, QString::fromStdString(driver_.boardRefusal())));
        } else {
            setStatus(QStringLiteral("%1 cannot be opened: %2.").arg(where, usb));
        }
        break;
    case vq5320::SweepStatus::ResetFailed:
        // These two statuses come up when the other channel was to be kept running, so the message
        // points to the reset as the way on.
        if (result->usbStatus == vq5320::StatusBoardStateUnknown ||
            result->usbStatus == vq5320::StatusReferenceDiffers) {
            setStatus(
                QStringLiteral("%1 cannot keep the other channel running: %2. Choose the reset; nothing was sent.")
                    .arg(where, usb));
        } else {
            setStatus(QStringLiteral("The reset of %1 failed: %2.").arg(where, usb));
        }
        break;
    case vq5320::SweepStatus::WriteFailed:
        setStatus(QStringLiteral("A USB write to %1 failed after %2: %3; the link is closed.")
                                             .arg(where, points(result->pointsLoaded), usb));
        break;
    }
    // The form is released before ended() is emitted, so whoever listens finds the page out of its
    // run.
    setRunning(false);
    // Only a run that reached the board changed what it holds.
    const bool touched = result->status != vq5320::SweepStatus::Refused &&
                         result->status != vq5320::SweepStatus::OpenFailed;
    if (touched) {
        emit ended(outcome_);
    }
}

// Sets the widgets and tells the listeners, but keeps no flag: running() is answered elsewhere,
// and when a run ends it must already be false here, or check() would leave Run disabled.
void SweepPage::setRunning(bool running)
{
    ui_->Sweep_Settings->setEnabled(!running);
    ui_->Sweep_Other_Channel->setEnabled(!running);
    ui_->Sweep_List_Buttons->setEnabled(!running);
    // The table itself stays enabled, so that a long list can still be scrolled and selected
    // during the run; only editing is shut off.
    ui_->Sweep_List_Table->setEditTriggers(running ? QAbstractItemView::NoEditTriggers
                                                   : QAbstractItemView::DoubleClicked |
                                                         QAbstractItemView::EditKeyPressed);
    ui_->Sweep_Stop_Button->setEnabled(running);
    if (!running) {
        check();
    } else {
        ui_->Sweep_Run_Button->setEnabled(false);
    }
    emit runningChanged(running);
}

// ---- Lists and the loaded points ----

QString SweepPage::askFile(bool save, const QString& title, const QString& filter, const QString& suffix)
{
    // When chooseFile_ is set it answers in place of the file dialogs. An empty answer means
    // cancelled, and then lastFolder_ stays as it was.
    QString file = chooseFile_ ? chooseFile_(save, title, filter, lastFolder_)
                   : save      ? QFileDialog::getSaveFileName(this, title, lastFolder_, filter)
                               : QFileDialog::getOpenFileName(this, title, lastFolder_, filter);
    if (file.isEmpty()) {
        return file;
    }
    // "sweep" becomes "sweep.txt" when the suffix is "txt", while a name that already has an
    // ending keeps it.
    if (save && QFileInfo(file).suffix().isEmpty()) {
        file += u'.' + suffix;
    }
    lastFolder_ = QFileInfo(file).absolutePath();
    return file;
}

void SweepPage::loadList()
{
    const QString file = askFile(false, QStringLiteral("Load a point list"), kListFilter, QString());
    if (!file.isEmpty()) {
        loadListFile(file);
    }
}

// Serves two cases: a list the user picks or drops, with messages and a switch to the List mode,
// and with announce false a quiet restore that leaves the mode and the status line alone.
void SweepPage::loadListFile(const QString& file, bool announce)
{
    if (busy()) {
        return;
    }
    QString reason;
    auto dwell = sweeptext::readDuration(ui_->Sweep_Dwell_Edit->text(), &reason);
    if (!dwell && announce) {
        setStatus(QStringLiteral("The list takes its default dwell from the Dwell field: ") + reason);
        return;
    }
    if (!dwell) {
        // The kept list gives every line its dwell: the default is never taken.
        dwell = std::chrono::milliseconds(10);
    }
    const std::int32_t amplitude = ui_->Sweep_Power_ComboBox->currentIndex();
    struct Read {
        std::optional<QString> refusal;
        PointListModel::Rows rows;
    };
    // Shared by the two functions below: the first fills it and the second takes the rows out, so
    // it has to outlive this call.
    auto read = std::make_shared<Read>();
    const QString name = QFileInfo(file).fileName();
    if (announce) {
        setStatus(QStringLiteral("Reading %1...").arg(name));
    }
    job_->start(
        QStringLiteral("Reading %1...").arg(name),
        [read, file, dwell = *dwell, amplitude](BackgroundJob::Control& control) {
            // The work gets copies of the form's values and touches no widget. Its progress
            // callback passes on the thousandths done and returns false once the job is cancelled,
            // which tells the reader to give up.
            auto list = PointListTable::readList(file, dwell, amplitude, [&control](int permille) {
                control.permille = permille;
                return !control.cancelled();
            });
            read->refusal = std::move(list.refusal);
            read->rows = PointListModel::rowsOf(list.points);
        },
        [this, read, name, announce](bool cancelled) {
            if (!announce) {
                // The list kept from the last start: as it was, or not at all.
                if (!cancelled && !read->refusal) {
                    ui_->Sweep_List_Table->list()->setRows(std::move(read->rows));
                    // Has to follow setRows(), because the model's signals mark the list as
                    // changed.
                    listChanged_ = false;
                }
                return;
            }
            if (cancelled) {
                setStatus(QStringLiteral("Not loaded: cancelled."));
                return;
            }
            if (read->refusal) {
                setStatus(*read->refusal);
                return;
            }
            // Counted before the rows are moved out on the next line.
            const std::size_t count = read->rows.size();
            ui_->Sweep_List_Table->list()->setRows(std::move(read->rows));
            ui_->Sweep_Mode_ComboBox->setCurrentIndex(int(Mode::List));
            ui_->Sweep_View_Tabs->setCurrentWidget(ui_->Sweep_List_Page);
            // If the mode was List already, setting the index gives no signal, so the check is
            // made here in any case. The message comes after it, because the check may clear the
            // status line.
            check();
            setStatus(QStringLiteral("%1 loaded from %2.").arg(points(count), name));
        });
}

void SweepPage::saveList()
{
    if (busy()) {
        return;
    }
    const auto made = ui_->Sweep_List_Table->points();
    // A list with a refused row is not written at all, and the file dialog does not even open.
    if (!made) {
        setStatus(QStringLiteral("Not saved: ") + QString::fromStdString(made.refusal->message()));
        return;
    }
    const QString file = askFile(true, QStringLiteral("Save the point list"), kListFilter, QStringLiteral("txt"));
    if (file.isEmpty()) {
        return;
    }
    // Filled by the job and read when it is done; left empty, it means that the file was written.
    auto refusal = std::make_shared<std::optional<QString>>();
    const std::size_t count = made.points.size();
    job_->start(
        QStringLiteral("Saving %1...").arg(QFileInfo(file).fileName()),
        [refusal, file, list = made.points](BackgroundJob::Control&) {
            *refusal = PointListTable::writeFile(file, PointListTable::listText(list));
        },
        [this, refusal, file, count](bool) {
            setStatus(*refusal ? QStringLiteral("Not saved: ") + **refusal
                               : QStringLiteral("%1 saved to %2.").arg(points(count), QFileInfo(file).fileName()));
        });
}

// Works during a run as well. The selected rows are fetched as the job is set up, so the text
// holds what was selected at that moment.
void SweepPage::copyLoaded()
{
    if (busy()) {
        return;
    }
    auto text = std::make_shared<QString>();
    job_->start(
        QStringLiteral("Copying the loaded points..."),
        [text, rows = loaded_->rows(ui_->Sweep_Loaded_Table->selectionModel()->selection())](
            BackgroundJob::Control& control) {
            *text = LoadedPointsModel::copiedText(rows, [&control](int permille) {
                control.permille = permille;
                return !control.cancelled();
            });
        },
        [this, text](bool cancelled) {
            if (cancelled) {
                setStatus(QStringLiteral("Not copied: cancelled."));
                return;
            }
            // The clipboard belongs to the GUI side, so it is set in the closing step and not in
            // the work. After a cancel it keeps what it held.
            QApplication::clipboard()->setText(*text);
        });
}

void SweepPage::saveCsv()
{
    if (busy()) {
        return;
    }
    const QString file = askFile(true, QStringLiteral("Save the loaded points"), kCsvFilter, QStringLiteral("csv"));
    if (file.isEmpty()) {
        return;
    }
    auto refusal = std::make_shared<std::optional<QString>>();
    // Taken together with the rows, before the job starts: a run going on may add points while the
    // file is written, and the message should count those saved.
    const int count = loaded_->rowCount();
    job_->start(
        QStringLiteral("Saving %1...").arg(QFileInfo(file).fileName()),
        [refusal, file, rows = loaded_->rows({}), channel = outcome_.channel](BackgroundJob::Control& control) {
            const std::string text = LoadedPointsModel::csvText(rows, channel, [&control](int permille) {
                control.permille = permille;
                return !control.cancelled();
            });
            // A cancelled job stops short of writing, so an existing file of that name is not
            // replaced by part of the text.
            if (!control.cancelled()) {
                *refusal = PointListTable::writeFile(file, text);
            }
        },
        [this, refusal, file, count](bool cancelled) {
            if (cancelled) {
                setStatus(QStringLiteral("Not saved: cancelled."));
                return;
            }
            setStatus(*refusal ? QStringLiteral("Not saved: ") + **refusal
                               : QStringLiteral("%1 saved to %2.").arg(points(std::uint64_t(count)),
                                                                       QFileInfo(file).fileName()));
        });
}

// Follows the background job. Copy and Save CSV depend on the job alone and stay usable during a
// sweep; the settings are touched only between runs, since setRunning() has locked them during
// one.
void SweepPage::setBusy(bool busy)
{
    const bool free = !busy && !running();
    ui_->Sweep_List_Buttons->setEnabled(free);
    ui_->Sweep_Copy_Button->setEnabled(!busy);
    ui_->Sweep_Save_CSV_Button->setEnabled(!busy);
    if (!running()) {
        ui_->Sweep_Settings->setEnabled(!busy);
        ui_->Sweep_Other_Channel->setEnabled(!busy);
        if (!busy) {
            // Run comes back only if the form is good, which check() decides; simply enabling the
            // button would pass over that.
            check();
        } else {
            ui_->Sweep_Run_Button->setEnabled(false);
        }
    }
}

void SweepPage::setStatus(const QString& text) { showFitted(ui_->Sweep_Status_Label, text); }

// Fits a status label's text to its new width and then passes the event on, so the label still
// handles the resize itself.
bool SweepPage::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize &&
        (watched == ui_->Sweep_Status_Label || watched == ui_->Sweep_Point_Label)) {
        fit(static_cast<QLabel*>(watched));
    }
    return QWidget::eventFilter(watched, event);
}

// ---- The late notice and the plot window ----

void SweepPage::showLate()
{
    // The notice goes away by itself once the late figures no longer say that the run is behind.
    if (!late_.late()) {
        ui_->Sweep_Late_Notice_Label->clear();
        return;
    }
    ui_->Sweep_Late_Notice_Label->setText(QStringLiteral("running late: a point every %1, planned %2")
                                              .arg(pointTimeText(late_.achieved()), sweeptext::durationFieldText(late_.planned())));
}

// The page's own plot, and the window's while it is open. The window deletes itself on closing, so
// the list is made afresh at each call and must not be kept.
std::vector<SweepPlot*> SweepPage::plots() const
{
    std::vector<SweepPlot*> all{ui_->Sweep_Plot};
    if (plotWindow_) {
        all.push_back(plotWindow_->plot());
    }
    return all;
}

void SweepPage::openPlotWindow()
{
    if (!plotWindow_) {
        // A window of its own, not a child of the page: it closes with the
        // page, by the destructor.
        plotWindow_ = new SweepPlotWindow(loaded_, nullptr);
        plotWindow_->setAttribute(Qt::WA_DeleteOnClose);
        // A window opened in the middle of a run starts from the page's plot; the steps after that
        // reach both through plots().
        plotWindow_->plot()->takeOver(*ui_->Sweep_Plot);
    }
    // Outside the test above, so that a further click brings an open window to the front instead
    // of making a second one.
    plotWindow_->show();
    plotWindow_->raise();
    plotWindow_->activateWindow();
}

// ---- Dropping a list file ----

void SweepPage::dragEnterEvent(QDragEnterEvent* event)
{
    // A drag is turned away during a run or a job, since the list must not change then.
    // dropEvent() tests again, because either may have begun while the file was held over the
    // page.
    if (!running() && !busy() && !droppedFile(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void SweepPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The kept list is read at the first show only; later shows must not replace what the user has
    // edited since. The flag also tells the destructor that the form is worth remembering.
    if (!shown_) {
        shown_ = true;
        recallList();
    }
}

void SweepPage::dropEvent(QDropEvent* event)
{
    const QString file = droppedFile(event->mimeData());
    if (running() || busy() || file.isEmpty()) {
        return;
    }
    event->acceptProposedAction();
    loadListFile(file);
}
