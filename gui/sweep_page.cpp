#include "sweep_page.h"

#include "driver_status.h"
#include "loaded_points_model.h"
#include "point_list_table.h"
#include "sweep_description.h"
#include "sweep_plot.h"
#include "sweep_texts.h"
#include "unit_text.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <chrono>

namespace {

// "1 point", "2 points".
QString points(std::uint64_t count) { return QString::fromStdString(vq5320::Counted(count, "point")); }

// How often the page takes the worker's progress: the plot and the table
// follow at this pace whatever the dwell.
constexpr int kDrainMilliseconds = 40;

const QString kListFilter = QStringLiteral("Point lists (*.txt *.lst);;All files (*)");

double secondsOf(vq5320::SweepDuration duration) { return std::chrono::duration<double>(duration).count(); }

// The single local file a drag carries, if it carries just one.
QString droppedFile(const QMimeData* mime)
{
    if (mime == nullptr || !mime->hasUrls() || mime->urls().size() != 1 || !mime->urls().front().isLocalFile()) {
        return {};
    }
    return mime->urls().front().toLocalFile();
}

}  // namespace

SweepPage::SweepPage(vq5320::Vq5320Driver& driver, QWidget* parent, vq5320::SweepClock& clock)
    : QWidget(parent), runner_(driver, clock)
{
    buildForm();
    setAcceptDrops(true);
    checkTimer_.setSingleShot(true);
    checkTimer_.setInterval(150);
    connect(&checkTimer_, &QTimer::timeout, this, [this] { check(); });
    drainTimer_.setInterval(kDrainMilliseconds);
    connect(&drainTimer_, &QTimer::timeout, this, [this] { takeProgress(); });
    showMode();
    check();
}

SweepPage::~SweepPage() { runner_.stopAndWait(); }

void SweepPage::setBoard(std::function<int()> card, std::function<std::uint32_t()> reference)
{
    card_ = std::move(card);
    reference_ = std::move(reference);
}

// ---- The form ----

void SweepPage::buildForm()
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(6);
    layout->addWidget(buildSettings());
    layout->addWidget(buildViews(), 1);
}

