/*
 * Simulates a serial device on a pseudo-terminal whose slave end the program opens like a real
 * port. start() opens the pty and runs run() on its own thread, and stop() ends that thread
 * through an eventfd. Each pass of the loop does four things in turn. It reads the bytes the
 * program wrote and gives them arrival times. It cuts those bytes into checksummed frames and acts
 * on each frame when it falls due. It queues replies, with any faults applied, through send(). It
 * writes the replies that are due back to the master, directly or through the simulated adapter.
 * Counters, the image and the version live under m_mutex so observers on other threads can read
 * them while the loop runs.
 */
#include "DeviceSim.h"

#include "Crc32.h"
#include "p2codes.h"
#include "p2sr.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// 38400 baud, 8 data bits, odd parity, 2 stop bits: 12 bit times a byte.
constexpr std::chrono::nanoseconds kByteTime{312'500};

using namespace p2sr::code;

// The two bytes the device answers a device-type query with.
constexpr std::uint8_t kTypeHigh = 0x02;
constexpr std::uint8_t kTypeLow = 0x40;

// sendNames pads or cuts each name to 80 bytes and sends it in ten chunks of 8.
constexpr int kNameLength = 80;
constexpr int kNameChunkLength = 8;
// A debug peek asking for 200 bytes gets 4.
constexpr int kMaxDebugBytes = 4;
// The line keeps no more than this for a program that has stopped reading; beyond it
// the device's words are lost, as they would be on a wire with nobody listening.
constexpr qsizetype kMaxUnwritten = 64 * 1024;

// QByteArray::at gives a char that may be signed; the cast yields 0..255, so comparisons with
// codes and shifts behave.
std::uint8_t byteAt(const QByteArray& bytes, qsizetype i)
{
    return static_cast<std::uint8_t>(bytes.at(i));
}

// Appends the head bytes, then the tail, then the checksum byte from p2sr::appendsum. In every
// frame built here, the low nibble of the first byte counts the bytes between the second byte and
// the checksum, e.g. 0x12 for kDeviceType plus two type bytes.
QByteArray makeFrame(std::initializer_list<std::uint8_t> head, const QByteArray& tail = {})
{
    QByteArray frame;
    for (const std::uint8_t b : head)
        frame.append(static_cast<char>(b));
    frame.append(tail);
    p2sr::appendsum(frame);
    return frame;
}

} // namespace

DeviceSim::DeviceSim() : DeviceSim(Options{}) {}

// m_random is seeded from the options, so the same seed and traffic give the same faults and lamp
// changes.
DeviceSim::DeviceSim(Options options)
    : m_options(std::move(options)), m_random(m_options.seed), m_version(m_options.startVersion),
      m_monitor(m_options.startMonitor)
{}

// Stops the thread before closing the descriptors it polls.
DeviceSim::~DeviceSim()
{
    stop();
}

void DeviceSim::setDownloadDone(DownloadDone done)
{
    m_downloadDone = std::move(done);
}

// Returns true at once if already running. On failure errorString() is set and the descriptors go
// back to -1.
bool DeviceSim::start()
{
    if (isRunning())
        return true;
    if (openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        m_master = m_slave = -1;
        return false;
    }
    std::array<char, 256> name{};
    ptsname_r(m_master, name.data(), name.size());
    m_slavePath = QString::fromLocal8Bit(name.data());

    // The slave stays open here so the device sees no hang-up while the program closes
    // and reopens the port.
    termios raw{};
    tcgetattr(m_slave, &raw);
    // Raw mode: no echo, no line buffering and no byte translation, so frame bytes pass unaltered.
    cfmakeraw(&raw);
    tcsetattr(m_slave, TCSANOW, &raw);
    // A nonblocking master lets readLine and writeOut take what is there and return; the waiting
    // is left to ppoll.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(m_slave, F_SETFD, FD_CLOEXEC);

    // stop() writes to this eventfd to break the thread out of ppoll.
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        stop();
        return false;
    }
    m_stopping = false;
    m_started = Clock::now();
    m_thread = std::thread(&DeviceSim::run, this);
    return true;
}

