/*
 * Turns a PortFailure into the console's advice: each cause gets its own translated text, filled
 * in with the port as given, the system's reason and, for network ports, the host or host and port
 * parsed from the URL. Refused goes to permissionAdvice, which chooses its text from the device's
 * mode bits. Other returns the system's reason as it stands.
 */
#include "PortFailure.h"

#include "NetworkUrl.h"

#include <QCoreApplication>
#include <sys/stat.h>

namespace {

// All of this file's texts are looked up under the "p2serial" translation context, so translations
// must be filed there.
QString tr(const char* text)
{
    return QCoreApplication::translate("p2serial", text);
}

// HOST:PORT of a network port's URL, as the operator reads it.
QString server(const PortFailure& failure)
{
    // A port that does not parse as a network URL is shown as the operator gave it, so the advice
    // still names something.
    const std::optional<NetworkUrl> url = NetworkUrl::parse(failure.port, nullptr);
    return url ? url->hostAndPort() : failure.port;
}

// Like server, but yields the host alone, for causes that are about the name rather than the port.
QString host(const PortFailure& failure)
{
    const std::optional<NetworkUrl> url = NetworkUrl::parse(failure.port, nullptr);
    return url ? url->host : failure.port;
}

} // namespace

namespace portfailure {

QString consoleAdvice(const PortFailure& failure)
{
    // Every case returns, so the return after the switch is reached only by a Cause value outside
    // the listed enumerators.
    switch (failure.cause) {
    case PortFailure::Cause::None:
        return {};
    case PortFailure::Cause::Missing:
        return tr("%1 is gone. Plug the adapter in again, press Refresh and choose its port.")
            .arg(failure.port);
    case PortFailure::Cause::NotListed:
        return tr("The chosen port is no longer on the system's list. Press Refresh.");
    case PortFailure::Cause::Refused:
        return permissionAdvice(failure.port, failure.mode, failure.owner, failure.group);
    case PortFailure::Cause::InUse:
        return tr("%1 is in use by another program. Close that program, then choose the port "
                  "again.")
            .arg(failure.port);
    case PortFailure::Cause::Lost:
        // A URL means the loss was the network connection, so the server and the system's reason
        // are named; any other path is taken for a local adapter.
        if (NetworkUrl::looksLikeUrl(failure.port))
            return tr("%1 stopped answering: the connection to the server broke (%2). Check "
                      "the server and the network, then choose the port again.")
                .arg(server(failure), failure.reason);
        return tr("%1 stopped answering: the adapter was unplugged or failed. Plug it in "
                  "again, press Refresh and choose its port.")
            .arg(failure.port);
    case PortFailure::Cause::Other:
        return failure.reason;
    case PortFailure::Cause::NoSuchHost:
        return tr("The name %1 does not resolve to an address. Check the host name, or give "
                  "the server's address instead.")
            .arg(host(failure));
    case PortFailure::Cause::ConnectionRefused: {
        // Without a parsable URL the port number is an empty string, so %2 reads blank rather than
        // failing.
        const std::optional<NetworkUrl> url = NetworkUrl::parse(failure.port, nullptr);
        return tr("%1 refused the connection: nothing listens on port %2 there. Check that the "
                  "serial server runs and that the port number is right.")
            .arg(host(failure), url ? QString::number(url->port) : QString());
    }
    case PortFailure::Cause::Unreachable:
        return tr("%1 cannot be reached from this computer (%2). Check the address, the "
                  "network and any tunnel to the server.")
            .arg(server(failure), failure.reason);
    case PortFailure::Cause::TimedOut:
        return tr("%1 did not answer (%2). Check that the server is on and reachable, and that "
                  "no firewall drops the connection.")
            .arg(server(failure), failure.reason);
    case PortFailure::Cause::NotRfc2217:
        return tr("%1 accepted the connection but did not set the line (%2): it does not speak "
                  "RFC 2217 on this port. Switch the server's port to RFC 2217 (telnet), or use "
                  "socket://%1 for a raw TCP port.")
            .arg(server(failure), failure.reason);
    case PortFailure::Cause::LineRefused:
        return tr("%1: %2. Check the server's settings for this port.")
            .arg(server(failure), failure.reason);
    case PortFailure::Cause::ServerClosed:
        return tr("%1 closed the connection before the line was set: the server may let only "
                  "one user at a time on this port, or it refused this computer (%2).")
            .arg(server(failure), failure.reason);
    }
    return failure.reason;
}

QString permissionAdvice(const QString& path, unsigned mode, const QString& owner,
                         const QString& group)
{
    // Joining the device's group helps only where the group may read and write it.
    if ((mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP))
        return tr("You may not use %1. Add your user to the group \"%2\" "
                  "(sudo usermod -aG %2 $USER), then log out and in again.")
            .arg(path, group);
    // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
    // sticky bits, printed as four zero-padded octal digits: a character device with st_mode
    // 020600 shows as 0600.
    return tr("You may not use %1: only its owner, %2, may (mode %3, owner %2, group %4). An "
              "administrator can give your user access, for example with a udev rule that gives "
              "the port to a group you belong to.")
        .arg(path, owner, QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0')), group);
}

} // namespace portfailure
