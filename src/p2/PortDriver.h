#pragma once

#include <QString>
#include <optional>

// What drives a serial port, as the kernel tells it in sysfs: the driver's name, whether the
// port sits on USB, and the latency timer of an adapter that has one. An FTDI adapter
// (ftdi_sio) holds what the device sends until that timer fires, so at 16 ms every block
// request of a download waits for it.
struct PortDriver
{
    // The port's name in sysfs ("ttyUSB0"); empty when it has no entry there, as for a
    // pseudo-terminal, a socat pair or a path that names no port.
    QString kernelName;
    // "ftdi_sio", "cdc_acm", "pl2303", ...; empty for a port without a device behind it.
    QString driver;
    bool usb = false;
    // Where the driver has one (ftdi_sio): how long the adapter holds received bytes.
    std::optional<int> latencyTimerMs;

    [[nodiscard]] bool isFtdi() const { return driver == QLatin1String("ftdi_sio"); }

    // Looks the port at devicePath up (symlinks such as /dev/serial/by-id/... are followed
    // first) under sysfsRoot, the kernel's /sys/class/tty unless a test brings its own tree.
    [[nodiscard]] static PortDriver of(const QString& devicePath,
                                       const QString& sysfsRoot = QStringLiteral("/sys/class/tty"));

    // Logs what drives a port just opened, and says once per port when its adapter's
    // latency timer will slow downloads down.
    static void logOpened(const QString& devicePath,
                          const QString& sysfsRoot = QStringLiteral("/sys/class/tty"));
};