// The eventfd write wakes a thread blocked in ppoll, and waitForLine then returns false.
// Descriptors are reset to -1, so a second stop does nothing more and start can open them again.
void DeviceSim::stop()
{
    if (m_thread.joinable()) {
        m_stopping = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
        m_thread.join();
    }
    for (int* fd : {&m_wake, &m_slave, &m_master}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

QByteArray DeviceSim::image() const
{
    const std::lock_guard lock(m_mutex);
    return m_image;
}

bool DeviceSim::downloading() const
{
    const std::lock_guard lock(m_mutex);
    return m_downloading;
}

int DeviceSim::downloadsDone() const
{
    const std::lock_guard lock(m_mutex);
    return m_downloadsDone;
}

int DeviceSim::framesReceived() const
{
    const std::lock_guard lock(m_mutex);
    return m_framesReceived;
}

int DeviceSim::framesSent() const
{
    const std::lock_guard lock(m_mutex);
    return m_framesSent;
}

int DeviceSim::blockRequests() const
{
    const std::lock_guard lock(m_mutex);
    return m_blockRequests;
}

int DeviceSim::droppedRequests() const
{
    const std::lock_guard lock(m_mutex);
    return m_droppedRequests;
}

int DeviceSim::version() const
{
    const std::lock_guard lock(m_mutex);
    return m_version;
}

int DeviceSim::monitor() const
{
    const std::lock_guard lock(m_mutex);
    return m_monitor;
}

// With silentAfter 3, frames 1 to 3 are answered; the fourth, counted before this check in act,
// and all later ones are not.
bool DeviceSim::silent() const
{
    const std::lock_guard lock(m_mutex);
    return m_options.silentAfter > 0 && m_framesReceived > m_options.silentAfter;
}

QByteArray DeviceSim::imageLine(qint64 size, std::uint32_t crc)
{
    return "image: " + QByteArray::number(size) + " bytes, CRC-32 " + Crc32::text(crc).toLatin1();
}

// A fixed pattern: address 0x0010 reads 0x73, because 16*7+3 = 115.
std::uint8_t DeviceSim::memoryAt(std::uint16_t address)
{
    return static_cast<std::uint8_t>((address * 7 + 3) & 0xFF);
}

// Each pass acts on arrived frames before lamps, re-asks and deliveries, so a reply due at once is
// written in the same pass. It then sleeps until the next deadline or line activity.
void DeviceSim::run()
{
    // A paced line is timed to the microsecond; the kernel's default 50 us timer slack on
    // every wake-up would otherwise cost about 1 % of a download.
    if (m_options.pace)
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // Both directions start idle at power-up; paced bytes queue after these points.
    m_rxLineFree = m_started;
    m_txLineFree = m_started;
    m_nextLamps = m_started + m_options.lampPeriod;
    // Without an adapter, due frames go straight to m_unwritten.
    if (m_options.adapterLatency > 0ms)
        m_adapter.emplace(m_options.adapterLatency, m_options.eventChar, m_started);
    while (!m_stopping) {
        const auto now = Clock::now();
        actOnArrivedFrames(now);
        reportLamps(now);
        askAgainIfDue(now);
        deliverDueFrames(now);
        passThroughAdapter(now);
        writeOut();
        // False means stop was asked, the line failed, or ppoll failed with something other than
        // EINTR.
        if (!waitForLine(nextDeadline()))
            break;
    }
}

// Only queue fronts are checked, which is enough because inbox and outbox are filled in time
// order. An empty result makes waitForLine block until the line or the eventfd stirs.
std::optional<DeviceSim::Clock::time_point> DeviceSim::nextDeadline() const
{
    std::optional<Clock::time_point> next;
    const auto consider = [&next](Clock::time_point at) {
        if (!next || at < *next)
            next = at;
    };
    if (!m_inbox.empty())
        consider(m_inbox.front().at);
    if (!m_outbox.empty())
        consider(m_outbox.front().at);
    if (m_options.lampPeriod > 0ms)
        consider(m_nextLamps);
    if (m_askAgainAt)
        consider(*m_askAgainAt);
    if (m_adapter) {
        if (const auto release = m_adapter->nextRelease())
            consider(*release);
    }
    return next;
}

bool DeviceSim::waitForLine(std::optional<Clock::time_point> deadline)
{
    // POLLOUT is asked only while bytes wait; otherwise a writable master would wake the loop at
    // once on every pass.
    std::array<pollfd, 2> fds{{{m_master, POLLIN, 0}, {m_wake, POLLIN, 0}}};
    if (!m_unwritten.isEmpty())
        fds[0].events |= POLLOUT;
    timespec timeout{};
    const timespec* limit = nullptr;
    if (deadline) {
        // A deadline already past becomes a zero timeout. Example: 1.5 s left gives tv_sec 1,
        // tv_nsec 500000000.
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::max(Clock::duration::zero(), *deadline - Clock::now()));
        timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
        limit = &timeout;
    }
    if (::ppoll(fds.data(), fds.size(), limit, nullptr) < 0)
        return errno == EINTR;
    // The eventfd is never read, so once written it stays readable until stop closes it.
    if (fds[1].revents != 0)
        return false;
    if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) {
        std::fprintf(stderr, "devsim: the line failed\n");
        return false;
    }
    // POLLOUT needs nothing here, because writeOut runs on the next pass.
    if ((fds[0].revents & POLLIN) != 0)
        readLine();
    return true;
}

