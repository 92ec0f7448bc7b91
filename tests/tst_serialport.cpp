/*
 * Checks the serial endpoint p2serial against a real pseudo-terminal: opening by list index or by
 * explicit entry, the line settings it asks for, frames in both directions, reader hand-over,
 * close, hang-up and the alert text for each failed open. init builds a fresh pty, a config state
 * whose folder is a temporary directory, and a port whose list holds the pty's slave path; it then
 * wires the port into p2sr as its endpoint. Alerts are captured into m_alerts and m_details
 * instead of being shown. cleanup puts back the previous alert handler and removes the config
 * file, so each test starts without a stored "controlport".
 */
#include "Alert.h"
#include "Bytes.h"
#include "Pty.h"
#include "config.h"
#include "p2serial.h"
#include "p2sr.h"
#include "serialthread.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <termios.h>

// The endpoint against a real pseudo-terminal, the way an operator reaches a device
// through --port.
class TestSerialPort : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opensWithTheDeviceLineSettings();
    void moduleFramesReachTheDevice();
    void deviceFramesArriveInOrder();
    void readerTakesOverDuringDownload();
    void indexPastTheListFails();
    void opensAnEntryOffTheList_data();
    void opensAnEntryOffTheList();
    void noPortClosesWithoutMessage();
    void closeEndsTheReader();
    void tunesTheLineOnOpen();
    void saysWhatDrivesThePort();
    void staleInputIsDropped();
    void openFailureSaysWhy_data();
    void openFailureSaysWhy();
    void unpluggedPortIsClosedOnce();
    void opensALineLeftAtOddParity();
    void permissionAdvice_data();
    void permissionAdvice();

private:
    // Index of the last list entry, where the pty's slave path is expected; with an empty list
    // this is -1.
    [[nodiscard]] int ptyIndex() const;

    std::unique_ptr<Pty> m_pty;
    std::unique_ptr<p2serial> m_port;
    // Holds the config folder for the whole test object, so the same folder is reused across tests
    // and cleanup must remove the config file.
    QTemporaryDir m_dir;
    config::State m_settings;
    p2sr::State m_link;
    QStringList m_alerts;
    QStringList m_details;
    // Handler that was in place before init, returned by Alert::install, kept so cleanup can
    // restore it.
    Alert::Handler m_previousAlert;
};

void TestSerialPort::init()
{
    m_pty = std::make_unique<Pty>();
    QVERIFY(m_pty->isOpen());

    m_settings = {};
    m_settings.folder = m_dir.path();
    // Config is wired and initialised before the port exists, so that portopen can write
    // "controlport" into this test's folder.
    config::wire(m_settings);
    config::initconfig(QStringLiteral("quillet"));

    m_port = std::make_unique<p2serial>();
    m_port->setPortList(PortList({m_pty->slavePath()}));
    m_port->init();
    m_link = {};
    m_link.endpoint = m_port.get();
    // Once wired, p2sr::p2restart and p2reset send their frames through this port.
    p2sr::wire(m_link);

    m_alerts.clear();
    m_details.clear();
    // Every alert goes into the two parallel lists, text and detail at the same index, so tests
    // can assert on exactly which alerts were raised.
    m_previousAlert = Alert::install([this](const QString& text, const QString& detail) {
        m_alerts.append(text);
        m_details.append(detail);
    });
}

void TestSerialPort::cleanup()
{
    Alert::install(m_previousAlert);
    // The port is destroyed before the pty so it closes while the slave device still exists.
    m_port.reset();
    m_pty.reset();
    // Without this the next test would find the "controlport" written by this one.
    QFile::remove(config::path());
}

int TestSerialPort::ptyIndex() const
{
    return static_cast<int>(m_port->portList().entries().size()) - 1;
}

