#include "Bytes.h"
#include "Desktop.h"
#include "Firmware.h"
#include "NetworkLine.h"
#include "Ser2net.h"
#include "World.h"
#include "litkey.h"
#include "p2serial.h"
#include "portselect.h"
#include "prefw.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <termios.h>

// The device behind a real ser2net (started here on free loopback ports, in front of
// simulated devices on pseudo-terminals), reached through rfc2217:// and socket:// ports by
// quillet-cli and by the console.
class TestSer2net : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void malformedUrls_data();
    void malformedUrls();
    void download_data();
    void download();
    void fourDevicesAtOnce();
    void cliRefusedConnection();
    void cliServerKilledDuringADownload();
    void shippedConfiguration();
    void lineSettingsReachThePort();
    void rawPortNamedAsRfc2217();
    void serverKilledDuringADownload();
};

namespace {

// An image that holds every Telnet command byte, runs of 0xFF and a doubled-looking
// 0xFF 0xFF, between ordinary bytes.
QByteArray awkwardImage()
{
    QByteArray image;
    for (int i = 0; i < 600; ++i) {
        image.append(static_cast<char>(0xFF));
        image.append(static_cast<char>(0xF0 + i % 16)); // SE, NOP ... SB, WILL ... IAC
        image.append(static_cast<char>((i * 37 + 11) & 0xFF));
        if (i % 7 == 0)
            image.append(QByteArray(5, '\xFF'));
    }
    return image;
}

// quillet-devsim as a child process that writes each image it receives to a file.
class Device
{
public:
    explicit Device(const QString& imageOut)
    {
        m_process.start(QStringLiteral(QUILLET_DEVSIM), {QStringLiteral("--image-out"), imageOut});
        if (m_process.waitForReadyRead(5000))
            path = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    }
    ~Device()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    QString path;

private:
    QProcess m_process;
};

struct CliRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

CliRun runCli(const QStringList& arguments)
{
    QProcess cli;
    cli.start(QStringLiteral(QUILLET_CLI), arguments);
    CliRun run;
    if (!cli.waitForFinished(90000)) {
        cli.kill();
        cli.waitForFinished();
        return run;
    }
    run.exitCode = cli.exitCode();
    run.out = QString::fromLocal8Bit(cli.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(cli.readAllStandardError());
    return run;
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Answers the console's file dialog with a chosen path.
class Chooser
{
public:
    explicit Chooser(QString answer)
    {
        m_previous = Desktop::installChooser(
            [answer](QWidget*, const Desktop::FileRequest&) { return answer; });
    }
    ~Chooser() { Desktop::installChooser(m_previous); }

private:
    Desktop::FileChooser m_previous;
};

} // namespace

void TestSer2net::init()
{
    if (QTest::currentTestFunction() != QLatin1String("malformedUrls") && !Ser2net::installed())
        QSKIP("ser2net is not installed (bash tools/setup installs it)");
}

// A URL that does not parse is a usage error of either program, which says what is wrong
// and opens nothing.
void TestSer2net::malformedUrls_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    const QString cli = QStringLiteral(QUILLET_CLI);
    const QString app = QStringLiteral(QUILLET_APP);
    QTest::newRow("cli info, IPv6 bare")
        << cli << QStringList{"info", "--port", "rfc2217://::1:2217"} << 2
        << "quillet-cli: --port \"rfc2217://::1:2217\": an IPv6 address goes in brackets";
    QTest::newRow("cli flash, second port")
        << cli << QStringList{"flash",     "--port", "/dev/null", "--port", "socket://host:99999",
                              "--version", "1",      "x.bin"}
        << 2 << "quillet-cli: --port \"socket://host:99999\": the port 99999 is not a number";
    QTest::newRow("console, scheme")
        << app << QStringList{"--port", "tcp://127.0.0.1:2217"} << 1
        << "quillet: --port \"tcp://127.0.0.1:2217\": unknown kind of network port \"tcp\"";
}

void TestSer2net::malformedUrls()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QTemporaryDir dir;
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(program, arguments);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), exitCode);
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(err.contains(says), qPrintable(err));
    QVERIFY(process.readAllStandardOutput().isEmpty());
}

