/*
 * Runs the main window: start-up, the frequency page, the diagnostics memo and the locking of both
 * while a sweep runs. User actions go through runHandler, which refuses board work during a sweep
 * and turns an InputError into an error box. The frequency handlers open the selected card, send
 * their settings and close it before another handler opens it again; only the diagnostics page's
 * Open button leaves the link open. The driver is shared with the Sweep page, so the sweep is
 * stopped before the window closes or the program ends on a signal.
 */
#include "main_form.h"

#include "ui_main_form.h"

#include "frequency_planner.h"
#include "input_error.h"
#include "no_board_reason.h"
#include "number_text.h"
#include "sweep_page.h"
#include "unwind_guard.h"
#include "vq5320_application.h"
#include "vq5320_driver.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QTextBlock>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Used both to check the program's file name and as the device name given to the driver.
constexpr std::string_view kProductTag = "vq5320";

// The item an editable box shows is the one whose text it holds, so a text
// typed over it (or the board box's "VQ5320 Not Found") selects nothing.
int itemIndex(const QComboBox* box)
{
    // findText gives -1 when no item has exactly this text; selectedCard turns that into card 0,
    // and the reference clock's handler into an error.
    return box->isEditable() ? box->findText(box->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive)
                             : box->currentIndex();
}

// A number text of the form, with the regional decimal separator in place of
// the full stop, so that the program can read back what it wrote.
QString regionalNumberText(const QString& text)
{
    // replace changes the string in place, so it works on a copy. With a decimal comma, 100.0E6
    // becomes 100,0E6.
    QString regional = text;
    return regional.replace(u'.', QString::fromStdString(vq5320::defaultNumberFormat().decimalSeparator));
}

// Everything after the last directory or drive separator.
QString fileNameOf(const QString& path)
{
    // lastIndexOf gives -1 for a separator that is absent, so a bare name comes back whole. In
    // C:\tools\a.exe the last backslash is at 8 and the name starts at 9.
    const qsizetype separator = std::max({path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'), path.lastIndexOf(u':')});
    return path.mid(separator + 1);
}

// The program's path takes the first place, as in argv, so the user's parameters start at index 1.
std::vector<std::string> commandLine(const QString& programPath, const QStringList& parameters)
{
    std::vector<std::string> result{programPath.toStdString()};
    for (const QString& text : parameters) {
        result.push_back(text.toStdString());
    }
    return result;
}

// Courier New is missing on many Linux systems; the hint makes the fallback a
// fixed-pitch face too, which the memo's column layout needs.
void hintFixedPitch(QWidget* form)
{
    // Reaches nested widgets too, but not the Sweep page, which the constructor adds later. A font
    // that has the hint already is left alone.
    for (QWidget* widget : form->findChildren<QWidget*>()) {
        QFont font = widget->font();
        if (font.family() == u"Courier New" && font.styleHint() != QFont::TypeWriter) {
            font.setStyleHint(QFont::TypeWriter);
            widget->setFont(font);
        }
    }
}

}  // namespace

// The driver is held by reference and has to outlive the form. Without an exitHook the program
// ends through Vq5320Application::endProgram; a given hook may return, so the code after each call
// to it must allow for that.
TMain_Form::TMain_Form(vq5320::Vq5320Driver& driver, QString programPath, QStringList parameters, ExitHook exitHook,
                       QWidget* parent)
    : QWidget(parent),
      ui_(std::make_unique<Ui::TMain_Form>()),
      driver_(driver),
      programPath_(std::move(programPath)),
      parameters_(std::move(parameters)),
      exitHook_(exitHook ? std::move(exitHook) : ExitHook(Vq5320Application::endProgram))
{
    ui_->setupUi(this);
    // A single fixed border with system menu and minimise button, no maximise.
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // Centres the size that setupUi gave the form in the part of the screen that task bars leave
    // free.
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen()->availableGeometry()));
    hintFixedPitch(this);
    // Has to come before FormShow, whose reset reads the target fields back as numbers in the
    // regional format.
    for (QLineEdit* edit : {ui_->CH1_Target_Edit, ui_->CH2_Target_Edit, ui_->CH1_Actual_Edit, ui_->CH2_Actual_Edit}) {
        edit->setText(regionalNumberText(edit->text()));
    }
    // Comes before addSweepPage, so that the event filters go to this form's own fields and not to
    // those of the Sweep page.
    connectHandlers();
    addSweepPage();
}