// Also checks that a successful open emits newname exactly once with the slave path and stores
// that path as "controlport".
void TestSerialPort::opensWithTheDeviceLineSettings()
{
    QSignalSpy names(m_port.get(), &p2serial::newname);
    m_port->portopen(ptyIndex());

    QVERIFY(m_port->serialopen);
    QCOMPARE(m_port->portname, m_pty->slavePath());
    QCOMPARE(names.size(), 1);
    QCOMPARE(names.at(0).at(0).toString(), m_pty->slavePath());
    QCOMPARE(config::getstring(QStringLiteral("controlport")), m_pty->slavePath());
    QVERIFY(m_alerts.isEmpty());

    termios line{};
    QCOMPARE(tcgetattr(m_pty->slaveFd(), &line), 0);
    // The speeds and flags are read back from the slave through termios, so they show what reached
    // the line rather than what QSerialPort reports.
    QCOMPARE(cfgetospeed(&line), speed_t(B38400));
    QCOMPARE(cfgetispeed(&line), speed_t(B38400));
    QVERIFY(line.c_cflag & CSTOPB);
    QVERIFY(!(line.c_cflag & CRTSCTS));
    QVERIFY(!(line.c_iflag & (IXON | IXOFF)));
    // A pseudo-terminal always reports 8 bits without parity; the endpoint's own request:
    QCOMPARE(m_port->parity(), QSerialPort::OddParity);
    QCOMPARE(m_port->dataBits(), QSerialPort::Data8);
    QCOMPARE(m_port->stopBits(), QSerialPort::TwoStop);
    QCOMPARE(m_port->flowControl(), QSerialPort::NoFlowControl);
}

void TestSerialPort::moduleFramesReachTheDevice()
{
    m_port->portopen(ptyIndex());
    QVERIFY(m_port->serialopen);

    // Each call must reach the master as exactly the four bytes compared, with nothing before it.
    p2sr::p2restart();
    QCOMPARE(m_pty->read(4).toHex(' '), QByteArray("01 b0 04 b5"));
    p2sr::p2reset();
    QCOMPARE(m_pty->read(4).toHex(' '), QByteArray("01 b0 05 b6"));
}

void TestSerialPort::deviceFramesArriveInOrder()
{
    m_port->portopen(ptyIndex());
    QStringList frames;
    connect(m_port.get(), &p2serial::parseinput, this, [&frames](const p2sr::Frame& frame) {
        frames.append(QString::number(frame[0], 16) + QLatin1Char(' ') +
                      QString::number(frame[1], 16));
    });

    // The input is split across two writes so frame boundaries do not coincide with write
    // boundaries; only the three listed frames must come out, in the order written.
    m_pty->write(bytes("100111"
                       "18b006"));
    m_pty->write(bytes("0100010a261211"
                       "23"
                       "11b001c2"));

    QTRY_COMPARE(frames, (QStringList{"10 1", "18 b0", "11 b0"}));
}

void TestSerialPort::readerTakesOverDuringDownload()
{
    m_port->portopen(ptyIndex());
    int frames = 0;
    connect(m_port.get(), &p2serial::parseinput, this, [&frames] { ++frames; });

    // While the reader owns the port, the data-available path reads nothing.
    m_port->serialthread1->p2thread = true;
    m_port->serialthread1->stop();
    m_pty->write(bytes("11b001c2"));
    // The four written bytes stay buffered, and no parseinput has been emitted.
    QTRY_VERIFY(m_port->bytesAvailable() == 4);
    QCOMPARE(frames, 0);

    // The reader, once running, takes what arrives.
    m_port->serialthread1->start();
    m_pty->write(bytes("11b001c2"));
    // Once started, the reader takes both the buffered frame and the newly written one, giving two
    // frames and an empty buffer.
    QTRY_COMPARE(frames, 2);
    QCOMPARE(m_port->bytesAvailable(), 0);
}

