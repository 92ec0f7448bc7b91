#pragma once

#include "Command.h"
#include "ImageSummary.h"
#include "Progress.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QStringList>
#include <memory>
#include <vector>

class Flash;

// The same image to every port at once, each download on its own: one port's stall,
// unplugged adapter or silent device ends that port's download and no other.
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
    };

    FlashStation(Options options, ImageSummary summary, QByteArray image,
                 QObject* parent = nullptr);
    ~FlashStation() override;

    void start() override;
    void tick() override;
    void interrupt() override;

    [[nodiscard]] const std::vector<std::unique_ptr<Flash>>& flashes() const { return m_flashes; }

private:
    void portEnded(const Flash& flash);
    void finishIfDone();
    void printResults() const;
    [[nodiscard]] QJsonObject portJson(const Flash& flash) const;
    [[nodiscard]] int exitCode() const;

    Options m_options;
    ImageSummary m_summary;
    QElapsedTimer m_clock;
    Progress m_progress;
    std::vector<std::unique_ptr<Flash>> m_flashes;
    bool m_interrupted = false;
    bool m_done = false;
};
