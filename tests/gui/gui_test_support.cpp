/*
 * Builds and drives the main window over a simulated USB bus for the window tests.
 * prepareEnvironment() has to run before the application object exists, because Qt picks its
 * platform plugin there. A GuiRig then empties the settings folder, builds simulator, driver and
 * form on top of each other, and hooks the application's boxes so that their texts land in lists a
 * test can compare. Tests act through mouse and key events and read back the widgets and the
 * simulator's call log. The hooks sit in the one application object, so a new rig's hooks replace
 * those of the rig before it.
 */
#include "gui_test_support.h"

#include "number_text.h"
#include "sim_environment.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QWindow>

#include <string>

namespace guitest {

namespace {

// The cast is unchecked and relies on main() having created a Vq5320Application, as
// VQ5320_GUI_TEST_MAIN does.
Vq5320Application* application() { return static_cast<Vq5320Application*>(QCoreApplication::instance()); }

// Where the windows of a test program keep their settings: never the user's.
QTemporaryDir& settingsFolder()
{
    // Created on the first call and kept until the program ends, when QTemporaryDir removes it, so
    // all rigs of one program share a single path.
    static QTemporaryDir folder;
    return folder;
}

std::unique_ptr<sim::SimUsbLibrary> makeLibrary(const char* devices)
{
    std::string error;
    auto library = sim::makeSimulator(devices, nullptr, &error);
    // A device list the simulator rejects ends the whole program here, since a rig has nothing to
    // run on without its library.
    if (!error.empty()) {
        qFatal("simulator: %s", error.c_str());
    }
    return library;
}

}  // namespace

void prepareEnvironment()
{
    // A platform set from outside wins, so the tests can also be watched on a real screen.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Fixes the separators, so texts such as "2,400,000,000" read the same whatever the machine's
    // locale.
    vq5320::setDefaultNumberFormat(vq5320::NumberFormat{".", ","});
    settingsAside();
}

void settingsAside()
{
    if (!settingsFolder().isValid()) {
        qFatal("no folder for the window's settings: %s", qPrintable(settingsFolder().errorString()));
    }
    // setPath() affects only QSettings objects created afterwards, so this has to come before a
    // form is built.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder().path());
}

FreshSettings::FreshSettings()
{
    settingsAside();
    // removeRecursively() deletes the folder itself and not just its contents, hence the mkpath()
    // that puts the same path back.
    QDir(settingsFolder().path()).removeRecursively();
    QDir().mkpath(settingsFolder().path());
}

// Members are built in the order the class declares them: freshSettings empties the folder before
// the form can read it, then library, driver and form follow, each using the one before. An empty
// argument list gives an empty program name, as value(0) does not fail. exitCodes is declared
// after form, so the exit callback must not run while the form is being constructed.
GuiRig::GuiRig(const char* devices, QStringList arguments, vq5320::BoardKeeper* keeper)
    : library(makeLibrary(devices)),
      driver(*library, keeper),
      form(std::make_unique<TMain_Form>(driver, arguments.value(0), arguments.mid(1),
                                        [this](int code) { exitCodes.append(code); }))
{
    // answerOk is read when a box opens, not here, so a test may change it at any time before the
    // error.
    application()->setErrorBoxAnswer([this](const QString& text) {
        errorBoxTexts.append(text);
        return answerOk;
    });
    application()->setInformationBoxHook([this](const QString& text) { informationBoxTexts.append(text); });
}

// The hooks capture this, so they are replaced before the members are destroyed. A box raised
// while the form is being torn down already meets the fatal ones.
GuiRig::~GuiRig()
{
    // A box or an exit after the rig is gone is a fault of the test.
    application()->setErrorBoxAnswer([](const QString& text) -> bool {
        qFatal("error box without a rig: %s", qPrintable(text));
    });
    application()->setInformationBoxHook(
        [](const QString& text) { qFatal("information box without a rig: %s", qPrintable(text)); });
}

void GuiRig::start() { form->show(); }

QStringList GuiRig::memoLines() const
{
    // Every line of the memo ends with a line break.
    QStringList lines = control<QPlainTextEdit>("Diag_Memo")->toPlainText().split(u'\n');
    // split() returns at least one item, so last() is valid even for an empty memo, which gives an
    // empty list. Only the piece after the final break goes: "\nA\n" splits into "", "A", "" and
    // becomes "", "A", keeping the real blank line.
    if (lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

bool GuiRig::windowOnScreen() const
{
    // windowHandle() is null until a native window has been created.
    return form->isVisible() || (form->windowHandle() != nullptr && form->windowHandle()->isVisible());
}

bool GuiRig::diagnosticsTabVisible() const
{
    auto* pages = control<QTabWidget>("PageControl1");
    return pages->isTabVisible(pages->indexOf(control<QWidget>("USB_Diag")));
}

void GuiRig::openDiagnosticsPage()
{
    // With the tab already showing, the click on Panel2 is left out.
    if (!diagnosticsTabVisible()) {
        QTest::mouseClick(control<QWidget>("Panel2"), Qt::LeftButton);
    }
    auto* pages = control<QTabWidget>("PageControl1");
    QTabBar* tabs = pages->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(pages->indexOf(control<QWidget>("USB_Diag"))).center());
    // A failing QCOMPARE marks the test as failed but returns only from this helper, so the caller
    // may still run on.
    QCOMPARE(pages->currentWidget(), control<QWidget>("USB_Diag"));
}

void GuiRig::setText(const char* edit, const QString& text)
{
    auto* line = control<QLineEdit>(edit);
    line->clear();
    // Typed key by key, so the edit sees user input and not a programmatic setText().
    QTest::keyClicks(line, text);
}

void GuiRig::click(const char* button) { QTest::mouseClick(control<QPushButton>(button), Qt::LeftButton); }

bool GuiRig::anyLinkOpen() const
{
    for (std::size_t i = 0; i < library->deviceCount(); ++i) {
        if (library->isOpen(i)) {
            return true;
        }
    }
    return false;
}

QStringList GuiRig::linkCalls() const
{
    QStringList calls;
    for (const std::string& call : library->calls) {
        // The log holds other calls too, such as "bitmode 0", which are dropped here.
        if (call.starts_with("open ") || call.starts_with("close ")) {
            calls.append(QString::fromStdString(call));
        }
    }
    return calls;
}

QStringList layoutFaults(const QWidget* root)
{
    QStringList faults;
    const auto name = [](const QWidget* widget) {
        return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                              : widget->objectName();
    };
    for (const QWidget* widget : root->findChildren<QWidget*>()) {
        const QWidget* parent = widget->parentWidget();
        // isVisible() is false under a hidden ancestor, so root must be on screen or nothing gets
        // checked. Windows are skipped because their geometry is not relative to the parent.
        if (!widget->isVisible() || parent == nullptr || widget->isWindow()) {
            continue;
        }
        // The insides of tables and scroll bars are theirs to lay out.
        bool inView = false;
        // The walk starts at the parent, so an item view itself is still checked and only its
        // descendants are passed over.
        for (const QWidget* up = parent; up != nullptr && up != root; up = up->parentWidget()) {
            inView = inView || qobject_cast<const QAbstractItemView*>(up) != nullptr;
        }
        if (inView) {
            continue;
        }
        const QRect place = widget->geometry();
        const QRect room = parent->rect();
        const auto* scrolled = parent->parentWidget() != nullptr
                                   ? qobject_cast<const QAbstractScrollArea*>(parent->parentWidget())
                                   : nullptr;
        const bool scrolls = scrolled != nullptr && scrolled->viewport() == parent;
        // In a scroll area's viewport only the width counts. QRect::right() is left + width - 1:
        // in a view 200 wide the limit is 199, so a widget at x 150 and 60 wide ends at 209 and is
        // reported.
        const bool outside = scrolls ? place.left() < room.left() || place.right() > room.right()
                                     : !room.contains(place);
        if (outside) {
            faults << QStringLiteral("%1 at %2,%3 %4x%5 reaches past %6 (%7x%8)")
                          .arg(name(widget))
                          .arg(place.x())
                          .arg(place.y())
                          .arg(place.width())
                          .arg(place.height())
                          .arg(name(parent))
                          .arg(room.width())
                          .arg(room.height());
        }
        if (const auto* label = qobject_cast<const QLabel*>(widget); label != nullptr && !label->text().isEmpty()) {
            const QRect inside = label->contentsRect();
            // A wrapping label is measured by the height it needs at its present width, any other
            // by its size hint with one pixel of tolerance.
            const bool cut = label->wordWrap() ? label->heightForWidth(label->width()) > label->height()
                                               : label->sizeHint().width() > inside.width() + 1 ||
                                                     label->sizeHint().height() > label->height() + 1;
            if (cut) {
                faults << QStringLiteral("%1 cuts its text \"%2\"").arg(name(widget), label->text());
            }
        }
    }
    return faults;
}

QString errorBoxText(const QString& message)
{
    // Spelled out separately from Vq5320Application::errorBoxText(), which the error box tests
    // compare with it.
    return message + QStringLiteral("\n\nPress OK to ignore and risk data corruption.\nPress Cancel to kill the program.");
}

}  // namespace guitest
