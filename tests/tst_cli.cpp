/*
 * Drives the built quillet-cli end to end and checks what it did to simulated devices. Each test
 * starts one or more Device objects, each a quillet-devsim process whose first output line names
 * its port, and then a Cli process whose arguments include those paths. The test waits for the
 * program to end and compares its exit code, its stdout text or JSON, its stderr and its record
 * file with the frames each device traced and the image each device stored. A Device must exist
 * before its Cli, because the Cli's arguments need its path. Pty lines stand in for ports where
 * nothing answers, or for an operator's terminal whose size is set.
 */
#include "Firmware.h"
#include "Pty.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <array>
#include <csignal>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <vector>

// quillet-cli run as an operator or a script runs it, against quillet-devsim devices on
// pseudo-terminals.
namespace {

// quillet-devsim as a child process, tracing every frame; its first line is its path.
class Device
{
public:
    // Options are taken by value, so appending --trace leaves the caller's list alone. The trace
    // goes to stderr, which is saved to a file in this object's temporary folder; received()
    // parses that file. If no line arrives within 5 s, path stays empty and every later use of it
    // fails in the test.
    explicit Device(QStringList options = {})
    {
        options << QStringLiteral("--trace");
        // The redirection has to be set before start() to take effect, which is why it comes
        // before the process is launched.
        m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("trace")));
        m_process.start(QStringLiteral(QUILLET_DEVSIM), options);
        // Only the first line is read here, so any later stdout stays buffered in the process.
        // imageCrc() collects it from there.
        if (m_process.waitForReadyRead(5000))
            path = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    }
    // Stopping on destruction closes the device's side of its line. Tests that call reset() on a
    // unique_ptr<Device> use this to pull an adapter partway through a download.
    ~Device() { stop(); }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // The device goes away: its side of the line closes, as when an adapter is pulled.
    void stop()
    {
        // Sends a polite termination first and kills only after 3 s. This gives the simulator time
        // to close its line the way a pulled adapter would.
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
    }

    // Every frame the device received so far, in order, as spaced hex.
    QByteArrayList received() const
    {
        // The whole trace file is read again on each call, so the result grows as the device
        // works. QTRY_ macros can poll it until a frame shows up.
        QFile trace(m_dir.filePath(QStringLiteral("trace")));
        if (!trace.open(QIODevice::ReadOnly))
            return {};
        QByteArrayList frames;
        // Multiline mode makes ^ and $ match each trace line. Only lines tagged "rx" with a
        // numeric time are frames the device took in, and the capture keeps the hex text exactly
        // as traced, for example "01 b0 04 b5".
        static const QRegularExpression rx(QStringLiteral("^devsim +[0-9.]+ rx +(.*)$"),
                                           QRegularExpression::MultilineOption);
        auto match = rx.globalMatch(QString::fromLatin1(trace.readAll()));
        while (match.hasNext())
            frames.append(match.next().captured(1).toLatin1());
        return frames;
    }

    // The CRC-32 the device prints for a finished download, or empty.
    QString imageCrc(int timeoutMs = 5000)
    {
        // Captures the word after "CRC-32" on the device's download summary line. The tests
        // compare it as text with the CRC that quillet-cli prints or writes.
        static const QRegularExpression line(QStringLiteral("image: \\d+ bytes, CRC-32 (\\w+)"));
        QDeadlineTimer deadline(timeoutMs);
        // Output is added to m_output, which lives as long as the object, and is never cleared. A
        // second call therefore finds the same line again without waiting, and a line split across
        // two reads still matches once its end arrives.
        do {
            m_output += m_process.readAllStandardOutput();
            const auto match = line.match(QString::fromLatin1(m_output));
            if (match.hasMatch())
                return match.captured(1);
        } while (m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime())));
        return {};
    }

    // Returns an empty array when the device has received nothing. It is used to check the frame a
    // run ended with: the done frame, or the frame the code notes as what Abort sends.
    QByteArray lastReceived() const
    {
        const QByteArrayList frames = received();
        return frames.isEmpty() ? QByteArray() : frames.last();
    }

    QString path;

private:
    // Holds the trace file and lives as long as the device, so frames can still be read after
    // stop().
    QTemporaryDir m_dir;
    QProcess m_process;
    // The stdout seen so far, kept so that imageCrc() can match across calls.
    QByteArray m_output;
};

// quillet-cli as a child process.
class Cli
{
public:
    // terminal: a pseudo-terminal's path that stdout (or stderr) writes to, as an operator's
    // terminal.
    explicit Cli(const QStringList& arguments, const QString& terminal = {},
                 QProcess::ProcessChannel channel = QProcess::StandardOutput)
    {
        // Only one channel goes to the pseudo-terminal; the other stays piped into out or err.
        // With StandardError, progress drawn for a terminal lands on the Pty while a JSON document
        // on stdout stays readable.
        if (!terminal.isEmpty() && channel == QProcess::StandardOutput)
            m_process.setStandardOutputFile(terminal);
        else if (!terminal.isEmpty())
            m_process.setStandardErrorFile(terminal);
        // QUILLET_CLI is used as the executable's path, and initTestCase checks that it exists.
        m_process.start(QStringLiteral(QUILLET_CLI), arguments);
        // Starts synchronously, so that processId() is valid for signal() as soon as the
        // constructor returns.
        m_process.waitForStarted();
    }
    // Kills a program that is still running when a test returns early on a failed check, so it
    // does not hold a port for the next test.
    ~Cli()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    Cli(const Cli&) = delete;
    Cli& operator=(const Cli&) = delete;

    // Waits until stdout holds text.
    bool waitForOutput(const QString& text, int timeoutMs = 10000)
    {
        QDeadlineTimer deadline(timeoutMs);
        // Searches everything gathered in out so far, not only the newest chunk. Text split across
        // two reads is still found, and later calls to finish() append to the same buffer.
        while (!out.contains(text.toUtf8())) {
            // The deadline check comes first because remainingTime() of an expired timer is 0.
            // This returns false rather than waiting again, as does a process that ends or closes
            // stdout before the text appears.
            if (deadline.hasExpired() ||
                !m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
                return false;
            out += m_process.readAllStandardOutput();
        }
        return true;
    }
    // Uses the plain POSIX kill so that the tests can send SIGINT, which QProcess itself does not
    // offer, to check that an interrupted run ends with code 130.
    void signal(int number) { ::kill(static_cast<pid_t>(m_process.processId()), number); }
    // Whether the program still runs; the process's state is taken in afresh.
    bool running()
    {
        // A zero wait lets QProcess notice an exit that no event loop has reported yet; without
        // it, state() could still say Running after the program has ended.
        m_process.waitForFinished(0);
        return m_process.state() != QProcess::NotRunning;
    }
    // The exit code, or -1 if the program has not ended in time.
    int finish(int timeoutMs = 20000)
    {
        // Returns -1 when the program is still running after timeoutMs. The kill is left to the
        // destructor.
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(timeoutMs))
            return -1;
        // Reads both channels only after the exit, so everything the program wrote is in out and
        // err when the test inspects them. Output that waitForOutput already moved into out is
        // kept, because these calls append.
        out += m_process.readAllStandardOutput();
        err += m_process.readAllStandardError();
        // A crash or a kill by signal also gives -1, so an abnormal end never matches an expected
        // code such as 0, 1, 2 or 130.
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    // The result line stdout holds for a port.
    QString resultFor(const QString& port) const
    {
        // Matches a line that begins with the port's path followed by at least one space, and
        // captures the rest. Progress lines such as "path: 10 %" do not match, because a colon
        // follows the path. The path is escaped because its dots and other characters are not
        // meant as pattern syntax.
        const QRegularExpression line(
            QStringLiteral("^%1 +(\\S.*)$").arg(QRegularExpression::escape(port)),
            QRegularExpression::MultilineOption);
        // Returns the capture of the first matching line, or an empty string when there is none.
        // Callers check it with startsWith, which fails on empty unless the expected prefix is
        // empty.
        return line.match(QString::fromUtf8(out)).captured(1);
    }

    // Stdout gathered by waitForOutput and finish.
    QByteArray out;
    // Stderr, filled only by finish.
    QByteArray err;

private:
    QProcess m_process;
};

// The JSON lines of a record file; a line that is no JSON object fails the test.
QList<QJsonObject> recordLines(const QString& path)
{
    // Every failure below gives an empty list. Callers compare the number of lines, so a torn or
    // invalid record fails that comparison instead of being partly counted.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = file.readAll();
    QList<QJsonObject> records;
    // A non-empty file whose last byte is not a newline ends in a partial record and is refused as
    // a whole. For example, "{...}\n{..." gives an empty list rather than one record.
    if (!all.isEmpty() && !all.endsWith('\n'))
        return {};
    // The final empty piece after the closing newline is skipped below, as is any blank line. An
    // empty file gives an empty list.
    for (const QByteArray& line : all.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        // A line that parses but is an array or a scalar is refused like one that does not parse.
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return {};
        records.append(document.object());
    }
    return records;
}

// A linear search from index from. It returns -1 when the frame is absent, so a chain of searches
// that each start where the last one was found checks that frames come in order.
qsizetype indexOf(const QByteArrayList& frames, const QByteArray& frame, qsizetype from = 0)
{
    for (qsizetype i = from; i < frames.size(); ++i) {
        if (frames[i] == frame)
            return i;
    }
    return -1;
}

} // namespace

