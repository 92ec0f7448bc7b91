/*
 * Drives the device simulator through a pseudo-terminal the way the host program would, and checks
 * its replies byte for byte. Each simulator test builds DeviceSim::Options, starts a DeviceSim and
 * opens its slave path through Line. It then writes request frames and compares what comes back
 * with frames built by framed, blockFrame, defaultStatus and nameChunks, before reading the
 * simulator's counters. UsbAdapter is checked on its own against a fixed clock, and again through
 * DeviceSim against the real one. Two tests start the built command-line tool as a child process
 * and skip when it is not found beside the test binary.
 */
#include "Crc32.h"
#include "DeviceSim.h"
#include "UsbAdapter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// QByteArray::fromHex skips characters that are not hex digits, which is why a literal may carry a
// space before its checksum byte without changing the bytes.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// The P2 checksum, restated: the sum of every byte before it, modulo 256.
QByteArray framed(QByteArray bytes)
{
    // Worked example: the acknowledgement 10 01 sums to 0x10 + 0x01 = 0x11, giving kAck. A sum
    // past 0xFF keeps only its low byte, so 0x25E appends 5E.
    unsigned sum = 0;
    for (const char c : std::as_const(bytes))
        sum += static_cast<unsigned char>(c);
    bytes.append(static_cast<char>(sum & 0xFF));
    return bytes;
}

// A data block: CMD1 = n + 1, B0 01, the n image bytes, checksum.
QByteArray blockFrame(const QByteArray& data)
{
    // The first byte counts the B0 01 pair as one, plus the data. For "12345678" it is 9, and 09 +
    // B0 + 01 + 0x31..0x38 sums to 0x25E, so the frame ends in 5E as the download test checks. The
    // size is cast to a char, so only data under 255 bytes gives a true count.
    return framed(QByteArray(1, static_cast<char>(data.size() + 1)) + hex("B001") + data);
}

// Fixed frames shared by the tests, each ending in the checksum framed would append; for example
// 01 + B0 + 00 = B1 ends kEnableDownload.
const QByteArray kAck = hex("100111");
const QByteArray kBlockRequest = hex("11B001C2");
const QByteArray kEnableDownload = hex("01B000B1");
const QByteArray kDownloadDone = hex("01B001B2");
// A restart is answered with 20 name chunks of 14 bytes (see nameChunks) and an 11-byte status,
// 291 bytes, which kRestartBytes counts; a board-revision frame, when enabled, comes on top of
// that.
const QByteArray kRestart = hex("01B004B5");
const QByteArray kDeviceTypeRequest = hex("001111");
const QByteArray kDeviceTypeReply = hex("1211024065");

// Every frame a restart brings: ten chunks of each name, then the status.
constexpr int kRestartBytes = 20 * 14 + 11;

// The program's end of the line: the slave opened as the program opens a --port path.
class Line
{
public:
    // Opening non-blocking lets write and read below wait with poll instead of blocking, and
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal. When open fails
    // the descriptor stays negative, the termios calls are skipped and isOpen reports false.
    explicit Line(const QString& path)
    {
        m_fd =
            ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            return;
        // cfmakeraw turns off echo, line buffering and byte translation, so frame bytes pass
        // unchanged in both directions.
        termios raw{};
        tcgetattr(m_fd, &raw);
        cfmakeraw(&raw);
        tcsetattr(m_fd, TCSANOW, &raw);
    }
    ~Line()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Copies are deleted because two of them would close the same descriptor.
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    [[nodiscard]] bool isOpen() const { return m_fd >= 0; }

    // Loops until every byte is out: a short write advances done, and when write takes nothing,
    // poll waits up to 100 ms for room before the next try.
    void write(const QByteArray& bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::write(m_fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (n > 0) {
                done += n;
                continue;
            }
            pollfd pfd{m_fd, POLLOUT, 0};
            ::poll(&pfd, 1, 100);
        }
    }

    // Waits until count bytes are there or timeoutMs passes; takes no more than count.
    [[nodiscard]] QByteArray read(qsizetype count, int timeoutMs = 2000)
    {
        // Each pass reads at most what is still missing, so bytes past count stay in the terminal
        // for the next call. poll gets the time left, and a poll that times out or fails loops
        // back to the deadline check. A result shorter than count therefore means the deadline
        // passed.
        QByteArray got;
        const QDeadlineTimer deadline(timeoutMs);
        while (got.size() < count && !deadline.hasExpired()) {
            pollfd pfd{m_fd, POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(deadline.remainingTime())) <= 0)
                continue;
            char buffer[512];
            // Example: count 5 with 3 bytes already read asks for 2 bytes, not the buffer's 512.
            const auto wanted = std::min<qsizetype>(sizeof buffer, count - got.size());
            const ssize_t n = ::read(m_fd, buffer, static_cast<size_t>(wanted));
            if (n > 0)
                got.append(buffer, n);
        }
        return got;
    }

    // Everything that arrives until the line has been quiet for quietMs.
    [[nodiscard]] QByteArray readUntilQuiet(int quietMs)
    {
        // Each read call waits the whole quietMs unless 4096 bytes come first. The loop therefore
        // ends only after one full window brings nothing, and bytes that keep arriving extend it
        // without limit.
        QByteArray got;
        for (;;) {
            const QByteArray more = read(4096, quietMs);
            if (more.isEmpty())
                return got;
            got.append(more);
        }
    }

    // Everything that arrives within ms.
    [[nodiscard]] QByteArray readFor(int ms) { return read(1 << 20, ms); }

private:
    // Descriptor of the open slave, or -1 when open failed; the destructor closes it.
    int m_fd = -1;
};

