#pragma once

#include <QJsonObject>
#include <QString>

// A production line's record of every unit flashed: one JSON object a line, appended.
// Several quillet-cli runs may share one file: each line goes in with one write() on a
// file opened for appending, under an exclusive lock on the file, so no line is ever cut
// or mixed with another.
namespace recordfile {

// Why a record cannot be appended to path (it is created if missing); empty when it can.
[[nodiscard]] QString check(const QString& path);
// Appends record as one line; why it could not, or empty.
[[nodiscard]] QString append(const QString& path, const QJsonObject& record);

} // namespace recordfile
