#include "sweep_page.h"

#include "driver_status.h"
#include "loaded_points_model.h"
#include "point_list_table.h"
#include "sweep_description.h"
#include "sweep_plot.h"
#include "sweep_texts.h"
#include "ui_sweep_page.h"
#include "unit_text.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QMimeData>
#include <QSaveFile>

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
    : QWidget(parent), ui_(std::make_unique<Ui::SweepPage>()), driver_(driver), runner_(driver, clock)
{
    ui_->setupUi(this);
    setUpForm();
    connectForm();
    checkTimer_.setSingleShot(true);
    checkTimer_.setInterval(150);
    drainTimer_.setInterval(kDrainMilliseconds);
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
    for (std::int32_t index = 0; index < std::int32_t(vq5320::kAmplitudeLevelsDbm.size()); ++index) {
        ui_->Sweep_Power_ComboBox->addItem(QString::fromStdString(vq5320::AmplitudeText(index)));
    }

    for (QLineEdit* field : typedFields()) {
        refusals_[field] = findChild<QLabel*>(field->objectName() + QStringLiteral("_Refusal"));
    }
    rowsOf_ = {{ui_->Sweep_Start_Edit, ui_->Sweep_Start_Label},
               {ui_->Sweep_Stop_Edit, ui_->Sweep_Stop_Label},
               {ui_->Sweep_Step_Edit, ui_->Sweep_Step_Label},
               {ui_->Sweep_Points_Edit, ui_->Sweep_Points_Label}};

    loaded_ = new LoadedPointsModel(this);
    ui_->Sweep_Loaded_Table->setModel(loaded_);
    ui_->Sweep_Loaded_Table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    ui_->Sweep_Loaded_Table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui_->Sweep_List_Table->setPoints({{2.4e9, std::chrono::milliseconds(10), 0},
                                      {2.45e9, std::chrono::milliseconds(10), 0},
                                      {2.5e9, std::chrono::milliseconds(10), 0}});
}

void SweepPage::connectForm()
{
    connect(ui_->Sweep_Run_Button, &QPushButton::clicked, this, &SweepPage::run);
    connect(ui_->Sweep_Stop_Button, &QPushButton::clicked, this, &SweepPage::stop);
    for (QLineEdit* field : typedFields()) {
        connect(field, &QLineEdit::textChanged, this, &SweepPage::checkLater);
    }
    connect(ui_->Sweep_Mode_ComboBox, &QComboBox::currentIndexChanged, this, [this] {
        showMode();
        check();
    });
    connect(ui_->Sweep_Continuous_CheckBox, &QCheckBox::toggled, this, [this](bool on) {
        ui_->Sweep_Repeat_Edit->setEnabled(!on);
        check();
    });

    connect(ui_->Sweep_Copy_Button, &QPushButton::clicked, this, &SweepPage::copyLoaded);
    connect(ui_->Sweep_Save_CSV_Button, &QPushButton::clicked, this, &SweepPage::saveCsv);
    PointListTable* list = ui_->Sweep_List_Table;
    connect(ui_->Sweep_List_Add_Button, &QPushButton::clicked, this, [list] { list->addRow(); });
    connect(ui_->Sweep_List_Remove_Button, &QPushButton::clicked, this, [list] { list->removeSelectedRows(); });
    connect(ui_->Sweep_List_Load_Button, &QPushButton::clicked, this, &SweepPage::loadList);
    connect(ui_->Sweep_List_Save_Button, &QPushButton::clicked, this, &SweepPage::saveList);
    connect(list, &QTableWidget::itemChanged, this, &SweepPage::checkLater);
    connect(list->model(), &QAbstractItemModel::rowsRemoved, this, &SweepPage::checkLater);
    connect(list->model(), &QAbstractItemModel::rowsInserted, this, &SweepPage::checkLater);

    connect(&checkTimer_, &QTimer::timeout, this, [this] { check(); });
    connect(&drainTimer_, &QTimer::timeout, this, &SweepPage::takeProgress);
}

std::array<QLineEdit*, 6> SweepPage::typedFields() const
{
    return {ui_->Sweep_Start_Edit, ui_->Sweep_Stop_Edit, ui_->Sweep_Step_Edit,
            ui_->Sweep_Points_Edit, ui_->Sweep_Dwell_Edit, ui_->Sweep_Repeat_Edit};
}

SweepPage::Mode SweepPage::mode() const { return Mode(ui_->Sweep_Mode_ComboBox->currentIndex()); }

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