// Status message: 18 B0 06 version monitor 1 5 09 12 25, the defaults' revision and date.
QByteArray defaultStatus(int version, int monitor)
{
    // Example: version 0 and monitor 0 give 18 + B0 + 06 + 01 + 05 + 09 + 12 + 25 = 0x114, so the
    // frame ends in 14, the status the exchanges rows expect.
    QByteArray status = hex("18B006");
    status.append(static_cast<char>(version));
    status.append(static_cast<char>(monitor));
    status.append(hex("0105091225"));
    return framed(status);
}

QByteArray nameChunks(int version, QByteArray name)
{
    // Cutting to 80 bytes and padding with zeros always yields ten chunks of eight: "A" becomes A
    // and 79 zeros, and the 90-byte name in restart_data loses its last ten bytes.
    name = name.left(80);
    name.append(QByteArray(80 - name.size(), '\0'));
    QByteArray chunks;
    // Each chunk is 1B B0 03, the version, the offset (0, 8, ... 72), eight name bytes and a
    // checksum, 14 bytes. Ten chunks of one name therefore take the 140 bytes reportAfterDownload
    // slices by.
    for (int offset = 0; offset < 80; offset += 8) {
        QByteArray chunk = hex("1BB003");
        chunk.append(static_cast<char>(version));
        chunk.append(static_cast<char>(offset));
        chunks.append(framed(chunk + name.mid(offset, 8)));
    }
    return chunks;
}

} // namespace

// QtTest runs the private slots in the order they are declared here, each once per row its
// matching _data slot adds. Every test that uses the simulator builds its own, so no device state
// carries from one test to the next.
class TestDeviceSim : public QObject
{
    Q_OBJECT

private slots:
    void exchanges_data();
    void exchanges();
    void versionSelection_data();
    void versionSelection();
    void restart_data();
    void restart();
    void download();
    void programChecksumErrorIgnored_data();
    void programChecksumErrorIgnored();
    void silentAfter();
    void faultsOnce_data();
    void faultsOnce();
    void strictBlocks();
    void requestsTwiceOrHeld_data();
    void requestsTwiceOrHeld();
    void reportAfterDownload();
    void wrongChecksumFault();
    void noiseBeforeFrames();
    void droppedRequests_data();
    void droppedRequests();
    void lostRequestIsAskedAgain();
    void timing_data();
    void timing();
    void lampReports();
    void adapterModel_data();
    void adapterModel();
    void adapterOnTheLine_data();
    void adapterOnTheLine();
    void program();
    void programRefusesAdapterOptions_data();
    void programRefusesAdapterOptions();
};

void TestDeviceSim::exchanges_data()
{
    // Each row is one request frame and the complete reply it must bring; an empty reply means the
    // device must stay silent.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");

    // The status most commands end with: version 0, monitor off, the default revision, and
    // checksum 14 as defaultStatus(0, 0) computes.
    const QByteArray status = hex("18B006000001050912 2514");
    QTest::newRow("device type") << kDeviceTypeRequest << kDeviceTypeReply;
    QTest::newRow("select version") << hex("02B00801BB") << kAck;
    // With the monitor on, the status carries 01 in its monitor byte, which raises the checksum by
    // one to 15.
    QTest::newRow("monitor on") << hex("02B00B01BE") << kAck + hex("18B00600010105091225 15");
    QTest::newRow("monitor off") << hex("02B00B00BD") << kAck + status;
    QTest::newRow("reset") << hex("01B005B6") << kAck + status;
    QTest::newRow("verify") << hex("01B009BA") << kAck + status;
    QTest::newRow("test") << hex("01B00ABB") << kAck + status;
    QTest::newRow("enable download") << kEnableDownload << kAck;
    QTest::newRow("done, no download") << kDownloadDone << kAck;
    // Memory byte at a is (a * 7 + 3) & 0xFF: 0x1234 holds 6F, 0x1235 holds 76.
    QTest::newRow("debug two bytes") << hex("04A09A12340286") << hex("15A09A12346F767A");
    // Four bytes from FFFE run past FFFF to 0000 and 0001, giving F5 FC 03 0A. The reply's first
    // byte grows from 15 to 17 with the two extra data bytes.
    QTest::newRow("debug wraps") << hex("04A09AFFFE043F") << hex("17A09AFFFEF5FC030A4C");
    // A count of zero is answered with only the acknowledgement.
    QTest::newRow("debug off") << hex("04A09A0000003E") << kAck;
    // An acknowledgement sent by the host is taken as a frame but not answered, so this row
    // expects no bytes yet one frame counted.
    QTest::newRow("device's own reply") << kAck << QByteArray();
}

void TestDeviceSim::exchanges()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    DeviceSim sim;
    QVERIFY(sim.start());
    Line line(sim.slavePath());
    QVERIFY(line.isOpen());

    line.write(request);
    // Reading exactly the reply's length, then requiring an empty 60 ms window, makes a correct
    // reply followed by stray bytes still fail.
    QCOMPARE(line.read(reply.size()).toHex(' '), reply.toHex(' '));
    QCOMPARE(line.readFor(60).toHex(' '), QByteArray());
    // QTRY_COMPARE retries until the count matches or its timeout passes, so the counter may trail
    // the bytes already read.
    QTRY_COMPARE(sim.framesReceived(), 1);
}

void TestDeviceSim::versionSelection_data()
{
    QTest::addColumn<QByteArray>("choices");
    QTest::addColumn<int>("version");

    // Each row is a sequence of select-version bytes, one frame each. 0 and 1 set the version, any
    // other value but 2 selects 1, and 2 keeps the current one.
    QTest::newRow("0") << hex("00") << 0;
    QTest::newRow("1") << hex("01") << 1;
    QTest::newRow("any other is 1") << hex("07") << 1;
    QTest::newRow("2 keeps 1") << hex("0102") << 1;
    QTest::newRow("2 keeps 0") << hex("0002") << 0;
    QTest::newRow("back to 0") << hex("0100") << 0;
}

