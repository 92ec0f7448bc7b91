#pragma once

#include <QObject>

// The program's exit codes.
namespace exitcode {
inline constexpr int kOk = 0;            // every port did what was asked
inline constexpr int kFailed = 1;        // some port did not
inline constexpr int kUsage = 2;         // bad usage, or an image that cannot be read
inline constexpr int kInterrupted = 130; // Ctrl-C, SIGTERM or SIGHUP
} // namespace exitcode

// One subcommand's run on the event loop: started once, ticked by the 50 ms heartbeat
// (every wait counts in its ticks), told when the operator interrupts, and finished with
// the program's exit code. Nothing in it blocks: each port moves on its own events, so a
// port that hangs holds up no other.
class Command : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void start() = 0;
    virtual void tick() {}
    virtual void interrupt() = 0;

signals:
    // Raised once.
    void finished(int exitCode);

protected:
    // Ends the run with code; a later end (a port lost while the run is being
    // interrupted) changes nothing.
    void end(int exitCode)
    {
        if (m_ended)
            return;
        m_ended = true;
        emit finished(exitCode);
    }

private:
    bool m_ended = false;
};