// Defined here because unique_ptr can delete Ui::TMain_Form only where the type is complete.
TMain_Form::~TMain_Form() = default;

void TMain_Form::addSweepPage()
{
    // Made without a parent: insertTab below hands it to the tab widget, which then owns it.
    sweepPage_ = new SweepPage(driver_);
    sweepPage_->setObjectName(QStringLiteral("Sweep"));
    // Alt+W reaches the page from the keyboard.
    ui_->PageControl1->insertTab(ui_->PageControl1->indexOf(ui_->Frequency_Control) + 1, sweepPage_, QStringLiteral("S&weep"));
    // The page gets functions, not values, so it can ask for the current card and reference when
    // it needs them. The maximum turns the -1 of an unknown reference text into 0; cast directly
    // it would become 4294967295.
    sweepPage_->setBoard([this] { return selectedCard(); },
                         [this] { return std::uint32_t(std::max(0, itemIndex(ui_->Ref_Clock_ComboBox))); });
    connect(sweepPage_, &SweepPage::runningChanged, this, [this](bool running) { setBoardControlsEnabled(!running); });
    connect(sweepPage_, &SweepPage::ended, this, &TMain_Form::showSweptBoard);
}

void TMain_Form::setBoardControlsEnabled(bool enabled)
{
    const QString why = QStringLiteral("A sweep is running on the Sweep page: stop it first.");
    for (QWidget* control : std::initializer_list<QWidget*>{
             ui_->Reset_Board_BitBtn, ui_->Ref_Clock_ComboBox, ui_->Set_CH1_Frequency_BitBtn, ui_->Set_CH2_Frequency_BitBtn,
             ui_->CH1_Amplitude_ComboBox, ui_->CH2_Amplitude_ComboBox, ui_->Enable_CH1_CheckBox, ui_->Enable_CH2_CheckBox,
             ui_->Board_Number_ComboBox, ui_->List_Cards_Button, ui_->List_Card_Detail_Button, ui_->Open_Driver_Button,
             ui_->Close_Driver_Button}) {
        // The control's own tooltip is put aside while the reason is shown, and taken back
        // afterwards. Calls have to alternate: a second disabling in a row would store the reason
        // as if it were the control's own tooltip.
        if (!enabled) {
            toolTips_.insert(control, control->toolTip());
            control->setToolTip(why);
        } else if (toolTips_.contains(control)) {
            control->setToolTip(toolTips_.take(control));
        }
        control->setEnabled(enabled);
    }
}

// The swept channel holds the last point with its output on; after a reset
// the other channel holds the reset's settings. The fields show it as the
// channel's own actions would have.
void TMain_Form::showSweptBoard(const SweepOutcome& outcome)
{
    // The fields describe the selected board, so the outcome of another one has no place in them.
    if (outcome.card != selectedCard()) {
        return;
    }
    struct ChannelFields {
        QLineEdit* target;
        QLineEdit* actual;
        QComboBox* amplitude;
        QCheckBox* enable;
    };
    const ChannelFields fields[] = {{ui_->CH1_Target_Edit, ui_->CH1_Actual_Edit, ui_->CH1_Amplitude_ComboBox, ui_->Enable_CH1_CheckBox},
                                    {ui_->CH2_Target_Edit, ui_->CH2_Actual_Edit, ui_->CH2_Amplitude_ComboBox, ui_->Enable_CH2_CheckBox}};
    for (int channel = 1; channel <= 2; ++channel) {
        const bool swept = channel == outcome.channel;
        // Without a reset the sweep left the other channel alone, so its fields still hold.
        if (!swept && !outcome.reset) {
            continue;
        }
        const auto settings = driver_.channelSettings(outcome.card, channel);
        const ChannelFields& shown = fields[channel - 1];
        // After a sweep of channel 1 with a reset and a last target of 100 MHz, channel 1 shows
        // 100 MHz as target and the reached value as actual, while channel 2 shows its reached
        // value in both.
        const Extended target = swept && outcome.lastTarget ? *outcome.lastTarget : settings.reached;
        // A sweep that neither reset the board nor loaded a point leaves both frequency texts as
        // the user had them; amplitude and output are refreshed all the same.
        if (!swept || outcome.lastTarget || outcome.reset) {
            shown.target->setText(QString::fromStdString(vq5320::FormatScientific(target)));
            shown.actual->setText(QString::fromStdString(vq5320::FormatScientific(settings.reached)));
        }
        // Neither call sends anything to the board: the handlers hang on activated and clicked,
        // which changes made by the program do not emit.
        setChoice(shown.amplitude, settings.amplitude);
        shown.enable->setChecked(settings.outputOn);
    }
}

