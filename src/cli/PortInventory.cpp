/*
 * Gathers the system's serial ports from Qt's port list into one JSON object each, adding the
 * by-id link whose resolved target is the port's device and the facts PortDriver reads from sysfs.
 * ports() calls stableLink and driverFacts for every port; table() needs nothing from them but the
 * keys its columns name, so it also lays out other lists of objects.
 */
#include "PortInventory.h"

#include "PortDriver.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <algorithm>

QString PortInventory::stableLink(const QString& path, const QString& byIdFolder)
{
    // Resolves every symlink, so a port given by any path meets its by-id link on the same device
    // file; an empty result means the path does not exist, and no link is searched.
    const QString device = QFileInfo(path).canonicalFilePath();
    if (device.isEmpty())
        return {};
    // System lets in entries that lead to device files, which Files alone would leave out; sorted
    // by name, so when two links lead to one device the first by name is returned.
    const QFileInfoList links =
        QDir(byIdFolder)
            .entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& link : links) {
        if (link.isSymLink() && link.canonicalFilePath() == device)
            return link.absoluteFilePath();
    }
    return {};
}

QJsonObject PortInventory::driverFacts(const QString& path, const QString& sysfsRoot)
{
    const PortDriver driver = PortDriver::of(path, sysfsRoot);
    return {{QStringLiteral("driver"), driver.driver},
            {QStringLiteral("usb"), driver.usb},
            {QStringLiteral("latency_timer_ms"),
             driver.latencyTimerMs ? QJsonValue(*driver.latencyTimerMs) : QJsonValue()}};
}

QList<QJsonObject> PortInventory::ports()
{
    QList<QJsonObject> found;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        QJsonObject port{{QStringLiteral("name"), info.portName()},
                         {QStringLiteral("path"), info.systemLocation()},
                         {QStringLiteral("description"), info.description()},
                         {QStringLiteral("manufacturer"), info.manufacturer()},
                         {QStringLiteral("serial_number"), info.serialNumber()},
                         {QStringLiteral("by_id"), stableLink(info.systemLocation())}};
        const QJsonObject facts = driverFacts(info.systemLocation());
        // The driver's keys go in beside the port's own, so a column can name them directly.
        for (auto fact = facts.begin(); fact != facts.end(); ++fact)
            port.insert(fact.key(), fact.value());
        found.append(port);
    }
    return found;
}

QList<PortInventory::Column> PortInventory::columns()
{
    return {{QStringLiteral("NAME"), QStringLiteral("name")},
            {QStringLiteral("PATH"), QStringLiteral("path")},
            {QStringLiteral("DESCRIPTION"), QStringLiteral("description")},
            {QStringLiteral("MANUFACTURER"), QStringLiteral("manufacturer")},
            {QStringLiteral("SERIAL"), QStringLiteral("serial_number")},
            {QStringLiteral("BY-ID"), QStringLiteral("by_id")},
            {QStringLiteral("DRIVER"), QStringLiteral("driver")},
            {QStringLiteral("LATENCY"), QStringLiteral("latency_timer_ms"), QStringLiteral(" ms")}};
}

QStringList PortInventory::table(const QList<QJsonObject>& ports, const QList<Column>& columns)
{
    QList<QStringList> rows;
    QStringList header;
    for (const Column& column : columns)
        header.append(column.header);
    rows.append(header);
    for (const QJsonObject& port : ports) {
        QStringList row;
        for (const Column& column : columns) {
            // A number such as 16 comes out as "16"; a null or missing value comes out empty and
            // shows as "-". The unit is added only to a value that is there, so 16 with " ms"
            // reads "16 ms".
            const QString value = port.value(column.key).toVariant().toString();
            row.append(value.isEmpty() ? QStringLiteral("-") : value + column.unit);
        }
        rows.append(row);
    }

    // Each column is as wide as its widest cell, header included.
    QList<qsizetype> widths(columns.size(), 0);
    for (const QStringList& row : std::as_const(rows)) {
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    }
    QStringList lines;
    for (const QStringList& row : std::as_const(rows)) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        lines.append(line);
    }
    return lines;
}
