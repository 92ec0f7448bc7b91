/*
 * Reads a record file back, keeps the lines a filter lets through, orders them by when each ended
 * and lays them out through PortInventory::table. read() skips blank lines and reports unreadable
 * ones by number instead of failing; table() picks the fields to show and fills in a reason where
 * an ok result had no report after the download. parseSince turns an operator's text into a UTC
 * time for the filter.
 */
#include "Records.h"

#include "PortInventory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>
#include <algorithm>

namespace records {
namespace {

QDateTime startOf(const QJsonObject& record)
{
    // A missing or malformed "started" gives an invalid QDateTime.
    return QDateTime::fromString(record.value(QStringLiteral("started")).toString(), Qt::ISODate);
}

bool passes(const QJsonObject& record, const Filter& filter)
{
    if (!filter.port.isEmpty()) {
        // A port filter matches any of the three names a record may carry: the path, the by-id
        // link or the adapter's USB serial, compared whole.
        const QStringList names{record.value(QStringLiteral("port")).toString(),
                                record.value(QStringLiteral("by_id")).toString(),
                                record.value(QStringLiteral("usb_serial")).toString()};
        if (!names.contains(filter.port))
            return false;
    }
    if (!filter.result.isEmpty() &&
        record.value(QStringLiteral("result")).toString() != filter.result)
        return false;
    if (filter.since.isValid()) {
        const QDateTime started = startOf(record);
        // Once a since is given, a record with no readable start is left out rather than let
        // through.
        if (!started.isValid() || started < filter.since)
            return false;
    }
    return true;
}

// "active 2, 1.6 09\12\25" from a report of the device's contents.
QString reportText(const QJsonValue& report)
{
    if (!report.isObject())
        return {};
    const QJsonObject r = report.toObject();
    // Active version 2, revision "1.6" and a date text give "v2 active, rev 1.6 " and then the
    // date; missing fields show as 0 or empty.
    return QStringLiteral("v%1 active, rev %2 %3")
        .arg(r.value(QStringLiteral("active_version")).toInt())
        .arg(r.value(QStringLiteral("revision")).toString(),
             r.value(QStringLiteral("date")).toString());
}

} // namespace

QList<Line> read(const QByteArray& file, const Filter& filter, QList<int>* unreadable)
{
    QList<Line> lines;
    const QList<QByteArray> texts = file.split('\n');
    for (qsizetype i = 0; i < texts.size(); ++i) {
        // Trimmed, so a carriage return or stray spaces do no harm; blank lines are skipped but
        // still counted, so the numbers put in unreadable are the file's own lines from 1.
        const QByteArray text = texts[i].trimmed();
        if (text.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(text, &error);
        // Valid JSON that is not an object, such as an array, counts as unreadable too; unreadable
        // may be null when the caller wants no list.
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            if (unreadable)
                unreadable->append(static_cast<int>(i + 1));
            continue;
        }
        if (passes(document.object(), filter))
            lines.append({text, document.object()});
    }
    // Lines go in as each port ends; two runs sharing a file interleave theirs. Each
    // record's end orders them, the file's order where two ended together.
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        // Both ends are parsed again at each comparison; stable_sort keeps equal end times in the
        // file's order.
        return QDateTime::fromString(a.record.value(QStringLiteral("ended")).toString(),
                                     Qt::ISODate) <
               QDateTime::fromString(b.record.value(QStringLiteral("ended")).toString(),
                                     Qt::ISODate);
    });
    return lines;
}

QStringList table(const QList<Line>& lines)
{
    QList<QJsonObject> rows;
    for (const Line& line : lines) {
        const QJsonObject& r = line.record;
        const QJsonObject image = r.value(QStringLiteral("image")).toObject();
        // The PORT column takes the by-id link, and the plain port path when a record has none.
        const QString port = r.value(QStringLiteral("by_id")).toString();
        const QString result = r.value(QStringLiteral("result")).toString();
        QString reason = r.value(QStringLiteral("reason")).toString();
        // Only an ok result whose after key is present but null gets this reason; a record with no
        // after key keeps an empty one.
        if (reason.isEmpty() && result == QLatin1String("ok") &&
            r.contains(QStringLiteral("after")) && r.value(QStringLiteral("after")).isNull())
            reason = QStringLiteral("no report after the download");
        // Every cell is a string; a missing number shows as "0" and bytes as "0/0", never as "-",
        // while an after that is no object shows as "-".
        rows.append(QJsonObject{
            {QStringLiteral("ended"), r.value(QStringLiteral("ended")).toString()},
            {QStringLiteral("port"),
             port.isEmpty() ? r.value(QStringLiteral("port")).toString() : port},
            {QStringLiteral("serial"), r.value(QStringLiteral("usb_serial")).toString()},
            {QStringLiteral("image"), image.value(QStringLiteral("name")).toString()},
            {QStringLiteral("crc"), image.value(QStringLiteral("crc32")).toString()},
            {QStringLiteral("version"),
             QString::number(r.value(QStringLiteral("version")).toInt())},
            {QStringLiteral("attempt"),
             QString::number(r.value(QStringLiteral("attempt")).toInt())},
            {QStringLiteral("bytes"), QStringLiteral("%1/%2")
                                          .arg(r.value(QStringLiteral("bytes")).toInteger())
                                          .arg(r.value(QStringLiteral("total")).toInteger())},
            {QStringLiteral("after"), reportText(r.value(QStringLiteral("after")))},
            {QStringLiteral("host"), r.value(QStringLiteral("host")).toString()},
            {QStringLiteral("result"), result},
            {QStringLiteral("reason"), reason},
        });
    }
    return PortInventory::table(rows, {{QStringLiteral("ENDED (UTC)"), QStringLiteral("ended")},
                                       {QStringLiteral("PORT"), QStringLiteral("port")},
                                       {QStringLiteral("SERIAL"), QStringLiteral("serial")},
                                       {QStringLiteral("IMAGE"), QStringLiteral("image")},
                                       {QStringLiteral("CRC-32"), QStringLiteral("crc")},
                                       {QStringLiteral("SLOT"), QStringLiteral("version")},
                                       {QStringLiteral("TRY"), QStringLiteral("attempt")},
                                       {QStringLiteral("BYTES"), QStringLiteral("bytes")},
                                       {QStringLiteral("HOST"), QStringLiteral("host")},
                                       {QStringLiteral("AFTER"), QStringLiteral("after")},
                                       {QStringLiteral("RESULT"), QStringLiteral("result")},
                                       {QStringLiteral("REASON"), QStringLiteral("reason")}});
}

QDateTime parseSince(const QString& text)
{
    // A date alone; QDate would also take the date at the head of a date and time.
    const QDate day = QDate::fromString(text, Qt::ISODate);
    // Only a bare YYYY-MM-DD counts as a day, from midnight UTC; a date followed by a time also
    // parses as a QDate from its head, and the size check sends it on to be read as a date and
    // time.
    if (day.isValid() && text.size() == 10)
        return day.startOfDay(QTimeZone::utc());
    QDateTime when = QDateTime::fromString(text, Qt::ISODate);
    // A time written with no zone is read as UTC; one with Z or an offset keeps its own. Text that
    // parses as neither gives an invalid QDateTime, which passes() takes as no limit.
    if (when.isValid() && when.timeSpec() == Qt::LocalTime)
        when = QDateTime(when.date(), when.time(), QTimeZone::utc());
    return when;
}

} // namespace records