void TestDeviceSim::versionSelection()
{
    QFETCH(QByteArray, choices);
    QFETCH(int, version);
    DeviceSim sim;
    QVERIFY(sim.start());
    Line line(sim.slavePath());
    QVERIFY(line.isOpen());

    // Every selection must be acknowledged before the next is sent, so the version checked is the
    // result of the whole sequence in order.
    for (const char choice : std::as_const(choices)) {
        line.write(framed(hex("02B008") + QByteArray(1, choice)));
        QCOMPARE(line.read(3), kAck);
    }
    QCOMPARE(sim.version(), version);
    // A reset then shows the version in its status: the 3-byte acknowledgement and the 11-byte
    // status make the 14 bytes read.
    line.write(hex("01B005B6"));
    QCOMPARE(line.read(14).toHex(' '), (kAck + defaultStatus(version, 0)).toHex(' '));
}

void TestDeviceSim::restart_data()
{
    QTest::addColumn<bool>("boardRevision");
    QTest::addColumn<QByteArray>("name0");
    QTest::addColumn<QByteArray>("name1");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QByteArray>("firstChunk");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("board");

    // Major 0 leaves the options at their defaults, which the row's names restate.
    QTest::newRow("defaults") << false << QByteArray("LX-240 firmware 1.5 (factory)")
                              << QByteArray("LX-240 firmware 1.6 (update)") << 0 << 0
                              << hex("1BB00300004C582D3234302066BB")
                              << hex("18B00600000105091225 14") << QByteArray();
    // A name longer than 80 bytes is cut at 80.
    QTest::newRow("own names, revision, board")
        << true << QByteArray("A") << QByteArray(90, 'B') << 2 << 7
        << framed(hex("1BB0030000") + QByteArray("A") + QByteArray(7, '\0'))
        << hex("18B00600000207091225 17") << hex("17B3000001020AFF996F");
}

void TestDeviceSim::restart()
{
    QFETCH(bool, boardRevision);
    QFETCH(QByteArray, name0);
    QFETCH(QByteArray, name1);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(QByteArray, firstChunk);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, board);

    DeviceSim::Options options;
    options.boardRevision = boardRevision;
    // Names and revision are only set for rows with a nonzero major. The defaults row thus checks
    // the simulator's own defaults against the names it restates.
    if (major != 0) {
        options.name0 = name0;
        options.name1 = name1;
        options.revisionMajor = static_cast<std::uint8_t>(major);
        options.revisionMinor = static_cast<std::uint8_t>(minor);
    }
    DeviceSim sim(options);
    QVERIFY(sim.start());
    Line line(sim.slavePath());
    QVERIFY(line.isOpen());

    line.write(kRestart);
    // The board frame is empty when the row has none, so the defaults row reads exactly
    // kRestartBytes.
    const QByteArray expected = nameChunks(0, name0) + nameChunks(1, name1) + status + board;
    const QByteArray got = line.read(expected.size());
    // The first chunk is compared with a literal from the row, because the full expected report is
    // itself built by nameChunks and would share any mistake in it.
    QCOMPARE(got.left(14).toHex(' '), firstChunk.toHex(' '));
    QCOMPARE(got.toHex(' '), expected.toHex(' '));
    // No further bytes may follow within 60 ms.
    QCOMPARE(line.readFor(60), QByteArray());
}

void TestDeviceSim::download()
{
    // The IEEE 802.3 / zlib check value.
    QCOMPARE(Crc32::of("123456789"), 0xCBF43926u);
    // The CRC of no bytes is 0.
    QCOMPARE(Crc32::of({}), 0u);
    // The line a script waits for: eight digits, leading zeros kept.
    QCOMPARE(DeviceSim::imageLine(9, 0xCBF43926u), QByteArray("image: 9 bytes, CRC-32 CBF43926"));
    QCOMPARE(DeviceSim::imageLine(0, 0xABCDu), QByteArray("image: 0 bytes, CRC-32 0000ABCD"));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    DeviceSim::Options options;
    options.imageOut = dir.filePath(QStringLiteral("image.bin"));
    DeviceSim sim(options);
    // Atomics, since the callback may run on a thread other than the test's; the size starts at
    // -1, which no finished download reports.
    std::atomic<qint64> doneSize = -1;
    std::atomic<std::uint32_t> doneCrc = 0;
    sim.setDownloadDone([&](qint64 size, std::uint32_t crc) {
        doneCrc = crc;
        doneSize = size;
    });
    QVERIFY(sim.start());
    Line line(sim.slavePath());
    QVERIFY(line.isOpen());

    // A download abandoned by a restart leaves nothing behind in the next one.
    line.write(kEnableDownload);
    QCOMPARE(line.read(3), kAck);
    // A three-byte block "abc": 04 + B0 + 01 + 61 + 62 + 63 = 0x1DB, so it ends in DB. None of it
    // may reach the final image.
    line.write(hex("04B001616263DB"));
    QCOMPARE(line.read(4), kBlockRequest);
    QVERIFY(sim.downloading());
    // The restart is answered with its full 291-byte report and takes the simulator out of
    // download mode.
    line.write(kRestart);
    QCOMPARE(line.read(kRestartBytes).size(), kRestartBytes);
    QVERIFY(!sim.downloading());

    line.write(kEnableDownload);
    QCOMPARE(line.read(3), kAck);
    // Checks blockFrame against a hand-built frame before the test relies on it.
    QCOMPARE(blockFrame("12345678"), hex("09B0013132333435363738 5E"));
    line.write(blockFrame("12345678"));
    QCOMPARE(line.read(4), kBlockRequest);
    // A one-byte block "9": 02 + B0 + 01 + 39 = 0xEC.
    line.write(hex("02B00139EC"));
    QCOMPARE(line.read(4), kBlockRequest);
    line.write(kDownloadDone);
    QCOMPARE(line.read(3), kAck);

    // The nine bytes "123456789" are the CRC check string, so the callback's CRC must equal the
    // check value above.
    QTRY_COMPARE(sim.downloadsDone(), 1);
    QCOMPARE(sim.image(), QByteArray("123456789"));
    QCOMPARE(doneSize.load(), 9);
    QCOMPARE(doneCrc.load(), 0xCBF43926u);
    // Three requests, one for the abandoned block and two for this download's; the restart does
    // not reset this counter.
    QCOMPARE(sim.blockRequests(), 3);
    QFile written(options.imageOut);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("123456789"));
}