// Reads at most 4096 bytes per wake and leaves the rest for the next ppoll. End of file, EAGAIN
// and errors return quietly.
void DeviceSim::readLine()
{
    std::array<char, 4096> buffer{};
    const ssize_t got = ::read(m_master, buffer.data(), buffer.size());
    if (got <= 0)
        return;
    const auto now = Clock::now();
    // The first bytes read after a timed block request was written count as the start of its
    // answer. The pair is recorded once and m_requestLeft cleared, so later reads add nothing.
    if (m_requestLeft) {
        m_answers.emplace_back(*m_requestLeft, now);
        m_requestLeft.reset();
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
        // Paced, a byte is here only once the line has carried it, and the line carries
        // one byte at a time however fast the program writes.
        Clock::time_point at = now;
        // Example: three bytes read together at t on an idle line arrive at t+312.5 us, t+625 us
        // and t+937.5 us. If the line is busy until t+1 ms, they arrive from t+1.3125 ms.
        if (m_options.pace) {
            at = std::max(m_rxLineFree, now) + kByteTime;
            m_rxLineFree = at;
        }
        m_rx.push_back({static_cast<std::uint8_t>(buffer[i]), at});
    }
    // Frames are cut at once but acted on only when their last byte's time comes.
    cutFrames();
}

// The first byte gives the length. A frame is accepted when the checksum recomputed over all but
// its last byte equals that byte. Too few bytes leave the partial frame waiting.
void DeviceSim::cutFrames()
{
    while (!m_rx.empty()) {
        const auto length = static_cast<std::size_t>(p2sr::frameLength(m_rx.front().byte));
        if (m_rx.size() < length)
            return;
        QByteArray frame;
        for (std::size_t i = 0; i + 1 < length; ++i)
            frame.append(static_cast<char>(m_rx[i].byte));
        p2sr::appendsum(frame);
        // A frame takes the arrival time of its last byte.
        const Arrival last = m_rx[length - 1];
        if (byteAt(frame, frame.size() - 1) != last.byte) {
            // Skip one byte and look for a frame starting at the next, as the console does.
            trace("skip", QByteArray(1, static_cast<char>(m_rx.front().byte)), last.at);
            m_rx.pop_front();
            continue;
        }
        m_rx.erase(m_rx.begin(), m_rx.begin() + static_cast<std::ptrdiff_t>(length));
        m_inbox.push_back({frame, last.at});
    }
}

// Acts with each frame's own arrival time rather than now, so replies keep to the paced timeline
// even after a late wake.
void DeviceSim::actOnArrivedFrames(Clock::time_point now)
{
    while (!m_inbox.empty() && m_inbox.front().at <= now) {
        const Timed arrived = m_inbox.front();
        m_inbox.pop_front();
        act(arrived.bytes, arrived.at);
    }
}

