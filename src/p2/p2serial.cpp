#include "p2serial.h"

#include "Alert.h"
#include "NetworkLine.h"
#include "NetworkUrl.h"
#include "PortDriver.h"
#include "StageProbe.h"
#include "config.h"
#include "serialthread.h"
#include "uisr.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <linux/serial.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

Q_LOGGING_CATEGORY(lcLink, "quillet.link", QtWarningMsg)

namespace {

// Deliveries up to this size are copied into the ring byte by byte, cheaper than a call.
constexpr int kShortDelivery = 16;

QString hexText(const std::uint8_t* bytes, int count)
{
    QString text;
    uisr::appendBytes(text, std::span(bytes, static_cast<std::size_t>(count)));
    return text;
}

p2serial::LineTuner& lineTuner()
{
    static p2serial::LineTuner tuner = p2serial::lowLatency;
    return tuner;
}

// The device a path names, with every symlink resolved: a port opened under two names
// (a socat link, a /dev/serial/by-id link, the /dev/pts/N behind it) is one port, with one
// lock file.
QString devicePath(const QString& location)
{
    const QString canonical = QFileInfo(location).canonicalFilePath();
    return canonical.isEmpty() ? location : canonical;
}

// A pseudo-terminal slave: Unix98 (/dev/pts/N) or BSD style.
bool isPseudoTerminal(const QString& path)
{
    struct stat device
    {};
    if (::stat(QFile::encodeName(path).constData(), &device) != 0 || !S_ISCHR(device.st_mode))
        return false;
    const unsigned kind = major(device.st_rdev);
    return (kind >= 136 && kind <= 143) || kind == 3;
}

} // namespace

p2serial::LineTuner p2serial::installLineTuner(LineTuner tuner)
{
    return std::exchange(lineTuner(), std::move(tuner));
}

// Common USB serial adapters hold short reads back for their latency timer (16 ms), which
// would cap the device-paced download near a quarter of the line's speed. Ports that are
// no UART, such as pseudo-terminals, refuse the request; they need no tuning.
bool p2serial::lowLatency(int handle)
{
    serial_struct settings{};
    if (ioctl(handle, TIOCGSERIAL, &settings) != 0)
        return false;
    settings.flags |= ASYNC_LOW_LATENCY;
    return ioctl(handle, TIOCSSERIAL, &settings) == 0;
}

p2serial::p2serial(QObject* parent) : QSerialPort(parent)
{
    connect(this, &QIODevice::readyRead, this, &p2serial::arrived);
    connect(this, &p2serial::arrived, this, &p2serial::dataAvailable);
    connect(this, &QSerialPort::errorOccurred, this, &p2serial::portFailed);
}

// Why a port would not open, in the system's words.
PortFailure p2serial::whyNotOpen(const QString& path) const
{
    PortFailure failure;
    failure.port = path;
    const QByteArray native = QFile::encodeName(path);
    if (::access(native.constData(), F_OK) != 0) {
        failure.cause = PortFailure::Cause::Missing;
        failure.reason = QString::fromLocal8Bit(std::strerror(errno));
        return failure;
    }
    struct stat device
    {};
    if (::access(native.constData(), R_OK | W_OK) != 0 &&
        ::stat(native.constData(), &device) == 0) {
        failure.cause = PortFailure::Cause::Refused;
        failure.reason = QString::fromLocal8Bit(std::strerror(EACCES));
        const passwd* owner = ::getpwuid(device.st_uid);
        const group* users = ::getgrgid(device.st_gid);
        failure.mode = device.st_mode;
        failure.owner =
            owner ? QString::fromLocal8Bit(owner->pw_name) : QString::number(device.st_uid);
        failure.group =
            users ? QString::fromLocal8Bit(users->gr_name) : QString::number(device.st_gid);
        return failure;
    }
    failure.cause = error() == QSerialPort::PermissionError ? PortFailure::Cause::InUse
                                                            : PortFailure::Cause::Other;
    failure.reason = errorString();
    return failure;
}

