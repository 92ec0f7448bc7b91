#pragma once

#include "PortFailure.h"
#include "PortList.h"
#include "p2sr.h"

#include <QByteArrayView>
#include <QSerialPort>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <utility>

class NetworkLine;
class serialthread;

// The serial endpoint that leads to the device. It opens the port with the device's line
// settings, collects received bytes in a 256-slot ring, cuts them into checksum-verified
// P2 frames and raises parseinput for each, in order of arrival. Bytes that start no
// valid frame are skipped one at a time and reported through debugerror.
class p2serial : public QSerialPort
{
    Q_OBJECT

public:
    explicit p2serial(QObject* parent = nullptr);
    ~p2serial() override;

    // The list that portopen's index refers to.
    void setPortList(PortList ports);
    [[nodiscard]] PortList& portList() { return m_ports; }

    void init();
    // Opens the port at a position in the port list; a negative index closes the port.
    void portopen(int index);
    // Opens exactly the port an entry names, on the list or not, as portopen does a
    // position; it is stored as "controlport" only when the entry is remembered.
    void portopen(const PortEntry& entry);
    void portclose();
    // Takes in bytes just read from the port; any number of them, in order.
    void newrxdata(QByteArrayView b);
    // Hands one frame to the port at once; with no port open it does nothing.
    void send(const QByteArray& frame);
    // The bytes that have come in from the device, taken out; the same for a serial port
    // and for a port on a network serial server.
    [[nodiscard]] QByteArray takeArrived();
    [[nodiscard]] qint64 arrivedCount() const;
    // The connection to a network serial server while one is being made or is open.
    [[nodiscard]] NetworkLine* networkLine() const { return m_net; }

    // Tunes a freshly opened port's driver for quick answers; true when it could. The
    // real one asks a USB adapter for low latency; tests install one that records.
    using LineTuner = std::function<bool(int handle)>;
    static LineTuner installLineTuner(LineTuner tuner);
    static bool lowLatency(int handle);

    // What to tell an operator who may not read and write the device at path, from its
    // mode bits, owner and group.
    [[nodiscard]] static QString permissionAdvice(const QString& path, unsigned mode,
                                                  const QString& owner, const QString& group);

    // The front end's words for a failure, shown under the endpoint's message box title.
    // The console's are the default. A front end that tells its operator itself (from
    // failed) installs none, and the endpoint then shows no message box.
    using Advice = std::function<QString(const PortFailure&)>;
    void setAdvice(Advice advice) { m_advice = std::move(advice); }
    // Why the last open failed or the open port died; cause None after a good open.
    [[nodiscard]] const PortFailure& lastFailure() const { return m_failure; }

    std::array<std::uint8_t, 257> rxbuff{}; // ring; the UInt8 indices use slots 0 to 255
    std::uint8_t inp = 0;                   // next free slot
    std::uint8_t outp = 0;                  // first byte not yet consumed
    p2sr::Frame incmd{};                    // the frame being delivered
    bool serialopen = false;
    QString portname;
    bool p2flag = false; // the data-available path is processing a delivery
    serialthread* serialthread1 = nullptr;

signals:
    void parseinput(const p2sr::Frame& incmd);
    void newname(const QString& name);
    void debugerror(const QString& report);
    // A port would not open, or the open port's line died (after newname).
    void failed(const PortFailure& failure);
    // Bytes have come in from the device, the way the open port leads to it.
    void arrived();
    // An open that was asked for has ended, open or not (failed has said why). A serial
    // port answers at once; a network port once the server has answered.
    void openEnded(bool opened);

private:
    static constexpr int kRingLimit = 255; // unconsumed bytes the ring may hold

    void dataAvailable();
    void portFailed(QSerialPort::SerialPortError failure);
    // Closes the port, then opens entry when one is wanted; no entry: it has gone.
    void openPort(bool wanted, const PortEntry* entry);
    // Opens the device at location (a path or a symlink to it) with the line settings.
    [[nodiscard]] bool openDevice(const QString& location);
    [[nodiscard]] PortFailure whyNotOpen(const QString& path) const;
    // Tells the owner, and the operator in the front end's words.
    void report(PortFailure failure, const QString& title);
    // Starts connecting to the network serial server an entry names.
    void openNetwork(const PortEntry& entry);
    void closeNetwork();
    void networkLost(const PortFailure& failure);
    void deliver(const std::uint8_t* bytes, int count);
    void reportSkipped(const std::uint8_t* bytes, int count);
    [[nodiscard]] int held() const { return static_cast<std::uint8_t>(inp - outp); }

    PortList m_ports;
    Advice m_advice = portfailure::consoleAdvice;
    PortFailure m_failure;
    QByteArray m_pending; // bytes that arrived while a delivery was being dispatched
    bool m_delivering = false;
    NetworkLine* m_net = nullptr; // owned; deleted later, as it may be the caller
};
