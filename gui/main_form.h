// The program's main window: the form from main_form.ui and the handlers that
// turn the user's actions into board driver calls.
#pragma once

#include "ui_main_form.h"

#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>

namespace vq5320 {
class Vq5320Driver;
}

class TMain_Form : public QWidget, private Ui::TMain_Form {
public:
    // Ends the program with an exit code.
    using ExitHook = std::function<void(int code)>;

    // arguments: the program's path, then its command-line parameters.
    // Without an exit hook the program ends through the event loop.
    TMain_Form(vq5320::Vq5320Driver& driver, QStringList arguments, ExitHook exitHook = {},
               QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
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
    void enableOutput(int channel, const QCheckBox* enable);

    // Open_Driver and Close_Driver: the operation on the selected card, and
    // its outcome as a memo line.
    using LinkOperation = std::int32_t (vq5320::Vq5320Driver::*)(std::int32_t);
    void reportLinkAction(LinkOperation operation, const QString& done, const QString& name);

    // Item index of the board box plus 1; 0 when no card is selected.
    int selectedCard() const;
    // The selected card with its link opened; 0 when no card is selected or
    // the open fails, and the action ends silently.
    int openSelectedCard();
    void selectFirstCard();
    void writeLine(const QString& line);
    void clearFirst();
    void connectHandlers();

    vq5320::Vq5320Driver& driver_;
    const QStringList arguments_;
    const ExitHook exitHook_;
    bool shown_ = false;
};