// With timingOut set and no adapter, a block request sets m_requestUnwritten so writeOut can note
// when it left.
void DeviceSim::deliverDueFrames(Clock::time_point now)
{
    while (!m_outbox.empty() && m_outbox.front().at <= now) {
        const Timed& due = m_outbox.front();
        trace("tx", due.bytes, due.at);
        // Behind an adapter the bytes are already on their way through it.
        if (!m_adapter) {
            if (!m_options.timingOut.isEmpty() && due.bytes.size() >= 3 &&
                byteAt(due.bytes, 1) == kDeviceCommand && byteAt(due.bytes, 2) == kBlockRequest)
                m_requestUnwritten = true;
            handToProgram(due.bytes);
        }
        m_outbox.pop_front();
    }
}

// Hands over every batch the adapter has due by now, each traced with its release time.
void DeviceSim::passThroughAdapter(Clock::time_point now)
{
    if (!m_adapter)
        return;
    while (const auto release = m_adapter->takeDue(now)) {
        trace("usb", release->bytes, release->at);
        handToProgram(release->bytes);
    }
}

// A batch that would pass kMaxUnwritten is dropped whole, so the program gets none of it rather
// than part.
void DeviceSim::handToProgram(const QByteArray& bytes)
{
    if (m_unwritten.size() + bytes.size() <= kMaxUnwritten)
        m_unwritten.append(bytes);
}

// The time is taken before each write, so m_requestLeft holds when the write that emptied the
// buffer began. A short write leaves the rest for a later pass.
void DeviceSim::writeOut()
{
    while (!m_unwritten.isEmpty()) {
        const auto leaving = Clock::now();
        const ssize_t written = ::write(m_master, m_unwritten.constData(),
                                        static_cast<std::size_t>(m_unwritten.size()));
        if (written <= 0)
            return;
        m_unwritten.remove(0, written);
        if (m_requestUnwritten && m_unwritten.isEmpty()) {
            m_requestUnwritten = false;
            m_requestLeft = leaving;
        }
    }
}

// Example: with a 100 ms period and m_nextLamps at 100 ms, a pass at 350 ms sends one report
// stamped 100 ms and moves the next to 400 ms.
void DeviceSim::reportLamps(Clock::time_point now)
{
    if (m_options.lampPeriod <= 0ms || now < m_nextLamps)
        return;
    const auto at = m_nextLamps;
    // After a stall the device reports once, not once for every period it missed.
    while (m_nextLamps <= now)
        m_nextLamps += m_options.lampPeriod;
    // One report in four first flips one of 24 lamp bits: bit 10 toggles bit 2 of the second byte.
    if (chance(0.25)) {
        const auto bit = m_random() % 24;
        m_lamps[bit / 8] = static_cast<std::uint8_t>(m_lamps[bit / 8] ^ (1u << (bit % 8)));
    }
    send(makeFrame({0x14, kLamps, kLampState, m_lamps[0], m_lamps[1], m_lamps[2]}), at);
}

// A restart is checked before silent() so that, with faultsOnce, it can lift a silence already in
// force and then be answered itself.
void DeviceSim::act(const QByteArray& frame, Clock::time_point at)
{
    trace("rx", frame, at);
    {
        const std::lock_guard lock(m_mutex);
        ++m_framesReceived;
    }
    if ((byteAt(frame, 0) >> 4) == kCommandGroup && byteAt(frame, 1) == kDeviceCommand &&
        frame.size() > 3 && byteAt(frame, 2) == kRestart)
        recoverIfFaulted();
    if (silent()) {
        // With faultsOnce, a restart can clear silence only after this mark is set.
        m_faulted = true;
        return;
    }

    const auto reply = at + m_options.responseDelay;
    const std::uint8_t cmd1 = byteAt(frame, 0);
    const std::uint8_t cmd2 = byteAt(frame, 1);
    // n is the low nibble of the first byte; frames whose high nibble is not kCommandGroup get no
    // reply.
    const int n = cmd1 & 0x0F;
    if ((cmd1 >> 4) != kCommandGroup)
        return;
    if (cmd2 == kDeviceType && n == 0)
        send(makeFrame({0x12, kDeviceType, kTypeHigh, kTypeLow}), reply);
    else if (cmd2 == kSubcommandFrame && n == 4 && byteAt(frame, 2) == kDebugPeek)
        debugRead(frame, reply);
    else if (cmd2 == kDeviceCommand && n >= 1)
        actOnDeviceCommand(frame, reply);
}