QWidget* SweepPage::buildSettings()
{
    auto* column = new QWidget;
    column->setFixedWidth(252);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);

    settings_ = new QWidget;
    auto* grid = new QGridLayout(settings_);
    grid->setContentsMargins(2, 2, 2, 2);
    grid->setVerticalSpacing(2);
    int row = 0;

    channel_ = new QComboBox;
    channel_->setObjectName(QStringLiteral("Sweep_Channel_ComboBox"));
    channel_->addItems({QStringLiteral("CH1"), QStringLiteral("CH2")});
    addRow(grid, row, QStringLiteral("Channel"), channel_);

    mode_ = new QComboBox;
    mode_->setObjectName(QStringLiteral("Sweep_Mode_ComboBox"));
    mode_->addItems({QStringLiteral("Linear, by step"), QStringLiteral("Linear, by points"),
                     QStringLiteral("Logarithmic"), QStringLiteral("List")});
    addRow(grid, row, QStringLiteral("Sweep"), mode_);

    const auto edit = [](const char* name, const QString& text, const QString& tip) {
        auto* field = new QLineEdit(text);
        field->setObjectName(QString::fromLatin1(name));
        field->setToolTip(tip);
        return field;
    };
    const QString frequencyTip = QStringLiteral("Hz, or with k, M or G and an optional Hz: 433%192 MHz, 2%14G")
                                     .arg(sweeptext::decimalSeparator());
    start_ = edit("Sweep_Start_Edit", sweeptext::frequencyFieldText(2.4e9), frequencyTip);
    addRow(grid, row, QStringLiteral("Start"), start_);
    stop_ = edit("Sweep_Stop_Edit", sweeptext::frequencyFieldText(2.5e9), frequencyTip);
    addRow(grid, row, QStringLiteral("Stop"), stop_);
    step_ = edit("Sweep_Step_Edit", sweeptext::frequencyFieldText(1e6), frequencyTip);
    addRow(grid, row, QStringLiteral("Step"), step_);
    points_ = edit("Sweep_Points_Edit", QStringLiteral("101"), QStringLiteral("start and stop included"));
    addRow(grid, row, QStringLiteral("Points"), points_);
    dwell_ = edit("Sweep_Dwell_Edit", QStringLiteral("10 ms"),
                  QStringLiteral("with us, ms or s; list points without a dwell of their own take it"));
    addRow(grid, row, QStringLiteral("Dwell"), dwell_);

    power_ = new QComboBox;
    power_->setObjectName(QStringLiteral("Sweep_Power_ComboBox"));
    for (std::int32_t index = 0; index < std::int32_t(vq5320::kAmplitudeLevelsDbm.size()); ++index) {
        power_->addItem(QString::fromStdString(vq5320::AmplitudeText(index)));
    }
    addRow(grid, row, QStringLiteral("Power"), power_);

    repeat_ = edit("Sweep_Repeat_Edit", QStringLiteral("1"), QStringLiteral("passes over the points"));
    continuous_ = new QCheckBox(QStringLiteral("Continuous"));
    continuous_->setObjectName(QStringLiteral("Sweep_Continuous_CheckBox"));
    auto* passes = new QWidget;
    auto* passesLayout = new QHBoxLayout(passes);
    passesLayout->setContentsMargins(0, 0, 0, 0);
    repeat_->setMaximumWidth(48);
    passesLayout->addWidget(repeat_);
    passesLayout->addWidget(continuous_);
    addRow(grid, row, QStringLiteral("Passes"), passes);
    // The refusal of the passes' text sits under the row, as the others'.
    refusals_[repeat_] = refusals_.at(passes);
    refusals_[repeat_]->setObjectName(repeat_->objectName() + QStringLiteral("_Refusal"));
    refusals_.erase(passes);

    backAndForth_ = new QCheckBox(QStringLiteral("Back and forth"));
    backAndForth_->setObjectName(QStringLiteral("Sweep_Back_And_Forth_CheckBox"));
    backAndForth_->setToolTip(QStringLiteral("every second pass runs backwards"));
    addRow(grid, row, QString(), backAndForth_);

    otherChannel_ = new QComboBox;
    otherChannel_->setObjectName(QStringLiteral("Sweep_Other_Channel_ComboBox"));
    otherChannel_->addItems({QStringLiteral("Keep it running"), QStringLiteral("Reset the board first")});
    otherChannel_->setToolTip(QStringLiteral(
        "Keep it running: only this channel is loaded, from what the window set up.\n"
        "Reset the board first: both channels are reset with the reference of the Frequency_Control page."));
    addRow(grid, row, QStringLiteral("Other channel"), otherChannel_);
    grid->setRowStretch(row, 1);

    auto* scroll = new QScrollArea;
    scroll->setWidget(settings_);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    columnLayout->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    runButton_ = new QPushButton(QStringLiteral("&Run"));
    runButton_->setObjectName(QStringLiteral("Sweep_Run_Button"));
    stopButton_ = new QPushButton(QStringLiteral("S&top"));
    stopButton_->setObjectName(QStringLiteral("Sweep_Stop_Button"));
    stopButton_->setEnabled(false);
    stopButton_->setToolTip(QStringLiteral("ends the sweep after the point being loaded and closes the link"));
    buttons->addWidget(runButton_);
    buttons->addWidget(stopButton_);
    columnLayout->addLayout(buttons);
    connect(runButton_, &QPushButton::clicked, this, [this] { run(); });
    connect(stopButton_, &QPushButton::clicked, this, [this] { stop(); });

    for (QLineEdit* field : {start_, stop_, step_, points_, dwell_, repeat_}) {
        connect(field, &QLineEdit::textChanged, this, [this] { checkLater(); });
    }
    connect(mode_, &QComboBox::currentIndexChanged, this, [this] {
        showMode();
        check();
    });
    connect(continuous_, &QCheckBox::toggled, this, [this](bool on) {
        repeat_->setEnabled(!on);
        check();
    });
    return column;
}

void SweepPage::addRow(QGridLayout* grid, int& row, const QString& label, QWidget* field)
{
    auto* name = new QLabel(label);
    name->setBuddy(field);
    grid->addWidget(name, row, 0);
    grid->addWidget(field, row, 1);
    auto* refusal = new QLabel;
    refusal->setObjectName(field->objectName() + QStringLiteral("_Refusal"));
    refusal->setWordWrap(true);
    refusal->setStyleSheet(QStringLiteral("color: #b00000"));
    refusal->hide();
    grid->addWidget(refusal, row + 1, 0, 1, 2);
    refusals_[field] = refusal;
    rowsOf_[field] = name;
    row += 2;
}

