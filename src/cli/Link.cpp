/*
 * Wraps one p2serial endpoint and the p2sr link state for the command line. The endpoint's signals
 * come in here: received frames go to p2sr parsing, which calls back the Rx and Disp methods
 * because this object is the link's console. Those callbacks fill m_report and emit answered or
 * blockRequested. Open failures and lost ports are turned into advice in the command line's words,
 * printed, and signalled as openFailed or lost.
 */
#include "Link.h"

#include "NetworkUrl.h"
#include "Output.h"
#include "serialthread.h"
#include "uisr.h"

#include <QJsonArray>
#include <utility>

Link::Link(QString path, QObject* parent) : QObject(parent), m_path(std::move(path))
{
    // The link state points at this object's own endpoint and console, so parsing calls land here.
    m_link.endpoint = &m_port;
    m_link.console = this;
    connect(&m_port, &p2serial::parseinput, this, &Link::received);
    // Skipped bytes are counted from the report's length: "EParse 10 01 " has 13 characters, and
    // (13 - 7) / 3 = 2 bytes.
    connect(&m_port, &p2serial::debugerror, this, [this](const QString& report) {
        // "EParse " and the bytes, two hexadecimal digits each with a space after it.
        m_skipped += (report.size() - 7) / 3;
        emit bytesSkipped(report);
    });
    connect(&m_port, &p2serial::openEnded, this, &Link::openEnded);
    // The endpoint has closed a dead line by the time it says so.
    connect(&m_port, &p2serial::failed, this, &Link::portFailed);
    // No message box: the operator is told in the command line's words, below.
    m_port.setAdvice({});
    // init() runs after every connection is made, so no early signal is missed.
    m_port.init();
}

Link::~Link()
{
    m_port.portclose();
}

void Link::open()
{
    // The result arrives later through openEnded().
    m_port.portopen(PortEntry{m_path, m_path, false});
}

// The endpoint has found why a port would not open; the command line says it in its words.
void Link::openEnded(bool opened)
{
    // m_opened lets portFailed() tell a lost open port from one that never opened.
    m_opened = opened;
    m_failure = opened ? QString() : advice(m_port.lastFailure());
    if (opened) {
        emit this->opened();
        return;
    }
    Output::message(QStringLiteral("%1: %2").arg(m_path, m_failure));
    emit openFailed();
}

// Maps a failure cause to one line of advice; network causes not handled here go to
// networkAdvice().
QString Link::advice(const PortFailure& failure)
{
    switch (failure.cause) {
    case PortFailure::Cause::None:
        return {};
    case PortFailure::Cause::Missing:
    case PortFailure::Cause::NotListed:
        return tr("no such port (%1); check the path: quillet-cli ports lists the serial ports")
            .arg(failure.reason);
    case PortFailure::Cause::Refused:
        return portfailure::permissionAdvice(failure.port, failure.mode, failure.owner,
                                             failure.group);
    case PortFailure::Cause::InUse:
        return tr("in use by another program; close that program, then run the command again");
    case PortFailure::Cause::Lost:
        // A lost network port means the connection to the server broke, not that an adapter was
        // unplugged.
        if (NetworkUrl::looksLikeUrl(failure.port))
            return tr("the connection to the server broke (%1); check the server and the "
                      "network")
                .arg(failure.reason);
        return tr("the port stopped answering (the adapter was unplugged or the device side "
                  "closed)");
    case PortFailure::Cause::Other:
        return failure.reason;
    default:
        return networkAdvice(failure);
    }
    return failure.reason;
}

QString Link::networkAdvice(const PortFailure& failure)
{
    // If the port text does not parse as a URL, the whole text stands in for the host and for the
    // server.
    const std::optional<NetworkUrl> url = NetworkUrl::parse(failure.port, nullptr);
    const QString host = url ? url->host : failure.port;
    const QString server = url ? url->hostAndPort() : failure.port;
    switch (failure.cause) {
    case PortFailure::Cause::NoSuchHost:
        return tr("the name %1 does not resolve to an address (%2); check the host name, or "
                  "give the server's address")
            .arg(host, failure.reason);
    case PortFailure::Cause::ConnectionRefused:
        return tr("%1 refused the connection: nothing listens on port %2 there; check that the "
                  "serial server runs and the port number")
            .arg(host, url ? QString::number(url->port) : QString());
    case PortFailure::Cause::Unreachable:
        return tr("%1 cannot be reached (%2); check the address, the network and any tunnel to "
                  "the server")
            .arg(server, failure.reason);
    case PortFailure::Cause::TimedOut:
        return tr("%1 did not answer (%2); check that the server is on and reachable, and that "
                  "no firewall drops the connection")
            .arg(server, failure.reason);
    case PortFailure::Cause::NotRfc2217:
        return tr("%1 accepted the connection but did not set the line (%2): it does not speak "
                  "RFC 2217 on this port; switch the port to RFC 2217 (telnet) on the server, or "
                  "use --port socket://%1")
            .arg(server, failure.reason);
    case PortFailure::Cause::LineRefused:
        return tr("%1: %2; check the server's settings for this port").arg(server, failure.reason);
    case PortFailure::Cause::ServerClosed:
        return tr("%1 closed the connection before the line was set (%2): the server may let "
                  "only one user at a time on this port, or refuse this computer")
            .arg(server, failure.reason);
    default:
        return failure.reason;
    }
}

