// Entry of vq5320_gui: the USB back end, the driver, the application object
// and the main window, then the event loop.
#include "board_keeping.h"
#include "bus_mode.h"
#include "stop_signal_watch.h"
#include "usb_backend.h"
#include "vq5320_driver.h"
#include "vq5320_gui.h"

#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kUsage =
    "Usage: vq5320_gui [CARD CH1_HZ CH2_HZ CH1_ON CH2_ON CH1_AMP CH2_AMP REF]\n"
    "   or: vq5320_gui --help | --version\n"
    "\n"
    "Without parameters, opens the window on the VQ5320 boards: it lists them, resets\n"
    "card 1 and loads channel 1's target.\n"
    "\n"
    "With parameters the window does not appear, and the program ends with exit code\n"
    "0, printing nothing: the eight parameters set board CARD up as vq5320_cli does\n"
    "(see vq5320_cli --help); a bad number text shows an error box. Fewer than five\n"
    "parameters, or Load_Script as the first, do nothing.\n"
    "\n"
    "Environment: VQ5320_USB = d2xx, libftdi or simulator picks the USB back end;\n"
    "VQ5320_BUS = frame sends each register frame in one USB write.\n";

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
    // Answered before the application object exists, so that they need no
    // display: the manual page is made from them.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("vq5320_gui " VQ5320_VERSION);
        return 0;
    }
    Vq5320Application application(argc, argv);
    const auto library = makeUsbLibrary("vq5320_gui");
    if (library == nullptr) {
        return 1;
    }
    // One program at a time may use a board: the keeper is asked at each open.
    const auto keeper = makeBoardKeeper("vq5320_gui");
    vq5320::Vq5320Driver driver(*library, keeper.get());
    driver.setBusMode(busModeFromEnvironment());
    // The executable's own path: the first argument need not name it (on
    // Windows it is whatever the caller wrote).
    TMain_Form form(driver, QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1));
    // A stop signal ends the window as the console tool ends: the sweep after
    // its point, the links closed, then 128 + the signal's number.
    StopSignalWatch stopWatch;
    QObject::connect(&stopWatch, &StopSignalWatch::stopRequested, &form,
                     [&form](int signal) { form.endForSignal(signal); });
    form.show();
    if (const QString file = qEnvironmentVariable("VQ5320_SCREENSHOT"); !file.isEmpty()) {
        saveScreenshotLater(form, file);
    }
    return application.exec();
}