QString p2serial::permissionAdvice(const QString& path, unsigned mode, const QString& owner,
                                   const QString& group)
{
    return portfailure::permissionAdvice(path, mode, owner, group);
}

void p2serial::report(PortFailure failure, const QString& title)
{
    m_failure = std::move(failure);
    qCWarning(lcLink) << title << m_failure.port << m_failure.reason;
    emit failed(m_failure);
    if (m_advice)
        Alert::show(title, m_advice(m_failure));
}

// A port whose line died is closed once and the operator told once; a new choice of port
// opens it again.
void p2serial::portFailed(QSerialPort::SerialPortError failure)
{
    // A pulled adapter reports a resource error; a pseudo-terminal or socat pair whose
    // other end went away reads end-of-file, which Qt reports as a read error on every
    // turn of the event loop. Either way the line is dead.
    const bool dead = failure == QSerialPort::ResourceError || failure == QSerialPort::ReadError;
    if (!dead || !isOpen())
        return;
    PortFailure lost;
    lost.cause = PortFailure::Cause::Lost;
    lost.port = portname;
    lost.reason = errorString();
    close();
    serialopen = false;
    if (serialthread1)
        serialthread1->p2thread = false;
    portname = QStringLiteral("None");
    emit newname(portname);
    report(std::move(lost), QStringLiteral("Controller serial port lost"));
}

p2serial::~p2serial() = default;

void p2serial::setPortList(PortList ports)
{
    m_ports = std::move(ports);
}

void p2serial::init()
{
    // The device's line: 38400 baud, 8 data bits, odd parity, 2 stop bits, no flow control.
    setBaudRate(QSerialPort::Baud38400);
    setDataBits(QSerialPort::Data8);
    setParity(QSerialPort::OddParity);
    setStopBits(QSerialPort::TwoStop);
    setFlowControl(QSerialPort::NoFlowControl);

    if (serialthread1) {
        serialthread1->stop();
        serialthread1->deleteLater();
    }
    serialthread1 = new serialthread(*this, this);
    serialthread1->start();
}

void p2serial::portopen(int index)
{
    const PortEntry* entry = nullptr;
    if (index >= 0) {
        const QList<PortEntry>& ports = m_ports.entries();
        entry = index < ports.size() ? &ports[index] : nullptr;
    }
    openPort(index >= 0, entry);
}

void p2serial::portopen(const PortEntry& entry)
{
    openPort(true, &entry);
}

void p2serial::openPort(bool wanted, const PortEntry* entry)
{
    if (isOpen())
        close();
    closeNetwork();
    init();
    serialopen = false;
    portname = QStringLiteral("None");
    m_failure = {};

    if (wanted && entry && NetworkUrl::looksLikeUrl(entry->location)) {
        openNetwork(*entry);
        return;
    }
    if (wanted) {
        serialopen = entry && openDevice(entry->location);
        if (serialopen) {
            // A pseudo-terminal has no modem lines to drop; that is no fault of the port.
            if (!setDataTerminalReady(false))
                clearError();
            if (lineTuner())
                lineTuner()(static_cast<int>(handle()));
            PortDriver::logOpened(entry->location);
            clear(QSerialPort::Input); // bytes from before the open belong to nobody
            portname = entry->name;
            if (entry->remembered)
                config::putconfig(QStringLiteral("controlport"), portname);
        } else {
            PortFailure failure;
            if (entry)
                failure = whyNotOpen(entry->location);
            else
                failure.cause = PortFailure::Cause::NotListed;
            report(std::move(failure), QStringLiteral("Error opening Controller serial port"));
        }
        emit openEnded(serialopen);
    }
    emit newname(portname);
}