std::optional<vq5320::SweepRequest> SweepPage::check()
{
    checkTimer_.stop();
    Reading reading = readFields();
    showRefusals(reading);
    enableRun(reading.request.has_value());
    return std::move(reading.request);
}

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
    if (ui_->Sweep_Continuous_CheckBox->isChecked()) {
        sweep.passes = 0;
    } else if (const auto passes = read(ui_->Sweep_Repeat_Edit, sweeptext::readCount)) {
        sweep.passes = std::uint64_t(*passes);
    }
    sweep.backAndForth = ui_->Sweep_Back_And_Forth_CheckBox->isChecked();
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
            sweep.step = read(ui_->Sweep_Step_Edit, sweeptext::readFrequency).value_or(0);
        } else {
            sweep.kind = mode() == Mode::Points ? vq5320::SweepKind::LinearByCount : vq5320::SweepKind::Logarithmic;
            sweep.count = read(ui_->Sweep_Points_Edit, sweeptext::readCount).value_or(0);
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
            described.request.channel = ui_->Sweep_Channel_ComboBox->currentIndex() + 1;
            reading.request = std::move(described.request);
        } else {
            addRefusal(reading, *described.refusal);
        }
    }
    return reading;
}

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
    if (listRefused_) {
        ui_->Sweep_Status_Label->clear();
        listRefused_ = false;
    }
    for (const auto& [field, reason] : reading.refusals) {
        QLabel* label = refusals_.at(field);
        label->setText(reason);
        label->setVisible(!reason.isEmpty() && !field->isHidden());
    }
    if (!reading.listRefusal.isEmpty()) {
        ui_->Sweep_Status_Label->setText(reading.listRefusal);
        listRefused_ = true;
    }
}

void SweepPage::enableRun(bool checked) { ui_->Sweep_Run_Button->setEnabled(checked && !running()); }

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
        ui_->Sweep_Status_Label->setText(QStringLiteral("No board is selected: there is no VQ5320 to sweep."));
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

    outcome_ = SweepOutcome{card, request->channel, reset, std::nullopt};
    const std::size_t count = request->points.size();
    passes_ = request->repeat;
    planned_ = vq5320::PlannedTime(*request);
    loaded_->clear();
    ui_->Sweep_Plot->begin(request->points, request->repeat, request->backAndForth);
    // A pass's points until the engine tells the run's length.
    ui_->Sweep_Progress_Bar->setRange(0, int(std::min<std::size_t>(count, INT32_MAX)));
    ui_->Sweep_Progress_Bar->setValue(0);
    ui_->Sweep_Progress_Bar->setFormat(QStringLiteral("starting"));
    ui_->Sweep_Point_Label->clear();
    ui_->Sweep_Status_Label->setText(QStringLiteral("Sweeping CH%1 of VQ5320 #%2.").arg(request->channel).arg(card));
    if (mode() != Mode::List) {
        ui_->Sweep_View_Tabs->setCurrentWidget(ui_->Sweep_Plot);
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
        ui_->Sweep_Stop_Button->setEnabled(false);
        ui_->Sweep_Status_Label->setText(QStringLiteral("Stopping after the point being loaded..."));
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
    ui_->Sweep_Plot->addLoaded(steps);
    const auto& last = steps.back();
    outcome_.lastTarget = last.target;
    // The engine counts the run's loads; 0 when it repeats until stopped.
    if (last.total != 0) {
        ui_->Sweep_Progress_Bar->setRange(0, int(std::min<std::uint64_t>(last.total, INT32_MAX)));
        ui_->Sweep_Progress_Bar->setValue(int(std::min<std::uint64_t>(last.index, INT32_MAX)));
        const double left = vq5320::TimeLeft(planned_, last).count();
        ui_->Sweep_Progress_Bar->setFormat(QStringLiteral("%1 of %2 points, pass %3 of %4, %5 s left")
                                               .arg(last.index)
                                               .arg(last.total)
                                               .arg(last.pass)
                                               .arg(passes_)
                                               .arg(sweeptext::secondsText(left, 1)));
    } else {
        ui_->Sweep_Progress_Bar->setValue(int(std::min<std::size_t>(last.point + 1, INT32_MAX)));
        ui_->Sweep_Progress_Bar->setFormat(
            QStringLiteral("%1, pass %2 (continuous)").arg(points(last.index)).arg(last.pass));
    }
    const Extended offset = last.reached - last.target;
    ui_->Sweep_Point_Label->setText(
        QStringLiteral("Point %1: target %2 MHz, reached %3 MHz,\noffset %4 Hz (%5 ppm)")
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
        ui_->Sweep_Status_Label->setText(QStringLiteral("Done: %1 in %2 s; the link is closed.")
                                             .arg(points(result->pointsLoaded))
                                             .arg(sweeptext::secondsText(secondsOf(result->elapsed), 2)));
        break;
    case vq5320::SweepStatus::Cancelled:
        ui_->Sweep_Status_Label->setText(
            QStringLiteral("Stopped after %1; the link is closed.").arg(points(result->pointsLoaded)));
        break;
    case vq5320::SweepStatus::Refused:
        ui_->Sweep_Status_Label->setText(
            QString::fromStdString(result->refusal ? result->refusal->message() : std::string()));
        break;
    case vq5320::SweepStatus::OpenFailed:
        if (result->usbStatus == vq5320::StatusBoardInUse) {
            ui_->Sweep_Status_Label->setText(QStringLiteral("%1 is in use: %2; nothing was sent.")
                                                 .arg(where, QString::fromStdString(driver_.boardRefusal())));
        } else {
            ui_->Sweep_Status_Label->setText(QStringLiteral("%1 cannot be opened: %2.").arg(where, usb));
        }
        break;
    case vq5320::SweepStatus::ResetFailed:
        if (result->usbStatus == vq5320::StatusBoardStateUnknown ||
            result->usbStatus == vq5320::StatusReferenceDiffers) {
            ui_->Sweep_Status_Label->setText(
                QStringLiteral("%1 cannot keep the other channel running: %2. Choose the reset; nothing was sent.")
                    .arg(where, usb));
        } else {
            ui_->Sweep_Status_Label->setText(QStringLiteral("The reset of %1 failed: %2.").arg(where, usb));
        }
        break;
    case vq5320::SweepStatus::WriteFailed:
        ui_->Sweep_Status_Label->setText(QStringLiteral("A USB write to %1 failed after %2: %3; the link is closed.")
                                             .arg(where, points(result->pointsLoaded), usb));
        break;
    }
    setRunning(false);
    // Only a run that reached the board changed what it holds.
    const bool touched = result->status != vq5320::SweepStatus::Refused &&
                         result->status != vq5320::SweepStatus::OpenFailed;
    if (touched) {
        emit ended(outcome_);
    }
}

