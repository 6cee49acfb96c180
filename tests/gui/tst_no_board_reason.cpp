// The reason for no board where the window's user looks: one information box
// at start-up and a memo line after List_Cards' own, from the simulated
// library's reasons, the real box, and the vendor library's back end given a
// file that is missing or lacks functions.
#include "gui_test_support.h"

#include "d2xx_library.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTimer>

using guitest::GuiRig;

// Lets the type be a column of test data and be fetched again. It must stand outside any namespace
// and ahead of the first use in addColumn and QFETCH.
Q_DECLARE_METATYPE(usb::MissingDevices)

namespace {

// The path and the detail in this text are those of the "library not loaded" row, so the two have
// to be changed together.
const QString kNotLoaded = QStringLiteral(
    "FTDI's D2XX library /opt/ftdi/libftd2xx.so could not be loaded: wrong ELF class: ELFCLASS32.");
// One arg() call fills both places, since it replaces every occurrence of the lowest marker.
const QString kInstall = QStringLiteral(
    "Install FTDI's D2XX driver, or put %1 beside the program: this build needs %1.")
                             .arg(QString::fromStdString(usb::d2xxLibraryName()));
const QString kTwoRefused =
    QStringLiteral("2 USB devices of the FTDI family were found but could not be opened: no permission.");
const QString kUdevRule = QStringLiteral(
    "The udev rule that lets you use the board is missing: add the rule from the README (\"Using a real board\") "
    "or install the program's package, then plug the board in again.");

// Puts the box together from three paragraphs: the finding, the reason and what to do about it.
QString boxText(const QString& reason, const QString& advice)
{
    return QStringLiteral("No VQ5320 board was found.\n\n") + reason + QStringLiteral("\n\n") + advice;
}

}  // namespace

class NoBoardReasonTest : public QObject {
    Q_OBJECT

private slots:
    void reasons_data()
    {
        QTest::addColumn<QString>("devices");
        QTest::addColumn<usb::MissingDevices>("missing");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QStringList>("listCards");
        using Cause = usb::MissingDevices::Cause;
        // The values are the cause, the library's path, the loader's detail and the number of
        // refused devices. The refused case below uses only the cause and the count.
        const usb::MissingDevices notLoaded{Cause::LibraryNotLoaded, "/opt/ftdi/libftd2xx.so",
                                            "wrong ELF class: ELFCLASS32", 0};
        const usb::MissingDevices refused{Cause::NoPermission, {}, {}, 2};
        QTest::newRow("library not loaded") << "" << notLoaded << QStringList{boxText(kNotLoaded, kInstall)}
                                            << QStringList{"", "NO VQ5320 CARDS FOUND.", kNotLoaded};
        QTest::newRow("no permission") << "" << refused << QStringList{boxText(kTwoRefused, kUdevRule)}
                                       << QStringList{"", "NO VQ5320 CARDS FOUND.", kTwoRefused};
        // A default record carries no reason, so there is neither a box nor an extra memo line.
        QTest::newRow("plainly none attached") << "" << usb::MissingDevices{} << QStringList{}
                                               << QStringList{"", "NO VQ5320 CARDS FOUND."};
        // One usable board is enough to keep the reason back, although the library still reports
        // refused devices.
        QTest::newRow("a board found, another refused")
            << "VQ5320_A:QM000001" << refused << QStringList{}
            << QStringList{"", "VQ5320 #1 Detected, S/N = QM000001, Desc = VQ5320_A"};
    }