QWidget* SweepPage::buildViews()
{
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    views_ = new QTabWidget;
    views_->setObjectName(QStringLiteral("Sweep_View_Tabs"));
    plot_ = new SweepPlot;
    plot_->setObjectName(QStringLiteral("Sweep_Plot"));
    views_->addTab(plot_, QStringLiteral("Plot"));

    auto* loadedPage = new QWidget;
    auto* loadedLayout = new QVBoxLayout(loadedPage);
    loadedLayout->setContentsMargins(2, 2, 2, 2);
    loaded_ = new LoadedPointsModel(this);
    loadedTable_ = new QTableView;
    loadedTable_->setObjectName(QStringLiteral("Sweep_Loaded_Table"));
    loadedTable_->setModel(loaded_);
    loadedTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
    loadedTable_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    loadedTable_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    loadedLayout->addWidget(loadedTable_);
    auto* loadedButtons = new QHBoxLayout;
    auto* copy = new QPushButton(QStringLiteral("Copy"));
    copy->setObjectName(QStringLiteral("Sweep_Copy_Button"));
    copy->setToolTip(QStringLiteral("the selected rows, or all of them, as tab-separated text"));
    auto* csv = new QPushButton(QStringLiteral("Save CSV..."));
    csv->setObjectName(QStringLiteral("Sweep_Save_CSV_Button"));
    loadedButtons->addStretch();
    loadedButtons->addWidget(copy);
    loadedButtons->addWidget(csv);
    loadedLayout->addLayout(loadedButtons);
    connect(copy, &QPushButton::clicked, this, [this] { copyLoaded(); });
    connect(csv, &QPushButton::clicked, this, [this] { saveCsv(); });
    views_->addTab(loadedPage, QStringLiteral("Loaded points"));

    auto* listPage = new QWidget;
    auto* listLayout = new QVBoxLayout(listPage);
    listLayout->setContentsMargins(2, 2, 2, 2);
    list_ = new PointListTable;
    list_->setObjectName(QStringLiteral("Sweep_List_Table"));
    list_->setToolTip(QStringLiteral("the points of a List sweep; drop a list file on the page to load it"));
    list_->setPoints({{2.4e9, std::chrono::milliseconds(10), 0},
                      {2.45e9, std::chrono::milliseconds(10), 0},
                      {2.5e9, std::chrono::milliseconds(10), 0}});
    listLayout->addWidget(list_);
    listButtons_ = new QWidget;
    auto* listButtons = new QHBoxLayout(listButtons_);
    listButtons->setContentsMargins(0, 0, 0, 0);
    const auto button = [&](const char* name, const QString& text, auto action) {
        auto* pushButton = new QPushButton(text);
        pushButton->setObjectName(QString::fromLatin1(name));
        listButtons->addWidget(pushButton);
        connect(pushButton, &QPushButton::clicked, this, action);
    };
    button("Sweep_List_Add_Button", QStringLiteral("Add"), [this] { list_->addRow(); });
    button("Sweep_List_Remove_Button", QStringLiteral("Remove"), [this] { list_->removeSelectedRows(); });
    listButtons->addStretch();
    button("Sweep_List_Load_Button", QStringLiteral("Load..."), [this] { loadList(); });
    button("Sweep_List_Save_Button", QStringLiteral("Save..."), [this] { saveList(); });
    listLayout->addWidget(listButtons_);
    connect(list_, &QTableWidget::itemChanged, this, [this] { checkLater(); });
    connect(list_->model(), &QAbstractItemModel::rowsRemoved, this, [this] { checkLater(); });
    connect(list_->model(), &QAbstractItemModel::rowsInserted, this, [this] { checkLater(); });
    views_->addTab(listPage, QStringLiteral("List"));
    layout->addWidget(views_, 1);

    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("Sweep_Progress_Bar"));
    progress_->setRange(0, 1);
    progress_->setValue(0);
    progress_->setFormat(QString());
    progress_->setTextVisible(true);
    layout->addWidget(progress_);
    point_ = new QLabel;
    point_->setObjectName(QStringLiteral("Sweep_Point_Label"));
    point_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    point_->setWordWrap(true);
    layout->addWidget(point_);
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("Sweep_Status_Label"));
    status_->setWordWrap(true);
    layout->addWidget(status_);
    return column;
}

