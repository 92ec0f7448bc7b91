#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

// A real ser2net started by a test on free loopback ports, one connection per device path,
// with a configuration the test writes. It never outlives the test: it is killed when the
// object goes, and the system ends it if the test itself dies.
class Ser2net
{
public:
    enum class Accepter
    {
        Rfc2217, // telnet(rfc2217): the client sets the line
        Raw,     // raw TCP: the connector's settings apply
    };
    struct Connection
    {
        QString device;
        Accepter accepter = Accepter::Rfc2217;
        QString lineSettings = QStringLiteral("38400o82");
    };

    explicit Ser2net(const QList<Connection>& connections);
    ~Ser2net();
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    // True once ser2net listens on every port.
    [[nodiscard]] bool start();
    // Starts ser2net with a whole configuration of the test's, listening on ports.
    [[nodiscard]] bool start(const QByteArray& config, const QList<quint16>& ports);
    // A loopback port the system hands out as free.
    [[nodiscard]] static quint16 freePort();
    // The URL of connection i, as an operator names it.
    [[nodiscard]] QString url(int i) const;
    [[nodiscard]] quint16 port(int i) const { return m_ports.value(i); }
    // ser2net dies at once, as a server that crashes or loses power.
    void kill();
    [[nodiscard]] QString log();

    [[nodiscard]] static bool installed();

private:
    QList<Connection> m_connections;
    QList<quint16> m_ports;
    QTemporaryDir m_dir;
    QProcess m_process;
};