void TestSerialPort::indexPastTheListFails()
{
    QSignalSpy names(m_port.get(), &p2serial::newname);
    // One past the last entry: the open fails with an alert, newname still fires once with "None",
    // and no "controlport" is stored.
    m_port->portopen(ptyIndex() + 1);

    QCOMPARE(m_alerts, QStringList{QStringLiteral("Error opening Controller serial port")});
    QVERIFY(!m_port->serialopen);
    QCOMPARE(m_port->portname, QStringLiteral("None"));
    QCOMPARE(names.size(), 1);
    QCOMPARE(names.at(0).at(0).toString(), QStringLiteral("None"));
    QVERIFY(config::getstring(QStringLiteral("controlport")).isEmpty());
}

void TestSerialPort::opensAnEntryOffTheList_data()
{
    QTest::addColumn<bool>("remembered");

    QTest::newRow("remembered") << true;
    QTest::newRow("not remembered") << false;
}

// A program that names its device by path opens exactly that path, whatever the list holds,
// and leaves quillet.ini alone unless told to remember it.
void TestSerialPort::opensAnEntryOffTheList()
{
    QFETCH(bool, remembered);
    m_port->setPortList(PortList());
    QSignalSpy names(m_port.get(), &p2serial::newname);

    // The third field decides whether the entry's name is stored as "controlport"; the name, not
    // the path, becomes portname.
    m_port->portopen(PortEntry{QStringLiteral("bench unit 3"), m_pty->slavePath(), remembered});

    QVERIFY(m_port->serialopen);
    QCOMPARE(m_port->portname, QStringLiteral("bench unit 3"));
    QCOMPARE(names.size(), 1);
    QCOMPARE(config::getstring(QStringLiteral("controlport")),
             remembered ? QStringLiteral("bench unit 3") : QString());
    p2sr::p2restart();
    QCOMPARE(m_pty->read(4).toHex(' '), QByteArray("01 b0 04 b5"));
}

void TestSerialPort::noPortClosesWithoutMessage()
{
    m_port->portopen(ptyIndex());
    QVERIFY(m_port->isOpen());
    // The config file is removed first, so its absence afterwards proves that closing with -1
    // wrote nothing.
    QVERIFY(QFile::remove(config::path()));

    // Index -1 means no port: an open port is closed and no alert is raised.
    m_port->portopen(-1);

    QVERIFY(!m_port->isOpen());
    QVERIFY(!m_port->serialopen);
    QCOMPARE(m_port->portname, QStringLiteral("None"));
    QVERIFY(m_alerts.isEmpty());
    QVERIFY(!QFile::exists(config::path())); // "controlport" was not written again
}

void TestSerialPort::closeEndsTheReader()
{
    m_port->portopen(ptyIndex());
    // Set beforehand so the test shows that portclose clears it.
    m_port->serialthread1->p2thread = true;

    m_port->portclose();

    QVERIFY(!m_port->isOpen());
    QVERIFY(!m_port->serialopen);
    QVERIFY(!m_port->serialthread1->p2thread);
    QVERIFY(!m_port->serialthread1->p2open);
    QVERIFY(!m_port->serialthread1->running());
}

void TestSerialPort::tunesTheLineOnOpen()
{
    QList<int> tuned;
    // installLineTuner returns the tuner it replaces; it is restored right after the open so later
    // tests use the default tuner.
    const auto previous = p2serial::installLineTuner([&tuned](int handle) {
        tuned.append(handle);
        return p2serial::lowLatency(handle);
    });
    m_port->portopen(ptyIndex());
    p2serial::installLineTuner(previous);

    // The tuner was called exactly once, with the handle of the opened port.
    QCOMPARE(tuned, QList<int>{static_cast<int>(m_port->handle())});
    // A pseudo-terminal is no UART: the request is refused and the port works on.
    QVERIFY(!p2serial::lowLatency(static_cast<int>(m_port->handle())));
    QVERIFY(m_port->serialopen);
    QCOMPARE(m_port->error(), QSerialPort::NoError);
}

