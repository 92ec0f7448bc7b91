#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

// A disk of the test's own that has room for a given number of bytes more. Where the test
// may mount (root, as in CI), it is a small tmpfs in a temporary folder, filled up to the
// room left: a write runs out there as on a full disk, with "No space left on device".
// Elsewhere the process's file size limit (RLIMIT_FSIZE) stands in for it while armed: a
// write past the limit runs out the same way, a piece into a write, with "File too large".
class SmallDisk
{
public:
    SmallDisk() = default;
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    ~SmallDisk()
    {
        disarm();
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }

    // Makes the disk with an earlier file on it and room (a multiple of 4096) for that many
    // bytes more. False when neither way works here.
    [[nodiscard]] bool make(const QString& name, const QByteArray& earlier, qint64 room)
    {
        if (!m_dir.isValid())
            return false;
        const QByteArray options = "size=" + QByteArray::number(room + 1024 * 1024) + ",mode=0700";
        m_mounted = ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0,
                            options.constData()) == 0;
        if (!writeFile(path(name), earlier))
            return false;
        if (!m_mounted) {
            m_limit = room;
            return true;
        }
        struct statvfs disk
        {};
        if (::statvfs(QFile::encodeName(m_dir.path()).constData(), &disk) != 0)
            return false;
        const qint64 free = static_cast<qint64>(disk.f_bavail) * static_cast<qint64>(disk.f_bsize);
        return free >= room &&
               writeFile(path(QStringLiteral("filler")), QByteArray(free - room, 'x')) &&
               roomLeft() == room;
    }

    [[nodiscard]] QString path(const QString& name) const { return m_dir.filePath(name); }
    [[nodiscard]] bool isTmpfs() const { return m_mounted; }
    // What a write that runs out reports.
    [[nodiscard]] int error() const { return m_mounted ? ENOSPC : EFBIG; }

    // The limit stands in for the full disk only while armed; the tmpfs is always full.
    void arm()
    {
        if (m_mounted || m_armed || m_cleared)
            return;
        ::getrlimit(RLIMIT_FSIZE, &m_previousLimit);
        rlimit limit = m_previousLimit;
        limit.rlim_cur = static_cast<rlim_t>(m_limit);
        m_previousXfsz = std::signal(SIGXFSZ, SIG_IGN); // a failed write, not a killed test
        m_armed = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    void disarm()
    {
        if (!m_armed)
            return;
        ::setrlimit(RLIMIT_FSIZE, &m_previousLimit);
        std::signal(SIGXFSZ, m_previousXfsz);
        m_armed = false;
    }

    // Makes room for everything again.
    void clear()
    {
        disarm();
        m_cleared = true;
        QFile::remove(path(QStringLiteral("filler")));
    }

private:
    [[nodiscard]] qint64 roomLeft() const
    {
        struct statvfs disk
        {};
        ::statvfs(QFile::encodeName(m_dir.path()).constData(), &disk);
        return static_cast<qint64>(disk.f_bavail) * static_cast<qint64>(disk.f_bsize);
    }
    static bool writeFile(const QString& path, const QByteArray& content)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() &&
               file.flush();
    }

    QTemporaryDir m_dir;
    bool m_mounted = false;
    bool m_armed = false;
    bool m_cleared = false;
    qint64 m_limit = 0;
    rlimit m_previousLimit{};
    void (*m_previousXfsz)(int) = SIG_DFL;
};