// Turns off silence and both request drops for the rest of the run; bad checksums and noise stay.
// The lock is taken because silent() reads silentAfter from other threads.
void DeviceSim::recoverIfFaulted()
{
    if (!m_options.faultsOnce || !m_faulted)
        return;
    trace("recover", {}, Clock::now());
    const std::lock_guard lock(m_mutex);
    m_options.silentAfter = 0;
    m_options.dropRequest = 0;
    m_options.dropRequestRate = 0.0;
    m_faulted = false;
}

void DeviceSim::actOnDeviceCommand(const QByteArray& frame, Clock::time_point reply)
{
    const int n = byteAt(frame, 0) & 0x0F;
    switch (byteAt(frame, 2)) {
    case kEnableDownload: {
        const std::lock_guard lock(m_mutex);
        m_image.clear();
        m_downloading = true;
    }
        // With strictBlocks, a first block arriving before this reply time is lost.
        m_askedAt = reply; // the first block comes unasked

        sendAck(reply);
        break;
    case kDataBlock:
        // n of 1 is a data-block frame with no data, which ends the download. Otherwise the
        // block's arrival time is recovered by taking responseDelay back off reply.
        if (n == 1)
            downloadDone(reply);
        else
            block(frame, reply - m_options.responseDelay, reply);
        break;
    case kRestart:
        restart(reply);
        break;
    case kReset:
    case kVerify:
    case kTest:
        // Reset, verify and test change nothing here; they only get an ack and a status.
        sendAck(reply);
        sendStatus(reply);
        break;
    case kSelectVersion:
        if (n >= 2) {
            // 0 selects version 0, any value other than 0 or 2 selects 1, and the ack goes out
            // either way; with n below 2 there is no reply at all.
            const std::uint8_t chosen = byteAt(frame, 3);
            // 2 asks for the version the device already runs.
            if (chosen != 2) {
                const std::lock_guard lock(m_mutex);
                m_version = chosen == 0 ? 0 : 1;
            }
            sendAck(reply);
        }
        break;
    case kMonitor:
        if (n >= 2) {
            {
                const std::lock_guard lock(m_mutex);
                // Any nonzero byte turns the monitor on.
                m_monitor = byteAt(frame, 3) != 0 ? 1 : 0;
            }
            sendAck(reply);
            sendStatus(reply);
        }
        break;
    default:
        // Other commands get no reply.
        break;
    }
}

// Queues both names (ten chunk frames each), the status, then maybe the board revision, all at one
// reply time, so they go out back to back in that order.
void DeviceSim::restart(Clock::time_point reply)
{
    {
        // A restart in the middle of a download throws the partial image away.
        const std::lock_guard lock(m_mutex);
        m_downloading = false;
    }
    sendNames(0, m_options.name0, reply);
    sendNames(1, m_options.name1, reply);
    sendStatus(reply);
    if (m_options.boardRevision) {
        const auto& b = m_options.boardBytes;
        send(makeFrame({0x17, kBoardRevision, 0x00, 0x00, b[0], b[1], b[2], b[3], 0x99}), reply);
    }
}

void DeviceSim::block(const QByteArray& frame, Clock::time_point at, Clock::time_point reply)
{
    // at is the block's arrival time; a block arriving before the pending request went out, or
    // with none pending, is lost.
    if (m_options.strictBlocks && (!m_askedAt || at < *m_askedAt)) {
        trace("lost", frame, at);
        return;
    }
    // Cleared, so under strictBlocks a second block with no new request in between is lost.
    m_askedAt.reset();
    {
        const std::lock_guard lock(m_mutex);
        if (!m_downloading)
            return;
        // A kept block adds frame bytes 3 to size-2, so a 12-byte frame adds 8 bytes.
        m_image.append(frame.mid(3, frame.size() - 4));
    }
    askForBlock(reply + m_options.blockDelay);
}

// Each re-ask sets the next timeout, so it repeats every requestTimeout until a block comes. Once
// no download is under way, the timer is dropped instead.
void DeviceSim::askAgainIfDue(Clock::time_point now)
{
    if (!m_askAgainAt || now < *m_askAgainAt)
        return;
    if (downloading())
        askForBlock(now);
    else
        m_askAgainAt.reset();
}