void TestDeviceSim::programChecksumErrorIgnored_data()
{
    QTest::addColumn<bool>("byteByByte");
    QTest::newRow("all at once") << false;
    QTest::newRow("a byte at a time") << true;
}

void TestDeviceSim::programChecksumErrorIgnored()
{
    QFETCH(bool, byteByByte);
    DeviceSim sim;
    QVERIFY(sim.start());
    Line line(sim.slavePath());
    QVERIFY(line.isOpen());

    // A device-type request whose checksum is wrong, then a good select-version 1: the
    // device skips byte by byte into the good frame and answers it alone.
    const QByteArray bytes = hex("001100") + hex("02B00801BB");
    // Sending byte by byte with 2 ms pauses spreads the frames over many writes, so the device
    // cannot rely on seeing them in one piece.
    if (byteByByte) {
        for (const char b : bytes) {
            line.write(QByteArray(1, b));
            QTest::qWait(2);
        }
    } else {
        line.write(bytes);
    }
    // Only the select-version frame is acknowledged; the bad device-type request gets no reply and
    // is not counted as a frame.
    QCOMPARE(line.read(3), kAck);
    QCOMPARE(line.readFor(60), QByteArray());
    QCOMPARE(sim.framesReceived(), 1);
    QCOMPARE(sim.version(), 1);
}

void TestDeviceSim::silentAfter()
{
    DeviceSim::Options options;
    options.silentAfter = 2;
    DeviceSim sim(options);
    QVERIFY(sim.start());
    Line line(sim.slavePath());
    QVERIFY(line.isOpen());

    // The first two frames are answered; the third is counted but meets silence, and silent()
    // reports it.
    for (int i = 0; i < 2; ++i) {
        line.write(kDeviceTypeRequest);
        QCOMPARE(line.read(5), kDeviceTypeReply);
    }
    line.write(kDeviceTypeRequest);
    QCOMPARE(line.readFor(100), QByteArray());
    QCOMPARE(sim.framesReceived(), 3);
    QVERIFY(sim.silent());
}

void TestDeviceSim::wrongChecksumFault()
{
    DeviceSim::Options options;
    // A rate of 1.0 spoils every reply's checksum. The test only requires the first four bytes to
    // be intact and the last to differ from the correct 65.
    options.badChecksumRate = 1.0;
    DeviceSim sim(options);
    QVERIFY(sim.start());
    Line line(sim.slavePath());
    QVERIFY(line.isOpen());

    line.write(kDeviceTypeRequest);
    const QByteArray reply = line.read(5);
    QCOMPARE(reply.left(4), hex("12110240"));
    QVERIFY(reply.size() == 5);
    QVERIFY2(reply.at(4) != '\x65', "the reply passes its checksum");
}

void TestDeviceSim::noiseBeforeFrames()
{
    DeviceSim::Options options;
    // With rate 1.0 every reply is preceded by 1 to noiseMax = 3 noise bytes, and the fixed seed 7
    // makes both runs produce the same bytes.
    options.noiseRate = 1.0;
    options.noiseMax = 3;
    options.seed = 7;
    QByteArray first;
    for (int run = 0; run < 2; ++run) {
        DeviceSim sim(options);
        QVERIFY(sim.start());
        Line line(sim.slavePath());
        QVERIFY(line.isOpen());

        line.write(kDeviceTypeRequest);
        // The total length is unknown, so reading stops after 80 ms without bytes.
        const QByteArray got = line.readUntilQuiet(80);
        QVERIFY2(got.endsWith(kDeviceTypeReply), got.toHex(' ').constData());
        const auto noise = got.size() - kDeviceTypeReply.size();
        QVERIFY(noise >= 1 && noise <= 3);
        // The same seed makes the same noise.
        if (run == 0)
            first = got;
        else
            QCOMPARE(got.toHex(' '), first.toHex(' '));
    }
}

void TestDeviceSim::droppedRequests_data()
{
    QTest::addColumn<int>("dropNth");
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("answered"); // one mark per block: 1 asked for the next

    // dropNth 2 drops only the second request, so the marks read 1 0 1; rate 1.0 drops every one.
    QTest::newRow("second") << 2 << 0.0 << QStringLiteral("101");
    QTest::newRow("every one") << 0 << 1.0 << QStringLiteral("000");
}

void TestDeviceSim::droppedRequests()
{
    QFETCH(int, dropNth);
    QFETCH(double, rate);
    QFETCH(QString, answered);
    DeviceSim::Options options;
    options.dropRequest = dropNth;
    options.dropRequestRate = rate;
    DeviceSim sim(options);
    QVERIFY(sim.start());
    Line line(sim.slavePath());
    QVERIFY(line.isOpen());

    line.write(kEnableDownload);
    QCOMPARE(line.read(3), kAck);
    int asked = 0;
    for (const QChar mark : answered) {
        line.write(blockFrame("ABCDEFGH"));
        const bool expected = mark == QLatin1Char('1');
        // A request that must not come is awaited only 80 ms, which keeps the test short.
        QCOMPARE(line.read(4, expected ? 2000 : 80), expected ? kBlockRequest : QByteArray());
        asked += expected ? 1 : 0;
    }
    QCOMPARE(sim.blockRequests(), asked);
    // Every block not asked for counts as dropped, yet all three eight-byte blocks still reach the
    // image: a dropped request loses no data.
    QCOMPARE(sim.droppedRequests(), answered.size() - asked);
    QCOMPARE(sim.image().size(), answered.size() * 8);
}

