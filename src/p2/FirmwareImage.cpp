#include "FirmwareImage.h"

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kChunkBytes = 1024 * 1024;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

FirmwareImage FirmwareImage::refused(const QString& reason)
{
    FirmwareImage image;
    image.m_error = reason;
    return image;
}

FirmwareImage FirmwareImage::load(const QString& path)
{
    // Opened without waiting: a named pipe would otherwise hold the open until something
    // writes to it. Whether it is a regular file is asked of what was opened, not of the name.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return refused(systemError(errno));
    struct stat info
    {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return refused(QCoreApplication::translate("FirmwareImage", "not a regular file"));
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refused(file.errorString());
    }
    return read(file);
}

FirmwareImage FirmwareImage::read(QIODevice& file)
{
    const auto tooLarge = [] {
        return refused(QCoreApplication::translate("FirmwareImage", "larger than %1 MiB")
                           .arg(kMaxImageBytes / (1024 * 1024)));
    };
    if (!file.isSequential() && file.size() - kHeaderBytes > kMaxImageBytes)
        return tooLarge();

    FirmwareImage image;
    QByteArray& data = image.m_data;
    if (!file.isSequential())
        data.reserve(std::max<qint64>(0, file.size() - kHeaderBytes));
    qint64 offset = 0; // in the file
    QByteArray chunk(kChunkBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got < 0)
            return refused(file.errorString());
        if (got == 0)
            break;
        // The part of this chunk that lies past the header.
        const qint64 skip = std::clamp<qint64>(kHeaderBytes - offset, 0, got);
        data.append(chunk.constData() + skip, got - skip);
        offset += got;
        if (data.size() > kMaxImageBytes)
            return tooLarge();
    }
    return image;
}
