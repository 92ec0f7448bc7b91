#include "NetworkLine.h"

#include <QLoggingCategory>
#include <utility>

Q_LOGGING_CATEGORY(lcNet, "quillet.net", QtWarningMsg)

NetworkLine::NetworkLine(NetworkUrl url, QObject* parent)
    : QObject(parent), m_url(std::move(url)), m_socket(this), m_ticker(this)
{
    m_ticker.setInterval(kTickMs);
    connect(&m_ticker, &QTimer::timeout, this, &NetworkLine::tick);
    connect(&m_socket, &QTcpSocket::connected, this, &NetworkLine::connected);
    connect(&m_socket, &QTcpSocket::readyRead, this, &NetworkLine::arrived);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &NetworkLine::socketFailed);
    connect(&m_socket, &QTcpSocket::disconnected, this, &NetworkLine::disconnected);
}

NetworkLine::~NetworkLine()
{
    close();
}

QString NetworkLine::where() const
{
    return m_url.hostAndPort();
}

void NetworkLine::open()
{
    close();
    m_state = State::Connecting;
    m_ticks = 0;
    m_inbox.clear();
    m_telnet.reset();
    if (m_url.kind == NetworkUrl::Kind::Rfc2217)
        m_telnet.emplace();
    m_ticker.start();
    qCDebug(lcNet) << "connecting to" << where();
    m_socket.connectToHost(m_url.host, m_url.port);
}

void NetworkLine::close()
{
    m_ticker.stop();
    m_state = State::Closed;
    m_socket.abort();
}

QByteArray NetworkLine::readAll()
{
    return std::exchange(m_inbox, QByteArray());
}

void NetworkLine::write(const QByteArrayView bytes)
{
    if (m_state != State::Open)
        return;
    m_socket.write(m_telnet ? TelnetComPort::escape(bytes) : bytes.toByteArray());
    m_socket.flush(); // out now, not when the event loop next runs
}

void NetworkLine::tick()
{
    if (!isOpening() || ++m_ticks < kOpenLimitTicks)
        return;
    const int seconds = kOpenLimitTicks * kTickMs / 1000;
    if (m_state == State::Connecting)
        fail(tr("%1 did not answer within %2 seconds. Check that the server is on and "
                "reachable, and that no firewall drops the connection.")
                 .arg(where())
                 .arg(seconds));
    else
        fail(tr("%1 accepted the connection but did not set the line within %2 seconds: it "
                "does not speak RFC 2217 on this port. Switch the server's port to RFC 2217 "
                "(telnet), or use socket://%1 for a raw TCP port.")
                 .arg(where())
                 .arg(seconds));
}

void NetworkLine::connected()
{
    if (m_state != State::Connecting)
        return;
    // A block request is a handful of bytes that must go out at once, and a dead server
    // must be noticed even while the device is quiet.
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    if (!m_telnet) {
        becomeOpen();
        return;
    }
    m_state = State::Negotiating;
    m_socket.write(m_telnet->start());
    m_socket.flush();
}

void NetworkLine::arrived()
{
    const QByteArray in = m_socket.readAll();
    if (m_state == State::Closed)
        return;
    QByteArray data;
    if (m_telnet) {
        QByteArray reply;
        m_telnet->receive(in, data, reply);
        if (!reply.isEmpty()) {
            m_socket.write(reply);
            m_socket.flush();
        }
        if (m_state == State::Negotiating) {
            if (const auto& refusal = m_telnet->refusal()) {
                fail(tr("%1: %2. Check the server's settings for this port.")
                         .arg(where(), *refusal));
                return;
            }
            if (!m_telnet->settled())
                return; // bytes from before the line was set belong to nobody
            becomeOpen();
            return;
        }
    } else {
        data = in;
    }
    if (m_state != State::Open || data.isEmpty())
        return;
    m_inbox.append(data);
    emit readyRead();
}

void NetworkLine::becomeOpen()
{
    m_ticker.stop();
    m_state = State::Open;
    qCDebug(lcNet) << "open" << where();
    emit opened();
}

void NetworkLine::fail(const QString& cause)
{
    qCWarning(lcNet).noquote() << "cannot open" << where() << cause;
    close();
    emit failed(cause);
}

void NetworkLine::drop(const QString& cause)
{
    qCWarning(lcNet).noquote() << "lost" << where() << cause;
    close();
    emit lost(cause);
}

void NetworkLine::socketFailed(QAbstractSocket::SocketError error)
{
    if (m_state == State::Connecting) {
        fail(connectFailure(error, m_url, m_socket.errorString()));
    } else if (m_state == State::Negotiating) {
        fail(tr("%1 closed the connection before the line was set: the server may let only "
                "one user at a time on this port, or it refused this computer (%2).")
                 .arg(where(), m_socket.errorString()));
    } else if (m_state == State::Open) {
        drop(tr("the connection to %1 broke (%2): the server stopped or the network failed. "
                "Check the server and the network.")
                 .arg(where(), m_socket.errorString()));
    }
}

void NetworkLine::disconnected()
{
    // A server that closes in an orderly way may report no error first.
    if (m_state == State::Open)
        drop(tr("%1 closed the connection: the server stopped or gave the port to another "
                "user. Check the server.")
                 .arg(where()));
    else if (m_state == State::Negotiating)
        socketFailed(QAbstractSocket::RemoteHostClosedError);
}

QString NetworkLine::connectFailure(QAbstractSocket::SocketError error, const NetworkUrl& url,
                                    const QString& systemReason)
{
    const QString where = url.hostAndPort();
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        return tr("The name %1 does not resolve to an address. Check the host name, or give "
                  "the server's address instead.")
            .arg(url.host);
    case QAbstractSocket::ConnectionRefusedError:
        return tr("%1 refused the connection: nothing listens on port %2 there. Check that the "
                  "serial server runs and that the port number is right.")
            .arg(url.host)
            .arg(url.port);
    case QAbstractSocket::NetworkError:
        return tr("%1 cannot be reached from this computer (%2). Check the address, the "
                  "network and any tunnel to the server.")
            .arg(where, systemReason);
    case QAbstractSocket::SocketTimeoutError:
        return tr("%1 did not answer in time. Check that the server is on and reachable, and "
                  "that no firewall drops the connection.")
            .arg(where);
    default:
        return tr("%1 could not be reached: %2.").arg(where, systemReason);
    }
}
