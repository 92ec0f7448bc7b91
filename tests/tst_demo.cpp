#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// The demo as it starts on a machine without a display: tools/vnc-demo with the real program,
// reached as a user reaches it, through VNC. Each run is started on a port the suite picked
// free, and ended as Ctrl-C in its terminal ends it.
namespace {

constexpr int kConsoleWidth = 348;
constexpr int kConsoleHeight = 456;

// A port that nothing on this machine listens on right now.
quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// One address of this machine, as the system gives it (an IPv6 link-local address keeps its
// interface).
struct Address
{
    QString text;
    sockaddr_storage socket{};
};

QList<Address> machineAddresses(bool loopback)
{
    QList<Address> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return found;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        const sockaddr* a = entry->ifa_addr;
        if (!a || (a->sa_family != AF_INET && a->sa_family != AF_INET6) ||
            !(entry->ifa_flags & IFF_UP) || bool(entry->ifa_flags & IFF_LOOPBACK) != loopback)
            continue;
        Address address;
        std::memcpy(&address.socket, a,
                    a->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw =
            a->sa_family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(a)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr);
        ::inet_ntop(a->sa_family, raw, text, sizeof text);
        address.text =
            QString::fromLatin1(text) + QLatin1Char('%') + QString::fromLocal8Bit(entry->ifa_name);
        found.append(address);
    }
    ::freeifaddrs(list);
    return found;
}

// A TCP connection from the suite, or the reason there is none.
class Connection
{
public:
    Connection(sockaddr_storage address, quint16 port)
    {
        if (address.ss_family == AF_INET)
            reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(port);
        else
            reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(port);
        const socklen_t length =
            address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        m_fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_fd < 0) {
            m_error = errno;
            return;
        }
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            if (errno != EINPROGRESS) {
                m_error = errno;
                return;
            }
            pollfd pfd{m_fd, POLLOUT, 0};
            if (::poll(&pfd, 1, 5000) != 1) {
                m_error = ETIMEDOUT;
                return;
            }
            socklen_t size = sizeof m_error;
            ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &m_error, &size);
        }
    }
    ~Connection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    [[nodiscard]] bool connected() const { return m_fd >= 0 && m_error == 0; }
    [[nodiscard]] int error() const { return m_error; }

    // Exactly count bytes, or what came before the peer closed or 5 s passed.
    QByteArray read(int count)
    {
        QByteArray got;
        const QDeadlineTimer deadline(5000);
        while (got.size() < count && !deadline.hasExpired()) {
            pollfd pfd{m_fd, POLLIN, 0};
            if (::poll(&pfd, 1, int(deadline.remainingTime())) != 1)
                break;
            char buffer[256];
            const ssize_t n =
                ::read(m_fd, buffer, std::min<std::size_t>(sizeof buffer, count - got.size()));
            if (n <= 0)
                break;
            got.append(buffer, n);
        }
        return got;
    }
    bool write(const QByteArray& bytes)
    {
        return ::write(m_fd, bytes.constData(), std::size_t(bytes.size())) == bytes.size();
    }

private:
    int m_fd = -1;
    int m_error = 0;
};

