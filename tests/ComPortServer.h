#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// A network serial server of the tests' own on a free loopback port, written from RFC 2217
// alone: it answers the client's Telnet options and COM-PORT settings as its script says,
// records every setting the client sent, and plays the device's side of the data.
class ComPortServer : public QObject
{
    Q_OBJECT

public:
    enum class Script
    {
        AsAsked,      // agrees to everything and answers each setting with its value
        RefuseOption, // DONT COM-PORT-OPTION
        ParityNone,   // answers SET-PARITY with none
        Silent,       // accepts the connection and says nothing (no RFC 2217 here)
        CloseAtOnce,  // accepts the connection and closes it
        Raw,          // no Telnet at all: bytes pass as they are
    };

    explicit ComPortServer(Script script, QObject* parent = nullptr);

    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    [[nodiscard]] bool connected() const { return m_client != nullptr; }
    // Everything the client sent, as it came.
    QByteArray wire;
    // The device's bytes the client sent, with Telnet taken out.
    QByteArray data;
    // Each COM-PORT subnegotiation the client sent: command byte and value.
    QByteArrayList settings;

    // Sends bytes to the client exactly as given.
    void sendRaw(const QByteArray& bytes);
    // The server goes away: the client's connection is closed.
    void dropClient();

private:
    void accepted();
    void arrived();
    void parse();
    void answer(const QByteArray& sub);

    Script m_script;
    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
    QByteArray m_pending; // bytes not yet parsed: an incomplete command at the end
};