void TestDeviceSim::lostRequestIsAskedAgain()
{
    DeviceSim::Options options;
    // The first request is dropped, and with a 50 ms request timeout the simulator asks again;
    // read waits up to 2 s for that repeat.
    options.dropRequest = 1;
    options.requestTimeout = std::chrono::milliseconds(50);
    DeviceSim sim(options);
    QVERIFY(sim.start());
    Line line(sim.slavePath());
    QVERIFY(line.isOpen());

    line.write(kEnableDownload);
    QCOMPARE(line.read(3), kAck);
    line.write(blockFrame("ABCDEFGH"));
    QCOMPARE(line.read(4, 2000), kBlockRequest); // the lost one, asked for again
    QCOMPARE(sim.droppedRequests(), 1);
    line.write(blockFrame("IJKLMNOP"));
    QCOMPARE(line.read(4, 2000), kBlockRequest);
    QCOMPARE(sim.image(), QByteArray("ABCDEFGHIJKLMNOP"));

    line.write(kDownloadDone);
    QCOMPARE(line.read(3), kAck);
    // 150 ms spans three 50 ms timeouts, so any further asking after the download would show.
    QCOMPARE(line.read(4, 150), QByteArray()); // no more asking once the download is over
}

void TestDeviceSim::timing_data()
{
    QTest::addColumn<bool>("pace");
    QTest::addColumn<int>("delayUs");
    QTest::addColumn<int>("blockDelayUs");
    QTest::addColumn<int>("rounds");
    QTest::addColumn<int>("leastMs");

    // An 8-byte block is 12 bytes and its request 4: 16 x 312.5 us = 5 ms on the line.
    QTest::newRow("paced line") << true << 0 << 0 << 20 << 100;
    // Without pacing, each delay row adds 5 ms per round (3000 + 2000 us in the last), so 10
    // rounds must take at least 50 ms.
    QTest::newRow("response delay") << false << 5000 << 0 << 10 << 50;
    QTest::newRow("block delay") << false << 0 << 5000 << 10 << 50;
    QTest::newRow("both delays") << false << 3000 << 2000 << 10 << 50;
}

void TestDeviceSim::timing()
{
    QFETCH(bool, pace);
    QFETCH(int, delayUs);
    QFETCH(int, blockDelayUs);
    QFETCH(int, rounds);
    QFETCH(int, leastMs);
    DeviceSim::Options options;
    options.pace = pace;
    options.responseDelay = std::chrono::microseconds(delayUs);
    options.blockDelay = std::chrono::microseconds(blockDelayUs);
    DeviceSim sim(options);
    QVERIFY(sim.start());
    Line line(sim.slavePath());
    QVERIFY(line.isOpen());

    line.write(kEnableDownload);
    QCOMPARE(line.read(3), kAck);
    const QByteArray block = blockFrame("ABCDEFGH");
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < rounds; ++i) {
        line.write(block);
        QCOMPARE(line.read(4), kBlockRequest);
    }
    const qint64 elapsed = clock.elapsed();
    // The upper bound, twice the least plus 200 ms, leaves room for scheduling while still failing
    // a simulator that waits far longer than asked.
    QVERIFY2(elapsed >= leastMs, qPrintable(QString::number(elapsed)));
    QVERIFY2(elapsed < 2 * leastMs + 200, qPrintable(QString::number(elapsed)));
}

void TestDeviceSim::lampReports()
{
    DeviceSim::Options options;
    // Reports come every 10 ms, about 25 in the 250 ms window; the test accepts 8 to 30 to absorb
    // scheduling.
    options.lampPeriod = 10ms;
    options.seed = 3;
    DeviceSim sim(options);
    QVERIFY(sim.start());
    Line line(sim.slavePath());
    QVERIFY(line.isOpen());

    // 14 B9 0A a b c checksum, every 10 ms.
    const QByteArray got = line.readFor(250);
    // Each report is 7 bytes, so the total must divide by 7. Each slice is then checked for its
    // header and for the checksum framed recomputes.
    QCOMPARE(got.size() % 7, 0);
    const auto reports = got.size() / 7;
    QVERIFY2(reports >= 8 && reports <= 30, qPrintable(QString::number(reports)));
    QSet<QByteArray> states;
    for (qsizetype at = 0; at < got.size(); at += 7) {
        const QByteArray report = got.mid(at, 7);
        QCOMPARE(report.left(3), hex("14B90A"));
        QCOMPARE(framed(report.left(6)), report);
        states.insert(report.mid(3, 3));
    }
    // Seed 3 must change the three state bytes at least once within the window.
    QVERIFY(states.size() >= 2);
}