// Each private slot is a test case that QTest runs in the order declared. A slot named x_data
// supplies the rows that its slot x runs with.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void flashIsByteExact();
    void station_data();
    void station();
    void endOfTheDownload_data();
    void endOfTheDownload();
    void interruptRestartsEveryDownload();
    void liveProgressFitsTheTerminal();
    void jsonReport();
    void jsonProgressOnTheTerminal_data();
    void jsonProgressOnTheTerminal();
    void jsonWhenRefused_data();
    void jsonWhenRefused();
    void jsonStalledAndNotOpened();
    void infoNoAnswerSaysWhy();
    void portsJson();
    void unreadableImage_data();
    void unreadableImage();
    void info();
    void commands_data();
    void commands();
    void log();
    void usage_data();
    void usage();
    void samePortTwice_data();
    void samePortTwice();
    void portFailuresSpeakOfTheCommandLine_data();
    void portFailuresSpeakOfTheCommandLine();
    void retryAfterAFailure_data();
    void retryAfterAFailure();
    void retryGivesUp();
    void retryOnAPortThatComesBack();
    void twoRunsRecordToOneFile();
    void recordThatCannotBeWritten_data();
    void recordThatCannotBeWritten();
    void identifyShowsWhatChanged_data();
    void identifyShowsWhatChanged();
    void repeatedRequestsAreNotAnswered_data();
    void repeatedRequestsAreNotAnswered();
};

// Runs once before every test. A missing binary stops the suite here, with a clear message,
// instead of making each test fail later on an empty device path.
void TestCli::initTestCase()
{
    QVERIFY(QFile::exists(QStringLiteral(QUILLET_CLI)));
    QVERIFY(QFile::exists(QStringLiteral(QUILLET_DEVSIM)));
}

// One device, one image of 4099 bytes, version 2. The test checks that the device stored exactly
// the same bytes, that quillet-cli printed the CRC the device computed, and the order and number
// of frames on the line.
void TestCli::flashIsByteExact()
{
    QTemporaryDir dir;
    const QString received = dir.filePath(QStringLiteral("received.bin"));
    Device device({QStringLiteral("--image-out"), received});
    // 4096 + 3 gives a final block shorter than the rest: 4099 = 512 × 8 + 3.
    const QByteArray data = image(4096 + 3);

    Cli cli({QStringLiteral("flash"), QStringLiteral("--port"), device.path,
             QStringLiteral("--version"), QStringLiteral("2"), binFile(dir, data)});
    QCOMPARE(cli.finish(), 0);

    const QString crc = device.imageCrc();
    QVERIFY(!crc.isEmpty());
    // The expected text carries the image's name firmware.bin, its size and the CRC from the
    // device, so the program must report the CRC of the bytes it actually sent.
    QVERIFY2(cli.out.contains("image firmware.bin: 4099 bytes, CRC-32 " + crc.toLatin1()), cli.out);
    QCOMPARE(fileBytes(received), data);
    // The width between "ok" and the byte count is part of what is checked, so changing the column
    // layout of the result line breaks this check.
    QVERIFY(cli.resultFor(device.path).startsWith(QLatin1String("ok           4099 bytes")));

    // frame for frame as the operator's run on the console
    const QByteArrayList frames = device.received();
    // Each search starts where the previous one found its frame. Requiring indexes 0, 1 and 2 then
    // means nothing came before these three frames or between them.
    const qsizetype select = indexOf(frames, "02 b0 08 01 bb");
    const qsizetype enable = indexOf(frames, "01 b0 00 b1", select);
    const qsizetype monitorOff = indexOf(frames, "02 b0 0b 00 bd", enable);
    QVERIFY(select == 0 && enable == 1 && monitorOff == 2);
    QVERIFY(frames[3].startsWith("09 b0 01 00 83 06 89"));
    // Worked out from the image: 3 opening frames, 512 full blocks plus the 3-byte block make 513,
    // and 1 done frame, so 517 in all. A missing or repeated block changes the count.
    QCOMPARE(frames.size(), 3 + 513 + 1); // 512 blocks of 8, one of 3, the done frame
    // The second-to-last frame must be the short final block, checked by its prefix only.
    QVERIFY(frames[frames.size() - 2].startsWith("04 b0 01"));
    QCOMPARE(frames.last(), QByteArray("01 b0 01 b2"));

    // the program never writes settings
    QVERIFY(
        !QFileInfo::exists(QFileInfo(QStringLiteral(QUILLET_CLI)).dir().filePath("quillet.ini")));
}

// Three devices are flashed at once. The middle one misbehaves in the way each row says, and the
// outer two must still finish well.
void TestCli::station_data()
{
    QTest::addColumn<QStringList>("middle"); // the middle device's options
    QTest::addColumn<bool>("pulled");        // its device goes away during the download
    QTest::addColumn<QString>("result");     // its result line
    QTest::addColumn<int>("code");

    // "result" is a prefix of the middle port's result line and "code" is the exit code of the
    // whole run. Any port that fails makes the code 1.
    QTest::newRow("all well") << QStringList() << false << "ok" << 0;
    // The device stops asking after its 20th request, so 20 × 8 = 160 bytes have been sent when
    // the stall is declared.
    QTest::newRow("a device stops asking")
        << QStringList{"--drop-request", "20"} << false << "stalled       160 bytes" << 1;
    QTest::newRow("an adapter is pulled") << QStringList{"--pace"} << true << "lost port" << 1;
}

void TestCli::station()
{
    QFETCH(QStringList, middle);
    QFETCH(bool, pulled);
    QFETCH(QString, result);
    QFETCH(int, code);

    QTemporaryDir dir;
    // One output file per device, indexed like devices, so that each device's stored image can be
    // compared with the input separately.
    std::array<QString, 3> received;
    std::vector<std::unique_ptr<Device>> devices;
    for (std::size_t i = 0; i < 3; ++i) {
        received[i] = dir.filePath(QStringLiteral("received%1.bin").arg(i));
        QStringList options{QStringLiteral("--image-out"), received[i]};
        if (i == 1)
            options += middle;
        else if (pulled)
            options << QStringLiteral("--pace"); // still downloading when the middle one goes
        // Devices are held by pointer because Device cannot be copied or moved, and a vector needs
        // one or the other.
        devices.push_back(std::make_unique<Device>(options));
    }
    const QByteArray data = image(4096 + 3);

    // A stall timeout of 0.5 s keeps the stalled row short; the other rows end well before it
    // matters.
    QStringList arguments{QStringLiteral("flash"), QStringLiteral("--version"),
                          QStringLiteral("1"),     QStringLiteral("--stall-timeout"),
                          QStringLiteral("0.5"),   binFile(dir, data)};
    // The ports are listed in the order of devices, so the middle device is also the middle
    // --port.
    for (const auto& device : devices)
        arguments << QStringLiteral("--port") << device->path;
    Cli cli(arguments);
    if (pulled) {
        // Waits until the middle port has reported 10 % before pulling it, so the loss happens
        // during the download and not before it starts.
        QVERIFY(cli.waitForOutput(devices[1]->path + QStringLiteral(": 10 %")));
        devices[1]->stop();
    }
    QCOMPARE(cli.finish(), code);

    // The outer devices, 0 and 2, must finish with the whole image whatever happened to the middle
    // one.
    for (const std::size_t i : {0u, 2u}) {
        QVERIFY2(cli.resultFor(devices[i]->path).startsWith(QLatin1String("ok ")), cli.out);
        QCOMPARE(fileBytes(received[i]), data);
        // imageCrc() returns an empty string if a device never finished, and then this check
        // fails, since "CRC-32 " alone would not tell whether the right CRC was printed.
        QVERIFY(cli.out.contains("CRC-32 " + devices[i]->imageCrc().toLatin1()));
    }
    const QString middleResult = cli.resultFor(devices[1]->path);
    QVERIFY2(middleResult.startsWith(result), qPrintable(middleResult));
    if (code != 0) {
        // A device that did not finish must not have an image file, so a partial download never
        // looks like a stored one.
        QVERIFY(!QFile::exists(received[1]));
        QVERIFY2(cli.err.contains(devices[1]->path.toUtf8()), cli.err);
    }
    // Only the stalled row gives an exact reason and ends the line to that device with the same
    // frame that interruptRestartsEveryDownload expects after SIGINT.
    if (middle.contains(QLatin1String("--drop-request"))) {
        QVERIFY(middleResult.endsWith(QLatin1String("stalled after 160 of 4099 bytes sent")));
        QCOMPARE(devices[1]->lastReceived(), QByteArray("01 b0 04 b5")); // as Abort does
    }
}

void TestCli::endOfTheDownload_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("text") << false;
    QTest::newRow("json") << true;
}

