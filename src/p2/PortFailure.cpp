#include "PortFailure.h"

#include <QCoreApplication>
#include <sys/stat.h>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("p2serial", text);
}

} // namespace

namespace portfailure {

QString consoleAdvice(const PortFailure& failure)
{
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
        return tr("%1 stopped answering: the adapter was unplugged or failed. Plug it in "
                  "again, press Refresh and choose its port.")
            .arg(failure.port);
    case PortFailure::Cause::Other:
        return failure.reason;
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
    return tr("You may not use %1: only its owner, %2, may (mode %3, owner %2, group %4). An "
              "administrator can give your user access, for example with a udev rule that gives "
              "the port to a group you belong to.")
        .arg(path, owner, QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0')), group);
}

} // namespace portfailure