namespace {

// A Qt message handler is a plain function pointer and cannot capture, so the log list is reached
// through this pointer, null outside the test.
QStringList* g_linkLog = nullptr;

void collectLink(QtMsgType, const QMessageLogContext& context, const QString& text)
{
    // Only messages of the "quillet.link" category are kept; everything else is dropped.
    if (g_linkLog && QByteArray(context.category) == "quillet.link")
        g_linkLog->append(text);
}

} // namespace

void TestSerialPort::saysWhatDrivesThePort()
{
    QStringList log;
    g_linkLog = &log;
    const QtMessageHandler previous = qInstallMessageHandler(collectLink);
    // Info output of that category is enabled only for the open, then filter rules and handler are
    // both restored.
    QLoggingCategory::setFilterRules(QStringLiteral("quillet.link.info=true"));
    m_port->portopen(ptyIndex());
    QLoggingCategory::setFilterRules({});
    qInstallMessageHandler(previous);
    g_linkLog = nullptr;

    QVERIFY(m_port->serialopen);
    // A pseudo-terminal has no driver entry: the open says so, once.
    QCOMPARE(log.size(), 1);
    QVERIFY2(log[0].contains(m_pty->slavePath()) && log[0].contains(QLatin1String("no entry")),
             qPrintable(log[0]));
}

void TestSerialPort::staleInputIsDropped()
{
    QStringList frames;
    connect(m_port.get(), &p2serial::parseinput, this,
            [&frames](const p2sr::Frame& frame) { frames.append(QString::number(frame[0], 16)); });
    // These bytes are already in the line when the port opens; only the frame written afterwards,
    // starting with 0x20, may be reported.
    m_pty->write(bytes("100111")); // waiting in the line before the port is opened
    m_port->portopen(ptyIndex());
    m_pty->write(bytes("200121"));
    QTRY_COMPARE(frames, QStringList{"20"});
}

void TestSerialPort::openFailureSaysWhy_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("detail");

    QTest::newRow("device gone") << "gone"
                                 << "is gone";
    QTest::newRow("busy in another program") << "busy"
                                             << "in use by another program";
    QTest::newRow("busy under another name") << "busy via link"
                                             << "in use by another program";
}

void TestSerialPort::openFailureSaysWhy()
{
    QFETCH(QString, situation);
    QFETCH(QString, detail);

    // The other program is another Quillet: the same endpoint, maybe under another name.
    p2serial other;
    QString path = m_pty->slavePath();
    if (situation == "gone") {
        path = QStringLiteral("/dev/quillet-unplugged");
    } else {
        const QString link = m_dir.filePath(QStringLiteral("device-link"));
        QFile::remove(link);
        // For "busy via link" the other port opens the pty through a symlink, while the tested
        // port uses the real path; the detail must still say the port is in use.
        QVERIFY(QFile::link(path, link));
        other.setPortList(PortList({situation == "busy" ? path : link}));
        other.init();
        other.portopen(static_cast<int>(other.portList().entries().size()) - 1);
        QVERIFY(other.serialopen);
        // The other port's own open may raise alerts; they are cleared so only the tested port's
        // alert is compared.
        m_alerts.clear();
    }
    m_port->setPortList(PortList({path}));
    m_port->portopen(ptyIndex());

    QCOMPARE(m_alerts, QStringList{"Error opening Controller serial port"});
    QVERIFY2(m_details.at(0).contains(detail), qPrintable(m_details.at(0)));
    // The detail must name the path that was tried, which for "gone" is a path that does not
    // exist.
    QVERIFY(m_details.at(0).contains(path));
    QCOMPARE(m_port->portname, QStringLiteral("None"));
}