// No answer to the done frame is promised, so its absence fails nothing; but a line
// engineer is told which device was still there to hear the end.
void TestCli::endOfTheDownload()
{
    // Runs once with the text result lines and once with the JSON document.
    QFETCH(bool, json);

    QTemporaryDir dir;
    Device answering;
    // This device takes the done frame but sends no answer to it; the other device answers as
    // usual.
    Device silent({QStringLiteral("--no-done-ack")});
    QStringList arguments{QStringLiteral("flash"),
                          QStringLiteral("--port"),
                          answering.path,
                          QStringLiteral("--port"),
                          silent.path,
                          QStringLiteral("--version"),
                          QStringLiteral("1"),
                          binFile(dir, image(100))};
    if (json)
        arguments << QStringLiteral("--json");
    Cli cli(arguments);
    // Exit code 0 even though one device never answered the end: a missing answer to the done
    // frame is not a failure.
    QCOMPARE(cli.finish(), 0);
    // Both devices must still have received the done frame as their last frame.
    for (Device* device : {&answering, &silent})
        QCOMPARE(device->lastReceived(), QByteArray("01 b0 01 b2"));

    if (json) {
        // The ports array keeps the order of the --port options, so index 0 is the answering
        // device and index 1 the silent one.
        const QJsonArray ports =
            QJsonDocument::fromJson(cli.out)[QStringLiteral("ports")].toArray();
        QCOMPARE(ports.size(), 2);
        QCOMPARE(ports[0][QStringLiteral("result")].toString(), QStringLiteral("ok"));
        QCOMPARE(ports[0][QStringLiteral("end_acknowledged")], QJsonValue(true));
        QCOMPARE(ports[1][QStringLiteral("result")].toString(), QStringLiteral("ok"));
        QCOMPARE(ports[1][QStringLiteral("end_acknowledged")], QJsonValue(false));
    } else {
        const QString heard = cli.resultFor(answering.path);
        QVERIFY2(heard.startsWith(QLatin1String("ok ")), cli.out);
        QVERIFY2(!heard.contains(QLatin1String("not acknowledged")), cli.out);
        // The marker sits inside the result column, followed by two spaces, in the place where
        // other columns follow.
        QVERIFY2(
            cli.resultFor(silent.path).startsWith(QLatin1String("ok (end not acknowledged)  ")),
            cli.out);
    }
}

// Two paced devices are interrupted partway through. Each must get the closing frame and be
// reported as interrupted, and the run exits with 130.
void TestCli::interruptRestartsEveryDownload()
{
    QTemporaryDir dir;
    Device first({QStringLiteral("--pace")});
    Device second({QStringLiteral("--pace")});
    Cli cli({QStringLiteral("flash"), QStringLiteral("--port"), first.path,
             QStringLiteral("--port"), second.path, QStringLiteral("--version"),
             QStringLiteral("1"), binFile(dir, image(4096))});
    // Waits on the second port's progress, so that both downloads have started before the signal.
    QVERIFY(cli.waitForOutput(second.path + QStringLiteral(": 10 %")));

    cli.signal(SIGINT);

    // 130 is the shell convention for a program ended by SIGINT (128 + 2).
    QCOMPARE(cli.finish(), 130);
    for (Device* device : {&first, &second}) {
        // The device writes its trace as it runs, so the frame may land in the file slightly after
        // the program has exited; QTRY_COMPARE polls until it appears or the timeout runs out.
        QTRY_COMPARE(device->lastReceived(), QByteArray("01 b0 04 b5"));
        QVERIFY(cli.resultFor(device->path).startsWith(QLatin1String("interrupted")));
        // The result line must also name where the download stopped, not just the word
        // "interrupted".
        QVERIFY(cli.resultFor(device->path).contains(QLatin1String("interrupted at byte")));
    }
}

// The lines a terminal shows for what was written to it: each live redraw clears a line
// ("\r\x1b[2K") and writes it.
static QStringList drawnLines(const QByteArray& written)
{
    // Splits on newlines and keeps, from each piece, only the text after its last clear-line
    // sequence, which is the final state of that redraw. +4 skips the four bytes of "\x1b[2K".
    // Pieces without the sequence are not live lines and are dropped.
    QStringList lines;
    for (const QByteArray& piece : written.split('\n')) {
        const qsizetype cleared = piece.lastIndexOf("\x1b[2K");
        if (cleared >= 0)
            lines.append(QString::fromUtf8(piece.mid(cleared + 4)));
    }
    return lines;
}

// With the /dev/serial/by-id names the README recommends, an 80-column terminal shows
// every figure of every port, and no line wraps.
void TestCli::liveProgressFitsTheTerminal()
{
    // The links are made under a folder called serial/by-id in a temporary folder, so the long
    // path names are realistic without touching /dev.
    QTemporaryDir dir;
    const QString byId = dir.filePath(QStringLiteral("serial/by-id"));
    QVERIFY(QDir().mkpath(byId));
    // Two names that differ only in BI and BJ. The checks below find each port's line by that
    // tail, so a line that cuts the path short at the front still has to keep it.
    const QStringList names{byId + QStringLiteral("/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"),
                            byId + QStringLiteral("/usb-FTDI_FT232R_USB_UART_A50285BJ-if00-port0")};
    std::vector<std::unique_ptr<Device>> devices;
    QStringList arguments{QStringLiteral("flash"), QStringLiteral("--version"), QStringLiteral("1"),
                          binFile(dir, image(3000))};
    for (const QString& name : names) {
        // --link makes the device reachable under the given name, and the CLI is given that name
        // rather than the device's own path.
        devices.push_back(std::make_unique<Device>(
            QStringList{QStringLiteral("--pace"), QStringLiteral("--link"), name}));
        arguments << QStringLiteral("--port") << name;
    }
    Pty terminal;
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    // The window size is set on the master side before the program starts, so the width it reads
    // from its terminal is 80 columns.
    QCOMPARE(::ioctl(terminal.masterFd(), TIOCSWINSZ, &size), 0);

    // Stdout goes to the pseudo-terminal, so the program takes it for an operator's terminal and
    // draws live progress.
    Cli cli(arguments, terminal.slavePath());
    QByteArray shown;
    QDeadlineTimer deadline(30000);
    // Reads in chunks of up to 64 KiB with 50 ms waits while the program runs, with a 30 s limit.
    // The terminal's buffer is drained as the program writes, so its writes are not held up by a
    // full buffer.
    while (cli.running() && !deadline.hasExpired())
        shown += terminal.read(1 << 16, 50);
    QCOMPARE(cli.finish(), 0);
    // One last read catches the final redraw written just before the exit.
    shown += terminal.read(1 << 16, 50);

    const QStringList lines = drawnLines(shown);
    QVERIFY2(!lines.isEmpty(), shown);
    for (const QString& line : lines)
        QVERIFY2(line.size() < 80, qPrintable(line));
    for (const QString& tail : {QStringLiteral("BI-if00-port0"), QStringLiteral("BJ-if00-port0")}) {
        // A running line: the port's tail, bytes done of 3000, percent, rate in B/s, and time left
        // as m:ss. Each part must be present for the pattern to match.
        const QRegularExpression running(QRegularExpression::escape(tail) +
                                         QStringLiteral(" +\\d+ of 3000 bytes +\\d+ %  +\\d+ "
                                                        "B/s  \\d+:\\d\\d left$"));
        QVERIFY2(!lines.filter(running).isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
        // The finished line keeps the same layout, with "ok" in place of the time left.
        const QRegularExpression done(
            QRegularExpression::escape(tail) +
            QStringLiteral(" +3000 of 3000 bytes  100 %  +\\d+ B/s  ok$"));
        QVERIFY2(!lines.filter(done).isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
    }
}

// Checks the JSON document of a good one-port flash: its result, its image summary against the
// device and a SHA-256 computed here, the order of the timing steps, and the block counts.
void TestCli::jsonReport()
{
    QTemporaryDir dir;
    Device device;
    const QByteArray data = image(1000);
    const QString file = binFile(dir, data);
    Cli cli({QStringLiteral("flash"), QStringLiteral("--json"), QStringLiteral("--port"),
             device.path, QStringLiteral("--version"), QStringLiteral("2"), file});
    QCOMPARE(cli.finish(), 0);

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(cli.out, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, cli.out);
    QCOMPARE(document[QStringLiteral("exit_code")].toInt(), 0);
    const QJsonObject port = document[QStringLiteral("ports")][0].toObject();
    QCOMPARE(port[QStringLiteral("port")].toString(), device.path);
    QCOMPARE(port[QStringLiteral("result")].toString(), QStringLiteral("ok"));
    QCOMPARE(port[QStringLiteral("reason")].toString(), QString());
    // The document's byte count must equal the image size, 1000.
    QCOMPARE(port[QStringLiteral("bytes")].toInt(), 1000);

    const QJsonObject summary = port[QStringLiteral("image")].toObject();
    QCOMPARE(summary[QStringLiteral("name")].toString(), QStringLiteral("firmware.bin"));
    QCOMPARE(summary[QStringLiteral("size")].toInt(), 1000);
    // Compared with the CRC the device itself reported, not with a value computed by the test.
    QCOMPARE(summary[QStringLiteral("crc32")].toString(), device.imageCrc());
    QCOMPARE(summary[QStringLiteral("sha256")].toString().toLatin1(),
             QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());

    const QJsonObject timing = port[QStringLiteral("timing")].toObject();
    QList<double> steps;
    for (const char* step : {"select_sent_s", "select_answered_s", "enable_sent_s",
                             "enable_answered_s", "first_block_s", "last_block_s", "done_sent_s"})
        steps.append(timing[QLatin1String(step)].toDouble(-1));
    // The steps must follow the order listed: select sent, answered, enable sent, and so on.
    QVERIFY(std::is_sorted(steps.begin(), steps.end()));
    QVERIFY(steps.first() >= 0);
    // the device answered, and the program went on two ticks later
    QVERIFY(steps[2] - steps[1] >= 0.04);
    // 1000 bytes in blocks of 8 make 125 blocks, and 125 blocks have 124 intervals between them.
    QCOMPARE(timing[QStringLiteral("block_intervals")][QStringLiteral("count")].toInt(), 124);
    // bytes as the frames show them: 11 B0 01 C2
    QCOMPARE(port[QStringLiteral("block_request_ends_in")], QJsonValue(QStringLiteral("C2")));
    QCOMPARE(document[QStringLiteral("command")].toString(), QStringLiteral("flash"));
}

// A script's run on an operator's terminal: the document on stdout, the live progress on
// stderr, and --quiet silences the progress.
void TestCli::jsonProgressOnTheTerminal_data()
{
    // Runs once with the progress drawn on stderr and once with --quiet.
    QTest::addColumn<bool>("quiet");
    QTest::newRow("progress") << false;
    QTest::newRow("quiet") << true;
}

void TestCli::jsonProgressOnTheTerminal()
{
    QFETCH(bool, quiet);

    QTemporaryDir dir;
    Device device({QStringLiteral("--pace")});
    QStringList arguments{QStringLiteral("flash"),     QStringLiteral("--json"),
                          QStringLiteral("--port"),    device.path,
                          QStringLiteral("--version"), QStringLiteral("1"),
                          binFile(dir, image(2000))};
    if (quiet)
        arguments << QStringLiteral("--quiet");
    Pty terminal;
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 24;
    QCOMPARE(::ioctl(terminal.masterFd(), TIOCSWINSZ, &size), 0);

    // Stderr goes to the pseudo-terminal and stdout stays piped, so the JSON arrives in cli.out
    // while the progress arrives on the terminal.
    Cli cli(arguments, terminal.slavePath(), QProcess::StandardError);
    QByteArray shown;
    QDeadlineTimer deadline(30000);
    // The same polling loop as liveProgressFitsTheTerminal: drain the terminal while the program
    // runs, then once more after its exit.
    while (cli.running() && !deadline.hasExpired())
        shown += terminal.read(1 << 16, 50);
    QCOMPARE(cli.finish(), 0);
    shown += terminal.read(1 << 16, 50);

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(cli.out, &error);
    // The document must parse even though progress was drawn at the same time, so none of the
    // progress may have gone to stdout.
    QVERIFY2(error.error == QJsonParseError::NoError, cli.out);
    QCOMPARE(document[QStringLiteral("ports")][0][QStringLiteral("result")].toString(),
             QStringLiteral("ok"));
    const QStringList lines = drawnLines(shown);
    if (quiet) {
        // With --quiet, not a single byte may reach the terminal, not even a clearing sequence.
        QVERIFY2(shown.isEmpty(), shown);
    } else {
        const QRegularExpression running(QRegularExpression::escape(device.path) +
                                         QStringLiteral(" +\\d+ of 2000 bytes +\\d+ % "));
        // The filter is checked before last() is called, so an empty lines list fails here rather
        // than in last().
        QVERIFY2(!lines.filter(running).isEmpty(), shown);
        // The final drawn line must show the completed download.
        QVERIFY2(lines.last().contains(QLatin1String("2000 of 2000 bytes  100 %")), shown);
    }
}

// Whatever goes wrong, a script that asked for JSON gets one document it can read.
void TestCli::jsonWhenRefused_data()
{
    // kind picks the refusal to provoke, and error is a substring the JSON "error" field must
    // contain.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");

    QTest::newRow("bad usage") << "version 3"
                               << "--version is 1 or 2, not \"3\"";
    QTest::newRow("missing image") << "missing"
                                   << "No such file or directory";
    // The image file for this row is written from an empty array, and the expected message gives
    // the size of that file as 16384 bytes.
    QTest::newRow("no image data") << "empty"
                                   << "holds no image data: it is 16384 bytes";
    QTest::newRow("one device twice") << "twice"
                                      << "are the same port";
}

void TestCli::jsonWhenRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);

    QTemporaryDir dir;
    // A bare pseudo-terminal with nothing answering. Reading it afterwards shows whether the
    // program wrote to the port at all.
    Pty device;
    QString file = binFile(dir, image(16));
    if (kind == QLatin1String("missing"))
        file = dir.filePath(QStringLiteral("nowhere.bin"));
    else if (kind == QLatin1String("empty"))
        file = binFile(dir, QByteArray());
    QStringList arguments{QStringLiteral("flash"),
                          QStringLiteral("--json"),
                          QStringLiteral("--port"),
                          device.slavePath(),
                          QStringLiteral("--version"),
                          kind == QLatin1String("version 3") ? QStringLiteral("3")
                                                             : QStringLiteral("1"),
                          file};
    if (kind == QLatin1String("twice"))
        arguments << QStringLiteral("--port") << device.slavePath();
    Cli cli(arguments);

    // Every row must end with code 2 within 5 s, and the JSON document must give the same code.
    QCOMPARE(cli.finish(5000), 2);
    QJsonParseError parsed{};
    const QJsonDocument document = QJsonDocument::fromJson(cli.out, &parsed);
    QVERIFY2(parsed.error == QJsonParseError::NoError, cli.out);
    QCOMPARE(document[QStringLiteral("command")].toString(), QStringLiteral("flash"));
    QCOMPARE(document[QStringLiteral("exit_code")].toInt(-1), 2);
    QVERIFY2(document[QStringLiteral("error")].toString().contains(error), cli.out);
    // Waits up to 100 ms for one byte. None may arrive, because each refusal must happen before
    // the port is opened.
    QVERIFY(device.read(1, 100).isEmpty());
}