void TestSer2net::download_data()
{
    QTest::addColumn<int>("accepter");
    QTest::newRow("rfc2217") << int(Ser2net::Accepter::Rfc2217);
    QTest::newRow("socket") << int(Ser2net::Accepter::Raw);
}

// Every byte of an image full of 0xFF and Telnet's command bytes reaches the device as it
// is in the file, both when the program speaks Telnet and when the port is raw.
void TestSer2net::download()
{
    QFETCH(int, accepter);
    QTemporaryDir dir;
    const QString received = dir.filePath(QStringLiteral("received.bin"));
    Device device(received);
    QVERIFY(!device.path.isEmpty());
    Ser2net server({{device.path, static_cast<Ser2net::Accepter>(accepter)}});
    QVERIFY2(server.start(), qPrintable(server.log()));

    const QByteArray image = awkwardImage();
    const CliRun run =
        runCli({QStringLiteral("flash"), QStringLiteral("--port"), server.url(0),
                QStringLiteral("--version"), QStringLiteral("1"), binFile(dir, image)});
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    QVERIFY2(run.out.contains(server.url(0) + QStringLiteral("  ok")), qPrintable(run.out));
    QTRY_COMPARE(contents(received).size(), image.size());
    QVERIFY(contents(received) == image);
}

void TestSer2net::fourDevicesAtOnce()
{
    QTemporaryDir dir;
    std::vector<std::unique_ptr<Device>> devices;
    QList<Ser2net::Connection> connections;
    for (int i = 0; i < 4; ++i) {
        devices.push_back(
            std::make_unique<Device>(dir.filePath(QStringLiteral("received%1.bin").arg(i))));
        QVERIFY(!devices.back()->path.isEmpty());
        // Two ports set from here, two raw.
        connections.append({devices.back()->path,
                            i % 2 == 0 ? Ser2net::Accepter::Rfc2217 : Ser2net::Accepter::Raw});
    }
    Ser2net server(connections);
    QVERIFY2(server.start(), qPrintable(server.log()));

    const QByteArray image = awkwardImage();
    QStringList arguments{QStringLiteral("flash")};
    for (int i = 0; i < 4; ++i)
        arguments << QStringLiteral("--port") << server.url(i);
    arguments << QStringLiteral("--version") << QStringLiteral("2") << binFile(dir, image);
    const CliRun run = runCli(arguments);
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    for (int i = 0; i < 4; ++i) {
        const QString received = dir.filePath(QStringLiteral("received%1.bin").arg(i));
        const QRegularExpression ok(QRegularExpression::escape(server.url(i)) +
                                    QStringLiteral(" +ok "));
        QVERIFY2(ok.match(run.out).hasMatch(), qPrintable(run.out));
        QTRY_COMPARE(contents(received).size(), image.size());
        QVERIFY(contents(received) == image);
    }
}

// quillet-cli names the cause of a network failure in its own words, and a port named twice
// under two spellings is bad usage.
void TestSer2net::cliRefusedConnection()
{
    const quint16 port = Ser2net::freePort(); // nobody listens there
    const QString url = QStringLiteral("rfc2217://127.0.0.1:%1").arg(port);
    const CliRun run = runCli({QStringLiteral("info"), QStringLiteral("--port"), url});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.out.contains(url + QStringLiteral(": not opened")), qPrintable(run.out));
    QVERIFY2(run.err.contains(QStringLiteral("quillet-cli: %1: 127.0.0.1 refused the connection: "
                                             "nothing listens on port %2 there; check that the "
                                             "serial server runs and the port number")
                                  .arg(url)
                                  .arg(port)),
             qPrintable(run.err));

    const CliRun twice = runCli({QStringLiteral("info"), QStringLiteral("--port"), url,
                                 QStringLiteral("--port"), url.toUpper()});
    QCOMPARE(twice.exitCode, 2);
    QVERIFY2(twice.err.contains(QStringLiteral("are the same port (127.0.0.1:%1)").arg(port)),
             qPrintable(twice.err));
}