void TestDeviceSim::adapterModel_data()
{
    QTest::addColumn<int>("timerUs");
    QTest::addColumn<int>("eventChar"); // -1: none
    // What the device sends: "HEX@US", bytes whose first bit goes on the line US after the
    // adapter powered up, each taking 312.5 us (38400 baud, 8O2).
    QTest::addColumn<QStringList>("line");
    // What the host receives: "HEX@US", one USB transfer each.
    QTest::addColumn<QStringList>("host");

    // A block request 11 B0 01 C2 put on the line at 5 ms is in at 5.3125, 5.625, 5.9375
    // and 6.25 ms.
    const QStringList request{QStringLiteral("11B001C2@5000")};
    // Row values: the timer period in microseconds, the event character or -1, the bursts on the
    // line and the transfers the host must see, in order. Here the 6 ms tick takes the three bytes
    // in by 5.9375 ms, and C2, in at 6.25 ms, waits for the 7 ms tick.
    QTest::newRow("1 ms timer splits a request at its tick")
        << 1000 << -1 << request << QStringList{QStringLiteral("11B001@6000"), "C2@7000"};
    // The event character releases the moment C2 is in, at 6.25 ms, instead of at the next tick.
    QTest::newRow("1 ms timer, event character C2")
        << 1000 << 0xC2 << request << QStringList{QStringLiteral("11B001@6000"), "C2@6250"};
    QTest::newRow("16 ms timer holds the whole request")
        << 16000 << -1 << request << QStringList{QStringLiteral("11B001C2@16000")};
    QTest::newRow("16 ms timer, event character C2")
        << 16000 << 0xC2 << request << QStringList{QStringLiteral("11B001C2@6250")};
    QTest::newRow("an event character elsewhere changes nothing")
        << 16000 << 0x65 << request << QStringList{QStringLiteral("11B001C2@16000")};
    // Seven bytes from 1 ms: C2, the fourth, is in at 1000 + 4 x 312.5 = 2250 us and releases the
    // first four; the other three wait for the 16 ms tick.
    QTest::newRow("after the event character the timer rules again")
        << 16000 << 0xC2 << QStringList{QStringLiteral("11B001C2100111@1000")}
        << QStringList{QStringLiteral("11B001C2@2250"), "100111@16000"};
    // Starting at 687.5 us, the byte is in at 687.5 + 312.5 = 1000 us, exactly on the tick, and is
    // released with it.
    QTest::newRow("a byte in just as the timer fires goes with it")
        << 1000 << -1 << QStringList{QStringLiteral("65@687.5")}
        << QStringList{QStringLiteral("65@1000")};
    QTest::newRow("frames in one period go together")
        << 16000 << -1 << QStringList{QStringLiteral("100111@0"), "1211024065@5000"}
        << QStringList{QStringLiteral("1001111211024065@16000")};
    QTest::newRow("frames in different periods go apart")
        << 16000 << -1 << QStringList{QStringLiteral("100111@0"), "100111@20000"}
        << QStringList{QStringLiteral("100111@16000"), "100111@32000"};
    // 70 bytes from 0 ms: the 62nd is in at 19.375 ms and fills a USB packet.
    const QString seventy = QString::fromLatin1(QByteArray(70, '\x5A').toHex());
    // 124 hex digits are the first 62 bytes, released as soon as the 62nd is in at 62 x 312.5 =
    // 19375 us; the other 8 wait for the 50 ms tick.
    QTest::newRow("62 bytes held go at once")
        << 50000 << -1 << QStringList{seventy + QStringLiteral("@0")}
        << QStringList{seventy.left(124) + QStringLiteral("@19375"),
                       seventy.mid(124) + QStringLiteral("@50000")};
}

