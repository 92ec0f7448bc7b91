#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// A sysfs tree laid out as the kernel lays it out: class/tty/NAME links to the port's tty
// device, whose "device" links to the device behind the port, which links to its driver
// and its bus and, for an FTDI adapter, holds latency_timer.
class FakeSysfs
{
public:
    FakeSysfs() { QDir(m_dir.path()).mkpath(QStringLiteral("class/tty")); }

    [[nodiscard]] bool isValid() const { return m_dir.isValid(); }
    [[nodiscard]] QString root() const { return m_dir.filePath(QStringLiteral("class/tty")); }
    [[nodiscard]] QString path(const QString& relative) const { return m_dir.filePath(relative); }

    // bus empty: a virtual terminal, with no device behind it. latency empty: no
    // latency_timer file. serialCore: as Linux 6.5 and later lay out a UART, the port below
    // the serial core's controller and port devices.
    void addPort(const QString& name, const QString& bus, const QString& driver,
                 const QByteArray& latency = {}, bool serialCore = false)
    {
        const QDir top(m_dir.path());
        const QString port = QStringLiteral("devices/%1").arg(name);
        const QString core = serialCore ? QStringLiteral("/ctrl/port") : QString();
        const QString tty = port + core + QStringLiteral("/tty/") + name;
        top.mkpath(tty);
        link(relative(QStringLiteral("class/tty"), tty), QStringLiteral("class/tty/") + name);
        if (bus.isEmpty())
            return;
        const QString busDir = QStringLiteral("bus/") + bus;
        top.mkpath(busDir + QStringLiteral("/drivers/") + driver);
        link(QStringLiteral("../.."), tty + QStringLiteral("/device"));
        link(relative(port, busDir + QStringLiteral("/drivers/") + driver),
             port + QStringLiteral("/driver"));
        link(relative(port, busDir), port + QStringLiteral("/subsystem"));
        if (serialCore) {
            top.mkpath(QStringLiteral("bus/serial-base/drivers/ctrl"));
            top.mkpath(QStringLiteral("bus/serial-base/drivers/port"));
            for (const QString& level : {QStringLiteral("/ctrl"), QStringLiteral("/ctrl/port")}) {
                const QString at = port + level;
                link(relative(at, QStringLiteral("bus/serial-base")),
                     at + QStringLiteral("/subsystem"));
                link(relative(at, QStringLiteral("bus/serial-base/drivers") +
                                      level.section(QLatin1Char('/'), -1)),
                     at + QStringLiteral("/driver"));
            }
        }
        if (!latency.isEmpty()) {
            QFile file(m_dir.filePath(port + QStringLiteral("/latency_timer")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(latency);
        }
    }

    // The path from the folder from to the folder to, both in the tree.
    [[nodiscard]] QString relative(const QString& from, const QString& to) const
    {
        return QDir(m_dir.filePath(from)).relativeFilePath(m_dir.filePath(to));
    }

    void link(const QString& target, const QString& at)
    {
        QDir(m_dir.path()).mkpath(QFileInfo(m_dir.filePath(at)).path());
        QVERIFY2(QFile::link(target, m_dir.filePath(at)), qPrintable(at));
    }

private:
    QTemporaryDir m_dir;
};