void TestSerialPort::unpluggedPortIsClosedOnce()
{
    m_port->portopen(ptyIndex());
    m_port->serialthread1->p2thread = true; // in the middle of a download
    QSignalSpy names(m_port.get(), &p2serial::newname);

    // After the hang-up the port must close itself, clear the download flag and emit newname once
    // with "None".
    m_pty->hangUp();
    QTRY_VERIFY(!m_port->serialopen);
    QVERIFY(!m_port->isOpen());
    QVERIFY(!m_port->serialthread1->p2thread);
    QCOMPARE(m_port->portname, QStringLiteral("None"));
    QCOMPARE(names.size(), 1);
    // The wait gives any second close or alert time to arrive, so the single "lost" alert proves
    // the port is closed once.
    QTest::qWait(100); // nothing more arrives from a closed port
    QCOMPARE(m_alerts, QStringList{"Controller serial port lost"});

    // a new choice of port works
    Pty replacement;
    // A fresh pty in a new list shows the endpoint can open and send again after a loss.
    m_port->setPortList(PortList({replacement.slavePath()}));
    m_port->portopen(ptyIndex());
    QVERIFY(m_port->serialopen);
    p2sr::p2restart();
    QCOMPARE(replacement.read(4).toHex(' '), QByteArray("01 b0 04 b5"));
}

void TestSerialPort::opensALineLeftAtOddParity()
{
    // A Quillet that was killed never restored its line: it stays as the program set it.
    termios left{};
    {
        // QSerialPort puts its original settings back on close, so the termios captured while it
        // was open are written back below to leave the line at odd parity with two stop bits.
        QSerialPort killed(m_pty->slavePath());
        killed.setParity(QSerialPort::OddParity);
        killed.setStopBits(QSerialPort::TwoStop);
        QVERIFY(killed.open(QIODevice::ReadWrite));
        QCOMPARE(tcgetattr(m_pty->slaveFd(), &left), 0);
    }
    QCOMPARE(tcsetattr(m_pty->slaveFd(), TCSANOW, &left), 0);

    m_port->portopen(ptyIndex());

    QVERIFY2(m_alerts.isEmpty(), qPrintable(m_details.join(QLatin1Char(' '))));
    QVERIFY(m_port->serialopen);
    p2sr::p2restart();
    QCOMPARE(m_pty->read(4).toHex(' '), QByteArray("01 b0 04 b5"));
}

void TestSerialPort::permissionAdvice_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("advice");

    // Expected when the group may both read and write: joining the group is enough.
    const QString join = QStringLiteral("You may not use /dev/x. Add your user to the group "
                                        "\"dialout\" (sudo usermod -aG dialout $USER), then log "
                                        "out and in again.");
    const QString ownerOnly = QStringLiteral(
        "You may not use /dev/x: only its owner, %1, may (mode %2, owner %1, group %3). An "
        "administrator can give your user access, for example with a udev rule that gives the "
        "port to a group you belong to.");
    // Modes are octal: 020000 is the character-device type bit and the low part the permissions,
    // so 020620 is reported as "0620" without the type bits.
    QTest::newRow("group may read and write") << 020660 << "root"
                                              << "dialout" << join;
    // The group can write but not read, so membership would not help and the owner-only advice is
    // expected.
    QTest::newRow("group may only write (pseudo-terminal)")
        << 020620 << "alice"
        << "tty" << ownerOnly.arg("alice", "0620", "tty");
    QTest::newRow("owner alone") << 020600 << "root"
                                 << "root" << ownerOnly.arg("root", "0600", "root");
    QTest::newRow("group may only read") << 020640 << "root"
                                         << "dialout" << ownerOnly.arg("root", "0640", "dialout");
}

void TestSerialPort::permissionAdvice()
{
    QFETCH(int, mode);
    QFETCH(QString, owner);
    QFETCH(QString, group);
    QFETCH(QString, advice);
    QCOMPARE(p2serial::permissionAdvice(QStringLiteral("/dev/x"), static_cast<unsigned>(mode),
                                        owner, group),
             advice);
}

QTEST_GUILESS_MAIN(TestSerialPort)
#include "tst_serialport.moc"
