/*
 * Flashes one image to every listed port at once and reports how each port ended. Each port gets a
 * Port record that owns its current Flash; the heartbeat in tick() drives every Flash, counts down
 * pauses before retries and waits for lost adapters to return. When a Flash ends, portEnded()
 * prints the reason, appends a record line if a record file is set and may schedule a retry, which
 * replaces the Flash with a new one. Once every port has finished and no retry is pending,
 * finishIfDone() prints the results as text or one JSON document, once, and ends the command with
 * an exit code.
 */
#include "FlashStation.h"

#include "Flash.h"
#include "NetworkUrl.h"
#include "Output.h"
#include "PortInventory.h"
#include "RecordFile.h"
#include "uisr.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSerialPortInfo>
#include <QSysInfo>
#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// value to the given number of decimals, so that JSON shows 43.971 rather than the
// nearest binary fraction of a product
double rounded(double value, int decimals)
{
    // For example, value 43.9712 with 3 decimals gives a scale of 1000, round(43971.2) = 43971,
    // and the result is 43.971.
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

// Turns a nanosecond count into seconds with six decimals, for example 43971000000 gives 43.971; a
// moment that was never reached becomes JSON null.
QJsonValue seconds(const std::optional<qint64>& nanoseconds)
{
    if (!nanoseconds)
        return QJsonValue::Null;
    return rounded(static_cast<double>(*nanoseconds) / 1e9, 6);
}

// Bytes per second over the download time, or 0 when no time was measured, so there is no division
// by zero; 100000 bytes in 4 s give 25000.
double rate(const Flash& flash)
{
    const double seconds = flash.downloadSeconds();
    return seconds > 0 ? static_cast<double>(flash.sent()) / seconds : 0.0;
}

QJsonValue reportJson(const std::optional<DeviceReport>& report)
{
    return report ? QJsonValue(report->json()) : QJsonValue();
}

// An empty text becomes JSON null rather than "", so a missing link or serial number shows as
// absent.
QJsonValue textOrNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

// The USB serial number of the adapter behind path, where the system reports one.
QString usbSerial(const QString& path)
{
    // Canonical paths are compared so a symbolic link to the device matches the system location; a
    // path that does not exist has an empty canonical path, and then no serial is looked up.
    const QString device = QFileInfo(path).canonicalFilePath();
    if (device.isEmpty())
        return {};
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        if (QFileInfo(info.systemLocation()).canonicalFilePath() == device)
            return info.serialNumber();
    }
    return {};
}

// Only these three outcomes lead to another attempt; any other outcome is final for the port.
bool worthRetrying(Flash::Outcome outcome)
{
    return outcome == Flash::Outcome::Stalled || outcome == Flash::Outcome::NoAnswer ||
           outcome == Flash::Outcome::LostPort;
}

} // namespace

// Held through unique_ptr in m_ports, so a Port never moves when the vector grows and the
// references that lambdas in begin() capture stay valid.
struct FlashStation::Port
{
    // The port's position in m_ports, also its slot in the progress display.
    std::size_t index = 0;
    QString path;
    QString byId;
    QString usbSerial;
    // The current attempt only; a retry destroys it and builds a new one.
    std::unique_ptr<Flash> flash;
    // Counts from 1; with retries 2 it reaches at most 3.
    int attempt = 1;
    QJsonArray earlier; // the attempts before this one
    int retryIn = -1;   // ticks until the next attempt; -1: none to come
    int pathWait = 0;   // ticks left for a lost port's path to come back
};