SweepPage::Mode SweepPage::mode() const { return Mode(mode_->currentIndex()); }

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
    show(start_, current != Mode::List);
    show(stop_, current != Mode::List);
    show(step_, current == Mode::Step);
    show(points_, current == Mode::Points || current == Mode::Log);
    if (current == Mode::List) {
        views_->setCurrentWidget(list_->parentWidget());
    }
}

// ---- Checks ----

void SweepPage::checkLater() { checkTimer_.start(); }

void SweepPage::refuse(QWidget* field, const QString& reason)
{
    QLabel* label = refusals_.at(field);
    label->setText(reason);
    label->setVisible(!reason.isEmpty() && !field->isHidden());
}

std::optional<vq5320::SweepRequest> SweepPage::check()
{
    checkTimer_.stop();
    for (auto& [field, label] : refusals_) {
        label->clear();
        label->hide();
    }
    if (listRefused_) {
        status_->clear();
        listRefused_ = false;
    }
    bool good = true;
    // Reads a field, showing its refusal; nothing when it is refused.
    const auto read = [&](QLineEdit* field, auto parse) {
        QString reason;
        auto value = parse(field->text(), &reason);
        if (!value) {
            refuse(field, reason);
            good = false;
        }
        return value;
    };
    vq5320::SweepDescription sweep;
    const auto dwell = read(dwell_, sweeptext::readDuration);
    if (continuous_->isChecked()) {
        sweep.passes = 0;
    } else if (const auto passes = read(repeat_, sweeptext::readCount)) {
        sweep.passes = std::uint64_t(*passes);
    }
    sweep.backAndForth = backAndForth_->isChecked();
    sweep.amplitude = power_->currentIndex();

    if (mode() == Mode::List) {
        auto made = list_->points();
        if (!made) {
            showRefusal(*made.refusal);
            good = false;
        }
        sweep.kind = vq5320::SweepKind::List;
        sweep.list = std::move(made.points);
    } else {
        const auto first = read(start_, sweeptext::readFrequency);
        const auto last = read(stop_, sweeptext::readFrequency);
        if (mode() == Mode::Step) {
            sweep.kind = vq5320::SweepKind::LinearByStep;
            sweep.step = read(step_, sweeptext::readFrequency).value_or(0);
        } else {
            sweep.kind = mode() == Mode::Points ? vq5320::SweepKind::LinearByCount : vq5320::SweepKind::Logarithmic;
            sweep.count = read(points_, sweeptext::readCount).value_or(0);
        }
        if (good) {
            sweep.start = *first;
            sweep.stop = *last;
            sweep.dwell = *dwell;
        }
    }
    if (good) {
        auto described = vq5320::DescribeSweep(sweep);
        if (described) {
            runButton_->setEnabled(!running());
            described.request.channel = channel_->currentIndex() + 1;
            return std::move(described.request);
        }
        showRefusal(*described.refusal);
    }
    runButton_->setEnabled(false);
    return std::nullopt;
}

void SweepPage::showRefusal(const vq5320::SweepRefusal& refusal)
{
    if (mode() == Mode::List) {
        status_->setText(QStringLiteral("List: ") + QString::fromStdString(refusal.message()));
        listRefused_ = true;
        return;
    }
    // The makers name the field at fault; a point's refusal goes under the
    // field that made the points.
    const std::map<std::string, QLineEdit*> fields{
        {"start", start_}, {"stop", stop_}, {"step", step_}, {"points", points_}, {"dwell", dwell_}};
    const auto named = fields.find(refusal.what);
    if (named != fields.end()) {
        refuse(named->second, QString::fromStdString(refusal.reason));
    } else {
        refuse(mode() == Mode::Step ? step_ : points_, QString::fromStdString(refusal.message()));
    }
}

// ---- The run ----

