#include "App.h"
#include "World.h"
#include "p2view.h"
#include "prefw.h"

#include <QMessageBox>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/prctl.h>
#include <unistd.h>

// What the window manager shows as each window's title: the _NET_WM_NAME that the program
// sets on its X windows, read back from a real X server (Xvfb) with xprop. The offscreen
// platform has no such property, so this suite runs under its own Xvfb.
namespace {

// An X server of the suite's own, for the life of the process. It takes a display number
// well away from the ones people and other tools use, and is asked whether it answers
// before the suite trusts it: another server may take or leave the same number meanwhile.
class XServer
{
public:
    bool start()
    {
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (startOn(
                    QStringLiteral(":%1").arg(QRandomGenerator::global()->bounded(100, 1000))) &&
                answers())
                return true;
            stop();
        }
        return false;
    }
    ~XServer() { stop(); }

    QString display;

private:
    bool startOn(const QString& candidate)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return false;
        m_server.setProgram(QStringLiteral("Xvfb"));
        m_server.setArguments({candidate, QStringLiteral("-displayfd"), QString::number(ready[1]),
                               QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                               QStringLiteral("-screen"), QStringLiteral("0"),
                               QStringLiteral("1280x800x24")});
        m_server.setChildProcessModifier([fd = ready[0]] {
            ::close(fd);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlives the suite
        });
        m_server.start();
        ::close(ready[1]);
        // Xvfb writes its display number once it accepts clients, and closes the pipe if
        // it cannot start. The number and its line end may come in two writes: the pipe
        // stays open for the second, or the server, unable to write it, gives up.
        QByteArray number;
        if (m_server.waitForStarted(5000)) {
            char buffer[16];
            while (!number.contains('\n') && number.size() < 16) {
                const ssize_t got = ::read(ready[0], buffer, sizeof buffer);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                number.append(buffer, got);
            }
        }
        ::close(ready[0]);
        display = QStringLiteral(":") + QString::fromLatin1(number).trimmed();
        return number.endsWith('\n') && display == candidate;
    }
    [[nodiscard]] bool answers() const
    {
        QProcess probe;
        probe.start(QStringLiteral("xprop"),
                    {QStringLiteral("-display"), display, QStringLiteral("-root"),
                     QStringLiteral("_NET_SUPPORTED")});
        return probe.waitForFinished(5000) && probe.exitStatus() == QProcess::NormalExit &&
               probe.exitCode() == 0;
    }
    void stop()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        m_server.waitForFinished(3000);
    }

    QProcess m_server;
};

// The window's _NET_WM_NAME as xprop prints it, without quotes.
QString wmName(const QWidget& window)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window.winId()),
                                          QStringLiteral("_NET_WM_NAME")});
    if (!xprop.waitForFinished(5000))
        return QStringLiteral("(xprop did not answer)");
    const QString line = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
    const QRegularExpressionMatch quoted =
        QRegularExpression(QStringLiteral("= \"(.*)\"$")).match(line);
    return quoted.hasMatch() ? quoted.captured(1) : line;
}

} // namespace

class TestTitles : public QObject
{
    Q_OBJECT

private slots:
    void titlesAsTheWindowManagerShowsThem();
};

void TestTitles::titlesAsTheWindowManagerShowsThem()
{
    World world;
    world.start();
    world.view().show();
    world.console().show();
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Quillet"),
                    QStringLiteral("Serial Not Open"));
    box.show();
    for (QWidget* window :
         std::initializer_list<QWidget*>{world.splash.get(), &world.view(), &world.console(), &box})
        QVERIFY(QTest::qWaitForWindowExposed(window));

    QCOMPARE(wmName(*world.splash), QStringLiteral("Quillet 1.0"));
    QCOMPARE(wmName(world.console()), QStringLiteral("Quillet"));
    QCOMPARE(wmName(world.view()), QStringLiteral("P2 Communications View"));
    QCOMPARE(wmName(box), QStringLiteral("Quillet"));
}

int main(int argc, char* argv[])
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()) {
        std::puts("SKIP: the window titles are read from Xvfb with xprop; install the xvfb "
                  "and x11-utils packages (bash tools/setup test does).");
        return 0;
    }
    XServer server;
    if (!server.start()) {
        std::fputs("FAIL: Xvfb did not start\n", stderr);
        return 1;
    }
    qputenv("DISPLAY", server.display.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The X server is the suite's own, with no desktop session and so no session bus; told
    // so, the platform does not try to start one (a try that fails and keeps its buffer).
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    App app(argc, argv); // the program's own application object, with its names
    TestTitles test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_titles.moc"
