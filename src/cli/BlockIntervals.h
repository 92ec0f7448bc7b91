#pragma once

#include <QJsonObject>
#include <QtGlobal>
#include <vector>

// The time between one block and the next during a download, kept as a histogram of
// 10 us steps up to 100 ms, so that a download of any size takes the same memory. A
// block every 5 ms is the line's own pace; a 16 ms step is an adapter's latency timer.
class BlockIntervals
{
public:
    BlockIntervals();

    void add(qint64 nanoseconds);
    [[nodiscard]] qint64 count() const { return m_count; }
    // The interval that share q (0..1) of the blocks came within, in milliseconds: the
    // top of its 10 us step, or the longest interval when that is beyond 100 ms.
    [[nodiscard]] double quantileMs(double q) const;
    [[nodiscard]] double maxMs() const { return static_cast<double>(m_max) / 1e6; }
    [[nodiscard]] QJsonObject json() const;

private:
    static constexpr qint64 kStepNs = 10'000;
    static constexpr int kSteps = 10'000;

    std::vector<quint32> m_steps; // the last one holds everything beyond 100 ms
    qint64 m_count = 0;
    qint64 m_max = 0;
};
