#include "Alert.h"
#include "Bytes.h"
#include "ComPortServer.h"
#include "NetworkLine.h"
#include "config.h"
#include "p2serial.h"
#include "serialthread.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The endpoint on a network port, against a scripted RFC 2217 server of the suite's own on
// a free loopback port: the settings it sends, the bytes both ways, each way an open can
// fail, and a connection that drops.
class TestNetLine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void settingsSentAndConfirmed();
    void bytesBothWays();
    void rawTcpPassesBytesAsTheyAre();
    void serverRefuses_data();
    void serverRefuses();
    void serverThatSpeaksNoRfc2217();
    void refusedConnection();
    void connectionNeverAnswered();
    void unknownHost();
    void droppedConnectionIsALostPort();
    void readerTakesBytesDuringADownload();

private:
    // Opens url on the endpoint; true once it is open.
    bool openAndWait(const QString& url);

    QTemporaryDir m_dir;
    config::State m_settings;
    std::unique_ptr<p2serial> m_port;
    QStringList m_alerts;
    QStringList m_details;
    Alert::Handler m_previousAlert;
};

namespace {

QString urlOf(const char* scheme, quint16 port)
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(port);
}

// A loopback port nobody listens on: taken from the system, then given back.
quint16 unusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

void TestNetLine::init()
{
    m_settings = config::State{};
    m_settings.folder = m_dir.path();
    config::wire(m_settings);
    m_alerts.clear();
    m_details.clear();
    m_previousAlert = Alert::install([this](const QString& text, const QString& detail) {
        m_alerts.append(text);
        m_details.append(detail);
    });
    m_port = std::make_unique<p2serial>();
    m_port->init();
}

void TestNetLine::cleanup()
{
    m_port.reset();
    Alert::install(m_previousAlert);
}

bool TestNetLine::openAndWait(const QString& url)
{
    m_port->portopen(PortEntry{url, url, false});
    return QTest::qWaitFor([this] { return m_port->serialopen || !m_alerts.isEmpty(); }, 5000) &&
           m_port->serialopen;
}

void TestNetLine::settingsSentAndConfirmed()
{
    ComPortServer server(ComPortServer::Script::AsAsked);
    QSignalSpy ended(m_port.get(), &p2serial::openEnded);
    QSignalSpy names(m_port.get(), &p2serial::newname);
    const QString url = urlOf("rfc2217", server.port());
    m_port->portopen(PortEntry{url, url, false});
    QVERIFY(!m_port->serialopen); // connecting goes on while the event loop runs
    QTRY_VERIFY(m_port->serialopen);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended[0][0].toBool(), true);
    QCOMPARE(names.last()[0].toString(), url);
    QCOMPARE(m_port->portname, url);
    QVERIFY(m_alerts.isEmpty());

    // SET-BAUDRATE 38400, SET-DATASIZE 8, SET-PARITY odd, SET-STOPSIZE 2, SET-CONTROL none
    const QByteArrayList expected{bytes("0100009600"), bytes("0208"), bytes("0302"), bytes("0402"),
                                  bytes("0501")};
    QCOMPARE(server.settings, expected);
    // The client opened with WILL/DO BINARY, WILL/DO SUPPRESS-GO-AHEAD, WILL COM-PORT-OPTION.
    QVERIFY(server.wire.startsWith(bytes("fffb00fffd00fffb03fffd03fffb2c")));
    QVERIFY(server.data.isEmpty());

    QTcpSocket& socket = m_port->networkLine()->socket();
    QCOMPARE(socket.socketOption(QAbstractSocket::LowDelayOption).toInt(), 1);
    QCOMPARE(socket.socketOption(QAbstractSocket::KeepAliveOption).toInt(), 1);
    // A port named on the command line is never stored by opening it.
    QVERIFY(config::getstring(QStringLiteral("controlport")).isEmpty());
}

void TestNetLine::bytesBothWays()
{
    ComPortServer server(ComPortServer::Script::AsAsked);
    QVERIFY(openAndWait(urlOf("rfc2217", server.port())));
    QList<QByteArray> frames;
    connect(m_port.get(), &p2serial::parseinput, this, [&frames](const p2sr::Frame& f) {
        frames.append(QByteArray(reinterpret_cast<const char*>(f.data()), p2sr::frameLength(f[0])));
    });

    // A block with 0xFF in it goes out doubled and arrives as sent.
    const QByteArray block = bytes("09b001ffff00fbfdfef0ff9d");
    m_port->send(block);
    QTRY_COMPARE(server.data.toHex(' '), block.toHex(' '));
    QVERIFY(server.wire.endsWith(bytes("09b001ffffffff00fbfdfef0ffff9d")));

    // From the device: a frame with 0xFF (11 B0 FF, sum C0), cut by a modem-state
    // notification and a NOP, then a block request.
    server.sendRaw(bytes("11b0ffff") + bytes("fffa2c6b00fff0") + bytes("fff1") + bytes("c0") +
                   bytes("11b001c2"));
    QTRY_COMPARE(frames.size(), 2);
    QCOMPARE(frames[0].toHex(' '), QByteArray("11 b0 ff c0"));
    QCOMPARE(frames[1].toHex(' '), QByteArray("11 b0 01 c2"));
}