quint32 bigEndian(const QByteArray& bytes, int at, int size)
{
    quint32 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

// A VNC viewer's start: the protocol handshake without a password, as the demo serves it.
// Gives the size of the screen served, or an empty size with the reason in why.
QSize vncHandshake(Connection& c, QString& why)
{
    const QByteArray version = c.read(12);
    if (!version.startsWith("RFB 003.")) {
        why = QStringLiteral("no VNC greeting: \"%1\"").arg(QString::fromLatin1(version));
        return {};
    }
    if (version == "RFB 003.003\n") {
        c.write(version);
        if (bigEndian(c.read(4), 0, 4) != 1) {
            why = QStringLiteral("the server asks for a password");
            return {};
        }
    } else {
        c.write("RFB 003.008\n");
        const QByteArray count = c.read(1);
        const QByteArray types = count.isEmpty() ? QByteArray() : c.read(quint8(count.at(0)));
        if (!types.contains('\x01')) {
            why = QStringLiteral("the server offers no access without a password");
            return {};
        }
        c.write(QByteArray(1, '\x01'));
        if (c.read(4) != QByteArray(4, '\0')) {
            why = QStringLiteral("the server refused access without a password");
            return {};
        }
    }
    c.write(QByteArray(1, '\x01')); // shared: the demo's own viewer may stay connected
    const QByteArray init = c.read(24);
    if (init.size() < 24) {
        why = QStringLiteral("the server sent no screen");
        return {};
    }
    c.read(int(bigEndian(init, 20, 4))); // the desktop's name
    return {int(bigEndian(init, 0, 2)), int(bigEndian(init, 2, 2))};
}

// Presses and releases a key (an X keysym) through the viewer's connection.
void pressKey(Connection& c, quint32 keysym)
{
    for (const char down : {'\x01', '\x00'}) {
        QByteArray event(8, '\0');
        event[0] = 4; // key event
        event[1] = down;
        for (int i = 0; i < 4; ++i)
            event[4 + i] = char(keysym >> (8 * (3 - i)));
        c.write(event);
    }
}

sockaddr_storage loopback4()
{
    sockaddr_storage address{};
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The rectangle that a window covers in a screenshot of an otherwise empty (black) desktop:
// the columns and rows with more lit pixels than a mouse pointer has.
QRect windowIn(const QImage& shot)
{
    constexpr int kLit = 40;
    constexpr int kMoreThanAPointer = 60;
    QList<int> columns(shot.width(), 0);
    QList<int> rows(shot.height(), 0);
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if (qGray(shot.pixel(x, y)) > kLit) {
                ++columns[x];
                ++rows[y];
            }
        }
    }
    const auto span = [](const QList<int>& counts) {
        int first = -1;
        int last = -1;
        for (int i = 0; i < counts.size(); ++i) {
            if (counts[i] > kMoreThanAPointer) {
                first = first < 0 ? i : first;
                last = i;
            }
        }
        return std::pair{first, last};
    };
    const auto [left, right] = span(columns);
    const auto [top, bottom] = span(rows);
    return left < 0 || top < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// One run of the headless demo, in a session of its own as a terminal would start it, with
// a copy of the program whose quillet.ini is the suite's.
class Demo
{
public:
    explicit Demo(quint16 basePort)
    {
        const QString program = m_folder.filePath(QStringLiteral("quillet"));
        QFile::copy(QStringLiteral(QUILLET_APP), program);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("QUILLET_VNC_PORT"), QString::number(basePort));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setChildProcessModifier([] { ::setsid(); });
        m_process.start(QStringLiteral("bash"),
                        {QStringLiteral(QUILLET_VNC_DEMO), program, QStringLiteral("--demo")});
    }
    ~Demo()
    {
        if (m_process.state() != QProcess::NotRunning) {
            interrupt();
            if (m_process.state() != QProcess::NotRunning) {
                ::kill(-pid_t(m_process.processId()), SIGKILL);
                m_process.waitForFinished(3000);
            }
        }
        // A server left behind by a run that had to be killed: its lock file names it.
        QFile lock(QStringLiteral("/tmp/.X%1-lock").arg(m_display.mid(1)));
        if (!m_display.isEmpty() && lock.open(QIODevice::ReadOnly)) {
            const pid_t server = lock.readAll().trimmed().toInt();
            QFile name(QStringLiteral("/proc/%1/comm").arg(server));
            if (server > 0 && name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "Xvnc")
                ::kill(server, SIGTERM);
        }
    }
    Demo(const Demo&) = delete;
    Demo& operator=(const Demo&) = delete;

    // The port the run says it serves on, once it says so (0 if it ends or stays silent).
    quint16 announcedPort()
    {
        static const QRegularExpression served(QStringLiteral("localhost:(\\d+)"));
        static const QRegularExpression display(QStringLiteral("display (:\\d+)"));
        const QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            m_output += QString::fromLocal8Bit(m_process.readAll());
            if (const QRegularExpressionMatch m = served.match(m_output); m.hasMatch()) {
                m_display = display.match(m_output).captured(1);
                return quint16(m.captured(1).toUInt());
            }
            if (m_process.state() == QProcess::NotRunning)
                break;
            m_process.waitForReadyRead(200);
        }
        return 0;
    }
    // Ctrl-C in the run's terminal: the signal goes to its whole foreground group.
    void interrupt()
    {
        ::kill(-pid_t(m_process.processId()), SIGINT);
        m_process.waitForFinished(15000);
        m_output += QString::fromLocal8Bit(m_process.readAll());
    }
    [[nodiscard]] bool endedCleanly() const
    {
        return m_process.state() == QProcess::NotRunning &&
               m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    [[nodiscard]] QString output() const { return m_output; }
    [[nodiscard]] QString display() const { return m_display; }

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    QString m_output;
    QString m_display;
};

