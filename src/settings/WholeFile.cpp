#include "WholeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace {

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

WholeFile::WholeFile(QString path, WholeFileOptions options)
    : m_path(std::move(path)), m_options(options)
{}

// The QSaveFile and QTemporaryFile members remove their new file unless it was put in place.
WholeFile::~WholeFile() = default;

QFileDevice* WholeFile::file() const
{
    if (m_save)
        return m_save.get();
    return m_replacement.get();
}

bool WholeFile::open()
{
    if (m_options.replaceLink && QFileInfo(m_path).isSymLink()) {
        m_replacement = std::make_unique<QTemporaryFile>(m_path + QStringLiteral(".XXXXXX"));
        if (!m_replacement->open())
            return fail(m_replacement->errorString());
        // The new file takes the permissions of the file the link points at.
        m_replacement->setPermissions(QFileInfo(m_path).permissions());
        return true;
    }
    m_save = std::make_unique<QSaveFile>(m_path);
    m_save->setDirectWriteFallback(m_options.directWriteFallback);
    if (!m_save->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(m_save->errorString());
    return true;
}

bool WholeFile::write(QByteArrayView bytes)
{
    if (m_failed)
        return false;
    const QFileDevice* const target = file();
    if (!target)
        return fail(EBADF);
    // Straight to the file, so that a short write is seen at once and its reason comes from
    // the system: a full disk takes part of a piece and refuses the rest.
    const int fd = target->handle();
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<std::size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        if (written == 0)
            return fail(ENOSPC); // the file system takes no byte more
        data += written;
        left -= written;
    }
    return true;
}

bool WholeFile::commit()
{
    if (m_failed)
        return false;
    const QFileDevice* const target = file();
    if (!target)
        return fail(EBADF);
    // Every byte on the disk before the new file takes the old one's place. A file system
    // that cannot sync (EINVAL) has nothing held back to lose.
    if (::fsync(target->handle()) != 0 && errno != EINVAL)
        return fail(errno);
    if (m_replacement) {
        if (::rename(QFile::encodeName(m_replacement->fileName()).constData(),
                     QFile::encodeName(m_path).constData()) != 0)
            return fail(errno);
        m_replacement->setAutoRemove(false);
        m_replacement.reset();
        return true;
    }
    if (!m_save->commit())
        return fail(m_save->errorString());
    m_save.reset();
    return true;
}

bool WholeFile::fail(int error)
{
    return fail(reason(error));
}

bool WholeFile::fail(const QString& reason)
{
    m_failed = true;
    m_error = reason;
    m_save.reset();
    m_replacement.reset();
    return false;
}

bool WholeFile::save(const QString& path, QByteArrayView content, QString* error,
                     WholeFileOptions options)
{
    WholeFile file(path, options);
    const bool saved = file.open() && file.write(content) && file.commit();
    if (!saved && error)
        *error = file.errorString();
    return saved;
}