// Ports that never got to their download, or stalled in it: nothing is made up for them.
void TestCli::jsonStalledAndNotOpened()
{
    // One port stalls partway through the download and the other does not exist. Neither may carry
    // timings or results it never had.
    QTemporaryDir dir;
    Device stalling(
        {QStringLiteral("--pace"), QStringLiteral("--drop-request"), QStringLiteral("20")});
    // A path under /dev that is not expected to exist, so opening it fails.
    const QString missing = QStringLiteral("/dev/quillet-no-such-port");
    Cli cli({QStringLiteral("flash"), QStringLiteral("--json"), QStringLiteral("--port"),
             stalling.path, QStringLiteral("--port"), missing, QStringLiteral("--version"),
             QStringLiteral("1"), QStringLiteral("--stall-timeout"), QStringLiteral("0.5"),
             binFile(dir, image(1000))});
    // Exit 1 because neither port succeeded, although the command itself was valid.
    QCOMPARE(cli.finish(), 1);

    const QJsonArray ports = QJsonDocument::fromJson(cli.out)[QStringLiteral("ports")].toArray();
    QCOMPARE(ports.size(), 2);
    const QJsonObject stalled = ports[0].toObject();
    QCOMPARE(stalled[QStringLiteral("result")].toString(), QStringLiteral("stalled"));
    // 20 blocks of 8 bytes. The 20th was sent but no further request came, so 19 intervals are
    // counted below.
    QCOMPARE(stalled[QStringLiteral("bytes")].toInt(), 160); // 20 blocks, the 20th unanswered
    const QJsonObject timing = stalled[QStringLiteral("timing")].toObject();
    QCOMPARE(timing[QStringLiteral("block_intervals")][QStringLiteral("count")].toInt(), 19);
    // The done frame was never sent, so its time must be JSON null, not 0 or a guess.
    QCOMPARE(timing[QStringLiteral("done_sent_s")], QJsonValue());
    // the download's own time: first block to last, not the stall's wait after it
    const double own = timing[QStringLiteral("last_block_s")].toDouble() -
                       timing[QStringLiteral("first_block_s")].toDouble();
    const double seconds = stalled[QStringLiteral("seconds")].toDouble();
    // Allows 2 ms for rounding between the reported seconds and last_block_s minus first_block_s,
    // so the 0.5 s stall wait is not counted in the download time.
    QVERIFY2(qAbs(seconds - own) < 0.002, qPrintable(QString::number(seconds)));
    QVERIFY(seconds > 0);
    const double rate = stalled[QStringLiteral("bytes_per_second")].toDouble();
    // The rate must be 160 bytes over the download's own time, within 1 %.
    QVERIFY2(qAbs(rate - 160 / own) <= 0.01 * rate, qPrintable(QString::number(rate)));
    // No done frame was sent, so there was no end to acknowledge and the field must be null rather
    // than false.
    QCOMPARE(stalled[QStringLiteral("end_acknowledged")], QJsonValue());

    const QJsonObject unopened = ports[1].toObject();
    QCOMPARE(unopened[QStringLiteral("result")].toString(), QStringLiteral("not opened"));
    QVERIFY(
        unopened[QStringLiteral("reason")].toString().contains(QLatin1String("quillet-cli ports")));
    QCOMPARE(unopened[QStringLiteral("timing")][QStringLiteral("block_intervals")], QJsonValue());
    QCOMPARE(unopened[QStringLiteral("block_request_ends_in")], QJsonValue());
    QCOMPARE(unopened[QStringLiteral("end_acknowledged")], QJsonValue());
    QCOMPARE(unopened[QStringLiteral("seconds")].toDouble(-1), 0.0);
}

