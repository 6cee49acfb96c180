// Entry of vq5320_gui: the USB back end, the driver, the application object
// and the main window, then the event loop.
#include "bus_mode.h"
#include "usb_backend.h"
#include "vq5320_driver.h"
#include "vq5320_gui.h"

#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace {

// VQ5320_SCREENSHOT=FILE saves the window as the screen shows it once
// start-up is done, then ends the program: pictures for the documentation.
void saveScreenshotLater(QWidget& window, const QString& file)
{
    QTimer::singleShot(1000, &window, [&window, file] {
        if (!window.screen()->grabWindow(window.winId()).save(file)) {
            std::fprintf(stderr, "vq5320_gui: cannot save the screenshot %s\n", qPrintable(file));
        }
        QCoreApplication::exit(0);
    });
}

}  // namespace

int main(int argc, char** argv)
{
    Vq5320Application application(argc, argv);
    const auto library = makeUsbLibrary();
    vq5320::Vq5320Driver driver(*library);
    driver.setBusMode(busModeFromEnvironment());
    TMain_Form form(driver, QCoreApplication::arguments());
    form.show();
    if (const QString file = qEnvironmentVariable("VQ5320_SCREENSHOT"); !file.isEmpty()) {
        saveScreenshotLater(form, file);
    }
    return application.exec();
}
