#include "XSession.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

void dieWithTheSuite()
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

} // namespace

XSession::~XSession()
{
    stop();
}

bool XSession::start(QSize screen, bool windowManager)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        const QString candidate =
            QStringLiteral(":%1").arg(QRandomGenerator::global()->bounded(100, 1000));
        if (startServer(candidate, screen) && answers())
            return !windowManager || startWindowManager();
        stop();
        failure = QString::fromLocal8Bit(m_server.readAllStandardError()).trimmed();
    }
    return false;
}

void XSession::useForThisProcess() const
{
    qputenv("DISPLAY", display.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Told there is no session bus, the platform does not try to start one (a try that fails
    // and keeps its buffer).
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

QString XSession::run(const QString& program, const QStringList& arguments) const
{
    QString output;
    return client(program, arguments, &output) ? output : QString();
}

bool XSession::act(const QString& program, const QStringList& arguments) const
{
    return client(program, arguments, nullptr);
}

QProcessEnvironment XSession::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    env.remove(QStringLiteral("QT_SCALE_FACTOR"));
    return env;
}

bool XSession::haveTools(const QStringList& tools, const QString& packages)
{
    for (const QString& tool : tools) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            std::printf("SKIP: %s is missing; install %s (bash tools/setup test does).\n",
                        qPrintable(tool), qPrintable(packages));
            return false;
        }
    }
    return true;
}

bool XSession::client(const QString& program, const QStringList& arguments, QString* output) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return false;
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput());
    return true;
}

bool XSession::startServer(const QString& candidate, QSize screen)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return false;
    m_server.setProgram(QStringLiteral("Xvfb"));
    m_server.setArguments({candidate, QStringLiteral("-displayfd"), QString::number(ready[1]),
                           QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                           // Without this the server resets whenever its last client leaves, and
                           // refuses the next one meanwhile: the window manager after the probe,
                           // the program after a test's tool.
                           QStringLiteral("-noreset"), QStringLiteral("-screen"),
                           QStringLiteral("0"),
                           QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height())});
    m_server.setChildProcessModifier([fd = ready[0]] {
        ::close(fd);
        dieWithTheSuite();
    });
    m_server.start();
    ::close(ready[1]);
    // Xvfb writes its display number early, and ends the line only once it accepts clients;
    // the pipe stays open for that, or the server, unable to write it, gives up. It closes
    // the pipe if it cannot start.
    QByteArray number;
    if (m_server.waitForStarted(5000)) {
        char c = 0;
        while (!number.endsWith('\n') && ::read(ready[0], &c, 1) == 1)
            number.append(c);
    }
    ::close(ready[0]);
    display = QStringLiteral(":") + QString::fromLatin1(number).trimmed();
    return number.endsWith('\n') && display == candidate;
}

bool XSession::answers() const
{
    return act(QStringLiteral("xprop"),
               {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTED")});
}

// openbox as Debian installs it: its own configuration, not whatever a user of this machine
// made of it. It manages the screen once it has named itself on the root window.
bool XSession::startWindowManager()
{
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
    m_windowManager.setProcessEnvironment(env);
    m_windowManager.setChildProcessModifier(&dieWithTheSuite);
    m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!m_windowManager.waitForStarted(5000))
        return false;
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired() && !m_windowManager.waitForFinished(20)) {
        if (run(QStringLiteral("xprop"),
                {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                .contains(QStringLiteral("window id")))
            return true;
    }
    return false;
}

void XSession::stop()
{
    for (QProcess* process : {&m_windowManager, &m_server}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
}
