/*
 * Opens one port and prints every frame that arrives, with the time, its bytes and its meaning,
 * plus a line for each run of bytes that start no valid frame. Output is aligned text or compact
 * JSON, one object per line. The command ends as failed when the port will not open or is lost,
 * and as interrupted on interrupt().
 */
#include "FrameLog.h"

#include "FrameText.h"
#include "Output.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Wide enough for a ten-byte frame, so most descriptions line up.
constexpr int kFrameColumn = 36;

// Local time with milliseconds, for the text lines.
QString timestamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

// Compact JSON has no line end, so one is added so that each object fills exactly one line.
void jsonLine(const QJsonObject& object)
{
    Output::raw(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

} // namespace

FrameLog::FrameLog(const QString& port, bool json, QObject* parent)
    : Command(parent), m_link(port), m_json(json)
{
    // Frames are taken from the Link's signal as they arrive.
    connect(&m_link, &Link::frameReceived, this, &FrameLog::frameReceived);
    connect(&m_link, &Link::bytesSkipped, this, &FrameLog::bytesSkipped);
    // The link has told the operator why.
    connect(&m_link, &Link::lost, this, [this] { end(exitcode::kFailed); });
    // Opening is asynchronous, so a failure arrives through this signal, not from open().
    connect(&m_link, &Link::openFailed, this, [this] { end(exitcode::kFailed); });
}

void FrameLog::start()
{
    // A port that will not open has been explained by its link.
    m_link.open();
}

void FrameLog::interrupt()
{
    end(exitcode::kInterrupted);
}

// The frame is cut to its own length first, so the text, hex and meaning cover only this frame.
void FrameLog::frameReceived(const p2sr::Frame& frame)
{
    const QByteArray bytes = frametext::bytesOf(frame);
    const QString text = frametext::view(QStringLiteral("Rx-"), bytes);
    if (m_json) {
        jsonLine(
            {{QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs)},
             {QStringLiteral("frame"), frametext::hex(bytes)},
             {QStringLiteral("text"), text},
             {QStringLiteral("description"), frametext::meaning(bytes)}});
        return;
    }
    Output::line(
        QStringLiteral("%1  %2 %3")
            .arg(timestamp(), text.leftJustified(kFrameColumn), frametext::meaning(bytes)));
}

// The report begins with the seven characters "EParse "; mid(7) leaves just the skipped bytes in
// hex for the JSON field.
void FrameLog::bytesSkipped(const QString& report)
{
    if (m_json) {
        jsonLine(
            {{QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs)},
             {QStringLiteral("skipped"), report.mid(7).trimmed()},
             {QStringLiteral("text"), report},
             {QStringLiteral("description"), QStringLiteral("bytes that start no valid frame")}});
        return;
    }
    Output::line(QStringLiteral("%1  %2 %3")
                     .arg(timestamp(), report.leftJustified(kFrameColumn),
                          QStringLiteral("bytes that start no valid frame")));
}
