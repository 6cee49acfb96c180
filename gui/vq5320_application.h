// The program's application object: catches the conversion and range errors
// that escape the window's handlers and reports them in the standard error box.
#pragma once

#include <QApplication>
#include <QString>

#include <functional>

class Vq5320Application : public QApplication {
public:
    // Answers the error box: true for OK, false for Cancel.
    using ErrorBoxAnswer = std::function<bool(const QString& text)>;
    using ExitHook = std::function<void(int code)>;

    Vq5320Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Replaces the modal box, for tests; an empty answer restores the box.
    void setErrorBoxAnswer(ErrorBoxAnswer answer) { errorBoxAnswer_ = std::move(answer); }
    // What Cancel does; by default endProgram.
    void setExitHook(ExitHook hook) { exitHook_ = std::move(hook); }

    // The box's text for an error message.
    static QString errorBoxText(const QString& message);

    // Ends the event loop with the code, also when it has not started yet:
    // the request waits in the event queue.
    static void endProgram(int code);

private:
    bool askErrorBox(const QString& text) const;

    ErrorBoxAnswer errorBoxAnswer_;
    ExitHook exitHook_ = endProgram;
};
