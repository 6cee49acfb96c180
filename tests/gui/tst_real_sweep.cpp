// The real program as a user starts it: vq5320_gui without parameters on an X
// server of the test's own, on the simulated board, driven through the X
// server with xdotool's keys and clicks: Alt+W for the Sweep page, Alt+R to
// run, Alt+T to stop, then the Close button. Whether the sweep was stopped
// first or the window closed while it ran, the program must end by itself
// with 0, its link closed, with no frame cut and no word after the stop. A
// setting typed before Close must be the one the next start sweeps with.
#include "xvfb_session.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <csignal>
#include <sys/types.h>

namespace {

// Generous, for a loaded machine: each step is polled up to this long.
constexpr int kTimeoutMs = 60000;
// The centre of Close_BitBtn in the fixed 675x418 form (main_form.ui: 571,362
// 95x36). Without a window manager the window has no frame.
constexpr int kCloseX = 618;
constexpr int kCloseY = 380;
// A slow bit-bang clock: a register frame's 100 pin bytes take 5 ms, a point
// 30 ms, so that the default 101-point sweep lasts about 3 s and the keys and
// the click land in its middle, most likely while a frame is on its way.
constexpr const char* kPinRate = "20000";
// What the sweep sends while the other channel keeps running: the channel's
// output switched on (one word), then the frequency of each point (six
// words); 100 pin bytes a word.
constexpr qsizetype kSwitchWords = 1;
constexpr qsizetype kWordsPerPoint = 6;
constexpr qint64 kBytesPerWord = 100;
constexpr qsizetype kDefaultPoints = 101;
// The step typed into the Sweep page: over the default 2400 to 2500 MHz it
// makes 3 points where the default 1 MHz step makes 101.
constexpr const char* kTypedStep = "50 MHz";
constexpr qsizetype kTypedStepPoints = 3;
// The keyboard's way to the Step field once Alt+W has shown the Sweep page:
// the focus starts on the page tabs, then Tab goes through the two controls
// below the pages (the board box, Close), the page's settings column, its
// Channel, Sweep, Start and Stop, to Step.
const QStringList kKeysToStep(8, QStringLiteral("Tab"));

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList lines(const QString& path)
{
    QStringList all = QString::fromLatin1(contents(path)).split(u'\n');
    if (all.last().isEmpty()) {
        all.removeLast();
    }
    return all;
}

// The program under test, killed when a failed check leaves it running.
class Program : public QProcess {
public:
    ~Program() override
    {
        if (state() != QProcess::NotRunning) {
            kill();
            waitForFinished();
        }
    }
};

}  // namespace

class RealSweepTest : public QObject {
    Q_OBJECT

    xvfb::Session xvfb_{VQ5320_XVFB, VQ5320_XDOTOOL};

    std::optional<QString> xdotool(const QStringList& arguments) const { return xvfb_.xdotool(arguments, kTimeoutMs); }