void TMain_Form::endForSignal(int signal)
{
    // The sweep uses the same driver, so it has to be over before the links are closed under it.
    sweepPage_->stopAndWait();
    for (int card = 1; card <= vq5320::kMaxCards; ++card) {
        const vq5320::CardState& own = driver_.state().card(card);
        // Closes only links that are open now: a handle that was once given but is marked closed
        // is passed over.
        if (own.Handle != 0 && !own.HandleClosed) {
            driver_.VQ5320_Close(card);
        }
    }
    // An interrupt, signal 2, ends with 130 and a termination, signal 15, with 143.
    Vq5320Application::endProgram(128 + signal);
}

void TMain_Form::closeEvent(QCloseEvent* event)
{
    // Waits here because the sweep still needs the driver and the page, both of which may go once
    // the window has closed.
    sweepPage_->stopAndWait();
    QWidget::closeEvent(event);
}

void TMain_Form::connectHandlers()
{
    // Clicks on the panel reach Panel2Click through eventFilter, not through a signal.
    ui_->Panel2->installEventFilter(this);
    // Also finds the line edits inside editable boxes, such as the reference clock's.
    for (QLineEdit* edit : findChildren<QLineEdit*>()) {
        edit->installEventFilter(this);
    }
    // Needs no board, so it works during a sweep as well, like Clear_Screen_Button below.
    connectClick(ui_->Close_BitBtn, &TMain_Form::Close_BitBtnClick, BoardUse::None);

    connectClick(ui_->Reset_Board_BitBtn, &TMain_Form::Reset_Board_BitBtnClick);
    // A choice from the list or a text typed into the box.
    connectChoice(ui_->Ref_Clock_ComboBox, &TMain_Form::Ref_Clock_ComboBoxChange);
    connect(ui_->Ref_Clock_ComboBox->lineEdit(), &QLineEdit::textEdited, this, [this] {
        // A text that matches no item is recorded as -1, so that picking the former item again
        // afterwards counts as a change and reaches the board.
        shownChoices_[ui_->Ref_Clock_ComboBox] = itemIndex(ui_->Ref_Clock_ComboBox);
        runHandler(&TMain_Form::Ref_Clock_ComboBoxChange);
    });
    connectClick(ui_->Set_CH1_Frequency_BitBtn, &TMain_Form::Set_CH1_Frequency_BitBtnClick);
    connectClick(ui_->Set_CH2_Frequency_BitBtn, &TMain_Form::Set_CH2_Frequency_BitBtnClick);
    connectChoice(ui_->CH1_Amplitude_ComboBox, &TMain_Form::CH1_Amplitude_ComboBoxChange);
    connectChoice(ui_->CH2_Amplitude_ComboBox, &TMain_Form::CH2_Amplitude_ComboBoxChange);
    // clicked: only the user's changes, each of which toggles the box.
    connectClick(ui_->Enable_CH1_CheckBox, &TMain_Form::Enable_CH1_CheckBoxChange);
    connectClick(ui_->Enable_CH2_CheckBox, &TMain_Form::Enable_CH2_CheckBoxChange);

    connectClick(ui_->List_Cards_Button, &TMain_Form::List_Cards_ButtonClick);
    connectClick(ui_->List_Card_Detail_Button, &TMain_Form::List_Card_Detail_ButtonClick);
    connectClick(ui_->Open_Driver_Button, &TMain_Form::Open_Driver_ButtonClick);
    connectClick(ui_->Close_Driver_Button, &TMain_Form::Close_Driver_ButtonClick);
    connectClick(ui_->Clear_Screen_Button, &TMain_Form::Clear_Screen_ButtonClick, BoardUse::None);
}

