#include "Link.h"

#include "NetworkUrl.h"
#include "serialthread.h"
#include "uisr.h"

#include <utility>

Link::Link(QString path, QObject* parent) : QObject(parent), m_path(std::move(path))
{
    m_link.endpoint = &m_port;
    m_link.console = this;
    connect(&m_port, &p2serial::parseinput, this, &Link::received);
    connect(&m_port, &p2serial::debugerror, this, &Link::bytesSkipped);
    connect(&m_port, &p2serial::openEnded, this, &Link::openEnded);
    // The endpoint has closed a dead line by the time it says so.
    connect(&m_port, &p2serial::failed, this, &Link::portFailed);
    m_port.init();
}

Link::~Link()
{
    m_port.portclose();
}

void Link::open()
{
    m_port.portopen(PortEntry{m_path, m_path, false});
}

// The endpoint explains a failed open to the operator; that explanation is the reason.
void Link::openEnded(bool opened)
{
    m_opened = opened;
    m_failure = opened ? QString() : portfailure::consoleAdvice(m_port.lastFailure());
    if (opened)
        emit this->opened();
    else
        emit openFailed();
}

void Link::send(std::initializer_list<std::uint8_t> bytes)
{
    QByteArray frame;
    frame.reserve(static_cast<qsizetype>(bytes.size()) + 1);
    for (const std::uint8_t b : bytes)
        frame.append(static_cast<char>(b));
    sendFrame(std::move(frame));
}

void Link::sendFrame(QByteArray bytes)
{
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

void Link::setDownloading(bool downloading)
{
    if (m_port.serialthread1)
        m_port.serialthread1->p2thread = downloading;
}

void Link::received(const p2sr::Frame& frame)
{
    emit frameReceived(frame);
    p2sr::parsep2(m_link, frame);
}

void Link::portFailed(const PortFailure& failure)
{
    if (!m_opened || failure.cause != PortFailure::Cause::Lost)
        return;
    m_opened = false;
    m_failure = NetworkUrl::looksLikeUrl(m_path)
                    ? tr("the connection to the server broke (%1)").arg(failure.reason)
                    : tr("the port stopped answering (the adapter was unplugged or the device "
                         "side closed)");
    emit lost();
}

void Link::Rxack()
{
    emit answered();
}

void Link::Rxname(const p2sr::Frame& p)
{
    const int complete = m_names.Rxname(p);
    if (complete >= 0)
        m_report.names[static_cast<std::size_t>(complete)] = m_names.text(complete);
}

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