void TestNetLine::rawTcpPassesBytesAsTheyAre()
{
    ComPortServer server(ComPortServer::Script::Raw);
    QVERIFY(openAndWait(urlOf("socket", server.port())));
    QList<QByteArray> frames;
    connect(m_port.get(), &p2serial::parseinput, this, [&frames](const p2sr::Frame& f) {
        frames.append(QByteArray(reinterpret_cast<const char*>(f.data()), p2sr::frameLength(f[0])));
    });
    const QByteArray block = bytes("09b001ffff00fbfdfef0ff9d");
    m_port->send(block);
    QTRY_COMPARE(server.wire.toHex(' '), block.toHex(' ')); // no Telnet on a raw port
    server.sendRaw(bytes("11b0ffc0"));
    QTRY_COMPARE(frames.size(), 1);
    QCOMPARE(frames[0].toHex(' '), QByteArray("11 b0 ff c0"));
}

void TestNetLine::serverRefuses_data()
{
    QTest::addColumn<int>("script");
    QTest::addColumn<QString>("says");
    QTest::newRow("option") << int(ComPortServer::Script::RefuseOption)
                            << "will not take RFC 2217's COM-PORT option";
    QTest::newRow("parity") << int(ComPortServer::Script::ParityNone)
                            << "asked for parity odd, it answered parity none";
    QTest::newRow("closes at once") << int(ComPortServer::Script::CloseAtOnce)
                                    << "closed the connection before the line was set";
}

void TestNetLine::serverRefuses()
{
    QFETCH(int, script);
    QFETCH(QString, says);
    ComPortServer server(static_cast<ComPortServer::Script>(script));
    QSignalSpy ended(m_port.get(), &p2serial::openEnded);
    QVERIFY(!openAndWait(urlOf("rfc2217", server.port())));
    QCOMPARE(m_alerts, QStringList{"Error opening Controller serial port"});
    QVERIFY2(m_details[0].startsWith(QStringLiteral("127.0.0.1:%1").arg(server.port())),
             qPrintable(m_details[0]));
    QVERIFY2(m_details[0].contains(says), qPrintable(m_details[0]));
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended[0][0].toBool(), false);
    QCOMPARE(m_port->portname, QStringLiteral("None"));
    QVERIFY(!m_port->networkLine());
}

// A raw TCP port named with rfc2217:// never answers the options: the open gives up after
// its ticks, and says what to do.
void TestNetLine::serverThatSpeaksNoRfc2217()
{
    ComPortServer server(ComPortServer::Script::Silent);
    const QString url = urlOf("rfc2217", server.port());
    m_port->portopen(PortEntry{url, url, false});
    QTRY_VERIFY(server.wire.size() >= 15); // the client's opening has arrived
    NetworkLine* line = m_port->networkLine();
    QVERIFY(line && line->isOpening());
    for (int i = 0; i < NetworkLine::kOpenLimitTicks - 1 && m_alerts.isEmpty(); ++i)
        line->tick();
    QVERIFY(m_alerts.isEmpty() || m_alerts.size() == 1); // the line's own ticks may run too
    while (m_alerts.isEmpty() && m_port->networkLine())
        m_port->networkLine()->tick();
    QCOMPARE(m_alerts, QStringList{"Error opening Controller serial port"});
    QVERIFY2(m_details[0].contains(QStringLiteral("accepted the connection but did not set the "
                                                  "line (no answer within 5 seconds)")),
             qPrintable(m_details[0]));
    QVERIFY(m_details[0].contains(QStringLiteral("socket://127.0.0.1:%1").arg(server.port())));
    QVERIFY(!m_port->serialopen);
}

void TestNetLine::refusedConnection()
{
    const quint16 port = unusedPort();
    QVERIFY(!openAndWait(urlOf("rfc2217", port)));
    QCOMPARE(m_alerts, QStringList{"Error opening Controller serial port"});
    QCOMPARE(m_details[0], QStringLiteral("127.0.0.1 refused the connection: nothing listens on "
                                          "port %1 there. Check that the serial server runs and "
                                          "that the port number is right.")
                               .arg(port));
}

