// The program's main window: the form from main_form.ui and the handlers that
// turn the user's actions into board driver calls.
#pragma once

#include <QHash>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLineEdit;

namespace vq5320 {
class Vq5320Driver;
}
class SweepPage;
struct SweepOutcome;
namespace Ui {
class TMain_Form;
}

class TMain_Form : public QWidget {
public:
    // Ends the program with an exit code.
    using ExitHook = std::function<void(int code)>;

    // programPath: the executable's full path; parameters: its command-line
    // parameters. Without an exit hook the program ends through the event loop.
    TMain_Form(vq5320::Vq5320Driver& driver, QString programPath, QStringList parameters, ExitHook exitHook = {},
               QWidget* parent = nullptr);
    ~TMain_Form() override;

    // A stop signal (SIGTERM, SIGHUP, SIGINT; on Windows the console's close
    // or a log-off): a running sweep ends after its point, every link the
    // window opened is closed, so that the board is free, and the program
    // ends with 128 + signal, as the console tool does.
    void endForSignal(int signal);

protected:
    void showEvent(QShowEvent* event) override;
    // A sweep still running is stopped first: the point being loaded is
    // finished and the link closed before the window goes.
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Start-up and the main window.
    void FormShow();
    void Panel2Click();
    void Close_BitBtnClick();

    // Frequency control page.
    void Reset_Board_BitBtnClick();
    void Ref_Clock_ComboBoxChange();
    void Set_CH1_Frequency_BitBtnClick();
    void Set_CH2_Frequency_BitBtnClick();
    void CH1_Amplitude_ComboBoxChange();
    void CH2_Amplitude_ComboBoxChange();
    void Enable_CH1_CheckBoxChange();
    void Enable_CH2_CheckBoxChange();

    // USB diagnostics page.
    void List_Cards_ButtonClick();
    void List_Card_Detail_ButtonClick();
    void Open_Driver_ButtonClick();
    void Close_Driver_ButtonClick();
    void Clear_Screen_ButtonClick();

    // The shared steps of the two channels' actions.
    void setFrequency(int channel, const QLineEdit* target, QLineEdit* actual, const QCheckBox* enable);
    void setAmplitude(int channel, const QComboBox* amplitude);
    // False when no card is selected or its link does not open.
    bool enableOutput(int channel, const QCheckBox* enable);
    // After a reset the board is at +5.0 dBm on both channels again.
    void showResetAmplitudes();

    // Open_Driver and Close_Driver: the operation on the selected card, and
    // its outcome as a memo line.
    using LinkOperation = std::int32_t (vq5320::Vq5320Driver::*)(std::int32_t);
    void reportLinkAction(LinkOperation operation, const QString& done, const QString& name);

    // The Sweep page: while it runs, the controls that would reach the board
    // wait; afterwards the Frequency_Control page shows what the board holds.
    void addSweepPage();
    void setBoardControlsEnabled(bool enabled);
    void showSweptBoard(const SweepOutcome& outcome);

    // Item index of the board box plus 1; 0 when no card is selected.
    int selectedCard() const;
    // The selected card with its link opened; 0 when no card is selected or
    // the open fails, and the action ends silently.
    int openSelectedCard();
    // VQ5320_Open of card; when another program holds the board, an
    // information box and a memo line say which.
    std::int32_t openCard(int card);
    void selectFirstCard();
    void writeLine(const QString& line);
    void clearFirst();

    // Every handler the event loop calls runs through runHandler: a conversion
    // or range error leaves the action where it arose (the links it opened
    // closed behind it) and shows the standard error box, whose Cancel ends
    // the program. No error ever reaches Qt's signal and event code.
    using Handler = void (TMain_Form::*)();
    void runHandler(Handler handler);
    // Runs body and reports its error; false when the user chose Cancel.
    bool reportErrors(const std::function<void()>& body);
    void connectHandlers();
    // Whether a handler reaches the board. Every handler that does passes the
    // one gate in runHandler: while the Sweep page runs, the sweep alone uses
    // the driver, and the handler does nothing but say so.
    enum class BoardUse { Board, None };
    void runHandler(Handler handler, BoardUse use);
    void connectClick(QAbstractButton* button, Handler handler, BoardUse use = BoardUse::Board);
    // A choice from the list runs the handler only when it changes the item
    // the box showed.
    void connectChoice(QComboBox* box, Handler handler);
    void setChoice(QComboBox* box, int index);

    // The controls of main_form.ui, by their names.
    const std::unique_ptr<Ui::TMain_Form> ui_;
    vq5320::Vq5320Driver& driver_;
    const QString programPath_;
    const QStringList parameters_;
    const ExitHook exitHook_;
    QHash<const QComboBox*, int> shownChoices_;
    SweepPage* sweepPage_ = nullptr;
    // The tooltips of the controls a sweep disables, to give them back.
    QHash<QWidget*, QString> toolTips_;
    bool shown_ = false;
};