// Builds one Flash per port without starting any; start() starts them. The clock is started first
// because every Flash gets it.
FlashStation::FlashStation(Options options, ImageSummary summary, QByteArray image, QObject* parent)
    : Command(parent), m_options(std::move(options)), m_summary(std::move(summary)),
      m_image(std::move(image)), m_started(QDateTime::currentDateTimeUtc()),
      m_progress(m_options.progress,
                 m_options.progressOnStderr ? Progress::Writer(Output::rawError)
                                            : Progress::Writer(Output::raw),
                 m_options.width)
{
    m_clock.start();
    for (const QString& path : std::as_const(m_options.ports)) {
        auto port = std::make_unique<Port>();
        port->index = m_ports.size();
        port->path = path;
        // May be empty when the port has no stable link; record() then writes null.
        port->byId = PortInventory::stableLink(path);
        port->usbSerial = usbSerial(path);
        begin(*port);
        // The progress display holds a raw pointer to the Flash; retry() swaps it for the new one.
        m_progress.add(port->flash.get());
        m_ports.push_back(std::move(port));
    }
    // Clears the live progress line before any message is printed so the two don't mix on one
    // line; the destructor removes this hook because it captures this.
    Output::setBeforeMessage([this] { m_progress.clear(); });
}

FlashStation::~FlashStation()
{
    Output::setBeforeMessage({});
}

const Flash& FlashStation::flash(std::size_t index) const
{
    return *m_ports[index]->flash;
}

int FlashStation::attempts(std::size_t index) const
{
    return m_ports[index]->attempt;
}

// A fresh download on the port, from the start.
void FlashStation::begin(Port& port)
{
    // The operator numbers versions 1 and 2; Flash gets 0 or 1.
    port.flash = std::make_unique<Flash>(port.path, m_image, m_options.version - 1,
                                         m_options.stallTicks, m_clock);
    Flash& flash = *port.flash;
    flash.setIdentify(m_options.identify);
    // Connections made to a Flash end when retry() destroys it, so an old attempt cannot report
    // into the new one.
    connect(&flash, &Flash::ended, this, [this, &port] { portEnded(port); });
    connect(&flash, &Flash::blockSent, this,
            [this, index = port.index] { m_progress.blockSent(index); });
}

void FlashStation::start()
{
    // The image summary line is kept out of JSON output and quiet mode.
    if (!m_options.json && m_options.progress != Progress::Mode::Quiet)
        Output::line(m_summary.text());
    for (const auto& port : m_ports)
        port->flash->start();
}

void FlashStation::tick()
{
    for (const auto& port : m_ports) {
        // A negative retryIn means no retry is pending, so the current Flash is driven. Otherwise
        // the count runs down: portEnded sets it to 20, and on the 20th tick the decrement reaches
        // 0. It then stays at 0 while a lost adapter's path is awaited, so it never turns into -1,
        // which would mean no retry.
        if (port->retryIn < 0) {
            port->flash->tick();
        } else if (port->retryIn == 0 || --port->retryIn == 0) {
            // An adapter that was pulled is tried again once its path is back; a network
            // port, whose server cannot be looked at from here, at once.
            if (port->flash->outcome() == Flash::Outcome::LostPort &&
                !NetworkUrl::looksLikeUrl(port->path) && !QFileInfo::exists(port->path)) {
                // pathWait starts at stallTicks: with 100 the path is checked at 100 down to 1 and
                // the port is given up at 0, after 101 ticks. Setting retryIn to -1 lets
                // finishIfDone count the port as done.
                if (port->pathWait-- <= 0) {
                    port->retryIn = -1;
                    Output::message(QStringLiteral("%1: the port did not come back; not tried "
                                                   "again")
                                        .arg(port->path));
                }
                // Still waiting for the path, so no retry yet.
                continue;
            }
            retry(*port);
        }
    }
    m_progress.tick();
    finishIfDone();
}

void FlashStation::retry(Port& port)
{
    const Flash& failed = *port.flash;
    // The failed attempt is saved before its Flash is destroyed, so the final JSON lists every
    // earlier attempt with its outcome, reason and bytes sent.
    port.earlier.append(
        QJsonObject{{QStringLiteral("attempt"), port.attempt},
                    {QStringLiteral("result"), Flash::outcomeText(failed.outcome())},
                    {QStringLiteral("reason"), failed.reason()},
                    {QStringLiteral("bytes"), failed.sent()}});
    // retryIn is reset so the next tick drives the new Flash instead of counting down again.
    ++port.attempt;
    port.retryIn = -1;
    // The failed attempt's port is closed before the next attempt opens it.
    port.flash.reset();
    begin(port);
    m_progress.replace(port.index, port.flash.get());
    port.flash->start();
}

