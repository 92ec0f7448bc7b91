/*
 * Runs one request on several ports at once and reports each port's frames and result. The
 * constructor wires each Port's Link signals. start() marks every port opening and opens it, and
 * each port that opens is sent the request and starts its Countdown. Answers shorten that wait,
 * heartbeat ticks run it down, and a failed open, a lost port or an interrupt clears it. After
 * each of these events finishIfDone() checks whether any port is still opening or waiting; once
 * none is, it prints text or JSON a single time and ends with the exit code.
 */
#include "Exchange.h"

#include "FrameText.h"
#include "Link.h"
#include "Output.h"
#include "TrafficLog.h"
#include "p2codes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cmath>

namespace {

using namespace p2sr::code;

// The device's answer to a debug memory request: a reply with the request's own CMD2.
bool isPeekReply(const p2sr::Frame& frame)
{
    // The high nibble of the first byte must be the reply group, and the second byte must be the
    // subcommand frame code.
    return (frame[0] >> 4) == kReplyGroup && frame[1] == kSubcommandFrame;
}

QJsonValue textOrNull(const std::optional<QString>& text)
{
    // An absent name becomes JSON null rather than an empty string, so a reader can tell "not
    // reported" from an empty name.
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

} // namespace

// One port's side of the exchange. The frames sent are logged through the console's own
// write path, as its communications view logs them.
struct Exchange::Port : public TrafficLog
{
    // The port is the link's view, so frames the link writes reach Disp_string and are kept in
    // sent for the printout.
    explicit Port(const QString& path) : link(path) { link.setView(this); }

    bool showing() const override { return true; }
    void Disp_string(const QByteArray& frame) override { sent.append(frame); }
    // Received frames are taken from frameReceived instead, with their time, so nothing is kept
    // here.
    void Disp_array(const p2sr::Frame&, const QString&) override {}

