#include "Link.h"

#include "Output.h"
#include "serialthread.h"
#include "uisr.h"

#include <QJsonArray>
#include <utility>

Link::Link(QString path, QObject* parent) : QObject(parent), m_path(std::move(path))
{
    m_link.endpoint = &m_port;
    m_link.console = this;
    connect(&m_port, &p2serial::parseinput, this, &Link::received);
    connect(&m_port, &p2serial::debugerror, this, [this](const QString& report) {
        // "EParse " and the bytes, two hexadecimal digits each with a space after it.
        m_skipped += (report.size() - 7) / 3;
        emit bytesSkipped(report);
    });
    // The endpoint's own handler runs first: by the time this one runs, a dead line has
    // been closed.
    connect(&m_port, &QSerialPort::errorOccurred, this, &Link::portError);
    // No message box: the operator is told in the command line's words, below.
    m_port.setAdvice({});
    m_port.init();
}

Link::~Link()
{
    m_port.portclose();
}

bool Link::open()
{
    m_port.portopen(PortEntry{m_path, m_path, false});
    m_opened = m_port.serialopen;
    m_failure = m_opened ? QString() : advice(m_port.lastFailure());
    if (!m_opened)
        Output::message(QStringLiteral("%1: %2").arg(m_path, m_failure));
    return m_opened;
}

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
        return tr("the port stopped answering (the adapter was unplugged or the device side "
                  "closed)");
    case PortFailure::Cause::Other:
        return failure.reason;
    }
    return failure.reason;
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

void Link::clearReport()
{
    m_report = DeviceReport();
    m_names = VersionNames();
}

qint64 Link::noFrameBytes() const
{
    return m_skipped + static_cast<std::uint8_t>(m_port.inp - m_port.outp);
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

void Link::portError()
{
    if (!m_opened || m_port.isOpen())
        return;
    m_opened = false;
    m_failure = advice(m_port.lastFailure());
    Output::message(QStringLiteral("%1: %2").arg(m_path, m_failure));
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