void FlashStation::interrupt()
{
    // Pending retries are cancelled so finishIfDone can end once the interrupted Flashes finish.
    // It is called here as well in case every port has already finished.
    m_interrupted = true;
    for (const auto& port : m_ports) {
        port->retryIn = -1;
        port->flash->interrupt();
    }
    finishIfDone();
}

void FlashStation::portEnded(Port& port)
{
    const Flash& flash = *port.flash;
    // The link has told the operator about a port that would not open or was lost.
    switch (flash.outcome()) {
    case Flash::Outcome::Stalled:
    case Flash::Outcome::NoAnswer:
        Output::message(QStringLiteral("%1: %2").arg(flash.port(), flash.reason()));
        break;
    default:
        break;
    }
    // Every attempt gets its own line, including ones that will be retried. A failed write is
    // reported but does not stop the download; m_recordFailed makes the exit code a failure even
    // if every port succeeds.
    if (!m_options.record.isEmpty()) {
        const QString error = recordfile::append(m_options.record, record(port));
        if (!error.isEmpty()) {
            m_recordFailed = true;
            Output::message(QStringLiteral("%1: the result of this port was not recorded in %2: %3")
                                .arg(flash.port(), m_options.record, error));
        }
    }
    // attempt <= retries lets attempts 1 to retries be followed by another, so a port gets at most
    // retries + 1 attempts; with retries 0 there is never a retry.
    if (!m_interrupted && port.attempt <= m_options.retries && worthRetrying(flash.outcome())) {
        port.retryIn = kRetryPauseTicks;
        // Gives a lost adapter as many ticks to reappear as a stall would take.
        port.pathWait = m_options.stallTicks;
        Output::message(QStringLiteral("%1: trying again (attempt %2 of %3)")
                            .arg(flash.port())
                            .arg(port.attempt + 1)
                            .arg(m_options.retries + 1));
    }
}

void FlashStation::finishIfDone()
{
    // m_done makes the results print and end() run once, since both tick() and interrupt() call
    // this. A port still counts as busy while a retry is pending, even though its Flash has
    // finished.
    if (m_done || !std::all_of(m_ports.begin(), m_ports.end(), [](const auto& port) {
            return port->flash->finished() && port->retryIn < 0;
        }))
        return;
    m_done = true;
    m_progress.finish();
    printResults();
    end(exitCode());
}

int FlashStation::exitCode() const
{
    // An interrupt decides the exit code whatever the ports' outcomes. Otherwise only each port's
    // last attempt counts, and a record file that could not be written turns success into failure.
    if (m_interrupted)
        return exitcode::kInterrupted;
    const bool allOk = std::all_of(m_ports.begin(), m_ports.end(), [](const auto& port) {
        return port->flash->outcome() == Flash::Outcome::Ok;
    });
    return allOk && !m_recordFailed ? exitcode::kOk : exitcode::kFailed;
}

