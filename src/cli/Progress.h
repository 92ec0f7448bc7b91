#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class Flash;

// How far each port's download has come. On a terminal: one live line per port (port,
// bytes sent of the total, percent, bytes per second, time left), redrawn in place at most
// ten times a second. Elsewhere (a log file, a pipe, a CI job): one plain line per port at
// every 10 %. Quiet: nothing.
class Progress
{
public:
    enum class Mode
    {
        Live,
        Plain,
        Quiet,
    };
    using Writer = std::function<void(const QByteArray&)>;

    // width: the terminal's columns, so a live line never wraps; 0 for no limit.
    Progress(Mode mode, Writer writer, int width = 0);

    // The live lines as they stand: each port's name, then its figures. Where a line would
    // be wider than the terminal the names are shortened from the left, since the tail of
    // a /dev/serial/by-id name is what tells two adapters apart; the figures always show.
    [[nodiscard]] QStringList liveLines() const;

    void add(const Flash* flash);
    // The index-th port starts its download again, on a new attempt.
    void replace(std::size_t index, const Flash* flash);
    // A block of the index-th port's download went out.
    void blockSent(std::size_t index);
    // One heartbeat tick (50 ms): live lines are redrawn every other tick.
    void tick();
    // Draws the lines once more as they stand at the end.
    void finish();
    // Takes the live lines off the screen, so a message can be written in their place;
    // the next redraw puts them back below it.
    void clear();

private:
    [[nodiscard]] static QString figures(const Flash& flash);
    void redraw();
    void writePlain(std::size_t index);

    Mode m_mode;
    Writer m_write;
    int m_width;
    std::vector<const Flash*> m_flashes;
    std::vector<int> m_tenths; // plain: the 10 % step last written for each port
    QByteArray m_shown;        // live: the lines on the screen
    int m_drawn = 0;           // live: how many lines are on the screen
    int m_ticks = 0;
};
