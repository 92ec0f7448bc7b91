#include "Bytes.h"
#include "NetworkLine.h"
#include "NetworkUrl.h"
#include "TelnetComPort.h"

#include <QTest>

// The pieces of a network port that need no network: the port's URL, and the Telnet and
// COM-PORT bytes on the wire. The wire constants are written out here from RFC 854 (IAC
// 0xFF, SB 0xFA, SE 0xF0, WILL 0xFB, WONT 0xFC, DO 0xFD, DONT 0xFE), RFC 856 (BINARY 0),
// RFC 858 (SUPPRESS-GO-AHEAD 3) and RFC 2217 (COM-PORT-OPTION 44 = 0x2C; SET-BAUDRATE 1,
// SET-DATASIZE 2, SET-PARITY 3 with odd = 2, SET-STOPSIZE 4 with 2 stop bits = 2,
// SET-CONTROL 5 with no flow control = 1; the server answers each with the command + 100).
class TestNetCodec : public QObject
{
    Q_OBJECT

private slots:
    void goodUrls_data();
    void goodUrls();
    void badUrls_data();
    void badUrls();
    void pathsAreNoUrls();

    void opening();
    void settingsOnceTheServerAgrees();
    void aRealServersGreeting();
    void settingsConfirmed();
    void refusals_data();
    void refusals();
    void dataAcrossEveryCut_data();
    void dataAcrossEveryCut();
    void escaping_data();
    void escaping();
    void otherOptionsDeclined_data();
    void otherOptionsDeclined();

    void connectFailures_data();
    void connectFailures();
};

namespace {

// A server's stream taken in whole; returns the device's bytes, reply gets the answers.
QByteArray feed(TelnetComPort& telnet, const QByteArray& in, QByteArray* reply = nullptr)
{
    QByteArray data;
    QByteArray answers;
    telnet.receive(in, data, answers);
    if (reply)
        *reply = answers;
    return data;
}

// The five settings, as the client must send them once the server says DO COM-PORT.
const QByteArray kSettings = bytes("fffa2c0100009600fff0" // SET-BAUDRATE 38400 (0x9600)
                                   "fffa2c0208fff0"       // SET-DATASIZE 8
                                   "fffa2c0302fff0"       // SET-PARITY odd
                                   "fffa2c0402fff0"       // SET-STOPSIZE 2
                                   "fffa2c0501fff0");     // SET-CONTROL no flow control

// The server agreeing to everything and answering each setting as asked.
const QByteArray kAgree = bytes("fffd00fffb00fffd03fffb03fffd2c");
const QByteArray kAnswers = bytes("fffa2c6500009600fff0"
                                  "fffa2c6608fff0"
                                  "fffa2c6702fff0"
                                  "fffa2c6802fff0"
                                  "fffa2c6901fff0");

} // namespace

void TestNetCodec::goodUrls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("rfc2217");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("shown");
    QTest::newRow("IPv4") << "rfc2217://127.0.0.1:2217" << true << "127.0.0.1" << 2217
                          << "127.0.0.1:2217";
    QTest::newRow("name, raw") << "socket://localhost:4001" << false << "localhost" << 4001
                               << "localhost:4001";
    QTest::newRow("scheme in capitals")
        << "RFC2217://rig-7.plant.example:7000" << true << "rig-7.plant.example" << 7000
        << "rig-7.plant.example:7000";
    QTest::newRow("IPv6 loopback")
        << "rfc2217://[::1]:2217" << true << "::1" << 2217 << "[::1]:2217";
    QTest::newRow("IPv6, highest port") << "socket://[2001:db8::5]:65535" << false << "2001:db8::5"
                                        << 65535 << "[2001:db8::5]:65535";
    QTest::newRow("lowest port") << "socket://10.0.0.2:1" << false << "10.0.0.2" << 1
                                 << "10.0.0.2:1";
}

void TestNetCodec::goodUrls()
{
    QFETCH(QString, text);
    QFETCH(bool, rfc2217);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, shown);
    QVERIFY(NetworkUrl::looksLikeUrl(text));
    QString why;
    const auto url = NetworkUrl::parse(text, &why);
    QVERIFY2(url, qPrintable(why));
    QCOMPARE(url->kind == NetworkUrl::Kind::Rfc2217, rfc2217);
    QCOMPARE(url->host, host);
    QCOMPARE(int(url->port), port);
    QCOMPARE(url->hostAndPort(), shown);
}