void TestCli::infoNoAnswerSaysWhy()
{
    // Nothing is at the other end, so the info command gets no answer.
    Pty silent; // a line with nothing at its end
    Cli cli({QStringLiteral("info"), QStringLiteral("--json"), QStringLiteral("--port"),
             silent.slavePath()});
    QCOMPARE(cli.finish(), 1);
    // Reads the first four bytes the program wrote to the line and compares them in hex with
    // spaces, the same format as the device traces.
    QCOMPARE(silent.read(4).toHex(' '), QByteArray("01 b0 04 b5"));
    const QJsonObject port =
        QJsonDocument::fromJson(cli.out)[QStringLiteral("ports")][0].toObject();
    QCOMPARE(port[QStringLiteral("result")].toString(), QStringLiteral("no answer"));
    // The reason gives the wait, 5 s, and which frame went unanswered.
    QCOMPARE(port[QStringLiteral("reason")].toString(),
             QStringLiteral("the device sent nothing within 5 s of the restart frame"));
}

void TestCli::portsJson()
{
    // Only the shape of the document is checked, so the test passes whatever serial ports the host
    // has, including none.
    Cli cli({QStringLiteral("ports"), QStringLiteral("--json")});
    QCOMPARE(cli.finish(), 0);
    const QJsonDocument document = QJsonDocument::fromJson(cli.out);
    QCOMPARE(document[QStringLiteral("command")].toString(), QStringLiteral("ports"));
    QCOMPARE(document[QStringLiteral("exit_code")].toInt(-1), 0);
    QVERIFY(document[QStringLiteral("ports")].isArray());
}

void TestCli::unreadableImage_data()
{
    // kind picks how the image path is made, and reason is a substring stderr must contain.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing") << "missing"
                             << "No such file or directory";
    QTest::newRow("named pipe") << "fifo"
                                << "not a regular file";
    QTest::newRow("folder") << "folder"
                            << "not a regular file";
    // nothing after the 16384-byte header: no device is told "done" after 0 bytes
    QTest::newRow("the header alone") << "16384"
                                      << "firmware.bin holds no image data: it is 16384 bytes";
    // A file shorter than the header is refused with the same wording as one that is only the
    // header.
    QTest::newRow("shorter than a header") << "100"
                                           << "firmware.bin holds no image data: it is 100 bytes";
    QTest::newRow("empty") << "0"
                           << "firmware.bin holds no image data: it is 0 bytes";
}

void TestCli::unreadableImage()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("firmware.bin"));
    // A FIFO and a folder both exist at the path, so they test refusal of things that are not
    // regular files rather than of a missing file.
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(path));
    bool sized = false;
    // toInt() succeeds only for the numeric rows. For them, a file of that many 0x5A bytes is
    // written; "missing" leaves the path empty.
    const int size = kind.toInt(&sized);
    if (sized) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(QByteArray(size, '\x5A')), size);
    }
    Pty device;

    Cli cli({QStringLiteral("flash"), QStringLiteral("--port"), device.slavePath(),
             QStringLiteral("--version"), QStringLiteral("1"), path});

    // The 5 s limit is what enforces the comment: opening a FIFO for reading blocks until a writer
    // opens it, so a program that opened the pipe would hang here and finish() would return -1.
    QCOMPARE(cli.finish(5000), 2); // a pipe with no writer never holds it up
    QVERIFY2(cli.err.contains(reason.toUtf8()), cli.err);
    QVERIFY(device.read(1, 100).isEmpty()); // refused before any port was touched
}

void TestCli::info()
{
    // This option makes the device report its board revision as well, so the last line of the
    // expected output appears.
    Device device({QStringLiteral("--board-revision")});
    Cli cli({QStringLiteral("info"), QStringLiteral("--port"), device.path});
    QCOMPARE(cli.finish(), 0);

    // value(0) gives an empty array when nothing was received, so the comparison fails rather than
    // crashing.
    QCOMPARE(device.received().value(0), QByteArray("01 b0 04 b5"));
    // The whole stdout is compared as one string, so spacing, field order and the backslashes in
    // the date must all match exactly. In the source, "\\" is a single backslash.
    const QString expected = QStringLiteral("%1: ok\n"
                                            "  Version 1 name      LX-240 firmware 1.5 (factory)\n"
                                            "  Version 2 name      LX-240 firmware 1.6 (update)\n"
                                            "  Active version      Version 1\n"
                                            "  H/W Monitor         off\n"
                                            "  S/W Revision        1.5\n"
                                            "  S/W Date yy\\mm\\dd   09\\12\\25\n"
                                            "  Board revision      core rev - 01 02 0A FF\n")
                                 .arg(device.path);
    QCOMPARE(QString::fromUtf8(cli.out), expected);
}

void TestCli::commands_data()
{
    // arguments is the command line without --port, which commands() adds. sent is the single
    // frame the device must receive, and answer is a regular expression that stdout must match.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("answer"); // a pattern

    QTest::newRow("select") << QStringList{"select", "--version", "2"}
                            << QByteArray("02 b0 08 01 bb") << "Rx-10 01 11 +acknowledge";
    QTest::newRow("reset") << QStringList{"reset"} << QByteArray("01 b0 05 b6")
                           << "status: version 1, monitor off, revision 1\\.5, date 09\\\\12\\\\25";
    QTest::newRow("verify") << QStringList{"verify"} << QByteArray("01 b0 09 ba") << "Rx-10 01 11 ";
    QTest::newRow("test") << QStringList{"test"} << QByteArray("01 b0 0a bb") << "Rx-10 01 11 ";
    QTest::newRow("monitor on") << QStringList{"monitor", "on"} << QByteArray("02 b0 0b 01 be")
                                << "status: version 1, monitor on";
    // memory at address a holds (a * 7 + 3) & 0xFF on the simulated device
    QTest::newRow("peek") << QStringList{"peek", "1234", "2"} << QByteArray("04 a0 9a 12 34 02 86")
                          << "Rx-15 A0 9A 12 34 6F 76 ";
    QTest::newRow("peek off") << QStringList{"peek", "off"} << QByteArray("04 a0 9a 00 00 00 3e")
                              << "acknowledge";
}

void TestCli::commands()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, sent);
    QFETCH(QString, answer);

    Device device;
    // --port and its path go right after the command name, before the command's own words, so
    // "monitor on" becomes "monitor --port path on".
    arguments.insert(1, QStringLiteral("--port"));
    arguments.insert(2, device.path);
    Cli cli(arguments);
    QCOMPARE(cli.finish(), 0);

    // The device must receive exactly this one frame and nothing else.
    QCOMPARE(device.received(), QByteArrayList{sent});
    // The output must begin with the port's ok line before the answer the pattern looks for.
    QVERIFY(cli.out.startsWith((device.path + QStringLiteral(": ok\n")).toUtf8()));
    QVERIFY2(QRegularExpression(answer).match(QString::fromUtf8(cli.out)).hasMatch(), cli.out);
}

void TestCli::log()
{
    // The device sends a lamp-state report every 50 ms, so the log has something to show soon.
    Device device({QStringLiteral("--lamps"), QStringLiteral("50")});
    Cli cli({QStringLiteral("log"), QStringLiteral("--port"), device.path});
    QVERIFY(cli.waitForOutput(QStringLiteral("lamp-state report")));

    cli.signal(SIGINT);
    // An interrupt is the normal way to end a log, and it exits with 130 like an interrupted
    // flash.
    QCOMPARE(cli.finish(), 130);
    // the time, the frame as the communications view writes it, then what it is
    const QRegularExpression line(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}  "
                       "Rx-14 B9 0A (\\w\\w) (\\w\\w) (\\w\\w) \\w\\w +"
                       "lamp-state report \\1 \\2 \\3$"),
        QRegularExpression::MultilineOption);
    QVERIFY2(line.match(QString::fromUtf8(cli.out)).hasMatch(), cli.out);
    // The device's trace must show no frame received: the log command must not write to the line
    // at all.
    QVERIFY(device.received().isEmpty()); // a log only listens
}

void TestCli::usage_data()
{
    // Each row is a command line that must be refused before any port is opened; the bare names
    // "a" and "b" would fail to open anyway.
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("no command") << QStringList();
    QTest::newRow("unknown command") << QStringList{"erase", "--port", "/dev/null"};
    QTest::newRow("no port") << QStringList{"reset"};
    // reset takes one port, so a second --port is a usage error, unlike flash.
    QTest::newRow("two ports for one") << QStringList{"reset", "--port", "a", "--port", "b"};
    QTest::newRow("no version") << QStringList{"flash", "--port", "a", "x.bin"};
    QTest::newRow("version 3") << QStringList{"flash", "--port", "a", "--version", "3", "x.bin"};
    QTest::newRow("no image") << QStringList{"flash", "--port", "a", "--version", "1"};
    QTest::newRow("stall time") << QStringList{"flash", "--port",          "a", "--version",
                                               "1",     "--stall-timeout", "0", "x.bin"};
    QTest::newRow("unknown option") << QStringList{"info", "--port", "a", "--fast"};
    QTest::newRow("monitor what") << QStringList{"monitor", "--port", "a", "maybe"};
    QTest::newRow("address") << QStringList{"peek", "--port", "a", "12345", "1"};
    QTest::newRow("length") << QStringList{"peek", "--port", "a", "12", "5"};
}

void TestCli::usage()
{
    QFETCH(QStringList, arguments);

    Cli cli(arguments);
    // Usage errors exit with 2 within 5 s, before any port is touched.
    QCOMPARE(cli.finish(5000), 2);
    QVERIFY(cli.out.isEmpty());
    // Every usage message starts with the program's name and a colon, and nothing goes to stdout.
    QVERIFY(cli.err.startsWith("quillet-cli: "));
}

