#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// The system's serial ports, for the operator choosing which adapter leads to which unit:
// each port's name, device path, description, manufacturer, serial number and its stable
// /dev/serial/by-id link where the system makes one. Each port is one JSON object, and the
// text table is drawn from a list of columns over those objects, so a further fact about a
// port is one more key and one more column.
class PortInventory
{
public:
    struct Column
    {
        QString header;
        QString key;
    };

    [[nodiscard]] static QList<QJsonObject> ports();
    [[nodiscard]] static QList<Column> columns();
    // The table: a header line, then one line a port; "-" where a port has no value.
    [[nodiscard]] static QStringList table(const QList<QJsonObject>& ports,
                                           const QList<Column>& columns);
    // The stable link in byIdFolder that leads to the device at path, or an empty string.
    [[nodiscard]] static QString
    stableLink(const QString& path,
               const QString& byIdFolder = QStringLiteral("/dev/serial/by-id"));
};