// ser2net dies in the middle of quillet-cli's download: the port is lost, as a pulled
// adapter is, and the reason names the server.
void TestSer2net::cliServerKilledDuringADownload()
{
    QTemporaryDir dir;
    Pty device;
    Ser2net server({{device.slavePath()}});
    QVERIFY2(server.start(), qPrintable(server.log()));
    QProcess cli;
    cli.start(QStringLiteral(QUILLET_CLI),
              {QStringLiteral("flash"), QStringLiteral("--port"), server.url(0),
               QStringLiteral("--version"), QStringLiteral("1"),
               binFile(dir, QByteArray(4096, '\xFF'))});
    // Play the device: acknowledge select and enable, then ask for two blocks.
    QByteArray got;
    const auto receive = [&](int count) {
        got.clear();
        return QTest::qWaitFor(
            [&] {
                return (got += device.read(count - static_cast<int>(got.size()), 1)).size() >=
                       count;
            },
            10000);
    };
    QVERIFY(receive(5)); // 02 B0 08 00 BA
    QCOMPARE(got.toHex(' '), QByteArray("02 b0 08 00 ba"));
    device.write(bytes("100111"));
    QVERIFY(receive(4)); // 01 B0 00 B1
    QCOMPARE(got.toHex(' '), QByteArray("01 b0 00 b1"));
    device.write(bytes("100111"));
    QVERIFY(receive(5 + 12)); // monitor off, the first block
    device.write(bytes("11b001c2"));
    QVERIFY(receive(12)); // the second block

    server.kill();
    QVERIFY(cli.waitForFinished(10000));
    QCOMPARE(cli.exitCode(), 1);
    const QString out = QString::fromLocal8Bit(cli.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    QVERIFY2(out.contains(QStringLiteral("lost port")), qPrintable(out + err));
    QVERIFY2(err.contains(server.url(0) + QStringLiteral(": the connection to the server broke")),
             qPrintable(err));
}

// The configuration Quillet ships, with its ports moved to free ones and its first port
// on a simulated device: ser2net takes it, and a download passes through it.
void TestSer2net::shippedConfiguration()
{
    QFile shipped(QStringLiteral(QUILLET_SER2NET_CONFIG));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    QByteArray config = shipped.readAll();
    // Each connection passes the device's bytes on at once, with Nagle off.
    QCOMPARE(config.count("accepter: telnet(rfc2217),tcp(nodelay=true),127.0.0.1,"), 4);
    QCOMPARE(config.count("\n    chardelay: false\n"), 4);
    QCOMPARE(config.count(",38400o82,local"), 4);

    QTemporaryDir dir;
    const QString received = dir.filePath(QStringLiteral("received.bin"));
    Device device(received);
    QVERIFY(!device.path.isEmpty());
    QList<quint16> ports;
    for (int i = 0; i < 4; ++i) {
        ports.append(Ser2net::freePort());
        config.replace("127.0.0.1," + QByteArray::number(2217 + i),
                       "127.0.0.1," + QByteArray::number(ports.last()));
    }
    config.replace("/dev/ttyUSB0", device.path.toLocal8Bit());
    Ser2net server({});
    QVERIFY2(server.start(config, ports), qPrintable(server.log()));

    const QByteArray image = awkwardImage();
    const CliRun run =
        runCli({QStringLiteral("flash"), QStringLiteral("--port"), server.url(0),
                QStringLiteral("--version"), QStringLiteral("1"), binFile(dir, image)});
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    QTRY_COMPARE(contents(received).size(), image.size());
    QVERIFY(contents(received) == image);
}

// ser2net starts the port at 9600 baud, 7 data bits, 1 stop bit; the program sets it to
// the device's line. A pseudo-terminal keeps speed, size and stop bits but no parity: the
// parity asked for is checked against the scripted server in tst_netline.
void TestSer2net::lineSettingsReachThePort()
{
    Pty device;
    Ser2net server({{device.slavePath(), Ser2net::Accepter::Rfc2217, QStringLiteral("9600n71")}});
    QVERIFY2(server.start(), qPrintable(server.log()));
    QStringList alerts;
    const Alert::Handler previous =
        Alert::install([&alerts](const QString& text, const QString&) { alerts.append(text); });
    p2serial port;
    port.init();
    port.portopen(PortEntry{server.url(0), server.url(0), false});
    QTRY_VERIFY(port.serialopen || !alerts.isEmpty());
    Alert::install(previous);
    QVERIFY2(port.serialopen, qPrintable(alerts.join(QLatin1Char('\n'))));

    termios line{};
    QCOMPARE(::tcgetattr(device.masterFd(), &line), 0);
    QCOMPARE(::cfgetospeed(&line), speed_t(B38400));
    QCOMPARE(line.c_cflag & CSIZE, tcflag_t(CS8));
    QVERIFY(line.c_cflag & CSTOPB);

    // And the bytes pass both ways.
    port.send(bytes("01b004b5"));
    QCOMPARE(device.read(4).toHex(' '), QByteArray("01 b0 04 b5"));
}

// A raw TCP port named rfc2217:// never sets the line; the open gives up after its ticks.
void TestSer2net::rawPortNamedAsRfc2217()
{
    Pty device;
    Ser2net server({{device.slavePath(), Ser2net::Accepter::Raw}});
    QVERIFY2(server.start(), qPrintable(server.log()));
    QStringList details;
    const Alert::Handler previous = Alert::install(
        [&details](const QString&, const QString& detail) { details.append(detail); });
    p2serial port;
    port.init();
    const QString url = QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.port(0));
    port.portopen(PortEntry{url, url, false});
    // The opening Telnet bytes reach the device as data: the server is raw.
    QByteArray opening;
    QTRY_VERIFY((opening += device.read(15, 1)).size() >= 15);
    QCOMPARE(opening.left(3).toHex(' '), QByteArray("ff fb 00")); // IAC WILL BINARY
    while (details.isEmpty() && port.networkLine())
        port.networkLine()->tick();
    Alert::install(previous);
    QCOMPARE(details.size(), 1);
    QVERIFY2(details[0].contains(QStringLiteral("did not set the line")), qPrintable(details[0]));
    QVERIFY(details[0].contains(QStringLiteral("socket://127.0.0.1:%1").arg(server.port(0))));
    QVERIFY(!port.serialopen);
}