// A server whose queue of connections is full drops the next one's SYN, as a host behind a
// firewall that drops packets does: the connection never completes, and the open gives
// up after its ticks.
void TestNetLine::connectionNeverAnswered()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(listener >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    QCOMPARE(::listen(listener, 0), 0); // room for one connection nobody accepts
    QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    QCOMPARE(::connect(filler, reinterpret_cast<sockaddr*>(&address), length), 0);

    const QString url = QStringLiteral("socket://127.0.0.1:%1").arg(ntohs(address.sin_port));
    m_port->portopen(PortEntry{url, url, false});
    NetworkLine* line = m_port->networkLine();
    QVERIFY(line);
    QTest::qWait(200); // time enough for a loopback connection that would complete
    QVERIFY(line->isOpening());
    QCOMPARE(line->socket().state(), QAbstractSocket::ConnectingState);
    while (m_alerts.isEmpty() && m_port->networkLine())
        m_port->networkLine()->tick();
    ::close(filler);
    ::close(listener);
    QCOMPARE(m_alerts, QStringList{"Error opening Controller serial port"});
    QCOMPARE(m_port->lastFailure().cause, PortFailure::Cause::TimedOut);
    QVERIFY2(m_details[0].startsWith(QStringLiteral("127.0.0.1:%1 did not answer (no answer "
                                                    "within 5 seconds). Check that the server")
                                         .arg(ntohs(address.sin_port))),
             qPrintable(m_details[0]));
    QVERIFY(!m_port->serialopen);
}

// A name with a label longer than DNS allows (63 characters) resolves nowhere, and the
// resolver refuses it without asking any name server, so nothing leaves this machine.
void TestNetLine::unknownHost()
{
    const QString host = QString(70, QLatin1Char('q')) + QStringLiteral(".invalid");
    QVERIFY(!openAndWait(QStringLiteral("socket://%1:2217").arg(host)));
    QCOMPARE(m_alerts, QStringList{"Error opening Controller serial port"});
    QVERIFY2(m_details[0].startsWith(
                 QStringLiteral("The name %1 does not resolve to an address.").arg(host)),
             qPrintable(m_details[0]));
}

void TestNetLine::droppedConnectionIsALostPort()
{
    ComPortServer server(ComPortServer::Script::AsAsked);
    const QString url = urlOf("rfc2217", server.port());
    QVERIFY(openAndWait(url));
    QSignalSpy lost(m_port.get(), &p2serial::failed);
    QSignalSpy names(m_port.get(), &p2serial::newname);
    server.dropClient();
    QTRY_VERIFY(!m_port->serialopen);
    QCOMPARE(m_alerts, QStringList{"Controller serial port lost"});
    QVERIFY2(m_details[0].startsWith(QStringLiteral("127.0.0.1:%1 stopped answering: the "
                                                    "connection to the server broke")
                                         .arg(server.port())),
             qPrintable(m_details[0]));
    QCOMPARE(lost.size(), 1);
    const auto failure = lost[0][0].value<PortFailure>();
    QCOMPARE(failure.cause, PortFailure::Cause::Lost);
    QCOMPARE(failure.port, url);
    QCOMPARE(names.last()[0].toString(), QStringLiteral("None"));
    QCOMPARE(m_port->portname, QStringLiteral("None"));
    // Writing to a lost port does nothing and tells nobody.
    m_port->send(bytes("01b004b5"));
    QTest::qWait(50);
    QCOMPARE(m_alerts.size(), 1);
}

// During a download the endpoint's reader takes the bytes, as it does from a serial port.
void TestNetLine::readerTakesBytesDuringADownload()
{
    ComPortServer server(ComPortServer::Script::AsAsked);
    QVERIFY(openAndWait(urlOf("rfc2217", server.port())));
    int frames = 0;
    connect(m_port.get(), &p2serial::parseinput, this, [&frames] { ++frames; });
    m_port->serialthread1->p2thread = true;
    server.sendRaw(bytes("11b001c2"));
    QTRY_COMPARE(frames, 1);
    m_port->p2flag = true; // the data-available path stands aside; the reader does not
    server.sendRaw(bytes("11b001c2"));
    QTRY_COMPARE(frames, 2);
    m_port->p2flag = false;
}

QTEST_GUILESS_MAIN(TestNetLine)
#include "tst_netline.moc"
