#pragma once

#include <QByteArray>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

// The USB-to-RS-422 adapter between the device's line and the workstation, as an FTDI chip
// passes on what it receives from the device: it holds the bytes until its latency timer
// next fires, a byte equal to its event character has come, or a USB packet's worth is
// held, and then hands everything it holds to the host at once. The timer runs freely from
// the adapter's power-up; it does not restart with each byte.
class UsbAdapter
{
public:
    using Clock = std::chrono::steady_clock;

    // Bytes the host receives in one USB transfer, and when.
    struct Release
    {
        QByteArray bytes;
        Clock::time_point at;
    };

    // A full packet is 64 bytes, two of them the chip's line status.
    static constexpr std::size_t kPacketBytes = 62;

    UsbAdapter(Clock::duration latencyTimer, std::optional<std::uint8_t> eventChar,
               Clock::time_point poweredUp);

    // A byte from the device's line, at the moment its last bit is in. Bytes come in the
    // order the line carries them, so their moments never go back.
    void receive(std::uint8_t byte, Clock::time_point at);
    // When the host next gets bytes, judged by what has come so far; none while the
    // adapter holds nothing.
    [[nodiscard]] std::optional<Clock::time_point> nextRelease() const;
    // The next transfer that has reached the host by now, if any. Call until it returns
    // none to take everything due.
    [[nodiscard]] std::optional<Release> takeDue(Clock::time_point now);
    [[nodiscard]] bool holding() const { return !m_held.empty(); }

private:
    struct Held
    {
        std::uint8_t byte;
        Clock::time_point at;
    };
    struct Plan
    {
        std::size_t count;
        Clock::time_point at;
    };

    [[nodiscard]] Clock::time_point nextTick(Clock::time_point from) const;
    [[nodiscard]] std::optional<Plan> plan() const;

    Clock::duration m_latencyTimer;
    std::optional<std::uint8_t> m_eventChar;
    Clock::time_point m_poweredUp;
    std::deque<Held> m_held;
};