void DeviceSim::askForBlock(Clock::time_point at)
{
    if (m_options.requestTimeout > 0ms)
        m_askAgainAt = at + m_options.requestTimeout;
    // Keeps the first unanswered request's time, so a re-ask does not move the point from which
    // strictBlocks accepts a block.
    if (!m_askedAt)
        m_askedAt = at;
    const QByteArray request = makeFrame({0x11, kDeviceCommand, kBlockRequest});
    ++m_requestsMade;
    // dropRequest counts every request from 1, re-asks and dropped ones included. The re-ask timer
    // is already set, so a dropped request is retried when requestTimeout is nonzero.
    if (m_requestsMade == m_options.dropRequest || chance(m_options.dropRequestRate)) {
        trace("drop", request, at);
        m_faulted = true;
        const std::lock_guard lock(m_mutex);
        ++m_droppedRequests;
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        // A doubled request counts as two.
        m_blockRequests += m_options.doubleRequests ? 2 : 1;
    }
    if (m_requestsMade == m_options.holdRequest) {
        // 0x1C announces fifteen bytes: the request and its next three repeats.
        send(QByteArray(1, '\x1C') + request, at);
        return;
    }
    send(m_options.doubleRequests ? request + request : request, at);
}

void DeviceSim::downloadDone(Clock::time_point reply)
{
    // Acked before the check below, so a done frame outside a download is still acknowledged.
    if (!m_options.noDoneAck)
        sendAck(reply);
    QByteArray done;
    int slot = 0;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_downloading)
            return;
        m_downloading = false;
        done = m_image;
        // The version running now picks which name nameAfterDownload replaces; the new revision
        // shows in later status frames.
        slot = m_version;
    }
    m_askedAt.reset();
    if (m_options.revisionAfterDownload) {
        m_options.revisionMajor = m_options.revisionAfterDownload->first;
        m_options.revisionMinor = m_options.revisionAfterDownload->second;
    }
    if (m_options.nameAfterDownload)
        (slot == 0 ? m_options.name0 : m_options.name1) = *m_options.nameAfterDownload;
    if (!m_options.imageOut.isEmpty()) {
        QFile file(m_options.imageOut);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(done) != done.size())
            std::fprintf(stderr, "devsim: cannot write %s: %s\n", qPrintable(m_options.imageOut),
                         qPrintable(file.errorString()));
    }
    if (!m_options.timingOut.isEmpty())
        writeAnswerTimes();
    // Runs on the device thread, outside the lock.
    if (m_downloadDone)
        m_downloadDone(done.size(), Crc32::of(done));
    const std::lock_guard lock(m_mutex);
    ++m_downloadsDone;
}

void DeviceSim::writeAnswerTimes()
{
    QByteArray lines;
    const auto ns = [](Clock::time_point at) {
        return QByteArray::number(static_cast<qint64>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count()));
    };
    for (const auto& [left, answered] : m_answers)
        lines += ns(left) + ' ' + ns(answered) + '\n';
    // Cleared so the next download's file holds only its own requests.
    m_answers.clear();
    m_requestLeft.reset();
    QFile file(m_options.timingOut);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(lines) != lines.size())
        std::fprintf(stderr, "devsim: cannot write %s: %s\n", qPrintable(m_options.timingOut),
                     qPrintable(file.errorString()));
}

// Example: hi 0x12, lo 0x34 and length 2 read 0x1234 and 0x1235 and reply with first byte 0x15.
// Addresses past 0xFFFF wrap through the uint16_t cast.
void DeviceSim::debugRead(const QByteArray& frame, Clock::time_point reply)
{
    const std::uint8_t hi = byteAt(frame, 3);
    const std::uint8_t lo = byteAt(frame, 4);
    const int length = std::min<int>(byteAt(frame, 5), kMaxDebugBytes);
    if (length == 0) {
        // Length 0 gets only an ack, with no data frame.
        sendAck(reply); // the console switching the peek off
        return;
    }
    QByteArray bytes;
    const int address = (hi << 8) | lo;
    for (int i = 0; i < length; ++i)
        bytes.append(static_cast<char>(memoryAt(static_cast<std::uint16_t>(address + i))));
    const auto cmd1 = static_cast<std::uint8_t>(0x10 | (3 + length));
    send(makeFrame({cmd1, kSubcommandFrame, kDebugPeek, hi, lo}, bytes), reply);
}