    Link link;
    Countdown wait;
    QList<QByteArray> sent;
    std::vector<Received> received;
    bool opening = false; // a network port still connecting
    bool opened = false;
    bool lost = false;
};

Exchange::Exchange(QStringList ports, Request request, bool json, QObject* parent)
    : Command(parent), m_request(std::move(request)), m_json(json)
{
    // Ports are held by unique_ptr, so the &port captured by the lambdas below stays valid as the
    // vector grows.
    for (const QString& path : std::as_const(ports)) {
        m_ports.push_back(std::make_unique<Port>(path));
        Port& port = *m_ports.back();
        connect(&port.link, &Link::answered, this, [&port] { port.wait.answered(); });
        connect(&port.link, &Link::frameReceived, this, [this, &port](const p2sr::Frame& frame) {
            // The time is in nanoseconds on the run's clock, which start() starts.
            port.received.push_back({m_clock.nsecsElapsed(), frametext::bytesOf(frame)});
            // Only a peek request lets a debug reply cut the wait; otherwise only Link::answered
            // does.
            if (m_request.peek && isPeekReply(frame))
                port.wait.answered();
        });
        connect(&port.link, &Link::opened, this, [this, &port] {
            if (!port.opening)
                return; // interrupted while connecting
            port.opening = false;
            port.opened = true;
            // The countdown starts after the send, so the 5 s wait counts from the frame going
            // out.
            m_request.send(port.link);
            port.wait.start();
        });
        connect(&port.link, &Link::openFailed, this, [this, &port] {
            // opened stays false, so the port reports "not opened" and the link's failure as its
            // reason.
            port.opening = false;
            finishIfDone();
        });
        connect(&port.link, &Link::lost, this, [this, &port] {
            port.lost = true;
            // A default Countdown is not running, so the lost port no longer holds up the finish.
            port.wait = Countdown();
            finishIfDone();
        });
    }
}

Exchange::~Exchange() = default;

void Exchange::start()
{
    m_clock.start();
    // Every port is opening before the first answers, so none is taken for finished early.
    for (const auto& port : m_ports)
        port->opening = true;
    // A port that will not open has been explained by its link.
    for (const auto& port : m_ports)
        port->link.open();
    // With an empty port list nothing else would ever call this, so the run ends here, and with
    // kOk, since all_of over no ports is true.
    finishIfDone();
}

void Exchange::tick()
{
    // The value tick() returns is not needed, because the check below looks at every port's state.
    for (const auto& port : m_ports)
        port->wait.tick();
    finishIfDone();
}

void Exchange::interrupt()
{
    m_interrupted = true;
    // Clearing opening makes a later Link::opened ignored, and resetting the wait lets
    // finishIfDone end the run at once.
    for (const auto& port : m_ports) {
        port->opening = false;
        port->wait = Countdown();
    }
    finishIfDone();
}

void Exchange::finishIfDone()
{
    // m_done keeps a later event (a lost port, a late tick) from printing a second time.
    if (m_done || std::any_of(m_ports.begin(), m_ports.end(), [](const auto& port) {
            return port->opening || port->wait.running();
        }))
        return;
    m_done = true;
    if (m_json)
        printJson();
    else
        printText();
    end(exitCode());
}

bool Exchange::succeeded(const Port& port) const
{
    // With contents, success needs the device's report to carry a version; otherwise an
    // acknowledge or status during the wait is enough.
    if (!port.opened || port.lost)
        return false;
    if (m_request.contents)
        return port.link.report().version.has_value();
    return port.wait.wasAnswered();
}

QString Exchange::outcome(const Port& port) const
{
    if (!port.opened)
        return QStringLiteral("not opened");
    if (port.lost)
        return QStringLiteral("lost port");
    if (succeeded(port))
        return QStringLiteral("ok");
    // "interrupted" is given only to ports that opened, were not lost and had not yet succeeded.
    return m_interrupted ? QStringLiteral("interrupted") : QStringLiteral("no answer");
}

QString Exchange::reason(const Port& port) const
{
    if (!port.opened || port.lost)
        return port.link.failure();
    if (succeeded(port))
        return {};
    if (m_interrupted)
        return tr("interrupted before the device answered");
    // Contents failures are split into "nothing received at all" and "frames came but no status".
    if (m_request.contents)
        return port.received.empty()
                   ? tr("the device sent nothing within 5 s of the restart frame")
                   : tr("the device sent no status within 5 s of the restart frame");
    return m_request.peek ? tr("the device sent no acknowledge, status or memory reply within 5 s")
                          : tr("the device sent no acknowledge or status within 5 s");
}

int Exchange::exitCode() const
{
    // An interrupt decides the code whatever the ports achieved.
    if (m_interrupted)
        return exitcode::kInterrupted;
    const bool allOk = std::all_of(m_ports.begin(), m_ports.end(),
                                   [this](const auto& port) { return succeeded(*port); });
    return allOk ? exitcode::kOk : exitcode::kFailed;
}

QList<std::pair<QString, QString>> Exchange::contentsLines(const Port& port)
{
    const DeviceReport& r = port.link.report();
    const auto shown = [](const std::optional<QString>& name) {
        return name ? *name : QStringLiteral("(not reported)");
    };
    // *r.version is only read here for ports that succeeded with contents, and those always have a
    // version. Any nonzero value counts as Version 2.
    QList<std::pair<QString, QString>> lines{
        {QStringLiteral("Version 1 name"), shown(r.names[0])},
        {QStringLiteral("Version 2 name"), shown(r.names[1])},
        {QStringLiteral("Active version"),
         *r.version != 0 ? QStringLiteral("Version 2") : QStringLiteral("Version 1")},
        {QStringLiteral("H/W Monitor"),
         r.monitor == 1 ? QStringLiteral("on") : QStringLiteral("off")},
        {QStringLiteral("S/W Revision"), r.revision},
        {QStringLiteral("S/W Date yy\\mm\\dd"), r.date},
    };
    // The text output trims the board revision, while the JSON output keeps it as reported.
    if (!r.board.isEmpty())
        lines.append({QStringLiteral("Board revision"), r.board.trimmed()});
    return lines;
}

void Exchange::printText() const
{
    for (const auto& port : m_ports) {
        const QString why = reason(*port);
        // For ports that never opened or were lost, the link has already explained the failure, so
        // only the outcome is printed.
        Output::line(
            why.isEmpty() || !port->opened || port->lost
                ? QStringLiteral("%1: %2").arg(port->link.path(), outcome(*port))
                : QStringLiteral("%1: %2 (%3)").arg(port->link.path(), outcome(*port), why));
        if (m_request.contents) {
            if (!succeeded(*port))
                continue;
            for (const auto& [caption, value] : contentsLines(*port))
                Output::line(QStringLiteral("  %1  %2").arg(caption.leftJustified(18), value));
            continue;
        }
        // All sent frames come first, then the received ones in arrival order; the two lists are
        // not merged by time.
        QList<std::pair<QString, QByteArray>> rows;
        for (const QByteArray& frame : port->sent)
            rows.append({frametext::view({}, frame), frame});
        for (const Received& got : port->received)
            rows.append({frametext::view(QStringLiteral("Rx-"), got.frame), got.frame});
        // Every text is padded to the widest one, so the meanings line up. For example, with texts
        // of 12 and 20 characters, both are padded to 20.
        qsizetype width = 0;
        for (const auto& row : rows)
            width = std::max(width, row.first.size());
        for (const auto& [text, frame] : rows)
            Output::line(QStringLiteral("  %1  %2")
                             .arg(text.leftJustified(width), frametext::meaning(frame)));
    }
}

void Exchange::printJson() const
{
    QJsonArray ports;
    for (const auto& port : m_ports) {
        QJsonArray sent;
        for (const QByteArray& frame : port->sent)
            sent.append(QJsonObject{{QStringLiteral("frame"), frametext::hex(frame)},
                                    {QStringLiteral("description"), frametext::meaning(frame)}});
        QJsonArray received;
        for (const Received& got : port->received)
            received.append(QJsonObject{
                {QStringLiteral("at_s"), std::round(static_cast<double>(got.at) / 1e3) / 1e6},
                {QStringLiteral("frame"), frametext::hex(got.frame)},
                {QStringLiteral("text"), frametext::view(QStringLiteral("Rx-"), got.frame)},
                {QStringLiteral("description"), frametext::meaning(got.frame)}});
        QJsonObject entry{{QStringLiteral("port"), port->link.path()},
                          {QStringLiteral("result"), outcome(*port)},
                          {QStringLiteral("reason"), reason(*port)},
                          {QStringLiteral("sent"), sent},
                          {QStringLiteral("received"), received}};
        if (m_request.contents) {
            const DeviceReport& r = port->link.report();
            QJsonValue contents = QJsonValue::Null;
            // A port that did not succeed gets contents null rather than a partial report.
            if (succeeded(*port))
                contents = QJsonObject{
                    {QStringLiteral("names"),
                     QJsonArray{textOrNull(r.names[0]), textOrNull(r.names[1])}},
                    {QStringLiteral("active_version"), *r.version != 0 ? 2 : 1},
                    {QStringLiteral("monitor"),
                     r.monitor == 1 ? QStringLiteral("on") : QStringLiteral("off")},
                    {QStringLiteral("revision"), r.revision},
                    {QStringLiteral("date"), r.date},
                    {QStringLiteral("board_revision"),
                     r.board.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(r.board)}};
            entry.insert(QStringLiteral("contents"), contents);
        }
        ports.append(entry);
    }
    const QJsonObject document{{QStringLiteral("command"), m_request.name},
                               {QStringLiteral("interrupted"), m_interrupted},
                               {QStringLiteral("exit_code"), exitCode()},
                               {QStringLiteral("ports"), ports}};
    Output::raw(QJsonDocument(document).toJson(QJsonDocument::Indented));
}
