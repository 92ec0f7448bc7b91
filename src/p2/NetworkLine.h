#pragma once

#include "NetworkUrl.h"
#include "PortFailure.h"
#include "TelnetComPort.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <optional>

// The way to a device on a network serial server: one TCP connection, with the line set
// through RFC 2217 or taken as the server has it (raw TCP). Opening never blocks: the
// connection is made while the event loop runs, and ends in opened() or failed() within
// kOpenLimitTicks heartbeat ticks. Once open, the device's bytes come out of readAll()
// after readyRead(), and a connection that drops is reported once through lost().
class NetworkLine : public QObject
{
    Q_OBJECT

public:
    // Ticks of the 50 ms heartbeat an open may take: connecting and setting the line.
    static constexpr int kTickMs = 50;
    static constexpr int kOpenLimitTicks = 100;

    // port is the URL as the operator gave it, which failures name.
    NetworkLine(NetworkUrl url, QString port, QObject* parent = nullptr);
    ~NetworkLine() override;

    // Starts connecting; the answer is opened() or failed().
    void open();
    void close();
    [[nodiscard]] bool isOpen() const { return m_state == State::Open; }
    [[nodiscard]] bool isOpening() const
    {
        return m_state == State::Connecting || m_state == State::Negotiating;
    }
    [[nodiscard]] const NetworkUrl& url() const { return m_url; }
    // The connection itself, for a look at its options.
    [[nodiscard]] QTcpSocket& socket() { return m_socket; }

    // The device's bytes that have come in, taken out.
    [[nodiscard]] QByteArray readAll();
    [[nodiscard]] qsizetype bytesAvailable() const { return m_inbox.size(); }
    // Sends bytes to the device at once.
    void write(const QByteArrayView bytes);

    // One heartbeat tick of the open's time limit; the line ticks itself while it opens,
    // and tests call this directly.
    void tick();

    // Why a connection could not be made, from the socket's error.
    [[nodiscard]] static PortFailure::Cause connectCause(QAbstractSocket::SocketError error);

signals:
    void opened();
    void failed(const PortFailure& failure);
    void readyRead();
    void lost(const PortFailure& failure);

private:
    enum class State
    {
        Closed,
        Connecting,
        Negotiating,
        Open,
    };

    void connected();
    void arrived();
    void socketFailed(QAbstractSocket::SocketError error);
    void disconnected();
    void becomeOpen();
    void fail(PortFailure::Cause cause, const QString& reason);
    void drop(const QString& reason);
    [[nodiscard]] QString where() const;

    NetworkUrl m_url;
    QString m_port;
    QTcpSocket m_socket;
    QTimer m_ticker;
    std::optional<TelnetComPort> m_telnet;
    QByteArray m_inbox;
    State m_state = State::Closed;
    int m_ticks = 0;
};
