#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// A record file read back: which unit got which image when, with what result.
namespace records {

struct Filter
{
    QString port;    // the port path, its by-id link or the adapter's USB serial number
    QString result;  // "ok", "stalled", ...
    QDateTime since; // runs started at or after; invalid: any
};

struct Line
{
    QByteArray text; // the line as the file holds it
    QJsonObject record;
};

// The records in the file that pass the filter, newest last. Lines that hold no record are
// counted in unreadable, by number.
[[nodiscard]] QList<Line> read(const QByteArray& file, const Filter& filter,
                               QList<int>* unreadable);
// The table an engineer reads: a header line, then one line a record.
[[nodiscard]] QStringList table(const QList<Line>& lines);
// "2026-12-13", "2026-12-13T06:00", "2026-12-13T06:00:00Z" or with an offset; a time
// without a zone is UTC, as the records are. Invalid when the text is none of these.
[[nodiscard]] QDateTime parseSince(const QString& text);

} // namespace records
