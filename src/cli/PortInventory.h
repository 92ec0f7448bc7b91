#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// The system's serial ports, for the operator choosing which adapter leads to which unit:
// each port's name, device path, description, manufacturer, serial number, its stable
// /dev/serial/by-id link where the system makes one, its driver and, for an FTDI adapter,
// its latency timer. Each port is one JSON object, and the
// text table is drawn from a list of columns over those objects, so a further fact about a
// port is one more key and one more column.
class PortInventory
{
public:
    struct Column
    {
        QString header;
        QString key;
        QString unit = {}; // after a value in the table, as in "16 ms"
    };

    [[nodiscard]] static QList<QJsonObject> ports();
    // What drives the port at path, from sysfs under sysfsRoot: "driver" ("ftdi_sio", ...;
    // empty for none), "usb", and "latency_timer_ms" where the driver has one (else null).
    [[nodiscard]] static QJsonObject
    driverFacts(const QString& path, const QString& sysfsRoot = QStringLiteral("/sys/class/tty"));
    [[nodiscard]] static QList<Column> columns();
    // The table: a header line, then one line a port; "-" where a port has no value.
    [[nodiscard]] static QStringList table(const QList<QJsonObject>& ports,
                                           const QList<Column>& columns);
    // The stable link in byIdFolder that leads to the device at path, or an empty string.
    [[nodiscard]] static QString
    stableLink(const QString& path,
               const QString& byIdFolder = QStringLiteral("/dev/serial/by-id"));
};