void p2serial::openNetwork(const PortEntry& entry)
{
    QString why;
    const std::optional<NetworkUrl> url = NetworkUrl::parse(entry.location, &why);
    if (!url) {
        PortFailure failure;
        failure.cause = PortFailure::Cause::Other;
        failure.port = entry.location;
        failure.reason = why;
        report(std::move(failure), QStringLiteral("Error opening Controller serial port"));
        emit openEnded(false);
        emit newname(portname);
        return;
    }
    m_net = new NetworkLine(*url, entry.location, this);
    connect(m_net, &NetworkLine::opened, this, [this, entry] {
        serialopen = true;
        portname = entry.name;
        if (entry.remembered)
            config::putconfig(QStringLiteral("controlport"), portname);
        emit openEnded(true);
        emit newname(portname);
    });
    connect(m_net, &NetworkLine::failed, this, [this](const PortFailure& failure) {
        closeNetwork();
        report(failure, QStringLiteral("Error opening Controller serial port"));
        emit openEnded(false);
        emit newname(portname);
    });
    connect(m_net, &NetworkLine::lost, this, &p2serial::networkLost);
    connect(m_net, &NetworkLine::readyRead, this, &p2serial::arrived);
    m_net->open();
}

void p2serial::closeNetwork()
{
    if (!m_net)
        return;
    m_net->disconnect(this);
    m_net->close();
    m_net->deleteLater();
    m_net = nullptr;
}

// A connection that drops is a lost port, as a pulled adapter is: closed once, the operator
// told once, and a new choice of port opens it again.
void p2serial::networkLost(const PortFailure& failure)
{
    closeNetwork();
    serialopen = false;
    if (serialthread1)
        serialthread1->p2thread = false;
    portname = QStringLiteral("None");
    emit newname(portname);
    report(failure, QStringLiteral("Controller serial port lost"));
}

bool p2serial::openDevice(const QString& location)
{
    const QString device = devicePath(location);
    setPortName(device);
    // A pseudo-terminal carries no parity bit, and the kernel may refuse a request that
    // asks only for parity (it does once an earlier process left the line at odd parity and
    // died without restoring it). So on a pseudo-terminal parity is asked for once the port
    // is open, and a refusal there is no fault of the port. A real UART is opened with the
    // whole line setting, and a refusal fails the open.
    const bool pseudoTerminal = isPseudoTerminal(device);
    if (pseudoTerminal)
        setParity(QSerialPort::NoParity);
    if (!open(QIODevice::ReadWrite))
        return false;
    if (pseudoTerminal && !setParity(QSerialPort::OddParity))
        clearError();
    return true;
}

void p2serial::portclose()
{
    if (isOpen())
        close();
    closeNetwork();
    serialopen = false;
    if (serialthread1) {
        serialthread1->p2thread = false;
        serialthread1->p2open = false;
        serialthread1->stop();
    }
}

void p2serial::send(const QByteArray& frame)
{
    if (m_net) {
        m_net->write(frame);
        return;
    }
    if (!isOpen())
        return;
    // A frame is a few bytes and the line's queue is nearly always empty, so it goes
    // straight to the driver. QSerialPort's own write would switch its write notifier on
    // and off for every frame, and each switch wakes the event loop once more: during a
    // download that is most of the time between a block request and its block.
    qsizetype sent = 0;
    if (bytesToWrite() == 0) {
        const ssize_t written = ::write(static_cast<int>(handle()), frame.constData(),
                                        static_cast<std::size_t>(frame.size()));
        sent = std::max<qsizetype>(written, 0);
        QUILLET_STAGE(Written);
    }
    // Whatever the driver did not take (a full queue, an error to report) goes the usual way.
    if (sent < frame.size()) {
        write(frame.constData() + sent, frame.size() - sent);
        flush(); // out now, not when the event loop next runs
    }
}

void p2serial::dataAvailable()
{
    if ((serialthread1 && serialthread1->p2thread) || p2flag)
        return;
    p2flag = true;
    newrxdata(takeArrived());
    p2flag = false;
    // Bytes that arrived while this delivery was dispatched stayed in the port; the port
    // will not announce them again, so take them in as the next delivery.
    if (arrivedCount() > 0)
        QMetaObject::invokeMethod(this, &p2serial::dataAvailable, Qt::QueuedConnection);
}