void TestDeviceSim::adapterModel()
{
    QFETCH(int, timerUs);
    QFETCH(int, eventChar);
    QFETCH(QStringList, line);
    QFETCH(QStringList, host);

    using Clock = UsbAdapter::Clock;
    // A fixed power-up instant makes every time in the rows an offset from it, independent of the
    // real clock.
    const Clock::time_point poweredUp{std::chrono::seconds(100)};
    // Turns a row's microsecond text, fractions allowed, into an exact time: 687.5 becomes 687500
    // ns after power-up.
    const auto moment = [&](const QString& text) {
        return poweredUp + std::chrono::nanoseconds(std::llround(text.toDouble() * 1000.0));
    };
    std::optional<std::uint8_t> character;
    if (eventChar >= 0)
        character = static_cast<std::uint8_t>(eventChar);
    UsbAdapter adapter(std::chrono::microseconds(timerUs), character, poweredUp);
    // Before any byte arrives nothing is held, so no release is scheduled.
    QVERIFY(!adapter.nextRelease());

    for (const QString& burst : std::as_const(line)) {
        const QByteArray bytes =
            QByteArray::fromHex(burst.section(QLatin1Char('@'), 0, 0).toLatin1());
        const auto start = moment(burst.section(QLatin1Char('@'), 1));
        for (qsizetype i = 0; i < bytes.size(); ++i)
            adapter.receive(static_cast<std::uint8_t>(bytes.at(i)), start + (i + 1) * 312'500ns);
    }
    for (const QString& transfer : std::as_const(host)) {
        const QByteArray bytes =
            QByteArray::fromHex(transfer.section(QLatin1Char('@'), 0, 0).toLatin1());
        const auto at = moment(transfer.section(QLatin1Char('@'), 1));
        // For each transfer, the scheduled time must match, a take one nanosecond early must yield
        // nothing, and a take at that time must yield exactly the bytes stamped with it.
        QCOMPARE(adapter.nextRelease(), std::optional<Clock::time_point>(at));
        QVERIFY2(!adapter.takeDue(at - 1ns), qPrintable(transfer));
        const auto release = adapter.takeDue(at);
        QVERIFY2(release, qPrintable(transfer));
        QCOMPARE(release->bytes.toHex(' '), bytes.toHex(' '));
        QVERIFY(release->at == at);
    }
    // All held bytes must be gone; even an hour later nothing more is due.
    QVERIFY(!adapter.holding());
    QVERIFY(!adapter.takeDue(poweredUp + 1h));
}

void TestDeviceSim::adapterOnTheLine_data()
{
    QTest::addColumn<int>("eventChar"); // -1: none
    QTest::addColumn<bool>("onTicks");

    // The device-type reply 12 11 02 40 65 ends in 0x65.
    QTest::newRow("latency timer") << -1 << true;
    QTest::newRow("event character") << 0x65 << false;
}

void TestDeviceSim::adapterOnTheLine()
{
    QFETCH(int, eventChar);
    QFETCH(bool, onTicks);
    using Clock = std::chrono::steady_clock;
    // A slow timer, so that a tick stands far apart from the line's own 2.5 ms.
    constexpr auto kTimer = 200ms;
    DeviceSim::Options options;
    options.pace = true;
    options.adapterLatency = kTimer;
    if (eventChar >= 0)
        options.eventChar = static_cast<std::uint8_t>(eventChar);
    DeviceSim sim(options);
    QVERIFY(sim.start());
    Line line(sim.slavePath());
    QVERIFY(line.isOpen());

    // The adapter's timer fires at poweredUp + k x 200 ms. Each request goes out a tenth of a
    // period after a tick; with its reply it takes 8 bytes, 2.5 ms, on the line, so the next
    // tick is 177.5 ms after the reply is in. Checking only which side of that tick the reply
    // arrives on keeps the test clear of the machine's own delays, which only come later.
    const auto period = std::chrono::duration_cast<Clock::duration>(kTimer);
    // Rounds up to the first tick at or after at. For example, 250 ms after power-up gives
    // ceil(250 / 200) = 2 ticks, 400 ms, while exactly 400 ms stays 400 because one clock unit is
    // taken off before dividing.
    const auto tickAfter = [&](Clock::time_point at) {
        const auto ticks = (at - sim.poweredUp() + period - Clock::duration(1)) / period;
        return sim.poweredUp() + ticks * period;
    };
    for (int i = 0; i < 3; ++i) {
        // Sends 20 ms after a tick, so request and reply are on the line long before the next one.
        std::this_thread::sleep_until(tickAfter(Clock::now()) + period / 10);
        const auto sent = Clock::now();
        line.write(kDeviceTypeRequest);
        QCOMPARE(line.read(5, 1000), kDeviceTypeReply);
        const auto arrived = Clock::now();
        const auto tick = tickAfter(sent + 2500us);
        if (onTicks)
            QVERIFY2(arrived >= tick, "the reply came before the adapter's timer fired");
        else
            QVERIFY2(arrived < tick, "the reply waited for the timer despite its event character");
    }
}

void TestDeviceSim::program()
{
    // The tool is looked up relative to the test binary's own directory.
    const QString program =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/devsim/quillet-devsim");
    if (!QFileInfo(program).isExecutable())
        QSKIP("quillet-devsim is not built beside the tests");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("device"));
    const QString image = dir.filePath(QStringLiteral("image.bin"));

    QProcess process;
    // --link names a symlink to the pseudo-terminal, --image-out the image file, and --pace asks
    // for line-speed timing.
    process.start(program, {QStringLiteral("--link"), link, QStringLiteral("--image-out"), image,
                            QStringLiteral("--pace")});
    // The first line the tool prints is the device path, and the link must point at it.
    QTRY_VERIFY(process.canReadLine());
    const QString path = QString::fromLocal8Bit(process.readLine().trimmed());
    QVERIFY(path.startsWith(QStringLiteral("/dev/")));
    QCOMPARE(QFileInfo(link).symLinkTarget(), path);

    {
        // The test talks through the link rather than the printed path, and the braces close the
        // line before the tool's report is read.
        Line line(link);
        QVERIFY(line.isOpen());
        line.write(kDeviceTypeRequest);
        QCOMPARE(line.read(5), kDeviceTypeReply);
        line.write(kEnableDownload);
        QCOMPARE(line.read(3), kAck);
        line.write(blockFrame("12345678"));
        QCOMPARE(line.read(4), kBlockRequest);
        // Blocks of eight bytes and one make up the nine-byte check string, so the tool's report
        // gives the CRC-32 check value.
        line.write(blockFrame("9"));
        QCOMPARE(line.read(4), kBlockRequest);
        line.write(kDownloadDone);
        QCOMPARE(line.read(3), kAck);
    }
    QTRY_VERIFY(process.canReadLine());
    QCOMPARE(process.readLine().trimmed(), QByteArray("image: 9 bytes, CRC-32 CBF43926"));
    QFile written(image);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("123456789"));

    // On termination the tool must exit normally with 0 and remove its link; isSymLink catches a
    // dangling link, which exists() would miss.
    process.terminate();
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());
}

void TestDeviceSim::programRefusesAdapterOptions_data()
{
    QTest::addColumn<QStringList>("arguments");

    // Each row must be refused: an event character needs an adapter timer, the timer must be above
    // 0 ms, and the character must fit in a byte.
    QTest::newRow("event character without adapter") << QStringList{"--event-char", "0xC2"};
    QTest::newRow("timer of 0 ms") << QStringList{"--adapter-ms", "0"};
    QTest::newRow("event character past a byte")
        << QStringList{"--adapter-ms", "1", "--event-char", "256"};
}

void TestDeviceSim::programRefusesAdapterOptions()
{
    QFETCH(QStringList, arguments);
    const QString program =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../tools/devsim/quillet-devsim");
    if (!QFileInfo(program).isExecutable())
        QSKIP("quillet-devsim is not built beside the tests");
    QProcess process;
    process.start(program, arguments);
    QVERIFY(process.waitForFinished(5000));
    // Exit code 2 with nothing on standard output, since the device path is printed first once a
    // device runs.
    QCOMPARE(process.exitCode(), 2);
    QCOMPARE(process.readAllStandardOutput(), QByteArray()); // no device path: nothing started
}