void TestCli::samePortTwice_data()
{
    // command is flash or info, and second says whether the device is named again by its own path
    // or through a symbolic link to it.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("second"); // how the second --port names the device

    QTest::newRow("flash, the same path") << "flash"
                                          << "same";
    QTest::newRow("flash, a link and its device") << "flash"
                                                  << "link";
    QTest::newRow("info, a link and its device") << "info"
                                                 << "link";
}

// One device named twice is a mistake in the command, not a port in use by another program.
void TestCli::samePortTwice()
{
    QFETCH(QString, command);
    QFETCH(QString, second);

    QTemporaryDir dir;
    Pty device;
    Pty other;
    // For the "same" row the alias is the device's own path, so the same string appears twice on
    // the command line.
    QString alias = device.slavePath();
    if (second == QLatin1String("link")) {
        alias = dir.filePath(QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"));
        // A link in the temporary folder that points at the pseudo-terminal, so the program must
        // resolve links to see that the two names are one device.
        QVERIFY(QFile::link(device.slavePath(), alias));
    }
    // Another port sits between the two names of the device, so the duplicate is found even when
    // it is not next to its first name.
    QStringList arguments{command,
                          QStringLiteral("--port"),
                          alias,
                          QStringLiteral("--port"),
                          other.slavePath(),
                          QStringLiteral("--port"),
                          device.slavePath()};
    if (command == QLatin1String("flash"))
        arguments << QStringLiteral("--version") << QStringLiteral("1") << binFile(dir, image(64));
    Cli cli(arguments);

    QCOMPARE(cli.finish(5000), 2);
    QVERIFY(cli.out.isEmpty());
    // The message must quote both options as the operator typed them, the alias first.
    const QString named = QStringLiteral("--port %1 and --port %2").arg(alias, device.slavePath());
    QVERIFY2(cli.err.contains(named.toUtf8()), cli.err);
    // The duplicate must not be reported as a port held by another program.
    QVERIFY2(!cli.err.contains("in use"), cli.err);
    // Both lines are checked, so neither the duplicated device nor the other port may have been
    // opened and written to.
    for (Pty* untouched : {&device, &other}) // refused before any port was opened
        QVERIFY(untouched->read(1, 100).isEmpty());
}

void TestCli::portFailuresSpeakOfTheCommandLine_data()
{
    // situation picks the failure to provoke. advice is the exact text that must follow
    // "quillet-cli: path: " on stderr.
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("advice"); // what the operator is told after the port's name

    QTest::newRow("a mistyped path") << "missing"
                                     << "no such port (No such file or directory); check the "
                                        "path: quillet-cli ports lists the serial ports";
    QTest::newRow("held by another program")
        << "busy"
        << "in use by another program; close that program, then run the command again";
    QTest::newRow("the device goes away") << "lost"
                                          << "the port stopped answering (the adapter was "
                                             "unplugged or the device side closed)";
}

// A console's advice (press Refresh, choose the port again) means nothing at a shell.
void TestCli::portFailuresSpeakOfTheCommandLine()
{
    QFETCH(QString, situation);
    QFETCH(QString, advice);

    Device device({QStringLiteral("--lamps"), QStringLiteral("50")});
    QString path = device.path;
    // holder is the other program that keeps the port busy. Both are unique_ptr so that each
    // situation builds only the processes it needs, and both are killed when the test returns.
    std::unique_ptr<Cli> holder;
    std::unique_ptr<Cli> cli;
    if (situation == QLatin1String("missing")) {
        path = QStringLiteral("/dev/quillet-no-such-port");
        cli = std::make_unique<Cli>(QStringList{"reset", "--port", path});
    } else if (situation == QLatin1String("busy")) {
        // A running log keeps the port open. Its first report proves the port is held before the
        // second program tries it.
        holder = std::make_unique<Cli>(QStringList{"log", "--port", path});
        QVERIFY(holder->waitForOutput(QStringLiteral("lamp-state report")));
        cli = std::make_unique<Cli>(QStringList{"reset", "--port", path});
    } else {
        cli = std::make_unique<Cli>(QStringList{"log", "--port", path});
        QVERIFY(cli->waitForOutput(QStringLiteral("lamp-state report")));
        // Stopping the device after the log has shown a report means the port goes away while the
        // log is reading it, so the error happens mid-run and not at open.
        device.stop();
    }

    QCOMPARE(cli->finish(), 1);
    // The port path in the message is the one given on the command line, which for "missing" is
    // the non-existent /dev path.
    const QString expected = QStringLiteral("quillet-cli: %1: %2\n").arg(path, advice);
    QVERIFY2(cli->err.contains(expected.toUtf8()), cli->err);
    // None of these words may appear in any situation's message, so no GUI instruction leaks into
    // the command-line text.
    for (const char* consoleWord : {"Refresh", "choose", "Controller serial port"})
        QVERIFY2(!cli->err.contains(consoleWord), cli->err);
}

void TestCli::retryAfterAFailure_data()
{
    // once is the device's fault for its first attempt only. result and reason are what the JSON
    // and the record must show for that attempt.
    QTest::addColumn<QStringList>("once"); // the device's fault on the first attempt
    QTest::addColumn<QString>("result");   // the first attempt's
    QTest::addColumn<QString>("reason");

    QTest::newRow("stops asking") << QStringList{"--drop-request", "20"} << "stalled"
                                  << "stalled after 160 of 1000 bytes sent";
    QTest::newRow("falls silent in the download")
        << QStringList{"--silent-after", "30"} << "stalled"
        << "stalled after 224 of 1000 bytes sent";
    // given up after enable, the device is restarted, which brings it back
    QTest::newRow("no answer to enable") << QStringList{"--silent-after", "1"} << "no answer"
                                         << "no answer to enable download";
}

// A port that failed in a way worth trying again is flashed again from the start while the
// other port goes on; each attempt is a line of the record.
void TestCli::retryAfterAFailure()
{
    QFETCH(QStringList, once);
    QFETCH(QString, result);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    const QString received = dir.filePath(QStringLiteral("received.bin"));
    const QString record = dir.filePath(QStringLiteral("units.jsonl"));
    // --faults-once applies the row's fault to the first attempt only, so the retry can succeed.
    // --image-out holds only the image of the attempt that finished.
    Device faulty(
        QStringList{QStringLiteral("--faults-once"), QStringLiteral("--image-out"), received} +
        once);
    Device good;
    const QByteArray data = image(1000);
    // --retry 1 allows one more attempt, so the faulty port gets two in all. The 0.5 s stall
    // timeout keeps the stall rows short.
    Cli cli({QStringLiteral("flash"), QStringLiteral("--json"), QStringLiteral("--retry"),
             QStringLiteral("1"), QStringLiteral("--record"), record, QStringLiteral("--port"),
             faulty.path, QStringLiteral("--port"), good.path, QStringLiteral("--version"),
             QStringLiteral("1"), QStringLiteral("--stall-timeout"), QStringLiteral("0.5"),
             binFile(dir, data)});
    // Exit 0 because the last attempt on each port succeeded; an earlier failure does not count
    // against the run.
    QCOMPARE(cli.finish(), 0);
    QCOMPARE(fileBytes(received), data);
    // Stderr must announce the retry with the attempt number out of the total allowed.
    QVERIFY2(cli.err.contains(faulty.path.toUtf8() + ": trying again (attempt 2 of 2)"), cli.err);

    const QJsonArray ports = QJsonDocument::fromJson(cli.out)[QStringLiteral("ports")].toArray();
    const QJsonObject retried = ports[0].toObject();
    QCOMPARE(retried[QStringLiteral("result")].toString(), QStringLiteral("ok"));
    QCOMPARE(retried[QStringLiteral("attempts")].toInt(), 2);
    // The failed attempt is kept in earlier_attempts rather than replaced by the successful one.
    const QJsonObject first = retried[QStringLiteral("earlier_attempts")][0].toObject();
    QCOMPARE(first[QStringLiteral("result")].toString(), result);
    QCOMPARE(first[QStringLiteral("reason")].toString(), reason);
    QCOMPARE(ports[1][QStringLiteral("attempts")].toInt(), 1);

    const QList<QJsonObject> lines = recordLines(record);
    // Three lines: two for the faulty port's attempts and one for the good port. Their order
    // between ports is not fixed, so they are picked out by port below.
    QCOMPARE(lines.size(), 3);
    QList<QJsonObject> faultyLines;
    for (const QJsonObject& line : lines) {
        // Lines from one port appear in the file in attempt order, so index 0 is attempt 1 and
        // index 1 is attempt 2.
        if (line[QStringLiteral("port")].toString() == faulty.path)
            faultyLines.append(line);
    }
    QCOMPARE(faultyLines.size(), 2);
    QCOMPARE(faultyLines[0][QStringLiteral("attempt")].toInt(), 1);
    QCOMPARE(faultyLines[0][QStringLiteral("result")].toString(), result);
    QCOMPARE(faultyLines[0][QStringLiteral("reason")].toString(), reason);
    QCOMPARE(faultyLines[1][QStringLiteral("attempt")].toInt(), 2);
    QCOMPARE(faultyLines[1][QStringLiteral("result")].toString(), QStringLiteral("ok"));
    QCOMPARE(faultyLines[1][QStringLiteral("bytes")].toInt(), 1000);

    // read back, as an engineer asks what the unit got
    Cli table({QStringLiteral("records"), record, QStringLiteral("--port"), faulty.path});
    QCOMPARE(table.finish(), 0);
    const QStringList rows = QString::fromUtf8(table.out).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 3); // the header, then the two attempts, the last one last
    const QRegularExpression resultAndReason(
        QStringLiteral("  %1 +%2$").arg(result, QRegularExpression::escape(reason)));
    QVERIFY2(resultAndReason.match(rows[1]).hasMatch(), qPrintable(rows[1]));
    QVERIFY(rows[2].contains(QLatin1String("firmware.bin")));
    // A successful attempt shows "-" in the reason column rather than leaving it blank.
    static const QRegularExpression okWithoutReason(QStringLiteral("  ok +-$"));
    QVERIFY2(okWithoutReason.match(rows[2]).hasMatch(), qPrintable(rows[2]));
    // Filtering by result with --json must give exactly one line, identical as a JSON object to
    // the record of the first attempt.
    Cli stalled({QStringLiteral("records"), record, QStringLiteral("--json"),
                 QStringLiteral("--result"), result});
    QCOMPARE(stalled.finish(), 0);
    QCOMPARE(stalled.out.count('\n'), 1);
    QCOMPARE(QJsonDocument::fromJson(stalled.out.trimmed()).object(), faultyLines[0]);
    Cli later({QStringLiteral("records"), record, QStringLiteral("--since"),
               QDateTime::currentDateTimeUtc().addDays(1).toString(Qt::ISODate)});
    QCOMPARE(later.finish(), 0);
    QVERIFY(later.out.isEmpty());
    QVERIFY(later.err.contains("no records"));
}