void TestNetCodec::badUrls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("says");
    QTest::newRow("unknown scheme") << "tcp://host:1"
                                    << "unknown kind of network port \"tcp\"";
    QTest::newRow("no port") << "rfc2217://host"
                             << "no port number after the host";
    QTest::newRow("empty port") << "rfc2217://host:"
                                << "no port number after the host";
    QTest::newRow("no host") << "rfc2217://:2217"
                             << "no host before the port number";
    QTest::newRow("port 0") << "socket://host:0"
                            << "not a number from 1 to 65535";
    QTest::newRow("port 65536") << "socket://host:65536"
                                << "not a number from 1 to 65535";
    QTest::newRow("huge port") << "socket://host:99999999999"
                               << "not a number from 1 to 65535";
    QTest::newRow("letters in port") << "socket://host:20x"
                                     << "\"20x\" is not a number";
    QTest::newRow("path after port") << "rfc2217://host:2217/x"
                                     << "nothing may follow it";
    QTest::newRow("IPv6 bare") << "rfc2217://::1:2217"
                               << "an IPv6 address goes in brackets";
    QTest::newRow("bracket open") << "rfc2217://[::1:2217"
                                  << "no closing bracket";
    QTest::newRow("not IPv6") << "rfc2217://[host]:1"
                              << "\"host\" in brackets is not an IPv6";
    QTest::newRow("IPv6 without port") << "rfc2217://[::1]"
                                       << "no port number after the host";
    QTest::newRow("bad IPv4") << "rfc2217://300.1.1.1:1"
                              << "\"300.1.1.1\" is not an IPv4";
    QTest::newRow("space in name") << "rfc2217://my host:1"
                                   << "\"my host\" is not a host name";
}

void TestNetCodec::badUrls()
{
    QFETCH(QString, text);
    QFETCH(QString, says);
    QVERIFY(NetworkUrl::looksLikeUrl(text));
    QString why;
    QVERIFY(!NetworkUrl::parse(text, &why));
    QVERIFY2(why.contains(says), qPrintable(why));
    QVERIFY2(why.contains(text), qPrintable(why)); // the operator sees what was typed
}

void TestNetCodec::pathsAreNoUrls()
{
    QVERIFY(!NetworkUrl::looksLikeUrl(QStringLiteral("/dev/ttyUSB0")));
    QVERIFY(!NetworkUrl::looksLikeUrl(QStringLiteral("/dev/serial/by-id/usb-FTDI:1-if00")));
    QVERIFY(!NetworkUrl::looksLikeUrl(QStringLiteral("COM3")));
}

void TestNetCodec::opening()
{
    TelnetComPort telnet;
    // WILL BINARY, DO BINARY, WILL SGA, DO SGA, WILL COM-PORT-OPTION
    QCOMPARE(telnet.start().toHex(' '), bytes("fffb00fffd00fffb03fffd03fffb2c").toHex(' '));
    QVERIFY(!telnet.settled());
}

void TestNetCodec::settingsOnceTheServerAgrees()
{
    TelnetComPort telnet;
    (void)telnet.start();
    QByteArray reply;
    // The server agrees to binary and no go-ahead: nothing owed, no settings yet.
    QVERIFY(feed(telnet, bytes("fffd00fffb00fffd03fffb03"), &reply).isEmpty());
    QVERIFY(reply.isEmpty());
    // DO COM-PORT-OPTION: now the line is set.
    QVERIFY(feed(telnet, bytes("fffd2c"), &reply).isEmpty());
    QCOMPARE(reply.toHex(' '), kSettings.toHex(' '));
    QVERIFY(!telnet.settled());
    // A second DO is no new request.
    QVERIFY(feed(telnet, bytes("fffd2c"), &reply).isEmpty());
    QVERIFY(reply.isEmpty());
}

