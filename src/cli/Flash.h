#pragma once

#include "BlockIntervals.h"
#include "Countdown.h"
#include "Link.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>

// One device's firmware download, frame for frame as an operator runs it on the console:
// select the version and wait for the device's answer, enable the download and wait
// likewise, switch the hardware monitor off, send the first block, then one block for
// each block request, and the done frame once a request finds the image at its end; then
// a wait as the console's keys wait after a command, to hear whether the device
// acknowledges the done frame (nothing promises it will). The device paces the download;
// a device that stops asking for blocks is given up after the stall time and restarted,
// as the console's Abort does.
//
// On a noisy line a select or enable whose answer came garbled is sent again, and a
// block request that was already there when the last block went out (a request held up
// behind noise arrives together with the device's asking again) is not answered twice.
// With identify set, the device is asked for its contents before the download and again
// after it, as the console's Read Contents does.
class Flash : public QObject
{
    Q_OBJECT

public:
    enum class Outcome
    {
        Running,
        Ok,
        Stalled,
        LostPort,
        NoAnswer,
        NotOpened,
        Interrupted,
    };

    // When each step happened, in nanoseconds on the run's clock.
    struct Timing
    {
        std::optional<qint64> opened;
        std::optional<qint64> selectSent;
        std::optional<qint64> selectAnswered;
        std::optional<qint64> enableSent;
        std::optional<qint64> enableAnswered;
        std::optional<qint64> firstBlock; // the monitor-off frame goes just before it
        std::optional<qint64> lastBlock;
        std::optional<qint64> doneSent;
        std::optional<qint64> ended;
    };

    // version: the device's number, 0 for "Version 1" and 1 for "Version 2".
    Flash(const QString& port, const QByteArray& image, int version, int stallTicks,
          const QElapsedTimer& clock, QObject* parent = nullptr);

    // Ask the device what it holds before the download and after it. Set before start().
    void setIdentify(bool identify) { m_identify = identify; }

    // Opens the port and selects the version (with identify: reads the contents first).
    void start();
    // One heartbeat tick: the waits for the device's answers and the stall watch.
    void tick();
    // The operator stops the run: a device that is downloading is restarted.
    void interrupt();

    [[nodiscard]] const QString& port() const { return m_link.path(); }
    [[nodiscard]] Outcome outcome() const { return m_outcome; }
    [[nodiscard]] bool finished() const { return m_outcome != Outcome::Running; }
    [[nodiscard]] const QString& reason() const { return m_reason; }
    [[nodiscard]] qint64 sent() const { return m_sent; }
    [[nodiscard]] qint64 total() const { return m_image.size(); }
    [[nodiscard]] bool downloading() const { return m_step == Step::Downloading; }
    // Whether the device acknowledged the done frame; empty until the wait after it ends.
    [[nodiscard]] std::optional<bool> endAcknowledged() const { return m_endAcknowledged; }
    // What the port is doing while it has not reached its download yet.
    [[nodiscard]] QString stepText() const;
    [[nodiscard]] const Timing& timing() const { return m_timing; }
    // What the device reported before the download and after it, with identify set.
    [[nodiscard]] const std::optional<DeviceReport>& before() const { return m_before; }
    [[nodiscard]] const std::optional<DeviceReport>& after() const { return m_after; }
    // The download completed but the device did not report its contents after it.
    [[nodiscard]] bool noReportAfter() const { return m_noReportAfter; }
    // Selects and enables sent again because their answer came garbled.
    [[nodiscard]] int commandsResent() const { return m_commandsResent; }
    // Block requests not answered: they were there before the last block went out.
    [[nodiscard]] int repeatedRequests() const { return m_repeatedRequests; }
    [[nodiscard]] const BlockIntervals& intervals() const { return m_intervals; }
    // Seconds from the first block to the done frame, or to the last block of a download
    // that did not get that far (not the stall's wait), or to now while it runs.
    [[nodiscard]] double downloadSeconds() const;
    [[nodiscard]] Link& link() { return m_link; }
    // The last byte of the device's block requests, from the first one that came; an FTDI
    // adapter hands a request over at once when this byte is its event character.
    [[nodiscard]] std::optional<std::uint8_t> requestEnd() const { return m_requestEnd; }
    // What the operator needs to know when that byte is not the one the shipped udev rule
    // sets (0xC2); empty otherwise.
    [[nodiscard]] QString eventCharacterNote() const;

    [[nodiscard]] static QString outcomeText(Outcome outcome);
    // The outcome as the result line shows it: "ok (end not acknowledged)" when the device
    // said nothing to the done frame.
    [[nodiscard]] QString resultText() const;

signals:
    void blockSent();
    void ended();

private:
    enum class Step
    {
        Idle,
        ReadingBefore, // the restart frame is out; the device reports its contents
        Selecting,
        Enabling,
        Downloading,
        Ending, // the done frame is out; waiting for the device's word on it
        ReadingAfter,
        Over,
    };

    void opened();
    void answered();
    void waitEnded();
    void select();
    void sendCommand();
    void enable();
    void requested();
    void download();
    void nextBlock();
    void lookAtRequest(const p2sr::Frame& frame);
    void finish(Outcome outcome, const QString& reason);
    [[nodiscard]] QString position() const;
    [[nodiscard]] qint64 now() const { return m_clock.nsecsElapsed(); }

    Link m_link;
    const QByteArray m_image;
    const int m_version;
    const int m_stallTicks;
    const QElapsedTimer& m_clock;

    Step m_step = Step::Idle;
    Countdown m_wait;
    qint64 m_sent = 0;
    int m_silentTicks = 0; // ticks since the last block went out
    Outcome m_outcome = Outcome::Running;
    QString m_reason;
    Timing m_timing;
    BlockIntervals m_intervals;
    std::optional<std::uint8_t> m_requestEnd;
    std::optional<bool> m_endAcknowledged;

    bool m_identify = false;
    std::optional<DeviceReport> m_before;
    std::optional<DeviceReport> m_after;
    bool m_noReportAfter = false;
    int m_sinceCommand = 0;     // ticks since the select or enable last went out
    qint64 m_noFrameBefore = 0; // the link's bytes that made no frame, when it first went
    int m_commandsResent = 0;
    std::optional<std::uint8_t> m_blockMark; // the link's arrival mark when the last block went
    int m_repeatedRequests = 0;
};
