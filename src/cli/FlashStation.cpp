#include "FlashStation.h"

#include "Flash.h"
#include "Output.h"
#include "uisr.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// value to the given number of decimals, so that JSON shows 43.971 rather than the
// nearest binary fraction of a product
double rounded(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

QJsonValue seconds(const std::optional<qint64>& nanoseconds)
{
    if (!nanoseconds)
        return QJsonValue::Null;
    return rounded(static_cast<double>(*nanoseconds) / 1e9, 6);
}

double rate(const Flash& flash)
{
    const double seconds = flash.downloadSeconds();
    return seconds > 0 ? static_cast<double>(flash.sent()) / seconds : 0.0;
}

} // namespace

FlashStation::FlashStation(Options options, ImageSummary summary, QByteArray image, QObject* parent)
    : Command(parent), m_options(std::move(options)), m_summary(std::move(summary)),
      m_progress(m_options.progress,
                 m_options.progressOnStderr ? Progress::Writer(Output::rawError)
                                            : Progress::Writer(Output::raw),
                 m_options.width)
{
    m_clock.start();
    for (const QString& port : std::as_const(m_options.ports)) {
        m_flashes.push_back(std::make_unique<Flash>(port, image, m_options.version - 1,
                                                    m_options.stallTicks, m_clock));
        Flash& flash = *m_flashes.back();
        m_progress.add(&flash);
        connect(&flash, &Flash::ended, this, [this, &flash] { portEnded(flash); });
        connect(&flash, &Flash::blockSent, this,
                [this, index = m_flashes.size() - 1] { m_progress.blockSent(index); });
    }
    Output::setBeforeMessage([this] { m_progress.clear(); });
}

FlashStation::~FlashStation()
{
    Output::setBeforeMessage({});
}

void FlashStation::start()
{
    if (!m_options.json && m_options.progress != Progress::Mode::Quiet)
        Output::line(m_summary.text());
    for (const auto& flash : m_flashes)
        flash->start();
}

void FlashStation::tick()
{
    for (const auto& flash : m_flashes)
        flash->tick();
    m_progress.tick();
    finishIfDone();
}

void FlashStation::interrupt()
{
    m_interrupted = true;
    for (const auto& flash : m_flashes)
        flash->interrupt();
    finishIfDone();
}

void FlashStation::portEnded(const Flash& flash)
{
    // The link has told the operator about a port that would not open or was lost.
    switch (flash.outcome()) {
    case Flash::Outcome::Stalled:
    case Flash::Outcome::NoAnswer:
        Output::message(QStringLiteral("%1: %2").arg(flash.port(), flash.reason()));
        break;
    default:
        break;
    }
}

void FlashStation::finishIfDone()
{
    if (m_done || !std::all_of(m_flashes.begin(), m_flashes.end(),
                               [](const auto& flash) { return flash->finished(); }))
        return;
    m_done = true;
    m_progress.finish();
    printResults();
    end(exitCode());
}

int FlashStation::exitCode() const
{
    if (m_interrupted)
        return exitcode::kInterrupted;
    const bool allOk = std::all_of(m_flashes.begin(), m_flashes.end(), [](const auto& flash) {
        return flash->outcome() == Flash::Outcome::Ok;
    });
    return allOk ? exitcode::kOk : exitcode::kFailed;
}

QJsonObject FlashStation::portJson(const Flash& flash) const
{
    const Flash::Timing& t = flash.timing();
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
    return {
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
    };
}

void FlashStation::printResults() const
{
    if (m_options.json) {
        QJsonArray ports;
        for (const auto& flash : m_flashes)
            ports.append(portJson(*flash));
        const QJsonObject document{
            {QStringLiteral("command"), QStringLiteral("flash")},
            {QStringLiteral("version"), m_options.version},
            {QStringLiteral("stall_timeout_s"), m_options.stallTicks / 20.0},
            {QStringLiteral("interrupted"), m_interrupted},
            {QStringLiteral("exit_code"), exitCode()},
            {QStringLiteral("ports"), ports},
        };
        Output::raw(QJsonDocument(document).toJson(QJsonDocument::Indented));
        return;
    }

    qsizetype portWidth = 0;
    qsizetype resultWidth = 11;
    qsizetype bytesWidth = 0;
    for (const auto& flash : m_flashes) {
        portWidth = std::max(portWidth, flash->port().size());
        resultWidth = std::max(resultWidth, flash->resultText().size());
        bytesWidth = std::max(bytesWidth, QString::number(flash->sent()).size());
    }
    for (const auto& flash : m_flashes) {
        QString line = QStringLiteral("%1  %2  %3 bytes  %4 s  %5 B/s")
                           .arg(flash->port().leftJustified(portWidth))
                           .arg(flash->resultText().leftJustified(resultWidth))
                           .arg(flash->sent(), static_cast<int>(bytesWidth))
                           .arg(flash->downloadSeconds(), 6, 'f', 1)
                           .arg(static_cast<qint64>(rate(*flash)), 5);
        for (const QString& note : {flash->reason(), flash->eventCharacterNote()}) {
            if (!note.isEmpty())
                line += QStringLiteral("  ") + note;
        }
        Output::line(line);
    }
}