// The served screen as a VNC viewer shows it, saved at path.
QImage screenshot(quint16 port, const QString& path)
{
    QFile::remove(path);
    QProcess viewer;
    viewer.start(QStringLiteral("vncsnapshot"),
                 {QStringLiteral("-quiet"), QStringLiteral("-encodings"), QStringLiteral("raw"),
                  QStringLiteral("-quality"), QStringLiteral("95"),
                  QStringLiteral("127.0.0.1::%1").arg(port), path});
    if (!viewer.waitForFinished(20000))
        viewer.kill();
    viewer.waitForFinished(3000);
    return QImage(path);
}

// Waits until the served screen shows a window: the program is up.
bool showsAWindow(quint16 port)
{
    QTemporaryDir shots;
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (!windowIn(screenshot(port, shots.filePath(QStringLiteral("screen.jpg")))).isEmpty())
            return true;
        QTest::qWait(200);
    }
    return false;
}

QString served(quint16 port, sockaddr_storage address = loopback4())
{
    Connection c(address, port);
    if (!c.connected())
        return QStringLiteral("connection failed: %1")
            .arg(QString::fromLocal8Bit(strerror(c.error())));
    QString why;
    const QSize screen = vncHandshake(c, why);
    return screen.isEmpty() ? why : QString();
}

} // namespace

class TestDemo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void servedOnLoopback_data();
    void servedOnLoopback();
    void refusedOnTheMachinesOtherAddresses();
    void consoleWhollyOnTheServedScreen();
    void secondRunTakesTheNextFreePort();
    void cleanupTestCase();

private:
    std::unique_ptr<Demo> m_demo;
    quint16 m_port = 0;
};

void TestDemo::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("vncsnapshot")).isEmpty())
        QSKIP("the served screen is taken with the vncsnapshot viewer; install the vncsnapshot "
              "package (bash tools/setup test does)");
    const quint16 base = freePort();
    QVERIFY(base != 0);
    m_demo = std::make_unique<Demo>(base);
    // Another program may have taken the port since it was found free; the run then says
    // which one it took instead.
    m_port = m_demo->announcedPort();
    QVERIFY2(m_port >= base, qPrintable(m_demo->output()));
    QVERIFY2(showsAWindow(m_port), qPrintable(m_demo->output()));
}

void TestDemo::servedOnLoopback_data()
{
    QTest::addColumn<QByteArray>("address");
    for (const Address& a : machineAddresses(true))
        QTest::newRow(qPrintable(a.text))
            << QByteArray(reinterpret_cast<const char*>(&a.socket), sizeof a.socket);
}

void TestDemo::servedOnLoopback()
{
    QFETCH(QByteArray, address);
    sockaddr_storage socket{};
    std::memcpy(&socket, address.constData(), sizeof socket);
    QCOMPARE(served(m_port, socket), QString());
}