void SweepPage::run()
{
    if (running()) {
        return;
    }
    auto request = check();
    if (!request) {
        return;
    }
    const int card = card_ ? card_() : 0;
    if (card == 0) {
        status_->setText(QStringLiteral("No board is selected: there is no VQ5320 to sweep."));
        return;
    }
    request->card = card;
    // Kept running (no reset, nothing adopted): the window's driver holds what
    // the window loaded into both channels, so only this channel's words are
    // sent, built on them.
    const bool reset = otherChannel_->currentIndex() == 1;
    request->prepare.reset = reset;
    request->prepare.reference = reference_ ? reference_() : 0;
    request->prepare.switchOutputOn = true;
    request->bus = vq5320::BusMode::Frame;

    outcome_ = SweepOutcome{card, request->channel, reset, std::nullopt};
    const std::size_t count = request->points.size();
    passes_ = request->repeat;
    planned_ = vq5320::PlannedTime(*request);
    loaded_->clear();
    plot_->begin(request->points, request->repeat, request->backAndForth);
    // A pass's points until the engine tells the run's length.
    progress_->setRange(0, int(std::min<std::size_t>(count, INT32_MAX)));
    progress_->setValue(0);
    progress_->setFormat(QStringLiteral("starting"));
    point_->clear();
    status_->setText(QStringLiteral("Sweeping CH%1 of VQ5320 #%2.").arg(request->channel).arg(card));
    if (mode() != Mode::List) {
        views_->setCurrentWidget(plot_);
    }
    setRunning(true);
    runner_.start(std::move(*request), [this] {
        QMetaObject::invokeMethod(this, [this] { finish(); }, Qt::QueuedConnection);
    });
    drainTimer_.start();
}

void SweepPage::stop()
{
    if (running()) {
        runner_.stop();
        stopButton_->setEnabled(false);
        status_->setText(QStringLiteral("Stopping after the point being loaded..."));
    }
}

void SweepPage::stopAndWait()
{
    if (running()) {
        runner_.stopAndWait();
        finish();
    }
}

void SweepPage::takeProgress()
{
    const auto steps = runner_.takeProgress();
    if (steps.empty()) {
        return;
    }
    loaded_->append(steps);
    plot_->addLoaded(steps);
    const auto& last = steps.back();
    outcome_.lastTarget = last.target;
    // The engine counts the run's loads; 0 when it repeats until stopped.
    if (last.total != 0) {
        progress_->setRange(0, int(std::min<std::uint64_t>(last.total, INT32_MAX)));
        progress_->setValue(int(std::min<std::uint64_t>(last.index, INT32_MAX)));
        const double left = vq5320::TimeLeft(planned_, last).count();
        progress_->setFormat(QStringLiteral("%1 of %2 points, pass %3 of %4, %5 s left")
                                 .arg(last.index)
                                 .arg(last.total)
                                 .arg(last.pass)
                                 .arg(passes_)
                                 .arg(sweeptext::secondsText(left, 1)));
    } else {
        progress_->setValue(int(std::min<std::size_t>(last.point + 1, INT32_MAX)));
        progress_->setFormat(QStringLiteral("%1, pass %2 (continuous)").arg(points(last.index)).arg(last.pass));
    }
    const Extended offset = last.reached - last.target;
    point_->setText(QStringLiteral("Point %1: target %2 MHz, reached %3 MHz,\noffset %4 Hz (%5 ppm)")
                        .arg(last.point + 1)
                        .arg(sweeptext::megahertzText(last.target), sweeptext::megahertzText(last.reached),
                             sweeptext::offsetHertzText(offset), sweeptext::ppmText(offset / last.target * 1e6)));
}

