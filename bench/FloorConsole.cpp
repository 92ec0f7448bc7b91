/*
 * Runs the bare download loop: it opens the device path, sets the line, and drives the enable,
 * block and done exchange with blocking reads and writes. Floor does the I/O. send writes a whole
 * frame. await cuts the incoming bytes into length-and-checksum frames and returns on the first
 * good one that a predicate accepts. download times every exchange on the monotonic clock and
 * counts involuntary switches around the loop. runFloorConsole owns the descriptor and closes it
 * on every path after the open.
 */
#include "FloorConsole.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Each poll in await waits at most this long, so a line quiet for 10 s fails the download.
constexpr int kWaitMs = 10'000;
// A 64 KiB image takes 65536 / 8 = 8192 block frames.
constexpr std::size_t kBlockBytes = 8;

long preemptedSoFar()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

std::int64_t nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    // For example, 2 s and 500 ns gives 2'000'000'500.
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

double microseconds(std::int64_t fromNs, std::int64_t toNs)
{
    // For example, 5'000'000 ns apart gives 5000.0 us.
    return static_cast<double>(toNs - fromNs) / 1000.0;
}

// The device's line: 38400 baud, 8 data bits, odd parity, 2 stop bits, no flow control,
// a read returning as soon as one byte is there.
bool setLine(int fd)
{
    termios line{};
    if (tcgetattr(fd, &line) != 0)
        return false;
    cfmakeraw(&line);
    cfsetispeed(&line, B38400);
    cfsetospeed(&line, B38400);
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CRTSCTS);
    line.c_cflag |= CS8 | PARENB | PARODD | CSTOPB | CLOCAL | CREAD;
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &line) != 0) {
        // A pseudo-terminal carries no parity bit: the kernel takes everything but PARENB,
        // and the C library calls that a failure when nothing else changed, as on a line
        // that an earlier download (or a program that put back what it found) left so.
        termios now{};
        // Only EINVAL is forgiven, and only when the settings read back equal the requested ones
        // apart from PARENB. A read-back lacking PARENB, ORed with PARENB, matches the request.
        if (errno != EINVAL || tcgetattr(fd, &now) != 0 || (now.c_cflag | PARENB) != line.c_cflag)
            return false;
    }
    // Discards bytes queued either way, so await starts on a clean stream.
    return tcflush(fd, TCIOFLUSH) == 0;
}

// An acknowledge: 10 01 11.
bool isAck(const std::uint8_t* frame)
{
    // await has already checked the length (low nibble 0 gives 4 bytes) and the checksum, so the
    // last byte is 0x10 + 0x01 = 0x11.
    return frame[0] == 0x10 && frame[1] == 0x01;
}

// A block request: a reply-group frame, B0, 01.
bool isBlockRequest(const std::uint8_t* frame)
{
    // For example, 11 B0 01 C2 is 1 + 3 = 4 bytes long, with checksum 0x11 + 0xB0 + 0x01 = 0xC2.
    return (frame[0] >> 4) == 1 && (frame[0] & 0x0F) >= 1 && frame[1] == 0xB0 && frame[2] == 0x01;
}

// m_rx keeps bytes read past a frame between awaits, so a frame that came in the same read as the
// previous one is not lost.
class Floor
{
public:
    explicit Floor(int fd) : m_fd(fd) {}

