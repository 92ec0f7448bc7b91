/*
 * Models a USB serial adapter's buffering. receive holds bytes in time order; they leave in
 * batches at the latency timer's tick, or sooner when the event character or a full packet comes
 * in. plan works out the next batch, nextRelease gives its time for waiting, and takeDue removes
 * it once due.
 */
#include "UsbAdapter.h"

#include <algorithm>

UsbAdapter::UsbAdapter(Clock::duration latencyTimer, std::optional<std::uint8_t> eventChar,
                       Clock::time_point poweredUp)
    : m_latencyTimer(std::max(latencyTimer, Clock::duration(1))), m_eventChar(eventChar),
      m_poweredUp(poweredUp)
{}

void UsbAdapter::receive(std::uint8_t byte, Clock::time_point at)
{
    // Clamping keeps held times in order, which the early break in plan relies on.
    if (!m_held.empty())
        at = std::max(at, m_held.back().at);
    m_held.push_back({byte, at});
}

UsbAdapter::Clock::time_point UsbAdapter::nextTick(Clock::time_point from) const
{
    // A byte that comes in just as the timer fires goes out with that tick.
    const auto since = from - m_poweredUp;
    if (since <= Clock::duration::zero())
        return m_poweredUp;
    // Ceiling division. Example: with a 16 ms timer, a byte 20 ms after power-up gives (20+15)/16
    // = 2 ticks, so it goes out at 32 ms.
    const auto ticks = (since.count() + m_latencyTimer.count() - 1) / m_latencyTimer.count();
    return m_poweredUp + ticks * m_latencyTimer;
}

std::optional<UsbAdapter::Plan> UsbAdapter::plan() const
{
    if (m_held.empty())
        return std::nullopt;
    // The timer sends whatever has come by its tick, unless the event character or a full
    // packet sends it sooner.
    const auto tick = nextTick(m_held.front().at);
    std::size_t count = 0;
    for (const Held& held : m_held) {
        if (held.at > tick)
            break;
        ++count;
        if ((m_eventChar && held.byte == *m_eventChar) || count == kPacketBytes)
            return Plan{count, held.at};
    }
    return Plan{count, tick};
}

std::optional<UsbAdapter::Clock::time_point> UsbAdapter::nextRelease() const
{
    const auto next = plan();
    if (!next)
        return std::nullopt;
    return next->at;
}

std::optional<UsbAdapter::Release> UsbAdapter::takeDue(Clock::time_point now)
{
    const auto next = plan();
    if (!next || next->at > now)
        return std::nullopt;
    Release release{QByteArray(), next->at};
    release.bytes.reserve(static_cast<qsizetype>(next->count));
    for (std::size_t i = 0; i < next->count; ++i) {
        release.bytes.append(static_cast<char>(m_held.front().byte));
        m_held.pop_front();
    }
    return release;
}
