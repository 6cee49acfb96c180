/*
 * Holds the application object and the message boxes the window's actions use. The box functions
 * are static and look up the running application, so callers need no pointer to it; a hook set
 * there answers in place of the modal box.
 */
#include "vq5320_application.h"

#include <QMessageBox>
#include <QMetaObject>

// Qt keeps referring to argc and argv, so both must outlive this object.
Vq5320Application::Vq5320Application(int& argc, char** argv) : QApplication(argc, argv) {}

QString Vq5320Application::errorBoxText(const QString& message)
{
    QString text = message;
    if (!text.endsWith(u'.')) {
        text += u'.';
    }
    return text + QStringLiteral("\n\nPress OK to ignore and risk data corruption.\nPress Cancel to kill the program.");
}

bool Vq5320Application::showErrorBox(const QString& message)
{
    const QString text = errorBoxText(message);
    // With a plain QApplication, or none, the cast gives null and the real box is used.
    if (const auto* application = dynamic_cast<Vq5320Application*>(QCoreApplication::instance());
        application != nullptr && application->errorBoxAnswer_) {
        return application->errorBoxAnswer_(text);
    }
    // Closing the box counts as Cancel, its escape button.
    QMessageBox box(QMessageBox::Critical, applicationName(), text, QMessageBox::Ok | QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

void Vq5320Application::showInformationBox(const QString& text)
{
    if (const auto* application = dynamic_cast<Vq5320Application*>(QCoreApplication::instance());
        application != nullptr && application->informationHook_) {
        application->informationHook_(text);
        return;
    }
    QMessageBox box(QMessageBox::Information, applicationName(), text, QMessageBox::Ok);
    box.exec();
}

void Vq5320Application::endProgram(int code)
{
    // Queued, because exit() has no effect before the event loop runs.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}
