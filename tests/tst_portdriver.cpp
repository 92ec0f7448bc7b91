/*
 * Checks how PortDriver resolves a serial device to its kernel name, driver, bus and latency timer
 * in a fake sysfs tree, and what it logs when a port is opened. initTestCase builds the tree once
 * for every test, including a udev-style stable name that links to a kernel name.
 * warnsOncePerSlowPort captures messages of the quillet.link category through a message handler,
 * then sorts them into info lines and warnings to count them.
 */
#include "FakeSysfs.h"
#include "PortDriver.h"
#include "Pty.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct LogLine
{
    QtMsgType type;
    QString text;
};

// A message handler is a plain function pointer with no context, so collect finds the capture list
// through this global. While it is null, nothing is collected.
QList<LogLine>* g_log = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // Other categories are ignored, so unrelated Qt output cannot change the counts.
    if (g_log && QByteArray(context.category) == "quillet.link")
        g_log->append({type, text});
}

} // namespace

class TestPortDriver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lookUp_data();
    void lookUp();
    void warnsOncePerSlowPort();

private:
    FakeSysfs m_sysfs;
};

void TestPortDriver::initTestCase()
{
    // Every test reads this tree, so a failed setup stops here.
    QVERIFY(m_sysfs.isValid());
    // As ftdi_sio shows it: the number and a newline; 16 ms is the chip's default.
    m_sysfs.addPort(QStringLiteral("ttyUSB0"), QStringLiteral("usb-serial"),
                    QStringLiteral("ftdi_sio"), "16\n");
    // A 1 ms adapter: its open is logged but draws no warning.
    m_sysfs.addPort(QStringLiteral("ttyUSB1"), QStringLiteral("usb-serial"),
                    QStringLiteral("ftdi_sio"), "1\n");
    // No latency value is given, so latencyTimerMs stays empty.
    m_sysfs.addPort(QStringLiteral("ttyUSB2"), QStringLiteral("usb-serial"),
                    QStringLiteral("pl2303"));
    m_sysfs.addPort(QStringLiteral("ttyACM0"), QStringLiteral("usb"), QStringLiteral("cdc_acm"));
    m_sysfs.addPort(QStringLiteral("ttyS0"), QStringLiteral("platform"),
                    QStringLiteral("serial8250"));
    m_sysfs.addPort(QStringLiteral("ttyS1"), QStringLiteral("pnp"), QStringLiteral("serial"), {},
                    true);
    // No bus and no driver, so the look-up gives empty names and usb false.
    m_sysfs.addPort(QStringLiteral("console"), {}, {});
    // What udev makes for an adapter: a stable name linking to the kernel's.
    m_sysfs.link(QStringLiteral("../../ttyUSB1"),
                 QStringLiteral("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1B2C-if00-port0"));
}

void TestPortDriver::lookUp_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("kernelName");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<bool>("usb");
    QTest::addColumn<int>("latencyMs"); // -1: none

    QTest::newRow("FTDI adapter at 16 ms") << "/dev/ttyUSB0"
                                           << "ttyUSB0"
                                           << "ftdi_sio" << true << 16;
    QTest::newRow("FTDI adapter at 1 ms") << "/dev/ttyUSB1"
                                          << "ttyUSB1"
                                          << "ftdi_sio" << true << 1;
    // The stable name resolves through the symlink to ttyUSB1 and its 1 ms timer.
    QTest::newRow("FTDI adapter by its stable name")
        << m_sysfs.path(
               QStringLiteral("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1B2C-if00-port0"))
        << "ttyUSB1"
        << "ftdi_sio" << true << 1;
    QTest::newRow("Prolific adapter") << "/dev/ttyUSB2"
                                      << "ttyUSB2"
                                      << "pl2303" << true << -1;
    QTest::newRow("CDC ACM adapter") << "/dev/ttyACM0"
                                     << "ttyACM0"
                                     << "cdc_acm" << true << -1;
    QTest::newRow("on-board UART") << "/dev/ttyS0"
                                   << "ttyS0"
                                   << "serial8250" << false << -1;
    QTest::newRow("on-board UART behind the serial core (Linux 6.5 on)") << "/dev/ttyS1"
                                                                         << "ttyS1"
                                                                         << "serial" << false << -1;
    QTest::newRow("virtual terminal") << "/dev/console"
                                      << "console"
                                      << "" << false << -1;
    // A path with no entry in the tree gives an empty kernel name and driver.
    QTest::newRow("port with no entry") << "/dev/ttyUSB7"
                                        << ""
                                        << "" << false << -1;
}

void TestPortDriver::lookUp()
{
    QFETCH(QString, path);
    QFETCH(QString, kernelName);
    QFETCH(QString, driver);
    QFETCH(bool, usb);
    QFETCH(int, latencyMs);

    // Resolves under the fake tree's root.
    const PortDriver port = PortDriver::of(path, m_sysfs.root());
    QCOMPARE(port.kernelName, kernelName);
    QCOMPARE(port.driver, driver);
    QCOMPARE(port.usb, usb);
    // value_or(-1) maps a missing timer to the table's -1.
    QCOMPARE(port.latencyTimerMs.value_or(-1), latencyMs);
    QCOMPARE(port.isFtdi(), driver == QLatin1String("ftdi_sio"));
}

void TestPortDriver::warnsOncePerSlowPort()
{
    Pty pty;
    QVERIFY(pty.isOpen());
    // A pseudo-terminal is no port of the kernel's tty class, in the fake tree or the real.
    QCOMPARE(PortDriver::of(pty.slavePath(), m_sysfs.root()).kernelName, QString());
    QCOMPARE(PortDriver::of(pty.slavePath()).driver, QString());

    QList<LogLine> log;
    g_log = &log;
    // The handler goes in before any open, so no line is missed.
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    // Makes sure the category's info lines reach the handler.
    QLoggingCategory::setFilterRules(QStringLiteral("quillet.link.info=true"));
    // Two rounds of the same three opens, so a warning repeated per open would show up as two.
    for (int open = 0; open < 2; ++open) {
        PortDriver::logOpened(QStringLiteral("/dev/ttyUSB0"), m_sysfs.root());
        PortDriver::logOpened(QStringLiteral("/dev/ttyUSB1"), m_sysfs.root());
        PortDriver::logOpened(pty.slavePath(), m_sysfs.root());
    }
    // The filter, handler and global are restored so later output goes where it did before.
    QLoggingCategory::setFilterRules({});
    qInstallMessageHandler(previous);
    g_log = nullptr;

    QStringList info;
    QStringList warnings;
    for (const LogLine& line : std::as_const(log))
        (line.type == QtWarningMsg ? warnings : info).append(line.text);
    QCOMPARE(info.size(), 6); // every open says what drives the port
    QVERIFY2(info[0].contains(QLatin1String("ftdi_sio")) &&
                 info[0].contains(QLatin1String("16 ms")),
             qPrintable(info[0]));
    // info[2] is the pty's open in the first round.
    QVERIFY2(info[2].contains(pty.slavePath()), qPrintable(info[2]));
    // Only the adapter at 16 ms slows downloads down, and it is said once.
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings[0].contains(QLatin1String("/dev/ttyUSB0")) &&
                 warnings[0].contains(QLatin1String("16 ms")) &&
                 warnings[0].contains(QLatin1String("Faster downloads through FTDI adapters")),
             qPrintable(warnings[0]));
}

QTEST_GUILESS_MAIN(TestPortDriver)
#include "tst_portdriver.moc"
