/*
 * Plays the server side of a Telnet COM-PORT session for tests. accepted() takes one client.
 * arrived() records each read in wire and, unless the script is Raw, feeds parse(). parse()
 * separates plain data from Telnet commands and passes COM-PORT subnegotiations to answer(). A
 * command cut off at the end of a read stays in m_pending until a later read completes it.
 */
#include "ComPortServer.h"

namespace {

constexpr char kIac = '\xFF';
constexpr char kSb = '\xFA';
constexpr char kSe = '\xF0';
constexpr char kWill = '\xFB';
constexpr char kDo = '\xFD';
constexpr char kDont = '\xFE';
constexpr char kComPort = 44;

QByteArray command(char verb, char option)
{
    return QByteArray(1, kIac) + verb + option;
}

} // namespace

ComPortServer::ComPortServer(Script script, QObject* parent) : QObject(parent), m_script(script)
{
    connect(&m_server, &QTcpServer::newConnection, this, &ComPortServer::accepted);
    // Port 0 lets the system pick a free port, which port() then reports.
    m_server.listen(QHostAddress::LocalHost, 0);
}

void ComPortServer::sendRaw(const QByteArray& bytes)
{
    if (m_client) {
        m_client->write(bytes);
        m_client->flush();
    }
}

void ComPortServer::dropClient()
{
    if (m_client)
        m_client->disconnectFromHost();
}

void ComPortServer::accepted()
{
    QTcpSocket* client = m_server.nextPendingConnection();
    // Only the first client is served. Any later connection is taken from the queue and never
    // read.
    if (m_client || !client)
        return;
    m_client = client;
    connect(client, &QTcpSocket::readyRead, this, &ComPortServer::arrived);
    if (m_script == Script::CloseAtOnce)
        client->disconnectFromHost();
}

void ComPortServer::arrived()
{
    const QByteArray in = m_client->readAll();
    wire += in;
    if (m_script == Script::Raw) {
        data += in;
        return;
    }
    m_pending += in;
    parse();
}

void ComPortServer::parse()
{
    qsizetype i = 0;
    while (i < m_pending.size()) {
        if (m_pending[i] != kIac) {
            data += m_pending[i++];
            continue;
        }
        // A kIac at the very end waits for its verb in the next read.
        if (i + 1 >= m_pending.size())
            break;
        const char verb = m_pending[i + 1];
        // A doubled kIac is one data byte with that value.
        if (verb == kIac) {
            data += kIac;
            i += 2;
        } else if (verb == kSb) {
            // For kIac kSb kComPort 3 2 kIac kSe, answer() gets "kComPort 3 2" and i moves past
            // the kSe, seven bytes on.
            const qsizetype end = m_pending.indexOf(QByteArray(1, kIac) + kSe, i + 2);
            if (end < 0)
                break;
            answer(m_pending.mid(i + 2, end - i - 2));
            i = end + 2;
        } else if (verb >= kWill && verb <= kDont) {
            if (i + 2 >= m_pending.size())
                break;
            const char option = m_pending[i + 2];
            if (verb == kWill && option == kComPort && m_script != Script::Silent) {
                if (m_script == Script::RefuseOption)
                    sendRaw(command(kDont, kComPort));
                else
                    // Binary and no go-ahead both ways, and the client may set the line.
                    sendRaw(command(kDo, 0) + command(kWill, 0) + command(kDo, 3) +
                            command(kWill, 3) + command(kDo, kComPort));
            }
            i += 3;
        } else {
            // Any other verb is a two-byte command and is skipped.
            i += 2;
        }
    }
    // Only the parsed bytes are dropped, so a partial command stays at the front.
    m_pending.remove(0, i);
}

void ComPortServer::answer(const QByteArray& sub)
{
    // Anything other than a COM-PORT command with at least a command byte is ignored.
    if (sub.size() < 2 || sub[0] != kComPort)
        return;
    settings.append(sub.mid(1));
    QByteArray value = sub.mid(2);
    if (m_script == Script::ParityNone && sub[1] == 3)
        value = QByteArray(1, 1);
    // The reply's command is the client's plus 100, as in RFC 2217. For example, command 3 with
    // value 2 is answered as 103 with value 2, or with value 1 under ParityNone.
    sendRaw(QByteArray(1, kIac) + kSb + kComPort + static_cast<char>(sub[1] + 100) + value + kIac +
            kSe);
}
