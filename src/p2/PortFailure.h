#pragma once

#include <QMetaType>
#include <QString>

// Why a port would not open, or why an open port died: the cause, the port, and the
// system's own words for it. The endpoint reports only this; what the operator should do
// about it is each front end's to say, in its own words (a console points to its Refresh
// key, a command line to the command to run).
struct PortFailure
{
    enum class Cause
    {
        None,      // nothing has failed
        Missing,   // no device at the path: an adapter unplugged, a name mistyped
        NotListed, // the chosen row's port is no longer on the system's list
        Refused,   // the system refuses this user the device (mode, owner, group below)
        InUse,     // another program holds the device
        Lost,      // the open port's line died, or its network connection dropped
        Other,     // the system's reason says it all
        // A port on a network serial server (port is its URL):
        NoSuchHost,        // the server's name does not resolve
        ConnectionRefused, // nothing listens at the server's port
        Unreachable,       // no way through the network to the server
        TimedOut,          // the server did not answer the connection in time
        NotRfc2217,        // connected, but the server never answered the line settings
        LineRefused,       // the server refused the COM-PORT option or a line setting
        ServerClosed,      // the server closed the connection before the line was set
    };

    Cause cause = Cause::None;
    QString port;   // the path or name as the operator gave it
    QString reason; // the system's words
    // For Refused: the device's mode bits, owner and group.
    unsigned mode = 0;
    QString owner;
    QString group;
};

Q_DECLARE_METATYPE(PortFailure)

namespace portfailure {

// The console's words for a failure, shown under its message box's title.
[[nodiscard]] QString consoleAdvice(const PortFailure& failure);

// What to tell an operator who may not read and write the device at path, from its mode
// bits, owner and group. Any front end can use it: it names only the system's own tools.
[[nodiscard]] QString permissionAdvice(const QString& path, unsigned mode, const QString& owner,
                                       const QString& group);

} // namespace portfailure