QJsonObject FlashStation::record(const Port& port) const
{
    const Flash& flash = *port.flash;
    // The line for one attempt. started is when the station began, not when this attempt began;
    // ended is the moment this line is built.
    QJsonObject line{
        {QStringLiteral("started"), m_started.toString(Qt::ISODateWithMs)},
        {QStringLiteral("ended"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {QStringLiteral("quillet_cli"), QCoreApplication::applicationVersion()},
        {QStringLiteral("host"), QSysInfo::machineHostName()},
        {QStringLiteral("port"), port.path},
        {QStringLiteral("by_id"), textOrNull(port.byId)},
        {QStringLiteral("usb_serial"), textOrNull(port.usbSerial)},
        {QStringLiteral("image"), m_summary.json()},
        {QStringLiteral("version"), m_options.version},
        {QStringLiteral("attempt"), port.attempt},
        {QStringLiteral("result"), Flash::outcomeText(flash.outcome())},
        {QStringLiteral("reason"), flash.reason()},
        {QStringLiteral("end_acknowledged"),
         flash.endAcknowledged() ? QJsonValue(*flash.endAcknowledged()) : QJsonValue()},
        {QStringLiteral("bytes"), flash.sent()},
        {QStringLiteral("total"), flash.total()},
        {QStringLiteral("seconds"), rounded(flash.downloadSeconds(), 3)},
    };
    // Device reports are included only when identify was asked for; a report that was not read
    // shows as null.
    if (m_options.identify) {
        line.insert(QStringLiteral("before"), reportJson(flash.before()));
        line.insert(QStringLiteral("after"), reportJson(flash.after()));
    }
    return line;
}

QJsonObject FlashStation::portJson(const Port& port) const
{
    const Flash& flash = *port.flash;
    const Flash::Timing& t = flash.timing();
    // Each moment comes from the Flash's timing as nanoseconds and is written in seconds, or null
    // if that step was never reached.
    const QJsonObject timing{
        {QStringLiteral("opened_s"), seconds(t.opened)},
        {QStringLiteral("select_sent_s"), seconds(t.selectSent)},
        {QStringLiteral("select_answered_s"), seconds(t.selectAnswered)},
        {QStringLiteral("enable_sent_s"), seconds(t.enableSent)},
        {QStringLiteral("enable_answered_s"), seconds(t.enableAnswered)},
        {QStringLiteral("first_block_s"), seconds(t.firstBlock)},
        {QStringLiteral("last_block_s"), seconds(t.lastBlock)},
        {QStringLiteral("done_sent_s"), seconds(t.doneSent)},
        {QStringLiteral("ended_s"), seconds(t.ended)},
        // Nothing measured, nothing to show: no figures of 0 ms.
        {QStringLiteral("block_intervals"),
         flash.intervals().count() > 0 ? QJsonValue(flash.intervals().json()) : QJsonValue()},
    };
    // The entry for one port in the final JSON, describing its last attempt, with earlier attempts
    // listed under earlier_attempts.
    QJsonObject json{
        {QStringLiteral("port"), flash.port()},
        {QStringLiteral("image"), m_summary.json()},
        {QStringLiteral("result"), Flash::outcomeText(flash.outcome())},
        {QStringLiteral("end_acknowledged"),
         flash.endAcknowledged() ? QJsonValue(*flash.endAcknowledged()) : QJsonValue()},
        {QStringLiteral("reason"), flash.reason()},
        {QStringLiteral("bytes"), flash.sent()},
        {QStringLiteral("total"), flash.total()},
        {QStringLiteral("seconds"), rounded(flash.downloadSeconds(), 3)},
        {QStringLiteral("bytes_per_second"), rounded(rate(flash), 1)},
        {QStringLiteral("timing"), timing},
        {QStringLiteral("block_request_ends_in"),
         flash.requestEnd() ? QJsonValue(uisr::byte2hex(*flash.requestEnd())) : QJsonValue()},
        {QStringLiteral("event_character_note"), flash.eventCharacterNote()},
        {QStringLiteral("attempts"), port.attempt},
        {QStringLiteral("earlier_attempts"), port.earlier},
        {QStringLiteral("commands_resent"), flash.commandsResent()},
        {QStringLiteral("repeated_requests"), flash.repeatedRequests()},
    };
    if (m_options.identify) {
        json.insert(QStringLiteral("before"), reportJson(flash.before()));
        json.insert(QStringLiteral("after"), reportJson(flash.after()));
    }
    return json;
}

// Builds one line comparing two device reports field by field. Numbers are shown as integers, and
// a null or missing field as "(not reported)".
QString FlashStation::changes(const QJsonObject& before, const QJsonObject& after)
{
    QStringList changed;
    const auto text = [](const QJsonValue& value) {
        if (value.isNull() || value.isUndefined())
            return QStringLiteral("(not reported)");
        if (value.isDouble())
            return QString::number(value.toInt());
        return value.toString().trimmed();
    };
    const auto compare = [&](const QString& caption, const QJsonValue& was, const QJsonValue& is) {
        if (was != is)
            changed << QStringLiteral("%1 %2 -> %3").arg(caption, text(was), text(is));
    };
    // A report without a names array gives empty arrays here, so both names compare as missing.
    const QJsonArray namesBefore = before[QStringLiteral("names")].toArray();
    const QJsonArray namesAfter = after[QStringLiteral("names")].toArray();
    compare(QStringLiteral("active version"), before[QStringLiteral("active_version")],
            after[QStringLiteral("active_version")]);
    compare(QStringLiteral("revision"), before[QStringLiteral("revision")],
            after[QStringLiteral("revision")]);
    compare(QStringLiteral("date"), before[QStringLiteral("date")], after[QStringLiteral("date")]);
    // For example, active_version 1 before and 2 after adds "active version 1 -> 2"; equal values
    // add nothing.
    compare(QStringLiteral("version 1 name"), namesBefore[0], namesAfter[0]);
    compare(QStringLiteral("version 2 name"), namesBefore[1], namesAfter[1]);
    compare(QStringLiteral("board revision"), before[QStringLiteral("board_revision")],
            after[QStringLiteral("board_revision")]);
    compare(QStringLiteral("monitor"), before[QStringLiteral("monitor")],
            after[QStringLiteral("monitor")]);
    // The changed fields are joined with commas; "no change" when nothing differs.
    return changed.isEmpty() ? QStringLiteral("no change") : changed.join(QStringLiteral(", "));
}

void FlashStation::printResults() const
{
    // JSON output is a single indented document holding every port, so nothing else is printed.
    if (m_options.json) {
        QJsonArray ports;
        for (const auto& port : m_ports)
            ports.append(portJson(*port));
        // stall_timeout_s is the stall limit in seconds at 20 ticks a second: 100 ticks give 5.
        const QJsonObject document{
            {QStringLiteral("command"), QStringLiteral("flash")},
            {QStringLiteral("version"), m_options.version},
            {QStringLiteral("stall_timeout_s"), m_options.stallTicks / 20.0},
            {QStringLiteral("identify"), m_options.identify},
            {QStringLiteral("retry"), m_options.retries},
            {QStringLiteral("record"), textOrNull(m_options.record)},
            {QStringLiteral("started"), m_started.toString(Qt::ISODateWithMs)},
            {QStringLiteral("interrupted"), m_interrupted},
            {QStringLiteral("exit_code"), exitCode()},
            {QStringLiteral("ports"), ports},
        };
        Output::raw(QJsonDocument(document).toJson(QJsonDocument::Indented));
        return;
    }

    // A first pass finds the widest port name, result text and byte count so the lines below form
    // columns; the result column is at least 11 characters wide.
    qsizetype portWidth = 0;
    qsizetype resultWidth = 11;
    qsizetype bytesWidth = 0;
    for (const auto& port : m_ports) {
        const Flash& flash = *port->flash;
        portWidth = std::max(portWidth, flash.port().size());
        resultWidth = std::max(resultWidth, flash.resultText().size());
        bytesWidth = std::max(bytesWidth, QString::number(flash.sent()).size());
    }
    for (const auto& port : m_ports) {
        const Flash& flash = *port->flash;
        // Bytes are right-aligned to the widest count, seconds take six places with one decimal,
        // and the rate is cut to a whole number in five places.
        QString line = QStringLiteral("%1  %2  %3 bytes  %4 s  %5 B/s")
                           .arg(flash.port().leftJustified(portWidth))
                           .arg(flash.resultText().leftJustified(resultWidth))
                           .arg(flash.sent(), static_cast<int>(bytesWidth))
                           .arg(flash.downloadSeconds(), 6, 'f', 1)
                           .arg(static_cast<qint64>(rate(flash)), 5);
        // The attempt number appears only when the port was retried.
        const QString attempts =
            port->attempt > 1
                ? QStringLiteral("attempt %1 of %2").arg(port->attempt).arg(m_options.retries + 1)
                : QString();
        // The reason, the event character note and the attempt number are appended, skipping any
        // that are empty.
        for (const QString& note : {flash.reason(), flash.eventCharacterNote(), attempts}) {
            if (!note.isEmpty())
                line += QStringLiteral("  ") + note;
        }
        Output::line(line);
        // The line of changes appears only when the device was read both before and after.
        if (flash.before() && flash.after())
            Output::line(
                QStringLiteral("  %1: %2")
                    .arg(flash.port(), changes(flash.before()->json(), flash.after()->json())));
    }
}
