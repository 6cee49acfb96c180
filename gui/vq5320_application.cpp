#include "vq5320_application.h"

#include "input_error.h"

#include <QMessageBox>
#include <QMetaObject>

Vq5320Application::Vq5320Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Vq5320Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const vq5320::InputError& error) {
        // The handler that raised the error is abandoned where it stood.
        if (!askErrorBox(errorBoxText(QString::fromStdString(error.what())))) {
            exitHook_(0);
        }
        return true;
    }
}

QString Vq5320Application::errorBoxText(const QString& message)
{
    QString text = message;
    if (!text.endsWith(u'.')) {
        text += u'.';
    }
    return text + QStringLiteral("\n\nPress OK to ignore and risk data corruption.\nPress Cancel to kill the program.");
}

void Vq5320Application::endProgram(int code)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

bool Vq5320Application::askErrorBox(const QString& text) const
{
    if (errorBoxAnswer_) {
        return errorBoxAnswer_(text);
    }
    // Closing the box counts as Cancel, its escape button.
    QMessageBox box(QMessageBox::Critical, applicationName(), text, QMessageBox::Ok | QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}