// What ser2net 4.3 sends a client that has just sent the opening above: it offers echo
// (declined: IAC DONT ECHO), asks for the rest, and reports the modem state (NOTIFY-
// MODEMSTATE, 107), which is no concern of the device's bytes.
void TestNetCodec::aRealServersGreeting()
{
    TelnetComPort telnet;
    (void)telnet.start();
    QByteArray reply;
    const QByteArray greeting =
        bytes("fffb03fffd03fffb01fffe01fffd00fffb00fffd2cfffd03fffa2c6b00fff0");
    QVERIFY(feed(telnet, greeting, &reply).isEmpty());
    QCOMPARE(reply.toHex(' '), (bytes("fffe01") + kSettings).toHex(' '));
    QVERIFY(!telnet.settled());
    QVERIFY(!telnet.refusal());
}

void TestNetCodec::settingsConfirmed()
{
    TelnetComPort telnet;
    (void)telnet.start();
    QVERIFY(feed(telnet, kAgree).isEmpty());
    // All but the last answer: not settled yet.
    QVERIFY(feed(telnet, kAnswers.chopped(7)).isEmpty());
    QVERIFY(!telnet.settled());
    QVERIFY(feed(telnet, kAnswers.right(7)).isEmpty());
    QVERIFY(telnet.settled());
    QVERIFY(!telnet.refusal());
}

void TestNetCodec::refusals_data()
{
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QString>("says");
    QTest::newRow("COM-PORT refused")
        << bytes("fffd00fffb00fffe2c") << "will not take RFC 2217's COM-PORT option";
    QTest::newRow("binary refused") << bytes("fffe00") << "refused binary transmission";
    QTest::newRow("binary not sent") << bytes("fffc00") << "refused binary transmission";
    QTest::newRow("9600 baud") << kAgree + bytes("fffa2c6500002580fff0")
                               << "asked for 38400 baud, it answered 9600 baud";
    // An 0xFF inside a subnegotiation comes doubled: 00 00 FF 00 is 65280.
    QTest::newRow("baud with a doubled FF")
        << kAgree + bytes("fffa2c650000ffff00fff0") << "it answered 65280 baud";
    QTest::newRow("7 data bits") << kAgree + bytes("fffa2c6607fff0")
                                 << "asked for 8 data bits, it answered 7 data bits";
    QTest::newRow("parity none") << kAgree + bytes("fffa2c6701fff0")
                                 << "asked for parity odd, it answered parity none";
    QTest::newRow("parity even") << kAgree + bytes("fffa2c6703fff0") << "it answered parity even";
    QTest::newRow("1 stop bit") << kAgree + bytes("fffa2c6801fff0")
                                << "asked for 2 stop bits, it answered 1 stop bits";
    QTest::newRow("XON/XOFF") << kAgree + bytes("fffa2c6902fff0")
                              << "asked for flow control none, it answered flow control XON/XOFF";
    QTest::newRow("hardware flow")
        << kAgree + bytes("fffa2c6903fff0") << "it answered flow control hardware";
}

void TestNetCodec::refusals()
{
    QFETCH(QByteArray, server);
    QFETCH(QString, says);
    TelnetComPort telnet;
    (void)telnet.start();
    QVERIFY(feed(telnet, server).isEmpty());
    QVERIFY(telnet.refusal());
    QVERIFY2(telnet.refusal()->contains(says), qPrintable(*telnet.refusal()));
    // The rest of the answers cannot make it right.
    QVERIFY(feed(telnet, kAnswers).isEmpty());
    QVERIFY(!telnet.settled());
}

void TestNetCodec::dataAcrossEveryCut_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("device");
    // The device's bytes with a doubled 0xFF, a modem-state notification, a NOP (0xF1) and a
    // go-ahead (0xF9) between them.
    QTest::newRow("commands between data")
        << bytes("11b0ffff01fffa2c6b00fff0c2fff142fff943") << bytes("11b0ff01c24243");
    // Every Telnet command byte as data: only 0xFF is doubled on the wire.
    QTest::newRow("command bytes as data")
        << bytes("f0f1f9fafbfcfdfeffff") << bytes("f0f1f9fafbfcfdfeff");
    QTest::newRow("0xFF runs") << bytes("ffffffffffffffff00ffff") << bytes("ffffffff00ff");
    // A doubled 0xFF inside a subnegotiation stays there.
    QTest::newRow("FF in a notification") << bytes("01fffa2c6bffff00fff002") << bytes("0102");
}