// Anyone who reaches the machine through another of its addresses finds nothing to drive.
void TestDemo::refusedOnTheMachinesOtherAddresses()
{
    const QList<Address> others = machineAddresses(false);
    if (others.isEmpty())
        QSKIP("this machine has no address besides loopback to try the demo's port on");
    for (const Address& a : others) {
        const Connection c(a.socket, m_port);
        QVERIFY2(!c.connected(), qPrintable(a.text + QStringLiteral(" is served")));
        QVERIFY2(c.error() == ECONNREFUSED,
                 qPrintable(a.text + QStringLiteral(": ") +
                            QString::fromLocal8Bit(strerror(c.error()))));
    }
}

// "Run" through the viewer (Return in the splash window), then the viewer's picture of the
// screen: the console stands on it whole, at its full size, away from every edge.
void TestDemo::consoleWhollyOnTheServedScreen()
{
    QTemporaryDir shots;
    const QString shot = shots.filePath(QStringLiteral("screen.jpg"));
    QImage screen;
    QRect console;
    const QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        screen = screenshot(m_port, shot);
        console = windowIn(screen);
        // The splash window is wider than high, the console higher than wide.
        if (!screen.isNull() && console.height() > console.width())
            break;
        Connection c(loopback4(), m_port);
        QString why;
        if (c.connected() && !vncHandshake(c, why).isEmpty())
            pressKey(c, 0xff0d); // Return
        QTest::qWait(500);
    }
    if (const QByteArray keep = qgetenv("QUILLET_SCREENSHOT_DIR"); !keep.isEmpty())
        QFile::copy(
            shot, QDir(QString::fromLocal8Bit(keep)).filePath(QStringLiteral("demo-console.jpg")));

    QVERIFY2(!screen.isNull(), "the viewer took no picture of the served screen");
    QVERIFY2(console.height() > console.width(), "the console was not shown after Return");
    const QString where = QStringLiteral("the console covers %1,%2 %3x%4 of a %5x%6 screen")
                              .arg(console.x())
                              .arg(console.y())
                              .arg(console.width())
                              .arg(console.height())
                              .arg(screen.width())
                              .arg(screen.height());
    QVERIFY2(console.left() > 0 && console.top() > 0 && console.right() < screen.width() - 1 &&
                 console.bottom() < screen.height() - 1,
             qPrintable(where + QStringLiteral(": cut by the screen's edge")));
    QVERIFY2(console.width() >= kConsoleWidth && console.height() >= kConsoleHeight,
             qPrintable(where + QStringLiteral(": smaller than the console")));
}

// A second run while the first holds the port says where it serves instead, and serves there;
// the first goes on serving its own. Ended, the second leaves no server behind.
void TestDemo::secondRunTakesTheNextFreePort()
{
    Demo second(m_port);
    const quint16 port = second.announcedPort();
    QVERIFY2(port != 0, qPrintable(second.output()));
    QVERIFY2(port > m_port, qPrintable(second.output()));
    QVERIFY2(second.output().contains(QStringLiteral("%1 is taken").arg(m_port)) ||
                 second.output().contains(QStringLiteral("%1 to ").arg(m_port)),
             qPrintable(second.output()));
    QCOMPARE(served(port), QString());
    QCOMPARE(served(m_port), QString());

    QVERIFY2(showsAWindow(port), qPrintable(second.output()));
    second.interrupt();
    QVERIFY2(second.endedCleanly(), qPrintable(second.output()));
    const Connection after(loopback4(), port);
    QCOMPARE(after.error(), ECONNREFUSED);
    QVERIFY(!second.display().isEmpty());
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(second.display().mid(1))));
}

void TestDemo::cleanupTestCase()
{
    if (!m_demo)
        return;
    QVERIFY(showsAWindow(m_port));
    m_demo->interrupt();
    QVERIFY2(m_demo->endedCleanly(), qPrintable(m_demo->output()));
    const Connection after(loopback4(), m_port);
    QCOMPARE(after.error(), ECONNREFUSED);
}

QTEST_GUILESS_MAIN(TestDemo)
#include "tst_demo.moc"