void SweepPage::setRunning(bool running)
{
    ui_->Sweep_Settings->setEnabled(!running);
    ui_->Sweep_List_Buttons->setEnabled(!running);
    ui_->Sweep_List_Table->setEditTriggers(running ? QAbstractItemView::NoEditTriggers
                                                   : QAbstractItemView::DoubleClicked |
                                                         QAbstractItemView::EditKeyPressed |
                                                         QAbstractItemView::AnyKeyPressed);
    ui_->Sweep_Stop_Button->setEnabled(running);
    if (!running) {
        check();
    } else {
        ui_->Sweep_Run_Button->setEnabled(false);
    }
    emit runningChanged(running);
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
    const auto dwell = sweeptext::readDuration(ui_->Sweep_Dwell_Edit->text(), &reason);
    if (!dwell) {
        ui_->Sweep_Status_Label->setText(QStringLiteral("The list takes its default dwell from the Dwell field: ") +
                                         reason);
        return;
    }
    if (const auto refusal = ui_->Sweep_List_Table->load(file, *dwell, ui_->Sweep_Power_ComboBox->currentIndex())) {
        ui_->Sweep_Status_Label->setText(*refusal);
        return;
    }
    ui_->Sweep_Mode_ComboBox->setCurrentIndex(int(Mode::List));
    ui_->Sweep_View_Tabs->setCurrentWidget(ui_->Sweep_List_Page);
    check();
    ui_->Sweep_Status_Label->setText(
        QStringLiteral("%1 loaded from %2.").arg(points(ui_->Sweep_List_Table->rowCount()), file));
}

void SweepPage::saveList()
{
    const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Save the point list"), QString(), kListFilter);
    if (file.isEmpty()) {
        return;
    }
    const auto refusal = ui_->Sweep_List_Table->save(file);
    ui_->Sweep_Status_Label->setText(
        refusal ? QStringLiteral("Not saved: ") + *refusal
                : QStringLiteral("%1 saved to %2.").arg(points(ui_->Sweep_List_Table->rowCount()), file));
}

void SweepPage::copyLoaded()
{
    QModelIndexList cells = ui_->Sweep_Loaded_Table->selectionModel()->selectedIndexes();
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
    ui_->Sweep_Status_Label->setText(saved ? QStringLiteral("%1 saved to %2.").arg(points(loaded_->rowCount()), file)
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
