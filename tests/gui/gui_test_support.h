// Shared pieces of the window tests: a simulated USB bus with its driver and
// main window, the controls by object name, the memo as lines, and a main()
// that runs the tests inside the program's own application object.
#pragma once

#include "main_form.h"
#include "sim_usb_library.h"
#include "vq5320_application.h"
#include "vq5320_driver.h"

#include <QList>
#include <QStringList>
#include <QTest>

#include <memory>

namespace guitest {

inline const QString kProgram = QStringLiteral("/opt/quellmar/vq5320_gui");

// The windows of this test program keep their settings in a folder of its
// own, never the user's.
void settingsAside();

// Forgets what the windows kept for their next start, in that folder: each
// rig starts as a first start does.
struct FreshSettings {
    FreshSettings();
};

// One run of the window over simulated devices. devices is the simulator's
// list text, "description:serial" items separated by commas; descriptions
// starting with "VQ5320_" are boards. The rig answers the error box and
// records how the program would have ended.
class GuiRig {
public:
    // keeper: who may use a board, as the program's own (none: any board).
    explicit GuiRig(const char* devices, QStringList arguments = {kProgram}, vq5320::BoardKeeper* keeper = nullptr);
    ~GuiRig();
    GuiRig(const GuiRig&) = delete;
    GuiRig& operator=(const GuiRig&) = delete;

    // Shows the window: its first show runs the start-up.
    void start();

    template <typename Control>
    Control* control(const char* name) const
    {
        auto* found = form->findChild<Control*>(QString::fromLatin1(name));
        if (found == nullptr) {
            qFatal("no control %s of the expected kind", name);
        }
        return found;
    }

    QStringList memoLines() const;
    // The form visible, or its native window still shown after a hide.
    bool windowOnScreen() const;
    bool diagnosticsTabVisible() const;
    // Shows the diagnostics page the way a user reaches it.
    void openDiagnosticsPage();
    void setText(const char* edit, const QString& text);
    void click(const char* button);
    bool anyLinkOpen() const;
    // The library's open and close calls since the last forgetCalls().
    QStringList linkCalls() const;
    void forgetCalls() { library->calls.clear(); }

    FreshSettings freshSettings;
    std::unique_ptr<sim::SimUsbLibrary> library;
    vq5320::Vq5320Driver driver;
    std::unique_ptr<TMain_Form> form;

    bool answerOk = true;
    QStringList errorBoxTexts;
    QStringList informationBoxTexts;
    // Each time the program would have ended, with its exit code.
    QList<int> exitCodes;
};

// What a user would see cut off or out of place in a window's visible
// widgets under root: a widget reaching past its parent (past the width of a
// scroll area's view, which scrolls only up and down), a label whose text
// does not fit it. One line a fault, naming the widget; empty when none.
QStringList layoutFaults(const QWidget* root);

// The error box's text for a message that ends in a full stop.
QString errorBoxText(const QString& message);

// Offscreen platform, "." as decimal separator and the window's settings in a
// folder of the program's own, before the application starts.
void prepareEnvironment();

}  // namespace guitest

// Runs a test class inside Vq5320Application, with "." as decimal separator.
#define VQ5320_GUI_TEST_MAIN(TestClass)                  \
    int main(int argc, char** argv)                      \
    {                                                    \
        guitest::prepareEnvironment();                   \
        Vq5320Application application(argc, argv);       \
        TestClass test;                                  \
        return QTest::qExec(&test, argc, argv);          \
    }