void SweepPage::finish()
{
    const auto result = runner_.takeResult();
    if (!result) {
        return;
    }
    drainTimer_.stop();
    takeProgress();
    const QString where = QStringLiteral("VQ5320 #%1").arg(outcome_.card);
    const QString usb = QString::fromStdString(vq5320::StatusText(result->usbStatus));
    switch (result->status) {
    case vq5320::SweepStatus::Completed:
        status_->setText(QStringLiteral("Done: %1 in %2 s; the link is closed.")
                             .arg(points(result->pointsLoaded))
                             .arg(sweeptext::secondsText(secondsOf(result->elapsed), 2)));
        break;
    case vq5320::SweepStatus::Cancelled:
        status_->setText(QStringLiteral("Stopped after %1; the link is closed.").arg(points(result->pointsLoaded)));
        break;
    case vq5320::SweepStatus::Refused:
        status_->setText(QString::fromStdString(result->refusal ? result->refusal->message() : std::string()));
        break;
    case vq5320::SweepStatus::OpenFailed:
        status_->setText(QStringLiteral("%1 cannot be opened: %2.").arg(where, usb));
        break;
    case vq5320::SweepStatus::ResetFailed:
        status_->setText(QStringLiteral("The reset of %1 failed: %2.").arg(where, usb));
        break;
    case vq5320::SweepStatus::WriteFailed:
        status_->setText(QStringLiteral("A USB write to %1 failed after %2: %3; the link is closed.")
                             .arg(where, points(result->pointsLoaded), usb));
        break;
    }
    setRunning(false);
    // Only a run that reached the board changed what it holds.
    const bool touched = result->status != vq5320::SweepStatus::Refused &&
                         result->status != vq5320::SweepStatus::OpenFailed;
    if (touched && endedHook_) {
        endedHook_(outcome_);
    }
}

void SweepPage::setRunning(bool running)
{
    settings_->setEnabled(!running);
    listButtons_->setEnabled(!running);
    list_->setEditTriggers(running ? QAbstractItemView::NoEditTriggers
                                   : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                         QAbstractItemView::AnyKeyPressed);
    stopButton_->setEnabled(running);
    if (!running) {
        check();
    } else {
        runButton_->setEnabled(false);
    }
    if (runningHook_) {
        runningHook_(running);
    }
}

// ---- Lists and the loaded points ----

void SweepPage::loadList()
{
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Load a point list"), QString(), kListFilter);
    if (!file.isEmpty()) {
        loadListFile(file);
    }
}

void SweepPage::loadListFile(const QString& file)
{
    QString reason;
    const auto dwell = sweeptext::readDuration(dwell_->text(), &reason);
    if (!dwell) {
        status_->setText(QStringLiteral("The list takes its default dwell from the Dwell field: ") + reason);
        return;
    }
    if (const auto refusal = list_->load(file, *dwell, power_->currentIndex())) {
        status_->setText(*refusal);
        return;
    }
    mode_->setCurrentIndex(int(Mode::List));
    views_->setCurrentWidget(list_->parentWidget());
    check();
    status_->setText(QStringLiteral("%1 loaded from %2.").arg(points(list_->rowCount()), file));
}

void SweepPage::saveList()
{
    const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Save the point list"), QString(), kListFilter);
    if (file.isEmpty()) {
        return;
    }
    const auto refusal = list_->save(file);
    status_->setText(refusal ? QStringLiteral("Not saved: ") + *refusal
                             : QStringLiteral("%1 saved to %2.").arg(points(list_->rowCount()), file));
}

void SweepPage::copyLoaded()
{
    QModelIndexList cells = loadedTable_->selectionModel()->selectedIndexes();
    if (cells.isEmpty()) {
        for (int row = 0; row < loaded_->rowCount(); ++row) {
            cells.append(loaded_->index(row, 0));
        }
    }
    QApplication::clipboard()->setText(loaded_->copiedText(cells));
}

void SweepPage::saveCsv()
{
    const QString file =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save the loaded points"), QString(),
                                     QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (file.isEmpty()) {
        return;
    }
    QSaveFile out(file);
    const std::string text = loaded_->csvText(outcome_.channel);
    const bool saved = out.open(QIODevice::WriteOnly) && out.write(text.data(), qint64(text.size())) == qint64(text.size()) &&
                       out.commit();
    status_->setText(saved ? QStringLiteral("%1 saved to %2.").arg(points(loaded_->rowCount()), file)
                           : QStringLiteral("Not saved: ") + out.errorString());
}

// ---- Dropping a list file ----

void SweepPage::dragEnterEvent(QDragEnterEvent* event)
{
    if (!running() && !droppedFile(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void SweepPage::dropEvent(QDropEvent* event)
{
    const QString file = droppedFile(event->mimeData());
    if (running() || file.isEmpty()) {
        return;
    }
    event->acceptProposedAction();
    loadListFile(file);
}
