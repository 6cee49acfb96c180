// The program's application object and its standard error box, which reports
// the conversion and range errors of the window's actions.
#pragma once

#include <QApplication>
#include <QString>

#include <functional>

class Vq5320Application : public QApplication {
public:
    // Answers the error box: true for OK, false for Cancel.
    using ErrorBoxAnswer = std::function<bool(const QString& text)>;

    Vq5320Application(int& argc, char** argv);

    // Replaces the modal box, for tests; an empty answer restores the box.
    void setErrorBoxAnswer(ErrorBoxAnswer answer) { errorBoxAnswer_ = std::move(answer); }
    // Replaces the information box, for tests; empty restores the box.
    void setInformationBoxHook(std::function<void(const QString& text)> hook) { informationHook_ = std::move(hook); }

    // The box's text for an error message.
    static QString errorBoxText(const QString& message);

    // Shows the standard error box for the message and waits for the user:
    // true for OK, false for Cancel or a box closed otherwise.
    static bool showErrorBox(const QString& message);

    // An information box the user closes with OK; the program goes on.
    static void showInformationBox(const QString& text);

    // Ends the event loop with the code, also when it has not started yet:
    // the request waits in the event queue.
    static void endProgram(int code);

private:
    ErrorBoxAnswer errorBoxAnswer_;
    std::function<void(const QString& text)> informationHook_;
};