void TMain_Form::connectClick(QAbstractButton* button, Handler handler, BoardUse use)
{
    connect(button, &QAbstractButton::clicked, this, [this, handler, use] { runHandler(handler, use); });
}

void TMain_Form::connectChoice(QComboBox* box, Handler handler)
{
    // The item shown at the start is recorded, so that picking it first thing does nothing.
    // activated comes for each pick, even of the item already shown.
    shownChoices_[box] = itemIndex(box);
    connect(box, &QComboBox::activated, this, [this, box, handler] {
        const int index = itemIndex(box);
        if (index == shownChoices_.value(box)) {
            return;
        }
        // Recorded before the handler runs, so the choice counts as shown even if the handler ends
        // in an error.
        shownChoices_[box] = index;
        runHandler(handler);
    });
}

void TMain_Form::setChoice(QComboBox* box, int index)
{
    box->setCurrentIndex(index);
    // Without this record a later pick would be compared with an outdated one: after a reset moved
    // a box from item 3 to 0, picking 3 again would be taken for no change.
    shownChoices_[box] = index;
}

void TMain_Form::runHandler(Handler handler) { runHandler(handler, BoardUse::Board); }

void TMain_Form::runHandler(Handler handler, BoardUse use)
{
    // sweepPage_ is null until addSweepPage has run. The controls are disabled during a sweep too;
    // this check also covers a handler that is started some other way.
    if (use == BoardUse::Board && sweepPage_ != nullptr && sweepPage_->running()) {
        writeLine(QStringLiteral("A sweep is running on the Sweep page: stop it first."));
        return;
    }
    // False means that an error was shown and its answer was to end the program.
    if (!reportErrors([this, handler] { (this->*handler)(); })) {
        exitHook_(0);
    }
}

bool TMain_Form::reportErrors(const std::function<void()>& body)
{
    // Catches InputError only; other exceptions pass through to the caller. When the body
    // completes the result is true, otherwise it is the answer to the error box.
    try {
        body();
        return true;
    } catch (const vq5320::InputError& error) {
        return Vq5320Application::showErrorBox(QString::fromStdString(error.what()));
    }
}

void TMain_Form::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!shown_) {
        // Show events can come more than once. The flag is set before the call, so that one
        // arriving while FormShow is at work does not start it again.
        shown_ = true;
        runHandler(&TMain_Form::FormShow);
    }
}

