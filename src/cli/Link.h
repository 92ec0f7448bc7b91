#pragma once

#include "ConsoleOps.h"
#include "TrafficLog.h"
#include "VersionNames.h"
#include "p2serial.h"
#include "p2sr.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>

// What a device reported about itself, in the texts the console shows for it.
struct DeviceReport
{
    std::array<std::optional<QString>, 2> names; // once a name's last chunk has come
    std::optional<std::uint8_t> version;         // the active version as the status gives it
    std::uint8_t monitor = 0;
    QString revision; // "1.5"
    QString date;     // "09\12\25"
    QString board;    // the board revision report, "core rev - 01 02 0A FF "; empty: none

    // Whether the report is there: the status with the active version came.
    [[nodiscard]] bool complete() const { return version.has_value(); }
    // names, active_version (1 or 2), monitor, revision, date, board_revision.
    [[nodiscard]] QJsonObject json() const;
};

// One device on one port, reached the way the console reaches its own: the console's
// serial endpoint and dispatcher, a link state of its own, and the console's reading of
// the frames. A program keeps one Link per device; links share nothing, so one device's
// troubles never reach another's.
class Link : public QObject, public ConsoleOps
{
    Q_OBJECT

public:
    explicit Link(QString path, QObject* parent = nullptr);
    ~Link() override;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    [[nodiscard]] const QString& path() const { return m_path; }
    // Opens exactly the port given (a path or a network URL), with the device's line
    // settings; never stored in quillet.ini. opened() or openFailed() follows: at once for a
    // serial port, once the server has answered for a network port; failure() says why an
    // open failed.
    void open();
    [[nodiscard]] bool isOpen() const { return m_port.serialopen; }
    // Why the port would not open, or why it was lost, in a command line's words.
    [[nodiscard]] const QString& failure() const { return m_failure; }
    [[nodiscard]] const PortFailure& portFailure() const { return m_port.lastFailure(); }
    // What an operator at a shell is told about a failure: what is wrong, and what to run.
    [[nodiscard]] static QString advice(const PortFailure& failure);
    // The same for a port on a network serial server.
    [[nodiscard]] static QString networkAdvice(const PortFailure& failure);

    // Sends a frame of the console's: these bytes, then their checksum.
    void send(std::initializer_list<std::uint8_t> bytes);
    void sendFrame(QByteArray bytes);
    void restart();
    void reset();
    // While a download runs the endpoint's reader takes each byte as it arrives, as the
    // console's Start makes it do.
    void setDownloading(bool downloading);

    // Where the frames sent are logged, as the console logs them in its communications view.
    void setView(TrafficLog* view) { m_link.view = view; }

    [[nodiscard]] const DeviceReport& report() const { return m_report; }
    // Forgets what the device reported, before it is asked again.
    void clearReport();
    // Bytes from the device that made no frame: those skipped so far, and those the
    // endpoint holds while they wait for the rest of the frame their first byte announces.
    [[nodiscard]] qint64 noFrameBytes() const;
    // Where the next byte from the device will go in the endpoint's ring: it moves on with
    // every delivery of bytes and stands still while the frames of one delivery are taken
    // in, so a frame taken in while it stands where it stood when the program wrote was
    // already there when the program wrote. (It wraps after 256 bytes; the device never
    // sends that much between two block requests.)
    [[nodiscard]] std::uint8_t arrivalMark() const { return m_port.inp; }
    [[nodiscard]] p2serial& endpoint() { return m_port; }

signals:
    void opened();
    void openFailed();
    // Every verified frame from the device, before it takes effect.
    void frameReceived(const p2sr::Frame& frame);
    // Bytes that started no valid frame: "EParse " and the bytes.
    void bytesSkipped(const QString& report);
    // An acknowledge or a status: the device has answered, as the console's countdown sees it.
    void answered();
    // The device asks for the next block.
    void blockRequested();
    // The line died while open (the adapter was pulled, the device side closed).
    void lost();

private:
    void Rxack() override;
    void Rxname(const p2sr::Frame& p) override;
    void Dispversion(std::uint8_t v) override;
    void Dispmonitor(std::uint8_t state) override;
    void Disprevision(std::uint8_t major, std::uint8_t minor) override;
    void Dispdate(std::uint8_t year, std::uint8_t month, std::uint8_t day) override;
    void rxdatarq() override;
    void setCorerev(const QString& text) override;

    void received(const p2sr::Frame& frame);
    void openEnded(bool opened);
    void portFailed(const PortFailure& failure);

    QString m_path;
    p2serial m_port;
    p2sr::State m_link;
    VersionNames m_names;
    DeviceReport m_report;
    QString m_failure;
    bool m_opened = false;
    qint64 m_skipped = 0;
};
