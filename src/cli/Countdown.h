#pragma once

// The console's wait for the device after a command, in heartbeat ticks: 100 ticks (5 s),
// cut to 2 once the device acknowledges or reports its status, so what the device says
// right after its answer is still taken in before the next step.
class Countdown
{
public:
    static constexpr int kTicks = 100;
    static constexpr int kAnsweredTicks = 2;

    void start()
    {
        m_left = kTicks;
        m_answered = false;
    }
    void answered()
    {
        if (m_left > 0) {
            m_left = kAnsweredTicks;
            m_answered = true;
        }
    }
    // One heartbeat tick; true on the tick that ends the wait.
    bool tick() { return m_left > 0 && --m_left == 0; }
    [[nodiscard]] bool running() const { return m_left > 0; }
    [[nodiscard]] bool wasAnswered() const { return m_answered; }

private:
    int m_left = 0;
    bool m_answered = false;
};