    bool send(const std::vector<std::uint8_t>& frame)
    {
        std::size_t done = 0;
        while (done < frame.size()) {
            const ssize_t n = ::write(m_fd, frame.data() + done, frame.size() - done);
            // An interrupted write is retried. A write of 0 bytes adds nothing and loops again.
            if (n < 0 && errno != EINTR)
                return false;
            done += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        return true;
    }

    // Reads until a frame of the wanted kind has come; other frames pass, bytes that start
    // none are skipped. arrivedNs: when the read that completed it returned.
    bool await(bool (*wanted)(const std::uint8_t* frame), std::int64_t& arrivedNs)
    {
        for (;;) {
            while (m_held >= 3) {
                // Length is the low nibble plus 3. A full block starts 0x09, so it is 9 + 3 = 12
                // bytes: three header bytes, eight data bytes and the checksum.
                const std::size_t length = (m_rx[0] & 0x0Fu) + 3u;
                if (m_held < length)
                    break;
                std::uint8_t sum = 0;
                for (std::size_t i = 0; i + 1 < length; ++i)
                    sum = static_cast<std::uint8_t>(sum + m_rx[i]);
                const bool good = sum == m_rx[length - 1];
                const bool found = good && wanted(m_rx);
                // A bad checksum drops only one byte, so the search resumes at the next one. A
                // good but unwanted frame is dropped whole.
                drop(good ? length : 1);
                if (found)
                    return true;
            }
            pollfd in{m_fd, POLLIN, 0};
            // A timeout or a poll error ends await with false.
            if (::poll(&in, 1, kWaitMs) <= 0)
                return false;
            // The inner loop leaves fewer than 18 bytes held (the longest frame, 15 + 3), so the
            // read always has room.
            const ssize_t n = ::read(m_fd, m_rx + m_held, sizeof m_rx - m_held);
            // Stamped on every read, so after a match it holds the read that completed the frame.
            arrivedNs = nowNs();
            if (n <= 0)
                return false;
            m_held += static_cast<std::size_t>(n);
        }
    }

private:
    void drop(std::size_t count)
    {
        // The source and destination overlap, hence memmove.
        std::memmove(m_rx, m_rx + count, m_held - count);
        m_held -= count;
    }

    int m_fd;
    std::uint8_t m_rx[512]{};
    std::size_t m_held = 0;
};

std::vector<std::uint8_t> blockFrame(std::span<const std::uint8_t> data)
{
    // The first byte is the data count plus one. A last block of 3 bytes starts 0x04 and is 3 + 3
    // + 1 = 7 bytes long. The checksum is the byte sum modulo 256.
    std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(data.size() + 1), 0xB0, 0x01};
    frame.insert(frame.end(), data.begin(), data.end());
    std::uint8_t sum = 0;
    for (const std::uint8_t b : frame)
        sum = static_cast<std::uint8_t>(sum + b);
    frame.push_back(sum);
    return frame;
}

FloorRun download(Floor& floor, std::span<const std::uint8_t> image)
{
    FloorRun run;
    std::int64_t arrived = 0;
    // Checksum 0x01 + 0xB0 + 0x00 = 0xB1.
    if (!floor.send({0x01, 0xB0, 0x00, 0xB1}) || !floor.await(isAck, arrived)) {
        run.error = "the device did not acknowledge the enable-download frame";
        return run;
    }
    // Rounds up: 65536 bytes give 8192 blocks, 65537 give 8193.
    const std::size_t blocks = (image.size() + kBlockBytes - 1) / kBlockBytes;
    run.exchangeUs.reserve(blocks);
    run.answerUs.reserve(blocks);
    run.arrivedNs.reserve(blocks);
    run.writtenNs.reserve(blocks);
    // Read once before and once after, so the loop itself does no extra system calls for it.
    const long preemptedBefore = preemptedSoFar();
    const std::int64_t first = nowNs();
    std::int64_t last = first;
    for (std::size_t at = 0; at < image.size(); at += kBlockBytes) {
        // The first block goes out right after the acknowledge, unasked. Every later one waits for
        // a block request.
        if (at > 0 && !floor.await(isBlockRequest, arrived)) {
            run.error = "no block request after " + std::to_string(at) + " bytes";
            return run;
        }
        // The last slice is clipped: a 20-byte image ends with a 4-byte block.
        if (!floor.send(blockFrame(image.subspan(at, std::min(kBlockBytes, image.size() - at))))) {
            run.error = std::string("write: ") + std::strerror(errno);
            return run;
        }
        const std::int64_t written = nowNs();
        // The first block has no previous write, so the per-block vectors hold one entry fewer
        // than there are blocks.
        if (at > 0) {
            run.exchangeUs.push_back(microseconds(last, written));
            run.answerUs.push_back(microseconds(arrived, written));
            run.arrivedNs.push_back(arrived);
            run.writtenNs.push_back(written);
        }
        last = written;
    }
    // The request that finds the image done is answered with download done.
    if (!floor.await(isBlockRequest, arrived) || !floor.send({0x01, 0xB0, 0x01, 0xB2})) {
        run.error = "no block request after the last block";
        return run;
    }
    run.firstBlockNs = first;
    // Taken before the final acknowledge, so wallSeconds excludes that wait.
    run.doneNs = nowNs();
    run.wallSeconds = static_cast<double>(run.doneNs - first) / 1e9;
    run.preemptions = preemptedSoFar() - preemptedBefore;
    if (!floor.await(isAck, arrived)) {
        run.error = "the device did not acknowledge download done";
        return run;
    }
    // On an error the timings already set stay in run, with ok false.
    run.ok = true;
    return run;
}

} // namespace

FloorRun runFloorConsole(const std::string& devicePath, std::span<const std::uint8_t> image)
{
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
    const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        FloorRun failed;
        failed.error = devicePath + ": " + std::strerror(errno);
        return failed;
    }
    FloorRun run;
    if (setLine(fd)) {
        Floor floor(fd);
        run = download(floor, image);
    } else {
        // errno here is the one left by setLine's failing call.
        run.error = devicePath + ": " + std::strerror(errno);
    }
    ::close(fd);
    return run;
}