void TestDeviceSim::faultsOnce_data()
{
    QTest::addColumn<bool>("once");
    QTest::newRow("for good") << false;
    QTest::newRow("until a restart") << true;
}

// A unit that fell silent once comes back with the restart that gives its download up.
void TestDeviceSim::faultsOnce()
{
    QFETCH(bool, once);
    DeviceSim::Options options;
    // With silentAfter 1 the device-type request is answered and the next frame meets silence.
    // Only with faultsOnce does the restart bring the device back, answering with its full report
    // and then accepting a new download.
    options.silentAfter = 1;
    options.faultsOnce = once;
    DeviceSim sim(options);
    QVERIFY(sim.start());
    Line line(sim.slavePath());
    QVERIFY(line.isOpen());

    line.write(kDeviceTypeRequest);
    QCOMPARE(line.read(5), kDeviceTypeReply);
    line.write(kEnableDownload);
    QCOMPARE(line.readFor(100), QByteArray());
    line.write(kRestart);
    if (!once) {
        QCOMPARE(line.readFor(100), QByteArray());
        return;
    }
    QCOMPARE(line.read(kRestartBytes).size(), kRestartBytes);
    line.write(kEnableDownload);
    QCOMPARE(line.read(3), kAck);
}

// A device that takes only the blocks it asked for loses one that comes while it still
// stores the one before.
void TestDeviceSim::strictBlocks()
{
    DeviceSim::Options options;
    options.strictBlocks = true;
    // A 200 ms block delay keeps the device storing the first block while the second, sent right
    // behind it, arrives.
    options.blockDelay = std::chrono::milliseconds(200);
    DeviceSim sim(options);
    QVERIFY(sim.start());
    Line line(sim.slavePath());
    QVERIFY(line.isOpen());

    line.write(kEnableDownload);
    QCOMPARE(line.read(3), kAck);
    line.write(blockFrame("AAAAAAAA") + blockFrame("BBBBBBBB")); // the second unasked
    // Only one request comes for the two blocks, and the image later shows B was lost while A and
    // C were kept.
    QCOMPARE(line.read(4), kBlockRequest);
    line.write(blockFrame("CCCCCCCC"));
    QCOMPARE(line.read(4), kBlockRequest);
    line.write(kDownloadDone);
    QCOMPARE(line.read(3), kAck);
    QTRY_COMPARE(sim.downloadsDone(), 1);
    QCOMPARE(sim.image(), QByteArray("AAAAAAAACCCCCCCC"));
}

void TestDeviceSim::requestsTwiceOrHeld_data()
{
    QTest::addColumn<bool>("twice");
    QTest::addColumn<QByteArray>("sent"); // what follows the first block

    // With doubleRequests each block is answered by two requests back to back.
    QTest::newRow("twice, back to back") << true << kBlockRequest + kBlockRequest;
    // 1C announces a frame of fifteen bytes: the request and three more asks fill it
    QTest::newRow("held behind noise, asked again")
        << false << hex("1C") + kBlockRequest + kBlockRequest + kBlockRequest + kBlockRequest;
}

void TestDeviceSim::requestsTwiceOrHeld()
{
    QFETCH(bool, twice);
    QFETCH(QByteArray, sent);
    DeviceSim::Options options;
    options.doubleRequests = twice;
    // Otherwise the first request is held, and the 50 ms timeout makes the simulator ask again
    // until the row's bytes are all there.
    if (!twice) {
        options.holdRequest = 1;
        options.requestTimeout = std::chrono::milliseconds(50);
    }
    DeviceSim sim(options);
    QVERIFY(sim.start());
    Line line(sim.slavePath());
    QVERIFY(line.isOpen());

    line.write(kEnableDownload);
    QCOMPARE(line.read(3), kAck);
    line.write(blockFrame("12345678"));
    // Exactly the row's bytes must come, read by their length.
    QCOMPARE(line.read(sent.size()), sent);
}

// After a finished download the device reports the revision and name the new image gives.
void TestDeviceSim::reportAfterDownload()
{
    DeviceSim::Options options;
    // The revision 1.6 and the new second name are set here but must show only after a finished
    // download.
    options.revisionAfterDownload = std::pair<std::uint8_t, std::uint8_t>{1, 6};
    options.nameAfterDownload.emplace("LX-240 firmware 1.7");
    DeviceSim sim(options);
    QVERIFY(sim.start());
    Line line(sim.slavePath());
    QVERIFY(line.isOpen());

    line.write(framed(hex("02B00801"))); // version 2 runs and is written
    QCOMPARE(line.read(3), kAck);
    line.write(kRestart);
    // Before any download the status still has the default revision, with version 1 and the
    // monitor off.
    QCOMPARE(line.read(kRestartBytes).right(11), defaultStatus(1, 0));
    line.write(kEnableDownload);
    QCOMPARE(line.read(3), kAck);
    line.write(blockFrame("12345678"));
    QCOMPARE(line.read(4), kBlockRequest);
    line.write(kDownloadDone);
    QCOMPARE(line.read(3), kAck);

    line.write(kRestart);
    const QByteArray report = line.read(kRestartBytes);
    // The first name is unchanged; only the chunks marked 1 carry the new name.
    QCOMPARE(report.left(140), nameChunks(0, "LX-240 firmware 1.5 (factory)"));
    QCOMPARE(report.mid(140, 140), nameChunks(1, "LX-240 firmware 1.7"));
    // 18 B0 06, version 2, monitor off, revision 1.6, date 09 12 25
    QCOMPARE(report.right(11), framed(hex("18B00601000106091225")));
}

// Runs the tests under a QCoreApplication without a GUI, which applicationDirPath in program and
// programRefusesAdapterOptions relies on.
QTEST_GUILESS_MAIN(TestDeviceSim)
#include "tst_devsim.moc"
