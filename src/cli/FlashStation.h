#pragma once

#include "Command.h"
#include "ImageSummary.h"
#include "Progress.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <memory>
#include <vector>

class Flash;

// The same image to every port at once, each download on its own: one port's stall,
// unplugged adapter or silent device ends that port's download and no other. A port whose
// download failed in a way worth trying again (a stall, no answer, a lost port whose path
// is back) is flashed again from the start, up to the retries allowed, while the others go
// on. With a record file, every attempt's result is appended to it as one JSON line the
// moment the attempt ends.
class FlashStation : public Command
{
    Q_OBJECT

public:
    struct Options
    {
        QStringList ports;
        int version = 1;      // as the operator numbers them: 1 or 2
        int stallTicks = 100; // heartbeat ticks without a block request
        bool json = false;
        Progress::Mode progress = Progress::Mode::Plain;
        bool progressOnStderr = false; // beside a JSON document on stdout
        int width = 0;                 // the terminal's columns for live progress
        bool identify = false;         // read each device's contents before and after
        int retries = 0;               // more attempts for a port that failed
        QString record;                // the record file; empty: none
    };

    // Heartbeat ticks between an attempt's end and the next: a restarted device is given
    // a second to come up again.
    static constexpr int kRetryPauseTicks = 20;

    FlashStation(Options options, ImageSummary summary, QByteArray image,
                 QObject* parent = nullptr);
    ~FlashStation() override;

    void start() override;
    void tick() override;
    void interrupt() override;

    // One port's download as it stands: its current attempt.
    [[nodiscard]] const Flash& flash(std::size_t index) const;
    [[nodiscard]] int attempts(std::size_t index) const;

    // What changed between two reports of a device, in one line: "active version 1 -> 2,
    // revision 1.5 -> 1.6"; "no change" when the device reports the same.
    [[nodiscard]] static QString changes(const QJsonObject& before, const QJsonObject& after);

private:
    struct Port;

    void begin(Port& port);
    void portEnded(Port& port);
    void retry(Port& port);
    void finishIfDone();
    void printResults() const;
    [[nodiscard]] QJsonObject portJson(const Port& port) const;
    [[nodiscard]] QJsonObject record(const Port& port) const;
    [[nodiscard]] int exitCode() const;

    Options m_options;
    ImageSummary m_summary;
    QByteArray m_image;
    QDateTime m_started;
    QElapsedTimer m_clock;
    Progress m_progress;
    std::vector<std::unique_ptr<Port>> m_ports;
    bool m_interrupted = false;
    bool m_recordFailed = false;
    bool m_done = false;
};