// A device that stays silent is tried as often as allowed, and the result is the last
// attempt's; a port that is missing, or that went and did not come back, is not tried again.
void TestCli::retryGivesUp()
{
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("units.jsonl"));
    // The device falls silent after 30 frames, so every attempt fails. --retry 2 below allows
    // three attempts.
    Device silent({QStringLiteral("--silent-after"), QStringLiteral("30")});
    // by a link of its own, which goes with the device: no other test's line takes its name
    const QString pulledPath = dir.filePath(QStringLiteral("pulled"));
    // Held by pointer so the test can destroy it midway; destroying it stops the device and
    // removes its link.
    auto pulled = std::make_unique<Device>(
        QStringList{QStringLiteral("--pace"), QStringLiteral("--link"), pulledPath});
    const QString missing = QStringLiteral("/dev/quillet-no-such-port");
    Cli cli({QStringLiteral("flash"), QStringLiteral("--json"), QStringLiteral("--retry"),
             QStringLiteral("2"), QStringLiteral("--record"), record, QStringLiteral("--port"),
             silent.path, QStringLiteral("--port"), pulledPath, QStringLiteral("--port"), missing,
             QStringLiteral("--version"), QStringLiteral("1"), QStringLiteral("--stall-timeout"),
             QStringLiteral("0.5"), binFile(dir, image(16000))});
    // Waits until the simulator has made the link, because the program opens the port by that
    // name.
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(pulledPath); }));
    // Waits up to 10 s until more than 20 frames have reached the pulled device, so the download
    // is under way when it goes.
    QTRY_VERIFY_WITH_TIMEOUT(pulled->received().size() > 20, 10000);
    pulled.reset(); // the adapter is pulled and its path goes
    // 60 s covers three attempts with their stall timeouts and the wait to see whether the pulled
    // port comes back.
    QCOMPARE(cli.finish(60000), 1);

    const QJsonArray ports = QJsonDocument::fromJson(cli.out)[QStringLiteral("ports")].toArray();
    QCOMPARE(ports.size(), 3);
    // Three attempts for the silent port: the first and two more allowed by --retry 2.
    QCOMPARE(ports[0][QStringLiteral("attempts")].toInt(), 3);
    QCOMPARE(ports[0][QStringLiteral("result")].toString(), QStringLiteral("no answer"));
    QCOMPARE(ports[0][QStringLiteral("earlier_attempts")][0][QStringLiteral("result")].toString(),
             QStringLiteral("stalled"));
    // The pulled port is not tried again, because its path did not come back.
    QCOMPARE(ports[1][QStringLiteral("result")].toString(), QStringLiteral("lost port"));
    QCOMPARE(ports[1][QStringLiteral("attempts")].toInt(), 1);
    QVERIFY2(cli.err.contains(pulledPath.toUtf8() + ": the port did not come back"), cli.err);
    // A port that never opened gets only one attempt.
    QCOMPARE(ports[2][QStringLiteral("result")].toString(), QStringLiteral("not opened"));
    QCOMPARE(ports[2][QStringLiteral("attempts")].toInt(), 1);

    const QList<QJsonObject> lines = recordLines(record);
    // Five lines: three for the silent port, and one each for the pulled and the missing port.
    QCOMPARE(lines.size(), 5);
    QStringList silentResults;
    for (const QJsonObject& line : lines) {
        // Lines are matched by port, so their order among ports does not matter here.
        if (line[QStringLiteral("port")].toString() == silent.path)
            silentResults << QStringLiteral("%1 %2")
                                 .arg(line[QStringLiteral("attempt")].toInt())
                                 .arg(line[QStringLiteral("result")].toString());
    }
    // The lines must appear in attempt order with each attempt's own result. The first stalled and
    // the next two got no answer.
    QCOMPARE(silentResults, (QStringList{"1 stalled", "2 no answer", "3 no answer"}));
}

// Each record is one whole line, however two runs on one host interleave their ports.
void TestCli::twoRunsRecordToOneFile()
{
    // Two runs with four devices each are started before either is waited for, so both write to
    // the same file at the same time.
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("units.jsonl"));
    const QByteArray data = image(2000);
    const QString bin = binFile(dir, data);
    std::vector<std::unique_ptr<Device>> devices;
    std::vector<std::unique_ptr<Cli>> runs;
    for (int run = 0; run < 2; ++run) {
        // --quiet keeps the runs from printing progress.
        QStringList arguments{QStringLiteral("flash"),
                              QStringLiteral("--quiet"),
                              QStringLiteral("--record"),
                              record,
                              QStringLiteral("--version"),
                              QStringLiteral("2"),
                              bin};
        for (int i = 0; i < 4; ++i) {
            // A new device for each port, so the eight devices and their CRCs are kept side by
            // side with the record lines.
            devices.push_back(std::make_unique<Device>());
            arguments << QStringLiteral("--port") << devices.back()->path;
        }
        runs.push_back(std::make_unique<Cli>(arguments));
    }
    // Both runs must end with 0, since each of their ports is healthy.
    for (const auto& run : runs)
        QCOMPARE(run->finish(), 0);
    // The version the program prints is compared below with the version recorded in each line.
    Cli version({QStringLiteral("--version")});
    QCOMPARE(version.finish(), 0);

    const QList<QJsonObject> lines = recordLines(record);
    // Eight records, one per port, and each must parse whole. recordLines returns an empty list if
    // two writes had mixed within a line.
    QCOMPARE(lines.size(), 8);
    QStringList ports;
    const QString sha256 =
        QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    for (const QJsonObject& line : lines) {
        ports << line[QStringLiteral("port")].toString();
        // The start time must parse as ISO 8601 in UTC.
        const QDateTime started =
            QDateTime::fromString(line[QStringLiteral("started")].toString(), Qt::ISODate);
        QVERIFY(started.isValid());
        QCOMPARE(started.timeSpec(), Qt::UTC);
        // The "quillet_cli" field holds just the version number; with "quillet-cli " put in front,
        // it must equal the --version output.
        QCOMPARE(QStringLiteral("quillet-cli ") + line[QStringLiteral("quillet_cli")].toString(),
                 QString::fromUtf8(version.out.trimmed()));
        QCOMPARE(line[QStringLiteral("host")].toString(), QSysInfo::machineHostName());
        const QJsonObject image = line[QStringLiteral("image")].toObject();
        QCOMPARE(image[QStringLiteral("name")].toString(), QStringLiteral("firmware.bin"));
        QCOMPARE(image[QStringLiteral("size")].toInt(), 2000);
        QCOMPARE(image[QStringLiteral("sha256")].toString(), sha256);
        QCOMPARE(line[QStringLiteral("version")].toInt(), 2);
        QCOMPARE(line[QStringLiteral("attempt")].toInt(), 1);
        QCOMPARE(line[QStringLiteral("result")].toString(), QStringLiteral("ok"));
        QCOMPARE(line[QStringLiteral("bytes")].toInt(), 2000);
        // Only presence is checked. The simulated ports have no USB identity, so the values are
        // not compared.
        QVERIFY(line.contains(QStringLiteral("by_id")) &&
                line.contains(QStringLiteral("usb_serial")));
        QVERIFY(!line.contains(QStringLiteral("before"))); // no --identify
    }
    // Each device must own one record, and that record's CRC must equal the one the device
    // computed for the image it stored.
    for (const auto& device : devices) {
        QVERIFY(ports.contains(device->path));
        // indexOf finds the record's position by port, and lines has the same order as ports.
        QVERIFY(lines[ports.indexOf(device->path)][QStringLiteral("image")][QStringLiteral("crc32")]
                    .toString() == device->imageCrc());
    }
    Cli table({QStringLiteral("records"), record});
    QCOMPARE(table.finish(), 0);
    // Nine lines: one header and the eight records.
    QCOMPARE(table.out.count('\n'), 9);
}

