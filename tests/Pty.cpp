/*
 * Holds a pseudo-terminal whose master the test drives as the device. The constructor opens the
 * pair. write() and read() loop over the non-blocking master, waiting with poll() until they are
 * done or out of time.
 */
#include "Pty.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

Pty::Pty()
{
    char name[256] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        // When opening fails, both descriptors are -1, so isOpen() is false and the destructor
        // closes nothing.
        m_master = m_slave = -1;
        return;
    }
    m_slavePath = QString::fromLocal8Bit(name);
    termios raw{};
    tcgetattr(m_slave, &raw);
    // Raw mode stops the slave from echoing or translating bytes, so both sides see exactly what
    // was sent.
    cfmakeraw(&raw);
    tcsetattr(m_slave, TCSANOW, &raw);
    // The master never blocks, so a full buffer or an empty read returns at once, and poll() does
    // the waiting.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty()
{
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
}

void Pty::hangUp()
{
    if (m_master >= 0)
        ::close(m_master);
    // Resetting the descriptor keeps the destructor from closing it a second time.
    m_master = -1;
}

void Pty::write(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(m_master, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n <= 0) {
            pollfd pfd{m_master, POLLOUT, 0};
            ::poll(&pfd, 1, 100);
            continue;
        }
        done += n;
    }
}

QByteArray Pty::read(int count, int timeoutMs)
{
    QByteArray got;
    const QDeadlineTimer deadline(timeoutMs);
    while (got.size() < count && !deadline.hasExpired()) {
        pollfd pfd{m_master, POLLIN, 0};
        // The poll waits at most for the time left, and the loop condition ends the wait at the
        // deadline.
        if (::poll(&pfd, 1, static_cast<int>(deadline.remainingTime())) <= 0)
            continue;
        char buffer[256];
        // Never asks for more than is still missing, so read() returns at most count bytes.
        const auto wanted = std::min<qsizetype>(sizeof buffer, count - got.size());
        const ssize_t n = ::read(m_master, buffer, static_cast<size_t>(wanted));
        if (n > 0)
            got.append(buffer, n);
    }
    return got;
}

QString lockFile(const QString& port)
{
    // For example, /dev/pts/3 becomes "pts/3" and then "/var/lock/LCK..pts_3".
    QString device = QFileInfo(port).canonicalFilePath().mid(5); // without "/dev/"
    return QStringLiteral("/var/lock/LCK..") + device.replace(QLatin1Char('/'), QLatin1Char('_'));
}

bool sameLine(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}
