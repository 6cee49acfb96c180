// The real error box and the real end of the program: the box is found as
// the active modal widget once the event loop has run, answered like a user
// answers it, and the program's exit code comes from the event loop.
#include "gui_test_support.h"

#include "sim_environment.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <memory>

namespace {

// What the user saw of the box, and whether it was still up when answered.
struct BoxSeen {
    QString text;
    bool stayedUp = false;
};

// Answers the next modal box with the button, after the event loop has run
// for a while with the box up: a box whose loop an exit request ends would be
// gone by then.
void answerNextBox(QMessageBox::StandardButton button, BoxSeen* seen, int attempts = 100)
{
    QTimer::singleShot(10, [button, seen, attempts] {
        QPointer<QMessageBox> box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            if (attempts > 1) {
                answerNextBox(button, seen, attempts - 1);
            }
            return;
        }
        seen->text = box->text();
        QTimer::singleShot(100, [box, button, seen] {
            seen->stayedUp = box != nullptr && box->isVisible() && QApplication::activeModalWidget() == box;
            if (box != nullptr) {
                QTest::mouseClick(box->button(button), Qt::LeftButton);
            }
        });
    });
}

// The program's own event loop until it ends; 99 when it does not end by
// itself within ten seconds.
int runEventLoop()
{
    QTimer::singleShot(10000, [] { QCoreApplication::exit(99); });
    return QCoreApplication::exec();
}

std::unique_ptr<sim::SimUsbLibrary> oneBoard()
{
    std::string error;
    return sim::makeSimulator("VQ5320_A:QM000001", nullptr, &error);
}

}  // namespace

class RealErrorBoxTest : public QObject {
    Q_OBJECT

private slots:
    void init() { static_cast<Vq5320Application*>(QCoreApplication::instance())->setErrorBoxAnswer({}); }

    // The hand-off's box waits for the user, then the program ends with 0.
    void commandLineErrorWaitsForTheAnswer()
    {
        const auto library = oneBoard();
        vq5320::Vq5320Driver driver(*library);
        TMain_Form form(driver, guitest::kProgram, {"1", "abc", "2.4e9", "1", "1", "0", "3", "1"});
        BoxSeen seen;
        answerNextBox(QMessageBox::Ok, &seen);
        form.show();
        QCOMPARE(runEventLoop(), 0);
        QCOMPARE(seen.text, guitest::errorBoxText("\"abc\" is an invalid float."));
        QVERIFY(seen.stayedUp);
        QVERIFY(!library->isOpen(0));
    }

    // A handler's error never leaves through Qt: a click made by code (as
    // accessibility tools make it) shows the box too, and OK goes on.
    void handlerErrorOkGoesOn()
    {
        const auto library = oneBoard();
        vq5320::Vq5320Driver driver(*library);
        TMain_Form form(driver, guitest::kProgram, {});
        form.show();
        form.findChild<QLineEdit*>("CH1_Target_Edit")->setText("abc");
        BoxSeen seen;
        answerNextBox(QMessageBox::Ok, &seen);
        form.findChild<QPushButton*>("Set_CH1_Frequency_BitBtn")->click();
        QCOMPARE(seen.text, guitest::errorBoxText("\"abc\" is an invalid float."));
        QVERIFY(seen.stayedUp);
        QVERIFY(!library->isOpen(0));
        // OK asked for no end: the program goes on until something else ends it.
        QTimer::singleShot(200, [] { QCoreApplication::exit(7); });
        QCOMPARE(runEventLoop(), 7);
        QVERIFY(form.isVisible());
    }

    void handlerErrorCancelEndsTheProgram()
    {
        const auto library = oneBoard();
        vq5320::Vq5320Driver driver(*library);
        TMain_Form form(driver, guitest::kProgram, {});
        form.show();
        form.findChild<QLineEdit*>("CH1_Target_Edit")->setText("abc");
        BoxSeen seen;
        answerNextBox(QMessageBox::Cancel, &seen);
        form.findChild<QPushButton*>("Set_CH1_Frequency_BitBtn")->click();
        QCOMPARE(runEventLoop(), 0);
        QVERIFY(seen.stayedUp);
        QVERIFY(!library->isOpen(0));
    }
};

VQ5320_GUI_TEST_MAIN(RealErrorBoxTest)
#include "tst_real_error_box.moc"
