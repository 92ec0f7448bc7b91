/*
 * Starts and stops a real ser2net for tests. start() writes one YAML connection per device on
 * ports from freePort(). The overload then writes that configuration, launches ser2net in the
 * foreground, and waits until every port listens. url() and port() report connection i afterwards,
 * and kill() or the destructor end the process.
 */
#include "Ser2net.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>
#include <csignal>
#include <sys/prctl.h>

namespace {

// True while something listens on the loopback port: read from the kernel's socket table,
// so that looking does not take the one connection ser2net allows.
bool listening(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // The local address column holds the loopback address and the port in four upper-case hex
    // digits. For example, port 8080 gives "0100007F:1F90".
    const QByteArray local = QByteArrayLiteral("0100007F:") +
                             QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Field 1 is the local address and field 3 the socket state; "0A" is the state of a
        // listening socket.
        if (fields.size() > 3 && fields[1] == local && fields[3] == "0A")
            return true;
    }
    return false;
}

} // namespace

// Given back at once for ser2net to take.
quint16 Ser2net::freePort()
{
    QTcpServer probe;
    // The probe closes when it goes out of scope, so the port is free again when returned.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

Ser2net::Ser2net(const QList<Connection>& connections) : m_connections(connections) {}

Ser2net::~Ser2net()
{
    kill();
}

bool Ser2net::installed()
{
    return !QStandardPaths::findExecutable(QStringLiteral("ser2net")).isEmpty() ||
           QFile::exists(QStringLiteral("/usr/sbin/ser2net"));
}

bool Ser2net::start()
{
    QByteArray config = "%YAML 1.1\n---\n";
    for (int i = 0; i < m_connections.size(); ++i) {
        const Connection& c = m_connections[i];
        // Each connection gets its own port, recorded in order so that index i matches connection
        // i.
        const quint16 port = freePort();
        m_ports.append(port);
        const QByteArray protocol = c.accepter == Accepter::Rfc2217
                                        ? "telnet(rfc2217),tcp(nodelay=true)"
                                        : "tcp(nodelay=true)";
        config += "connection: &dev" + QByteArray::number(i) + "\n  accepter: " + protocol +
                  ",127.0.0.1," + QByteArray::number(port) + "\n  connector: serialdev," +
                  c.device.toLocal8Bit() + "," + c.lineSettings.toLatin1() +
                  ",local\n  options:\n    chardelay: false\n";
    }
    return start(config, m_ports);
}

bool Ser2net::start(const QByteArray& config, const QList<quint16>& ports)
{
    // The ports given here are the ones waited on below and the ones url() and port() report.
    m_ports = ports;
    QFile file(m_dir.filePath(QStringLiteral("ser2net.yaml")));
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
        return false;
    file.close();

    // findExecutable searches only PATH, so /usr/sbin is named directly when ser2net is not found
    // there.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("ser2net")).isEmpty()
                                ? QStringLiteral("/usr/sbin/ser2net")
                                : QStringLiteral("ser2net");
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setChildProcessModifier([] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the suite
    });
    // -n: stay in the foreground; -d: its log to stderr, which log() returns; -P: a pid
    // file of its own, not the system's.
    m_process.start(program,
                    {QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-c"),
                     file.fileName(), QStringLiteral("-P"), m_dir.filePath(QStringLiteral("pid"))});
    if (!m_process.waitForStarted(5000))
        return false;
    // One ten-second deadline covers all ports together. The wait fails early if ser2net exits,
    // for example after rejecting the configuration.
    const QDeadlineTimer deadline(10000);
    for (const quint16 port : std::as_const(m_ports)) {
        while (!listening(port)) {
            if (deadline.hasExpired() || m_process.state() != QProcess::Running)
                return false;
            QThread::msleep(20);
        }
    }
    return true;
}

QString Ser2net::url(int i) const
{
    const char* scheme =
        m_connections.value(i).accepter == Accepter::Rfc2217 ? "rfc2217" : "socket";
    return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(m_ports.value(i));
}

void Ser2net::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Kills at once without a clean shutdown, then waits up to 5 s so the process is gone before
    // the object's folder is removed.
    m_process.kill();
    m_process.waitForFinished(5000);
}

QString Ser2net::log()
{
    return QString::fromLocal8Bit(m_process.readAll());
}