void Link::send(std::initializer_list<std::uint8_t> bytes)
{
    QByteArray frame;
    // Reserves one byte beyond the frame for the checksum that sendFrame() appends.
    frame.reserve(static_cast<qsizetype>(bytes.size()) + 1);
    for (const std::uint8_t b : bytes)
        frame.append(static_cast<char>(b));
    sendFrame(std::move(frame));
}

void Link::sendFrame(QByteArray bytes)
{
    // Every frame goes out with its checksum appended.
    p2sr::appendsum(bytes);
    p2sr::p2write(m_link, bytes);
}

void Link::restart()
{
    p2sr::p2restart(m_link);
}

void Link::reset()
{
    p2sr::p2reset(m_link);
}

void Link::clearReport()
{
    m_report = DeviceReport();
    m_names = VersionNames();
}

qint64 Link::noFrameBytes() const
{
    // Adds the bytes skipped so far to those still waiting in the endpoint. The difference is
    // taken modulo 256, so inp 3 and outp 250 count as 9.
    return m_skipped + static_cast<std::uint8_t>(m_port.inp - m_port.outp);
}

void Link::setDownloading(bool downloading)
{
    // Does nothing until the endpoint has a serial thread.
    if (m_port.serialthread1)
        m_port.serialthread1->p2thread = downloading;
}

void Link::received(const p2sr::Frame& frame)
{
    // The frame is signalled before it is parsed, so a log shows it ahead of anything the parsing
    // triggers.
    emit frameReceived(frame);
    p2sr::parsep2(m_link, frame);
}

void Link::portFailed(const PortFailure& failure)
{
    // Only the loss of a port that was open is handled here; a port that never opened is reported
    // through openEnded().
    if (!m_opened || failure.cause != PortFailure::Cause::Lost)
        return;
    // Clearing m_opened means a second loss report for the same port is not printed again.
    m_opened = false;
    m_failure = advice(failure);
    Output::message(QStringLiteral("%1: %2").arg(m_path, m_failure));
    emit lost();
}

void Link::Rxack()
{
    emit answered();
}

// Stores a name only once it is complete, at the index that Rxname returns.
void Link::Rxname(const p2sr::Frame& p)
{
    const int complete = m_names.Rxname(p);
    if (complete >= 0)
        m_report.names[static_cast<std::size_t>(complete)] = m_names.text(complete);
}

// A version answer counts as an answer, as an acknowledge does.
void Link::Dispversion(std::uint8_t v)
{
    m_report.version = v;
    emit answered();
}

void Link::Dispmonitor(std::uint8_t state)
{
    m_report.monitor = state;
}

void Link::Disprevision(std::uint8_t major, std::uint8_t minor)
{
    m_report.revision = QStringLiteral("%1.%2").arg(major).arg(minor);
}

void Link::Dispdate(std::uint8_t year, std::uint8_t month, std::uint8_t day)
{
    // Each part of the date is written as two hex digits, separated by backslashes.
    m_report.date = uisr::byte2hex(year) + QLatin1Char('\\') + uisr::byte2hex(month) +
                    QLatin1Char('\\') + uisr::byte2hex(day);
}

void Link::rxdatarq()
{
    emit blockRequested();
}

void Link::setCorerev(const QString& text)
{
    m_report.board = text;
}

// A version of 0 or no version at all maps to active version 1, any other value to 2. The monitor
// is "on" only for 1, and a missing name or board revision becomes null.
QJsonObject DeviceReport::json() const
{
    const auto text = [](const std::optional<QString>& name) {
        return name ? QJsonValue(*name) : QJsonValue(QJsonValue::Null);
    };
    return {
        {QStringLiteral("names"), QJsonArray{text(names[0]), text(names[1])}},
        {QStringLiteral("active_version"), version.value_or(0) != 0 ? 2 : 1},
        {QStringLiteral("monitor"), monitor == 1 ? QStringLiteral("on") : QStringLiteral("off")},
        {QStringLiteral("revision"), revision},
        {QStringLiteral("date"), date},
        {QStringLiteral("board_revision"),
         board.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(board)}};
}
