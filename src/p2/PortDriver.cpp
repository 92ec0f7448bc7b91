#include "PortDriver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>

Q_DECLARE_LOGGING_CATEGORY(lcLink)

namespace {

// Enough for /dev/serial/by-id -> /dev/ttyUSB0 and a few links of the operator's own.
constexpr int kMaxLinks = 16;

QString resolved(const QString& path)
{
    QString at = QFileInfo(path).absoluteFilePath();
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        const QFileInfo info(at);
        if (!info.isSymLink())
            break;
        at = info.symLinkTarget();
    }
    return QDir::cleanPath(at);
}

// The last part of where a sysfs link points: a driver's or a bus's name.
QString linkName(const QString& link)
{
    const QFileInfo info(link);
    return info.isSymLink() ? QFileInfo(info.symLinkTarget()).fileName() : QString();
}

std::optional<int> readNumber(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const int value = file.readLine(32).trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

PortDriver PortDriver::of(const QString& devicePath, const QString& sysfsRoot)
{
    PortDriver port;
    const QString name = QFileInfo(resolved(devicePath)).fileName();
    const QString entry = sysfsRoot + QLatin1Char('/') + name;
    if (name.isEmpty() || !QFileInfo::exists(entry))
        return port;
    port.kernelName = name;

    // A virtual terminal has no device behind it; a UART's device names its driver and the
    // bus it hangs on: usb-serial for the adapters that ftdi_sio, pl2303 or cp210x drive,
    // usb itself for a CDC ACM interface.
    QString device = entry + QStringLiteral("/device");
    QString bus = linkName(device + QStringLiteral("/subsystem"));
    // Since Linux 6.5 a UART's port hangs below the serial core's own port and controller
    // devices (bus serial-base, drivers "port" and "ctrl"); what drives the UART is the
    // device above them.
    for (int up = 0; up < 2 && bus == QLatin1String("serial-base"); ++up) {
        device += QStringLiteral("/..");
        bus = linkName(device + QStringLiteral("/subsystem"));
    }
    port.driver = linkName(device + QStringLiteral("/driver"));
    port.usb = bus == QLatin1String("usb-serial") || bus == QLatin1String("usb");
    port.latencyTimerMs = readNumber(device + QStringLiteral("/latency_timer"));
    return port;
}

void PortDriver::logOpened(const QString& devicePath, const QString& sysfsRoot)
{
    const PortDriver port = of(devicePath, sysfsRoot);
    if (port.kernelName.isEmpty()) {
        qCInfo(lcLink).noquote() << "port" << devicePath << "has no entry in" << sysfsRoot
                                 << "(a pseudo-terminal or a bridge): nothing to tune";
        return;
    }
    QString what = port.driver.isEmpty() ? QStringLiteral("no driver")
                                         : QStringLiteral("driver ") + port.driver;
    if (port.usb)
        what += QStringLiteral(" on USB");
    if (port.latencyTimerMs)
        what += QStringLiteral(", latency timer %1 ms").arg(*port.latencyTimerMs);
    qCInfo(lcLink).noquote() << "port" << devicePath << QStringLiteral("(%1):").arg(port.kernelName)
                             << what;

    if (!port.latencyTimerMs || *port.latencyTimerMs <= 1)
        return;
    // Once per port for the run: the operator may open it many times.
    static QSet<QString> warned;
    const QString key = sysfsRoot + QLatin1Char('/') + port.kernelName;
    if (warned.contains(key))
        return;
    warned.insert(key);
    qCWarning(lcLink).noquote()
        << QStringLiteral("port %1: the adapter holds what the device sends for up to %2 ms "
                          "(its latency timer) even after the request for low latency, and "
                          "every block of a download waits for it: downloads will be slow. "
                          "See \"Faster downloads through FTDI adapters\" in Quillet's README.")
               .arg(devicePath)
               .arg(*port.latencyTimerMs);
}