    // The specified lines stay as they are; the reason follows them.
    void reasons()
    {
        QFETCH(QString, devices);
        QFETCH(usb::MissingDevices, missing);
        QFETCH(QStringList, boxes);
        QFETCH(QStringList, listCards);
        const QByteArray list = devices.toLatin1();
        GuiRig rig(list.constData());
        // This must be set before start(), because the box comes up during the first show.
        rig.library->missing = missing;
        rig.start();
        QCOMPARE(rig.informationBoxTexts, boxes);
        QVERIFY(rig.errorBoxTexts.isEmpty());
        QVERIFY(rig.form->isVisible());
        // At start-up the memo has only the plain finding; the reason itself goes to the box.
        if (devices.isEmpty()) {
            QCOMPARE(rig.memoLines(), (QStringList{"", "NO VQ5320 cards found."}));
        }
        rig.openDiagnosticsPage();
        // Clearing the start-up lines leaves the memo with nothing but what List_Cards writes.
        rig.click("Clear_Screen_Button");
        rig.click("List_Cards_Button");
        QCOMPARE(rig.memoLines(), listCards);
        // The list is the same as before the click, so List_Cards brings up no second box.
        QCOMPARE(rig.informationBoxTexts, boxes);
    }

    // The vendor library's back end, given a file it cannot use.
    void d2xxBackEnd_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("detail");
        // Windows words its reason in the system's language (and wine in its
        // own): there only its presence is checked.
#ifdef Q_OS_WIN
        QTest::newRow("missing file") << "/nonexistent.so" << QString();
#else
        QTest::newRow("missing file") << "/nonexistent.so" << "No such file or directory";
#endif
        // The file exists but lacks two functions. The user gets the same "could not be loaded"
        // message, with the absent functions named as the reason.
        QTest::newRow("lacks functions") << VQ5320_PARTIAL_D2XX << "it has no FT_SetBitMode, FT_Write";
    }

    void d2xxBackEnd()
    {
        QFETCH(QString, path);
        QFETCH(QString, detail);
        usb::D2xxLibrary library(path.toStdString());
        vq5320::Vq5320Driver driver(library);
        QStringList boxes;
        auto* application = static_cast<Vq5320Application*>(QCoreApplication::instance());
        // The hook takes the text in place of a modal box, which would otherwise hold up show()
        // until somebody clicked it.
        application->setInformationBoxHook([&](const QString& text) { boxes.append(text); });
        // The hook refers to the local list, so it must go before the list does. The guard sees to
        // that also when a failed check leaves the function early.
        const auto unhook = qScopeGuard([application] { application->setInformationBoxHook({}); });
        TMain_Form form(driver, guitest::kProgram, {});
        form.show();
        QCOMPARE(boxes.size(), 1);
        const QString loaded = QStringLiteral("FTDI's D2XX library %1 could not be loaded: ").arg(path);
        const auto reasonAt = boxes[0].indexOf(loaded);
        QVERIFY2(reasonAt >= 0, qPrintable(boxes[0]));
        // Keeps what follows the colon up to the end of that line, which cuts off the advice in
        // the next paragraph.
        const QString reason = boxes[0].mid(reasonAt + loaded.size()).section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(!reason.trimmed().isEmpty(), qPrintable(boxes[0]));
        // With no detail in the row this holds for any text, so there the check above is the one
        // that counts.
        QVERIFY2(reason.contains(detail), qPrintable(boxes[0]));
        QVERIFY(boxes[0].endsWith(kInstall));
    }

    // The real box: the program goes on once the user has read it.
    void realBox()
    {
        static_cast<Vq5320Application*>(QCoreApplication::instance())->setInformationBoxHook({});
        usb::D2xxLibrary library("/nonexistent.so");
        vq5320::Vq5320Driver driver(library);
        TMain_Form form(driver, guitest::kProgram, {});
        QString seen;
        // The timer is started before show(), because the box runs its own event loop inside that
        // call. The timer fires within that loop, reads the text and clicks OK, which lets show()
        // return.
        QTimer::singleShot(50, [&seen] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen = box->text();
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            }
        });
        form.show();
        // If no box came up, the text is still empty and this check fails.
        QVERIFY2(seen.startsWith(QStringLiteral("No VQ5320 board was found.\n\nFTDI's D2XX library /nonexistent.so")),
                 qPrintable(seen));
        QVERIFY(form.isVisible());
    }
};

VQ5320_GUI_TEST_MAIN(NoBoardReasonTest)
#include "tst_no_board_reason.moc"