// The server dies in the middle of a download: the console loses the port as it does a
// pulled adapter, Abort still works, and a new choice of port opens it.
void TestSer2net::serverKilledDuringADownload()
{
    World world;
    auto server = std::make_unique<Ser2net>(QList<Ser2net::Connection>{{world.device.slavePath()}});
    QVERIFY2(server->start(), qPrintable(server->log()));
    world.startWithDevice(server->url(0));
    prefw& c = world.console();
    QTRY_VERIFY(c.p2serial1.serialopen);
    QCOMPARE(c.portselect1->currentText(), server->url(0));

    QTemporaryDir dir;
    Chooser chooser(binFile(dir, awkwardImage()));
    c.Setenabdelay();
    c.Rxack();
    world.tick(2);
    c.kenabsw->click();
    QCOMPARE(world.nextFrame(), QByteArray("01 b0 00 b1"));
    c.kfile->click();
    QCOMPARE(world.nextFrame(), QByteArray("02 b0 0b 00 bd"));
    c.kstart->click();
    // The first block: 0xFF, SE, 0x0B, then five 0xFF, as the image has them.
    QCOMPARE(world.nextFrame(), QByteArray("09 b0 01 ff f0 0b ff ff ff ff ff af"));
    world.device.write(bytes("11b001c2"));
    QVERIFY(!world.nextFrame().isEmpty());

    server->kill();
    QTRY_VERIFY(!c.p2serial1.serialopen);
    QCOMPARE(world.alerts, QStringList{"Controller serial port lost"});
    QVERIFY2(world.alertDetails[0].contains(QStringLiteral("the connection to the server broke")),
             qPrintable(world.alertDetails[0]));

    QTest::mouseClick(c.kabort, Qt::LeftButton);
    QCOMPARE(c.lcount->text(), QStringLiteral("Aborted"));
    // The server comes back; choosing its port again opens it.
    server = std::make_unique<Ser2net>(QList<Ser2net::Connection>{{world.device.slavePath()}});
    QVERIFY2(server->start(), qPrintable(server->log()));
    c.p2serial1.setPortList(PortList({server->url(0)}));
    c.krefresh->click();
    c.portselect1->setCurrentIndex(c.portselect1->findText(server->url(0)));
    QTRY_VERIFY(c.p2serial1.serialopen);
    (void)world.receive(64, 200); // what the abort sent into the dead line is gone
    c.kreadeprom->click();
    QCOMPARE(world.nextFrame(), QByteArray("01 b0 04 b5"));
}

QTEST_MAIN(TestSer2net)
#include "tst_ser2net.moc"