QByteArray p2serial::takeArrived()
{
    return m_net ? m_net->readAll() : readAll();
}

qint64 p2serial::arrivedCount() const
{
    return m_net ? m_net->bytesAvailable() : bytesAvailable();
}

void p2serial::newrxdata(QByteArrayView b)
{
    if (b.isEmpty())
        return;
    // A handler of parseinput may run a nested event loop (a message box) in which more
    // bytes are read; they wait here and are framed after the delivery in progress.
    if (m_delivering) {
        m_pending.append(b);
        return;
    }
    m_delivering = true;
    qCDebug(lcLink).noquote() << "rx" << b.size() << "bytes";

    QByteArray next;
    do {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(b.data());
        qsizetype left = b.size();
        // The ring holds at most 255 unconsumed bytes, so a large read goes in as several
        // deliveries, each as big as the ring can take.
        while (left > 0) {
            const int count = static_cast<int>(std::min<qsizetype>(left, kRingLimit - held()));
            deliver(bytes, count);
            bytes += count;
            left -= count;
        }
        next = std::exchange(m_pending, QByteArray());
        b = next;
    } while (!b.isEmpty());

    m_delivering = false;
}

void p2serial::deliver(const std::uint8_t* bytes, int count)
{
    // The ring is read and written through plain pointers and local indices: the compiler
    // must otherwise assume that every byte stored may change inp, outp or incmd, and
    // reload them all for each byte of a delivery.
    std::uint8_t* const ring = rxbuff.data();
    const std::uint8_t in = static_cast<std::uint8_t>(inp + count);
    if (count > kShortDelivery && inp + count <= 256) {
        std::memcpy(ring + inp, bytes, static_cast<std::size_t>(count));
    } else {
        std::uint8_t at = inp;
        for (int i = 0; i < count; ++i)
            ring[at++] = bytes[i];
    }
    inp = in;

    std::array<std::uint8_t, 256> skipped;
    int skippedCount = 0;
    std::uint8_t out = outp;
    while (in != out) {
        const int length = p2sr::frameLength(ring[out]);
        const int sumAt = length - 1;
        if (static_cast<std::uint8_t>(in - out) < length)
            break; // the rest of the frame has not arrived yet
        // Away from the wrap a fixed-size copy takes the longest frame in two moves.
        std::array<std::uint8_t, p2sr::kMaxFrameLength> frame;
        if (out <= 256 - p2sr::kMaxFrameLength) {
            std::memcpy(frame.data(), ring + out, frame.size());
        } else {
            for (int i = 0; i < length; ++i)
                frame[static_cast<std::size_t>(i)] = ring[static_cast<std::uint8_t>(out + i)];
        }
        // Every test leaves its bytes in incmd, a frame that fails it too.
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(sumAt); ++i) {
            incmd[i] = frame[i];
            sum = static_cast<std::uint8_t>(sum + frame[i]);
        }
        if (sum == frame[static_cast<std::size_t>(sumAt)]) {
            incmd[static_cast<std::size_t>(sumAt)] = sum;
            outp = out; // the frame's handler sees the ring as it stands
            QUILLET_STAGE(Framed);
            emit parseinput(incmd);
            out = static_cast<std::uint8_t>(out + length);
        } else {
            skipped[static_cast<std::size_t>(skippedCount++)] = ring[out++];
        }
    }
    outp = out;
    if (skippedCount > 0)
        reportSkipped(skipped.data(), skippedCount);
}

void p2serial::reportSkipped(const std::uint8_t* bytes, int count)
{
    qCDebug(lcLink).noquote() << "skipped" << hexText(bytes, count);
    if (isSignalConnected(QMetaMethod::fromSignal(&p2serial::debugerror)))
        emit debugerror(QStringLiteral("EParse ") + hexText(bytes, count));
}