    // The program's visible window, once mapped; Qt's helper windows of the
    // same class are never mapped.
    QString programWindow() const
    {
        const auto found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                    QStringLiteral("--class"), QStringLiteral("vq5320_gui")});
        return found ? found->section(u'\n', 0, 0) : QString();
    }

    // Starts the program without parameters on the simulated board, which
    // writes its capture into a folder; what the window keeps for its next
    // start goes into another. False when it did not start.
    bool startProgram(QProcess& program, const QString& capture, const QString& config) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& name : environment.keys()) {
            if (name.startsWith(QStringLiteral("VQ5320_")) || name.startsWith(QStringLiteral("QT_")) ||
                name == QStringLiteral("WAYLAND_DISPLAY")) {
                environment.remove(name);
            }
        }
        environment.insert(QStringLiteral("DISPLAY"), xvfb_.display());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("VQ5320_USB"), QStringLiteral("simulator"));
        environment.insert(QStringLiteral("VQ5320_SIM_DEVICES"), QStringLiteral("VQ5320_A:QM000001"));
        environment.insert(QStringLiteral("VQ5320_SIM_CAPTURE"), capture);
        environment.insert(QStringLiteral("VQ5320_SIM_PIN_RATE"), QString::fromLatin1(kPinRate));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(VQ5320_GUI_PROGRAM), {});
        return program.waitForStarted(kTimeoutMs);
    }

    // The program's window once it is mapped (the start-up has run by then),
    // focused for xdotool's keys; empty when the program ended first or the
    // window did not come in time.
    QString focusedWindow(const QProcess& program) const
    {
        QString window;
        const bool shownOrEnded = QTest::qWaitFor(
            [&] { return !(window = programWindow()).isEmpty() || program.state() == QProcess::NotRunning; }, kTimeoutMs);
        if (!shownOrEnded || window.isEmpty() ||
            !xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window})) {
            return {};
        }
        return window;
    }

    bool clickClose(const QString& window) const
    {
        return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(kCloseX),
                        QString::number(kCloseY), QStringLiteral("click"), QStringLiteral("1")})
            .has_value();
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(xvfb_.start(kTimeoutMs, &error), qPrintable(error));
    }

    void cleanupTestCase() { xvfb_.stop(); }

    void sweepEndsCleanly_data()
    {
        QTest::addColumn<bool>("stopFirst");
        // 0: the window is closed with its Close button.
        QTest::addColumn<int>("signal");
        QTest::newRow("Stop, then Close") << true << 0;
        QTest::newRow("Close while sweeping") << false << 0;
        QTest::newRow("SIGTERM while sweeping") << false << int(SIGTERM);
        QTest::newRow("SIGHUP while sweeping") << false << int(SIGHUP);
        QTest::newRow("Ctrl-C while sweeping") << false << int(SIGINT);
    }

    void sweepEndsCleanly()
    {
        QFETCH(bool, stopFirst);
        QFETCH(int, signal);
        QTemporaryDir capture;
        QVERIFY(capture.isValid());
        const QString log = capture.filePath(QStringLiteral("QM000001.log"));
        const QString bin = capture.filePath(QStringLiteral("QM000001.bin"));
        const QString link = capture.filePath(QStringLiteral("QM000001.link"));

        Program program;
        QVERIFY2(startProgram(program, capture.path(), capture.filePath(QStringLiteral("config"))),
                 qPrintable(program.errorString()));

        // The start-up runs before the window is mapped: once it is visible,
        // the start-up's words are in the capture.
        const QString window = focusedWindow(program);
        QVERIFY2(!window.isEmpty(), program.readAll().constData());
        const qsizetype startUpWords = lines(log).size();
        const qint64 startUpBytes = contents(bin).size();
        const QStringList startUpLink = lines(link);
        QVERIFY(startUpWords > 0);
        QVERIFY(!startUpLink.isEmpty() && startUpLink.last() == QStringLiteral("close"));

        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("alt+w")}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("alt+r")}));
        // A point is in and the next one on its way.
        QTRY_VERIFY_WITH_TIMEOUT(lines(log).size() > startUpWords + kSwitchWords + kWordsPerPoint, kTimeoutMs);
        qsizetype wordsAtStop = -1;
        if (stopFirst) {
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("alt+t")}));
            // The sweep's own open of the link, then its close.
            QTRY_VERIFY_WITH_TIMEOUT(lines(link).size() == startUpLink.size() + 2, kTimeoutMs);
            wordsAtStop = lines(log).size();
        }
        if (signal != 0) {
            // What a log-out, systemctl stop or a closed terminal sends.
            QCOMPARE(::kill(pid_t(program.processId()), signal), 0);
        } else {
            QVERIFY(clickClose(window));
        }

        QVERIFY2(program.waitForFinished(kTimeoutMs), "the program did not end");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        // As the console tool: 128 + the signal's number.
        QVERIFY2(program.exitCode() == (signal != 0 ? 128 + signal : 0), program.readAll().constData());

        // The link: the sweep opened it once and closed it last.
        const QStringList events = lines(link);
        QCOMPARE(events.mid(startUpLink.size()), QStringList({QStringLiteral("open"), QStringLiteral("close")}));
        // No frame cut: 100 pin bytes a latched word, the latch lines idle high
        // at the end.
        const QStringList words = lines(log);
        const QByteArray pins = contents(bin);
        QCOMPARE(pins.size() - startUpBytes, kBytesPerWord * (words.size() - startUpWords));
        QCOMPARE(pins.back() & 0x03, 0x03);
        // Whole points on the swept channel only, fewer than the sweep has:
        // it ended in its middle.
        const QStringList swept = words.mid(startUpWords);
        for (const QString& word : swept) {
            QVERIFY2(word.startsWith(QStringLiteral("CH1 ")), qPrintable(word));
        }
        QCOMPARE((swept.size() - kSwitchWords) % kWordsPerPoint, 0);
        const qsizetype points = (swept.size() - kSwitchWords) / kWordsPerPoint;
        QVERIFY2(points >= 1 && points < kDefaultPoints, qPrintable(QString::number(points)));
        if (stopFirst) {
            QCOMPARE(words.size(), wordsAtStop);
        }
        qInfo("%lld points loaded before the sweep ended", static_cast<long long>(points));
    }

    // A step typed into the Sweep page and the window closed: the settings
    // file holds it, and the next start sweeps with it.
    void settingsKeptForNextStart()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString config = folder.filePath(QStringLiteral("config"));
        // A capture folder for each start.
        QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("first")));
        QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("second")));
        {
            Program program;
            QVERIFY2(startProgram(program, folder.filePath(QStringLiteral("first")), config),
                     qPrintable(program.errorString()));
            const QString window = focusedWindow(program);
            QVERIFY2(!window.isEmpty(), program.readAll().constData());
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("alt+w")}));
            QVERIFY(xdotool(QStringList{QStringLiteral("key")} + kKeysToStep));
            // Tab selects the field's text already; Ctrl+A makes sure.
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")}));
            QVERIFY(xdotool({QStringLiteral("type"), QString::fromLatin1(kTypedStep)}));
            QVERIFY(clickClose(window));
            QVERIFY2(program.waitForFinished(kTimeoutMs), "the program did not end");
            QCOMPARE(program.exitStatus(), QProcess::NormalExit);
            QVERIFY2(program.exitCode() == 0, program.readAll().constData());
        }
        const QSettings kept(config + QStringLiteral("/Quellmar/vq5320.ini"), QSettings::IniFormat);
        QCOMPARE(kept.value(QStringLiteral("sweep/step")).toString(), QString::fromLatin1(kTypedStep));

        const QString capture = folder.filePath(QStringLiteral("second"));
        Program program;
        QVERIFY2(startProgram(program, capture, config), qPrintable(program.errorString()));
        const QString window = focusedWindow(program);
        QVERIFY2(!window.isEmpty(), program.readAll().constData());
        const QString log = capture + QStringLiteral("/QM000001.log");
        const QString link = capture + QStringLiteral("/QM000001.link");
        const qsizetype startUpWords = lines(log).size();
        const qsizetype startUpLinks = lines(link).size();
        QVERIFY(startUpWords > 0);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("alt+w")}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("alt+r")}));
        // The sweep's open of the link, then its close at the sweep's end.
        QTRY_VERIFY_WITH_TIMEOUT(lines(link).size() == startUpLinks + 2, kTimeoutMs);
        QCOMPARE(lines(link).mid(startUpLinks), QStringList({QStringLiteral("open"), QStringLiteral("close")}));
        const QStringList swept = lines(log).mid(startUpWords);
        for (const QString& word : swept) {
            QVERIFY2(word.startsWith(QStringLiteral("CH1 ")), qPrintable(word));
        }
        QCOMPARE(swept.size(), kSwitchWords + kTypedStepPoints * kWordsPerPoint);
        QVERIFY(clickClose(window));
        QVERIFY2(program.waitForFinished(kTimeoutMs), "the program did not end");
        QVERIFY2(program.exitCode() == 0, program.readAll().constData());
    }
};

QTEST_GUILESS_MAIN(RealSweepTest)
#include "tst_real_sweep.moc"