void TestNetCodec::dataAcrossEveryCut()
{
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, device);
    {
        TelnetComPort whole;
        QCOMPARE(feed(whole, stream).toHex(' '), device.toHex(' '));
    }
    // Cut in two at every place, and one byte at a time.
    for (qsizetype cut = 1; cut < stream.size(); ++cut) {
        TelnetComPort telnet;
        QByteArray got = feed(telnet, stream.left(cut));
        got += feed(telnet, stream.mid(cut));
        QVERIFY2(got == device, qPrintable(QStringLiteral("cut at %1").arg(cut)));
    }
    TelnetComPort single;
    QByteArray got;
    for (const char c : std::as_const(stream))
        got += feed(single, QByteArray(1, c));
    QCOMPARE(got.toHex(' '), device.toHex(' '));
}

void TestNetCodec::escaping_data()
{
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("frame without FF") << bytes("01b004b5") << bytes("01b004b5");
    QTest::newRow("block with FF")
        << bytes("09b001ff00ffff0102fe") << bytes("09b001ffff00ffffffff0102fe");
    QTest::newRow("other command bytes untouched")
        << bytes("f0fafbfcfdfe") << bytes("f0fafbfcfdfe");
    QTest::newRow("nothing") << QByteArray() << QByteArray();
}

void TestNetCodec::escaping()
{
    QFETCH(QByteArray, device);
    QFETCH(QByteArray, wire);
    QCOMPARE(TelnetComPort::escape(device).toHex(' '), wire.toHex(' '));
    // And back: what goes out comes in again as the same bytes.
    TelnetComPort telnet;
    QCOMPARE(feed(telnet, wire).toHex(' '), device.toHex(' '));
}

void TestNetCodec::otherOptionsDeclined_data()
{
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("WILL ECHO") << bytes("fffb01") << bytes("fffe01");
    QTest::newRow("DO TERMINAL-TYPE") << bytes("fffd18") << bytes("fffc18");
    QTest::newRow("WILL COM-PORT from the server") << bytes("fffb2c") << bytes("fffe2c");
    QTest::newRow("DONT ECHO, never offered") << bytes("fffe01") << QByteArray();
    QTest::newRow("WONT ECHO, never asked") << bytes("fffc01") << QByteArray();
}

void TestNetCodec::otherOptionsDeclined()
{
    QFETCH(QByteArray, server);
    QFETCH(QByteArray, reply);
    TelnetComPort telnet;
    (void)telnet.start();
    QByteArray answers;
    QVERIFY(feed(telnet, server, &answers).isEmpty());
    QCOMPARE(answers.toHex(' '), reply.toHex(' '));
    QVERIFY(!telnet.refusal());
}

// Each way a connection fails is its own cause, and the console has its own words for each:
// what happened and what to check.
void TestNetCodec::connectFailures_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("cause");
    QTest::addColumn<QString>("says");
    QTest::newRow("name") << int(QAbstractSocket::HostNotFoundError)
                          << int(PortFailure::Cause::NoSuchHost)
                          << "The name rig.example does not resolve to an address. Check the "
                             "host name";
    QTest::newRow("refused") << int(QAbstractSocket::ConnectionRefusedError)
                             << int(PortFailure::Cause::ConnectionRefused)
                             << "rig.example refused the connection: nothing listens on port "
                                "2217 there. Check that the serial server runs";
    QTest::newRow("unreachable") << int(QAbstractSocket::NetworkError)
                                 << int(PortFailure::Cause::Unreachable)
                                 << "rig.example:2217 cannot be reached from this computer "
                                    "(No route to host). Check the address";
    QTest::newRow("timeout") << int(QAbstractSocket::SocketTimeoutError)
                             << int(PortFailure::Cause::TimedOut)
                             << "rig.example:2217 did not answer (No route to host). Check that "
                                "the server is on";
}

void TestNetCodec::connectFailures()
{
    QFETCH(int, error);
    QFETCH(int, cause);
    QFETCH(QString, says);
    const auto found = NetworkLine::connectCause(static_cast<QAbstractSocket::SocketError>(error));
    QCOMPARE(int(found), cause);
    const PortFailure failure{found,
                              QStringLiteral("rfc2217://rig.example:2217"),
                              QStringLiteral("No route to host"),
                              0,
                              {},
                              {}};
    const QString text = portfailure::consoleAdvice(failure);
    QVERIFY2(text.startsWith(says), qPrintable(text));
}

QTEST_GUILESS_MAIN(TestNetCodec)
#include "tst_netcodec.moc"