void TestCli::recordThatCannotBeWritten_data()
{
    // record is the --record argument, code the exit code, message a stderr substring, and flashed
    // whether the device must have stored the image.
    QTest::addColumn<QString>("record");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("flashed");

    // refused before any device is spoken to
    QTest::newRow("a folder") << "." << 2 << "cannot write the record file ." << false;
    QTest::newRow("no such folder")
        << "/nonexistent/units.jsonl" << 2 << "cannot write the record file /nonexistent" << false;
    // opens, then every write fails: the run goes on and fails
    QTest::newRow("a full disk") << "/dev/full" << 1
                                 << "the result of this port was not recorded in /dev/full: "
                                 << true;
}

void TestCli::recordThatCannotBeWritten()
{
    QFETCH(QString, record);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(bool, flashed);

    QTemporaryDir dir;
    Device device;
    Cli cli({QStringLiteral("flash"), QStringLiteral("--record"), record, QStringLiteral("--port"),
             device.path, QStringLiteral("--version"), QStringLiteral("1"),
             binFile(dir, image(500))});
    // The expected code tells a refused run (2) from a run that flashed but could not record (1).
    QCOMPARE(cli.finish(), code);
    QVERIFY2(cli.err.contains(message.toUtf8()), cli.err);
    // imageCrc waits 5 s when an image is expected and only 200 ms when it is not, so the rows
    // that should send nothing stay short. The check needs the CRC to be there or not, as flashed
    // says.
    QCOMPARE(!device.imageCrc(flashed ? 5000 : 200).isEmpty(), flashed);
    if (!flashed)
        QVERIFY(device.received().isEmpty());
}

void TestCli::identifyShowsWhatChanged_data()
{
    // options sets the simulated device's behaviour. result is the expected start of the text
    // result, and changed is the expected change line; an empty string means no such line.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("result"); // the text result
    QTest::addColumn<QString>("changed");

    QTest::newRow("a new revision and name")
        << QStringList{"--revision-after-download", "1.6", "--name-after-download",
                       "LX-240 firmware 1.7"}
        << "ok"
        << "active version 1 -> 2, revision 1.5 -> 1.6, version 2 name LX-240 firmware 1.6 "
           "(update) -> LX-240 firmware 1.7";
    // the restart, select, enable, monitor off, 13 blocks and the done frame are answered
    QTest::newRow("no report after the download")
        << QStringList{"--silent-after", "18"} << "ok (no report after the download)" << QString();
}

void TestCli::identifyShowsWhatChanged()
{
    QFETCH(QStringList, options);
    QFETCH(QString, result);
    QFETCH(QString, changed);

    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("units.jsonl"));
    Device device(options);
    Cli cli({QStringLiteral("flash"), QStringLiteral("--identify"), QStringLiteral("--record"),
             record, QStringLiteral("--port"), device.path, QStringLiteral("--version"),
             QStringLiteral("2"), binFile(dir, image(100))});
    QCOMPARE(cli.finish(), 0);
    // Two spaces must follow the result text, which also stops the first row's "ok" from matching
    // the second row's longer result.
    QVERIFY2(cli.resultFor(device.path).startsWith(result + QStringLiteral("  ")), cli.out);

    // Read Contents before the download and after its done frame
    const QByteArrayList frames = device.received();
    // The first frame on the line must be the read before the download.
    QCOMPARE(frames.first(), QByteArray("01 b0 04 b5"));
    const qsizetype done = indexOf(frames, "01 b0 01 b2");
    QVERIFY(done > 0);
    // The frame right after the done frame must repeat that read, so the after-read follows the
    // end of the download. value() gives an empty array if nothing follows.
    QCOMPARE(frames.value(done + 1), QByteArray("01 b0 04 b5"));

    // value(0) gives an empty object if the record is missing, and then the field checks below
    // fail.
    const QJsonObject line = recordLines(record).value(0);
    const QJsonObject before = line[QStringLiteral("before")].toObject();
    QCOMPARE(before[QStringLiteral("active_version")].toInt(), 1);
    QCOMPARE(before[QStringLiteral("revision")].toString(), QStringLiteral("1.5"));
    // names[1] is the second name in the list; the row's data shows it is the version 2 name.
    QCOMPARE(before[QStringLiteral("names")][1].toString(),
             QStringLiteral("LX-240 firmware 1.6 (update)"));
    if (changed.isEmpty()) {
        // With no report after the download, "after" must be absent rather than filled with the
        // old values.
        QCOMPARE(line[QStringLiteral("after")], QJsonValue());
        // No change line may be printed: the pattern looks for a line indented by two spaces that
        // starts with the port and a colon.
        QVERIFY(!cli.out.contains("\n  " + device.path.toUtf8() + ": ")); // nothing to compare
        return;
    }
    const QJsonObject after = line[QStringLiteral("after")].toObject();
    QCOMPARE(after[QStringLiteral("active_version")].toInt(), 2);
    QCOMPARE(after[QStringLiteral("revision")].toString(), QStringLiteral("1.6"));
    QCOMPARE(after[QStringLiteral("names")][1].toString(), QStringLiteral("LX-240 firmware 1.7"));
    // The change line is the port indented by two spaces, a colon and the change text, ending with
    // a newline.
    QVERIFY2(cli.out.contains(QStringLiteral("  %1: %2\n").arg(device.path, changed).toUtf8()),
             cli.out);
}

void TestCli::repeatedRequestsAreNotAnswered_data()
{
    // Both rows make the device ask for blocks more than once. A block sent for a repeated request
    // would fail under --strict-blocks.
    QTest::addColumn<QStringList>("options");

    QTest::newRow("two requests back to back") << QStringList{"--double-requests"};
    QTest::newRow("a request held behind noise, then three re-asks")
        << QStringList{"--hold-request", "5", "--request-timeout", "200"};
}

// A device that takes only the blocks it asked for, storing each for a while, gets every
// block once and in order.
void TestCli::repeatedRequestsAreNotAnswered()
{
    QFETCH(QStringList, options);

    QTemporaryDir dir;
    const QString received = dir.filePath(QStringLiteral("received.bin"));
    // --strict-blocks takes only blocks that were asked for. --block-delay-us 5000 makes each
    // block take 5 ms to store, which gives time for repeated requests to arrive.
    Device device(options + QStringList{QStringLiteral("--strict-blocks"),
                                        QStringLiteral("--block-delay-us"), QStringLiteral("5000"),
                                        QStringLiteral("--image-out"), received});
    // 400 bytes make 50 blocks of 8.
    const QByteArray data = image(400);
    Cli cli({QStringLiteral("flash"), QStringLiteral("--json"), QStringLiteral("--port"),
             device.path, QStringLiteral("--version"), QStringLiteral("1"), binFile(dir, data)});
    QCOMPARE(cli.finish(), 0);
    // The device must have finished the download, and the stored bytes must be exactly the image.
    QVERIFY(!device.imageCrc().isEmpty());
    QCOMPARE(fileBytes(received), data);
    // The JSON must count the repeated requests it saw; more than zero shows they happened and
    // were counted.
    QVERIFY(QJsonDocument::fromJson(
                cli.out)[QStringLiteral("ports")][0][QStringLiteral("repeated_requests")]
                .toInt() > 0);
}

// An adapter pulled and plugged in again (its by-id link back) is flashed again from the
// start.
void TestCli::retryOnAPortThatComesBack()
{
    QTemporaryDir dir;
    // The port is named only by this link, as with an adapter's /dev/serial/by-id path.
    const QString link = dir.filePath(QStringLiteral("unit"));
    const QString received = dir.filePath(QStringLiteral("received.bin"));
    auto first = std::make_unique<Device>(
        QStringList{QStringLiteral("--pace"), QStringLiteral("--link"), link});
    const QByteArray data = image(16000);
    // The 3 s stall timeout leaves time to replace the device before the first attempt is given
    // up.
    Cli cli({QStringLiteral("flash"), QStringLiteral("--json"), QStringLiteral("--retry"),
             QStringLiteral("1"), QStringLiteral("--port"), link, QStringLiteral("--version"),
             QStringLiteral("1"), QStringLiteral("--stall-timeout"), QStringLiteral("3"),
             binFile(dir, data)});
    // Waits until more than 20 frames have arrived, so the first attempt is well into the download
    // when the device goes.
    QTRY_VERIFY_WITH_TIMEOUT(first->received().size() > 20, 10000);
    first.reset();
    // The link must be gone before the second device makes it again, so the program sees the port
    // disappear and then come back.
    QVERIFY(!QFile::exists(link));
    // A fresh device behind the same link. It is the only one with --image-out, so the stored
    // image can only come from the second attempt.
    Device again({QStringLiteral("--link"), link, QStringLiteral("--image-out"), received});
    QCOMPARE(cli.finish(60000), 0);
    // The second attempt starts from the beginning, so the stored image equals the whole input.
    QCOMPARE(fileBytes(received), data);
    const QJsonObject port =
        QJsonDocument::fromJson(cli.out)[QStringLiteral("ports")][0].toObject();
    QCOMPARE(port[QStringLiteral("attempts")].toInt(), 2);
    // The earlier attempt is recorded as a lost port.
    QCOMPARE(port[QStringLiteral("earlier_attempts")][0][QStringLiteral("result")].toString(),
             QStringLiteral("lost port"));
}

// Builds main() around a QCoreApplication without a GUI and runs every private slot of TestCli.
// The .moc include is needed because a Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
