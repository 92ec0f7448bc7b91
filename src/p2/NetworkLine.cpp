/*
 * Drives one TCP connection through the states Closed, Connecting, Negotiating and Open. open()
 * resets everything, starts a 50 ms ticker and starts the socket's connect. connected() either
 * opens at once for a raw socket, or sends the telnet start and waits in Negotiating until
 * TelnetComPort reports the line settled or refused. Incoming data passes through the telnet layer
 * when there is one, is queued in m_inbox and is announced by readyRead(). A failure while opening
 * goes out through failed() and one after opening through lost(); both close first, so later
 * socket signals find the state Closed and are ignored.
 */
#include "NetworkLine.h"

#include <QLoggingCategory>
#include <utility>

Q_LOGGING_CATEGORY(lcNet, "quillet.net", QtWarningMsg)

NetworkLine::NetworkLine(NetworkUrl url, QString port, QObject* parent)
    : QObject(parent), m_url(std::move(url)), m_port(std::move(port)), m_socket(this),
      m_ticker(this)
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
    // Closing first leaves the state Closed, so the handlers ignore any socket signal raised while
    // the members are torn down.
    close();
}

QString NetworkLine::where() const
{
    return m_url.hostAndPort();
}

void NetworkLine::open()
{
    // Closing first drops any earlier connection and stops its ticker, so a second open() starts
    // from scratch. The telnet layer exists only for an rfc2217 URL, and every later step tests
    // its presence to choose between telnet and raw handling.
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
    // Swapping in an empty array hands each received byte out exactly once.
    return std::exchange(m_inbox, QByteArray());
}

void NetworkLine::write(const QByteArrayView bytes)
{
    // Bytes written before the line is open, including during negotiation, are dropped.
    if (m_state != State::Open)
        return;
    // Under RFC 2217 the data is escaped so that the server does not read it as telnet commands.
    m_socket.write(m_telnet ? TelnetComPort::escape(bytes) : bytes.toByteArray());
    m_socket.flush(); // out now, not when the event loop next runs
}

void NetworkLine::tick()
{
    // The ticker counts only while opening, and the 100th tick (100 × 50 ms = 5 seconds) fails the
    // open. If the socket never connected, the cause is a timeout; if it connected but negotiation
    // never settled, the server is taken as not speaking RFC 2217.
    if (!isOpening() || ++m_ticks < kOpenLimitTicks)
        return;
    const QString late = tr("no answer within %1 seconds").arg(kOpenLimitTicks * kTickMs / 1000);
    fail(m_state == State::Connecting ? PortFailure::Cause::TimedOut
                                      : PortFailure::Cause::NotRfc2217,
         late);
}

void NetworkLine::connected()
{
    // A connected signal that arrives after close() or after a failed open is ignored.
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
    // The socket is read before the state check, so bytes that arrive after close are consumed and
    // discarded.
    const QByteArray in = m_socket.readAll();
    if (m_state == State::Closed)
        return;
    QByteArray data;
    if (m_telnet) {
        QByteArray reply;
        // receive() splits the input into device data and the telnet replies the server expects;
        // those replies go out at once.
        m_telnet->receive(in, data, reply);
        if (!reply.isEmpty()) {
            m_socket.write(reply);
            m_socket.flush();
        }
        if (m_state == State::Negotiating) {
            if (const auto& refusal = m_telnet->refusal()) {
                fail(PortFailure::Cause::LineRefused, *refusal);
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
    // A read that was all telnet traffic leaves data empty and raises no readyRead().
    if (m_state != State::Open || data.isEmpty())
        return;
    m_inbox.append(data);
    emit readyRead();
}

void NetworkLine::becomeOpen()
{
    // Stopping the ticker here ends the open's time limit as soon as the line is open.
    m_ticker.stop();
    m_state = State::Open;
    qCDebug(lcNet) << "open" << where();
    emit opened();
}

void NetworkLine::fail(PortFailure::Cause cause, const QString& reason)
{
    qCWarning(lcNet).noquote() << "cannot open" << where() << reason;
    close();
    // The failure names the operator's own port text, not the host and port as parsed; the
    // remaining fields are left zero or empty.
    emit failed(PortFailure{cause, m_port, reason, 0, {}, {}});
}

void NetworkLine::drop(const QString& reason)
{
    qCWarning(lcNet).noquote() << "lost" << where() << reason;
    close();
    emit lost(PortFailure{PortFailure::Cause::Lost, m_port, reason, 0, {}, {}});
}

void NetworkLine::socketFailed(QAbstractSocket::SocketError error)
{
    // The handling depends on the state. While connecting, the socket error picks the cause; while
    // negotiating, any error counts as the server closing; once open, the error is a loss. In
    // Closed nothing happens.
    if (m_state == State::Connecting)
        fail(connectCause(error), m_socket.errorString());
    else if (m_state == State::Negotiating)
        fail(PortFailure::Cause::ServerClosed, m_socket.errorString());
    else if (m_state == State::Open)
        drop(m_socket.errorString());
}

void NetworkLine::disconnected()
{
    // A server that closes in an orderly way may report no error first.
    if (m_state == State::Open)
        drop(tr("the server closed the connection"));
    else if (m_state == State::Negotiating)
        fail(PortFailure::Cause::ServerClosed, tr("the server closed the connection"));
}

PortFailure::Cause NetworkLine::connectCause(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        return PortFailure::Cause::NoSuchHost;
    case QAbstractSocket::ConnectionRefusedError:
        return PortFailure::Cause::ConnectionRefused;
    case QAbstractSocket::NetworkError:
        return PortFailure::Cause::Unreachable;
    case QAbstractSocket::SocketTimeoutError:
        return PortFailure::Cause::TimedOut;
    // Every socket error not listed above maps to Other.
    default:
        return PortFailure::Cause::Other;
    }
}
