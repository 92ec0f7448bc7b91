/*
 * Appends JSON records as single lines to a file several processes may share: opened for
 * appending, locked with flock, written with one write() and synced before the lock is let go.
 * check() only tries the same open.
 */
#include "RecordFile.h"

#include <QFile>
#include <QJsonDocument>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace recordfile {
namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The file opened for appending, or -1 with errno set.
int openForAppending(const QString& path)
{
    int fd = -1;
    do {
        // Retried while a signal interrupts the call; 0644 applies only when the file is created.
        fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                    0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

QString check(const QString& path)
{
    const int fd = openForAppending(path);
    if (fd < 0)
        return systemError();
    ::close(fd);
    return {};
}

QString append(const QString& path, const QJsonObject& record)
{
    const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    const int fd = openForAppending(path);
    if (fd < 0)
        return systemError();
    QString error;
    int locked = -1;
    do {
        locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        error = systemError();
    } else {
        ssize_t written = -1;
        do {
            written = ::write(fd, line.constData(), static_cast<std::size_t>(line.size()));
        } while (written < 0 && errno == EINTR);
        if (written < 0)
            error = systemError();
        else if (written != line.size())
            error = QStringLiteral("only %1 of %2 bytes written").arg(written).arg(line.size());
        else if (::fdatasync(fd) != 0 && errno != EINVAL)
            error = systemError();
        ::flock(fd, LOCK_UN);
    }
    // A close error is reported only if nothing failed before, so the first cause is the one
    // returned.
    if (::close(fd) != 0 && error.isEmpty())
        error = systemError();
    return error;
}

} // namespace recordfile