bool TMain_Form::eventFilter(QObject* watched, QEvent* event)
{
    // Alt and a letter that no visible button took (Alt+R for Run while the
    // Sweep page is hidden) is no text for a field. AltGr characters come
    // without Alt on Linux, and with Ctrl on Windows, and are typed.
    if (event->type() == QEvent::KeyPress && qobject_cast<QLineEdit*>(watched) != nullptr) {
        const Qt::KeyboardModifiers modifiers = static_cast<QKeyEvent*>(event)->modifiers();
        if ((modifiers & Qt::AltModifier) && !(modifiers & (Qt::ControlModifier | Qt::MetaModifier))) {
            // True swallows the key before the field sees it. With Ctrl or Meta held as well, the
            // key goes through.
            return true;
        }
    }
    if (watched == ui_->Panel2 && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // The release has to be inside the panel, so dragging off it before letting go cancels the
        // click.
        if (mouse->button() == Qt::LeftButton && ui_->Panel2->rect().contains(mouse->position().toPoint())) {
            Panel2Click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Start-up and the main window ----

void TMain_Form::FormShow()
{
    // Stored first, because the check below and those in the reset and reference clock handlers
    // read the name back from the driver.
    driver_.setExeFileName(fileNameOf(programPath_).toStdString());
    // If the name fails the check, start-up ends here: no parameters are run, no boards are listed
    // and nothing is reset.
    if (!vq5320::IsProductExe(kProductTag, driver_.ExeFileName())) {
        return;
    }
    ui_->PageControl1->setTabVisible(ui_->PageControl1->indexOf(ui_->USB_Diag), false);
    // Set before the boards are counted, and before a scripted run uses the driver.
    driver_.VQ5320_SetDeviceName(kProductTag);

    if (!parameters_.isEmpty()) {
        // Attribute first: hiding from inside the show event must not let the
        // window reach the screen once the show completes.
        setAttribute(Qt::WA_DontShowOnScreen);
        setVisible(false);
        // The error box waits for its answer; whatever it is, a scripted run
        // never stays behind without a window.
        reportErrors([this] { driver_.VQ5320_RunCommandLine(commandLine(programPath_, parameters_)); });
        // Runs after success and error alike. The return keeps a hook that comes back from going
        // on to the board listing.
        exitHook_(0);
        return;
    }

    ui_->Diag_Memo->clear();
    const int count = driver_.VQ5320_NumberOfCards();
    if (count < 1) {
        writeLine(QString());
        writeLine(QStringLiteral("NO VQ5320 cards found."));
        // The memo is on the hidden page: a reason the back end knows, the
        // user is told where he looks.
        const usb::MissingDevices missing = driver_.missingDevices();
        // With no known cause the memo lines are all there is; no box appears.
        if (missing.cause != usb::MissingDevices::Cause::None) {
            Vq5320Application::showInformationBox(
                QStringLiteral("No VQ5320 board was found.\n\n%1\n\n%2")
                    .arg(QString::fromStdString(vq5320::noBoardReason(missing)),
                         QString::fromStdString(vq5320::noBoardAdvice(missing))));
        }
        return;
    }
    // The reset below works on the selected card, so the box has to point at card 1 by then.
    selectFirstCard();
    List_Cards_ButtonClick();
    ui_->Board_Number_ComboBox->setCurrentIndex(0);
    Reset_Board_BitBtnClick();
}

void TMain_Form::Panel2Click()
{
    // The index is looked up at each use, since inserting the Sweep tab may move the tabs after
    // it.
    const int tab = ui_->PageControl1->indexOf(ui_->USB_Diag);
    ui_->PageControl1->setTabVisible(tab, !ui_->PageControl1->isTabVisible(tab));
}

void TMain_Form::Close_BitBtnClick() { close(); }

// ---- Frequency control page ----

void TMain_Form::Reset_Board_BitBtnClick()
{
    // A reset goes through three openings of the link: one to initialize, one in each channel's
    // Set handler and, last, one to switch the outputs. Each has to be closed before the next.
    clearFirst();
    const int card = selectedCard();
    if (card == 0) {
        return;
    }
    writeLine(QString());
    if (!vq5320::IsProductExe(kProductTag, driver_.ExeFileName())) {
        return;
    }
    // Only a status above 0 counts as a failed open here, the same rule as in openSelectedCard.
    if (openCard(card) > 0) {
        return;
    }
    const std::int32_t status = driver_.vq5320_Initialize(card);
    // Closed whatever the status, since the Set handlers below open the link themselves.
    driver_.VQ5320_Close(card);
    if (status != 0) {
        writeLine(QStringLiteral("vq5320_Initialize() failed. Status = %1").arg(status));
        driver_.VQ5320_Close(card);
        return;
    }
    showResetAmplitudes();
    // The reset keeps the reference the board runs on, which another
    // program may have chosen.
    setChoice(ui_->Ref_Clock_ComboBox, driver_.state().card(card).RefIsExternal != 0 ? 1 : 0);
    writeLine(QStringLiteral("vq5320 #%1 Initialized Successfully.").arg(card));

    // Each loads its target only if its channel is ticked. An exception from either skips the
    // output step below.
    Set_CH1_Frequency_BitBtnClick();
    Set_CH2_Frequency_BitBtnClick();

    if (openCard(card) > 0) {
        return;
    }
    // Sent for both channels, so an unticked box switches its output off explicitly.
    driver_.VQ5320_EnableOutput(card, 1, ui_->Enable_CH1_CheckBox->isChecked() ? 1 : 0);
    driver_.VQ5320_EnableOutput(card, 2, ui_->Enable_CH2_CheckBox->isChecked() ? 1 : 0);
    driver_.VQ5320_Close(card);
}

void TMain_Form::Ref_Clock_ComboBoxChange()
{
    const int card = openSelectedCard();
    if (card == 0) {
        return;
    }
    // Closes the link if an exception leaves the function, as the range error below does. It is
    // released before the ordinary close, so that the link is not closed twice.
    UnwindGuard closeOnError([this, card] { driver_.VQ5320_Close(card); });
    if (vq5320::IsProductExe(kProductTag, driver_.ExeFileName())) {
        const int index = itemIndex(ui_->Ref_Clock_ComboBox);
        // Happens while the user is typing a text that matches no item; the error leaves before
        // any clock setting is sent.
        if (index < 0) {
            throw vq5320::InputError::rangeCheck();
        }
        driver_.VQ5320_SetRefClock(card, std::uint32_t(index));
        // The amplitude boxes follow only a reset that succeeded.
        if (driver_.vq5320_Initialize(card) == 0) {
            showResetAmplitudes();
        }
        driver_.VQ5320_EnableOutput(card, 1, ui_->Enable_CH1_CheckBox->isChecked() ? 1 : 0);
        driver_.VQ5320_EnableOutput(card, 2, ui_->Enable_CH2_CheckBox->isChecked() ? 1 : 0);
    }
    closeOnError.release();
    driver_.VQ5320_Close(card);

    // The board was initialized again, so both targets are loaded anew. This has to wait for the
    // close above, as each handler opens the link.
    Set_CH1_Frequency_BitBtnClick();
    Set_CH2_Frequency_BitBtnClick();
}

void TMain_Form::Set_CH1_Frequency_BitBtnClick()
{
    setFrequency(1, ui_->CH1_Target_Edit, ui_->CH1_Actual_Edit, ui_->Enable_CH1_CheckBox);
}

void TMain_Form::Set_CH2_Frequency_BitBtnClick()
{
    setFrequency(2, ui_->CH2_Target_Edit, ui_->CH2_Actual_Edit, ui_->Enable_CH2_CheckBox);
}

// Loads the typed target into the channel and shows what the board reached. If the channel is
// unticked or the value is out of range, neither the board nor the actual field changes.
void TMain_Form::setFrequency(int channel, const QLineEdit* target, QLineEdit* actual, const QCheckBox* enable)
{
    const int card = openSelectedCard();
    if (card == 0) {
        return;
    }
    UnwindGuard closeOnError([this, card] { driver_.VQ5320_Close(card); });
    // Commas group thousands, unless the regional settings make the comma the
    // decimal separator: then 100,0e6 is 100 MHz, not 1000 MHz.
    QString text = target->text();
    // With a decimal point, 100,000,000.5 is read as 100000000.5.
    if (vq5320::defaultNumberFormat().decimalSeparator != ",") {
        text.remove(u',');
    }
    const Extended hertz = vq5320::StrToFloat(text.toStdString());
    // Both limits are themselves allowed.
    if (hertz >= vq5320::PlannerMinFreq && hertz <= vq5320::PlannerMaxFreq && enable->isChecked()) {
        const Extended reached = driver_.VQ5320_SetFrequency(card, channel, hertz);
        actual->setText(QString::fromStdString(vq5320::FormatScientific(reached)));
    }
    closeOnError.release();
    driver_.VQ5320_Close(card);
}

void TMain_Form::CH1_Amplitude_ComboBoxChange() { setAmplitude(1, ui_->CH1_Amplitude_ComboBox); }

void TMain_Form::CH2_Amplitude_ComboBoxChange() { setAmplitude(2, ui_->CH2_Amplitude_ComboBox); }

void TMain_Form::setAmplitude(int channel, const QComboBox* amplitude)
{
    const int card = openSelectedCard();
    if (card == 0) {
        return;
    }
    // The item's index is sent as the amplitude value, and showSweptBoard goes the other way, so
    // the list's order has to match the driver's values.
    driver_.VQ5320_SetAmplitude(card, channel, amplitude->currentIndex());
    driver_.VQ5320_Close(card);
}

void TMain_Form::Enable_CH1_CheckBoxChange()
{
    // Ticking switches the output on and then loads the target, which may have been edited while
    // the channel was off. After unticking, setFrequency finds the box clear and sends nothing.
    if (enableOutput(1, ui_->Enable_CH1_CheckBox)) {
        Set_CH1_Frequency_BitBtnClick();
    }
}

void TMain_Form::Enable_CH2_CheckBoxChange()
{
    if (enableOutput(2, ui_->Enable_CH2_CheckBox)) {
        Set_CH2_Frequency_BitBtnClick();
    }
}

// The link is closed before the channel's Set action opens it again: the USB
// library refuses a second open of a link that is still open.
bool TMain_Form::enableOutput(int channel, const QCheckBox* enable)
{
    const int card = openSelectedCard();
    if (card == 0) {
        // False keeps the caller from trying to open the link again, which for a board in use
        // would show the message a second time.
        return false;
    }
    driver_.VQ5320_EnableOutput(card, channel, enable->isChecked() ? 1 : 0);
    driver_.VQ5320_Close(card);
    return true;
}

void TMain_Form::showResetAmplitudes()
{
    // Changes the display only; no amplitude is sent to the board.
    setChoice(ui_->CH1_Amplitude_ComboBox, 0);
    setChoice(ui_->CH2_Amplitude_ComboBox, 0);
}

// ---- USB diagnostics page ----

void TMain_Form::List_Cards_ButtonClick()
{
    clearFirst();
    const int count = driver_.VQ5320_NumberOfCards();
    writeLine(QString());
    if (count == 0) {
        writeLine(QStringLiteral("NO VQ5320 CARDS FOUND."));
        if (const std::string reason = vq5320::noBoardReason(driver_.missingDevices()); !reason.empty()) {
            writeLine(QString::fromStdString(reason));
        }
        return;
    }
    // Happens when the box shows a text that is not in its list. A card already chosen stays
    // chosen.
    if (itemIndex(ui_->Board_Number_ComboBox) < 0) {
        selectFirstCard();
    }
    for (int card = 1; card <= count; ++card) {
        vq5320::DeviceDetailsRecord details;
        if (driver_.GetCardDetails(card, details) != 0) {
            // A card whose details cannot be read is left out, and the others are still listed.
            continue;
        }
        const QString serial = QString::fromStdString(details.serialText());
        const QString description = QString::fromStdString(details.descriptionText());
        writeLine(QStringLiteral("VQ5320 #%1 Detected, S/N = %2, Desc = %3").arg(card).arg(serial, description));
        // The label describes card 1, whichever card is selected.
        if (card == 1) {
            ui_->SN_Detail_Label->setText(QStringLiteral("Quellmar S/N = %1, USB %2").arg(description, serial));
        }
    }
}

void TMain_Form::List_Card_Detail_ButtonClick()
{
    clearFirst();
    if (driver_.VQ5320_NumberOfCards() == 0) {
        return;
    }
    writeLine(QString());
    if (itemIndex(ui_->Board_Number_ComboBox) < 0) {
        selectFirstCard();
    }
    const int card = selectedCard();
    vq5320::DeviceDetailsRecord details;
    // A failure here is reported and ends the command before any field of the record is printed.
    if (driver_.GetCardDetails(card, details) != 0) {
        writeLine(QStringLiteral("VQ5320 #%1 FAILED to GetCardDetails. Device Not Found.").arg(card));
        return;
    }
    writeLine(QStringLiteral("VQ5320 #%1").arg(card));
    writeLine(QStringLiteral("-------------------"));
    writeLine(QStringLiteral("Flags        = %1").arg(details.Flags));
    writeLine((details.Flags & usb::kFlagOpened) != 0 ? QStringLiteral("  USB Port   = OPEN")
                                                      : QStringLiteral("  USB Port   = CLOSED"));
    writeLine((details.Flags & usb::kFlagHighSpeed) != 0 ? QStringLiteral("  USB Speed  = HIGH")
                                                         : QStringLiteral("  USB Speed  = FULL"));
    // For any other type the line is left out.
    if (details.Type == usb::FT_DEVICE_232H) {
        writeLine(QStringLiteral("DeviceType   = FT232"));
    }
    writeLine(QStringLiteral("ID           = %1").arg(details.ID));
    writeLine(QStringLiteral("LocID        = %1").arg(details.LocId));
    writeLine(QStringLiteral("SerialNumber = ") + QString::fromStdString(details.serialText()));
    writeLine(QStringLiteral("Description  = ") + QString::fromStdString(details.descriptionText()));
    // In hexadecimal with at least four digits: a handle of 26 reads $001A. Longer values are not
    // cut.
    writeLine(QStringLiteral("DeviceHandle = $") +
              QString::number(qulonglong(details.Handle), 16).toUpper().rightJustified(4, u'0'));
}

void TMain_Form::Open_Driver_ButtonClick()
{
    reportLinkAction(&vq5320::Vq5320Driver::VQ5320_Open, QStringLiteral("Opened"), QStringLiteral("VQ5320_Open"));
}

void TMain_Form::Close_Driver_ButtonClick()
{
    reportLinkAction(&vq5320::Vq5320Driver::VQ5320_Close, QStringLiteral("Closed"), QStringLiteral("VQ5320_Close"));
}

void TMain_Form::reportLinkAction(LinkOperation operation, const QString& done, const QString& name)
{
    clearFirst();
    const int card = selectedCard();
    if (card == 0) {
        return;
    }
    writeLine(QString());
    // Opening goes through openCard, so that a board in use is explained as well. After a
    // successful open nothing here closes the link again.
    const std::int32_t status = operation == &vq5320::Vq5320Driver::VQ5320_Open ? openCard(card)
                                                                                 : (driver_.*operation)(card);
    // Here every status other than 0 is reported as failed.
    writeLine(status == 0 ? QStringLiteral("VQ5320 #%1 %2 Successfully").arg(card).arg(done)
                          : QStringLiteral("%1 failed. Status = %2").arg(name).arg(status));
}

void TMain_Form::Clear_Screen_ButtonClick() { ui_->Diag_Memo->clear(); }

// ---- Shared rules ----

int TMain_Form::selectedCard() const { return itemIndex(ui_->Board_Number_ComboBox) + 1; }

int TMain_Form::openSelectedCard()
{
    // Cards count from 1: item 0 is card 1, and a text that matches no item, -1, gives 0 for no
    // card.
    const int card = selectedCard();
    // A result other than 0 means the link is open, and the caller has to close it. 0 stands both
    // for no card and for an open that failed.
    return card != 0 && openCard(card) <= 0 ? card : 0;
}

std::int32_t TMain_Form::openCard(int card)
{
    const std::int32_t status = driver_.VQ5320_Open(card);
    // Other failures are not shown here; the caller gets the status and decides. This one also
    // gets a box, since the memo may be on a hidden page.
    if (status == vq5320::StatusBoardInUse) {
        const QString line = QStringLiteral("VQ5320 #%1 is in use: %2.")
                                 .arg(card)
                                 .arg(QString::fromStdString(driver_.boardRefusal()));
        writeLine(line);
        Vq5320Application::showInformationBox(line + QStringLiteral("\n\nNothing was sent to it."));
    }
    return status;
}

void TMain_Form::selectFirstCard()
{
    // Set directly and not through setChoice, since the board box has no handler whose last choice
    // would need recording.
    ui_->Board_Number_ComboBox->setCurrentIndex(0);
    ui_->Board_Number_ComboBox->setEnabled(true);
}

void TMain_Form::writeLine(const QString& line)
{
    // Every line ends with a line break, so that an empty last line stays a
    // line of its own; text the user typed at the end is closed off first.
    QString text = line + u'\n';
    // If the memo ends in a typed abc, the line goes below it. An empty memo has an empty last
    // block, so no blank line appears at the top.
    if (!ui_->Diag_Memo->document()->lastBlock().text().isEmpty()) {
        text.prepend(u'\n');
    }
    // insertPlainText writes at the cursor and replaces a selection; moving to the end first keeps
    // what the user clicked or marked out of it.
    ui_->Diag_Memo->moveCursor(QTextCursor::End);
    ui_->Diag_Memo->insertPlainText(text);
}

void TMain_Form::clearFirst()
{
    // Has to run before a command's first writeLine, or it would wipe that command's own output.
    // Unticked, the output of earlier commands stays above.
    if (ui_->Clear_Before_Command_CheckBox->isChecked()) {
        ui_->Diag_Memo->clear();
    }
}
