#include "Pty.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// The real program on a real line, ended from outside as a logout, a task manager or Ctrl-C
// ends it, then started again on the same line.
namespace {

const QByteArray kDeviceTypeRequest("\x00\x11\x11", 3);

// The device's end of a line: the master of a pseudo-terminal pair, or the far end of a
// socat pair. portPath() is what the program is told to open.
class DeviceEnd
{
public:
    virtual ~DeviceEnd() = default;
    [[nodiscard]] virtual QString portPath() const = 0;
    [[nodiscard]] virtual int readFd() const = 0;

    // Waits until the program has sent the device-type request, the first thing a program
    // on a silent line sends (after 50 heartbeat ticks).
    [[nodiscard]] bool seesDeviceTypeRequest(int timeoutMs = 8000) const
    {
        QByteArray got;
        const QDeadlineTimer deadline(timeoutMs);
        while (!got.contains(kDeviceTypeRequest) && !deadline.hasExpired()) {
            pollfd pfd{readFd(), POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0)
                continue;
            char buffer[64];
            const ssize_t n = ::read(readFd(), buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, n);
        }
        return got.contains(kDeviceTypeRequest);
    }
};

class PtyEnd : public DeviceEnd
{
public:
    QString portPath() const override { return m_pty.slavePath(); }
    int readFd() const override { return m_pty.masterFd(); }
    [[nodiscard]] int lineFd() const { return m_pty.slaveFd(); }

private:
    Pty m_pty;
};

class SocatEnd : public DeviceEnd
{
public:
    explicit SocatEnd(const QTemporaryDir& dir)
        : m_port(dir.filePath(QStringLiteral("quillet-dev"))),
          m_device(dir.filePath(QStringLiteral("device")))
    {
        m_socat.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + m_port,
                                                QStringLiteral("pty,raw,echo=0,link=") + m_device});
        const QDeadlineTimer deadline(5000);
        while (!(QFile::exists(m_port) && QFile::exists(m_device)) && !deadline.hasExpired())
            QTest::qWait(20);
        m_fd = ::open(QFile::encodeName(m_device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    }
    ~SocatEnd() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_socat.terminate();
        m_socat.waitForFinished(3000);
    }
    QString portPath() const override { return m_port; }
    int readFd() const override { return m_fd; }

private:
    QString m_port;
    QString m_device;
    QProcess m_socat;
    int m_fd = -1;
};

// quillet, copied into a folder of its own so that its quillet.ini (beside the executable)
// is the test's, with the device's port stored as the operator's choice.
class Quillet
{
public:
    Quillet(const QTemporaryDir& dir, const QString& port) : m_port(port)
    {
        m_program = dir.filePath(QStringLiteral("quillet"));
        QFile::copy(QStringLiteral(QUILLET_APP), m_program);
        QFile ini(dir.filePath(QStringLiteral("quillet.ini")));
        if (ini.open(QIODevice::WriteOnly))
            ini.write("serport0\n" + QFile::encodeName(port) + '\n');
    }
    ~Quillet()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    [[nodiscard]] bool start()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(environment);
        m_process.start(m_program, {QStringLiteral("--port"), m_port});
        return m_process.waitForStarted(5000);
    }
    // Sends the signal; true when the program then ended of itself, with exit code 0, or
    // for SIGKILL (a crash, the one signal a program cannot take) when it ended at all.
    [[nodiscard]] bool endWith(int signal)
    {
        ::kill(static_cast<pid_t>(m_process.processId()), signal);
        if (!m_process.waitForFinished(5000))
            return false;
        return signal == SIGKILL ||
               (m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0);
    }

private:
    QString m_program;
    QString m_port;
    QProcess m_process;
};

} // namespace

class TestSignals : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void opensTheLineAgainAfterItEnded_data();
    void opensTheLineAgainAfterItEnded();
    void endsAsCloseDoes_data();
    void endsAsCloseDoes();
};

void TestSignals::initTestCase()
{
    QVERIFY2(QFile::exists(QStringLiteral(QUILLET_APP)), "quillet is not built");
}

void TestSignals::opensTheLineAgainAfterItEnded_data()
{
    QTest::addColumn<bool>("socat");
    QTest::addColumn<int>("signal");

    QTest::newRow("pseudo-terminal pair, SIGTERM") << false << SIGTERM;
    QTest::newRow("socat pair, SIGTERM") << true << SIGTERM;
    // Nothing is put back after a crash: the next run opens the line as it was left.
    QTest::newRow("pseudo-terminal pair, SIGKILL") << false << SIGKILL;
    QTest::newRow("socat pair, SIGKILL") << true << SIGKILL;
}

void TestSignals::opensTheLineAgainAfterItEnded()
{
    QFETCH(bool, socat);
    QFETCH(int, signal);
    if (socat && QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
        QSKIP("socat is not installed");
    QTemporaryDir dir;
    std::unique_ptr<DeviceEnd> device;
    if (socat)
        device = std::make_unique<SocatEnd>(dir);
    else
        device = std::make_unique<PtyEnd>();

    for (int run = 1; run <= 2; ++run) {
        Quillet quillet(dir, device->portPath());
        QVERIFY(quillet.start());
        QVERIFY2(device->seesDeviceTypeRequest(), qPrintable(QStringLiteral("run %1").arg(run)));
        QVERIFY(quillet.endWith(signal));
    }
}

void TestSignals::endsAsCloseDoes_data()
{
    QTest::addColumn<int>("signal");

    QTest::newRow("SIGTERM (logout, task manager)") << SIGTERM;
    QTest::newRow("SIGINT (Ctrl-C)") << SIGINT;
    QTest::newRow("SIGHUP (terminal gone)") << SIGHUP;
}

// The port is closed as Close closes it: its line settings put back, its lock file gone.
void TestSignals::endsAsCloseDoes()
{
    QFETCH(int, signal);
    QTemporaryDir dir;
    PtyEnd device;
    termios before{};
    QCOMPARE(tcgetattr(device.lineFd(), &before), 0);
    Quillet quillet(dir, device.portPath());
    QVERIFY(quillet.start());
    QVERIFY(device.seesDeviceTypeRequest());
    termios inUse{};
    QCOMPARE(tcgetattr(device.lineFd(), &inUse), 0);
    QVERIFY(!sameLine(before, inUse)); // the program set the device's line
    QVERIFY(QFile::exists(lockFile(device.portPath())));

    QVERIFY(quillet.endWith(signal));

    termios after{};
    QCOMPARE(tcgetattr(device.lineFd(), &after), 0);
    QVERIFY(sameLine(before, after));
    QVERIFY(!QFile::exists(lockFile(device.portPath())));
}

QTEST_GUILESS_MAIN(TestSignals)
#include "tst_signals.moc"