void DeviceSim::sendAck(Clock::time_point earliest)
{
    send(makeFrame({0x10, kAcknowledge}), earliest);
}

void DeviceSim::sendStatus(Clock::time_point earliest)
{
    // Version and monitor are read under the lock because observers read them too.
    std::uint8_t version = 0;
    std::uint8_t monitor = 0;
    {
        const std::lock_guard lock(m_mutex);
        version = static_cast<std::uint8_t>(m_version);
        monitor = static_cast<std::uint8_t>(m_monitor);
    }
    const auto& d = m_options.date;
    send(makeFrame({0x18, kDeviceCommand, kStatus, version, monitor, m_options.revisionMajor,
                    m_options.revisionMinor, d[0], d[1], d[2]}),
         earliest);
}

// A 30-byte name gets 50 zero bytes of padding and goes out at offsets 0, 8, up to 72.
void DeviceSim::sendNames(int version, const QByteArray& name, Clock::time_point earliest)
{
    QByteArray padded = name.left(kNameLength);
    padded.append(QByteArray(kNameLength - padded.size(), '\0'));
    for (int offset = 0; offset < kNameLength; offset += kNameChunkLength) {
        send(makeFrame({0x1B, kDeviceCommand, kNameChunk, static_cast<std::uint8_t>(version),
                        static_cast<std::uint8_t>(offset)},
                       padded.mid(offset, kNameChunkLength)),
             earliest);
    }
}

void DeviceSim::send(QByteArray frame, Clock::time_point earliest)
{
    // A silent device sends nothing and counts nothing.
    if (silent())
        return;
    if (chance(m_options.badChecksumRate)) {
        const qsizetype last = frame.size() - 1;
        // Bumping the checksum byte makes the program see a bad frame.
        frame[last] = static_cast<char>(byteAt(frame, last) + 1);
    }
    QByteArray out;
    if (m_options.noiseMax > 0 && chance(m_options.noiseRate)) {
        // Noise bytes go before the frame, in the same outbox entry.
        const auto count = 1 + m_random() % static_cast<unsigned>(m_options.noiseMax);
        for (unsigned i = 0; i < count; ++i)
            out.append(static_cast<char>(m_random() & 0xFF));
    }
    out.append(frame);

    // One frame at a time on the line, in the order the device made them; paced, each
    // reaches the program once its last byte has crossed the line.
    const Clock::time_point start = std::max(earliest, m_txLineFree);
    Clock::time_point at = start;
    if (m_options.pace)
        at += kByteTime * out.size();
    m_txLineFree = at;
    if (m_adapter) {
        // The adapter takes each byte in as its last bit arrives.
        for (qsizetype i = 0; i < out.size(); ++i) {
            Clock::time_point in = start;
            if (m_options.pace)
                in += kByteTime * (i + 1);
            m_adapter->receive(byteAt(out, i), in);
        }
    }
    // Behind an adapter, this entry is only traced when due; its bytes reach the program through
    // passThroughAdapter.
    m_outbox.push_back({out, at});
    const std::lock_guard lock(m_mutex);
    ++m_framesSent;
}

bool DeviceSim::chance(double rate)
{
    if (rate <= 0.0)
        return false;
    if (rate >= 1.0)
        return true;
    // mt19937 gives 32 bits, so a rate of 0.25 is true for values below 1073741824, one draw in
    // four.
    return static_cast<double>(m_random() & 0xFFFFFFFFu) < rate * 4294967296.0;
}

void DeviceSim::trace(const char* what, const QByteArray& bytes, Clock::time_point at) const
{
    if (!m_options.trace)
        return;
    // Times are seconds since power-up, bytes in hex.
    const double seconds = std::chrono::duration<double>(at - m_started).count();
    std::fprintf(stderr, "devsim %11.6f %-4s %s\n", seconds, what, bytes.toHex(' ').constData());
}
