#include "Alert.h"
#include "BlockIntervals.h"
#include "Bytes.h"
#include "FakeSysfs.h"
#include "Flash.h"
#include "Link.h"
#include "PortInventory.h"
#include "Progress.h"
#include "Pty.h"
#include "Records.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

// One port's download in quillet-cli, against a device the test plays at the master side
// of a pseudo-terminal. Time is the heartbeat's: the test calls the tick.
namespace {

const QByteArray kAck = bytes("100111");
const QByteArray kRequest = bytes("11b001c2");

// The next frame the device receives, as spaced hex; empty when nothing was sent.
QByteArray nextFrame(Pty& device, int timeoutMs = 2000)
{
    const QByteArray first = device.read(1, timeoutMs);
    if (first.isEmpty())
        return {};
    const int length = (static_cast<std::uint8_t>(first[0]) & 0x0F) + 3;
    return (first + device.read(length - 1)).toHex(' ');
}

// Nothing has been sent. Frames go out at once, so a short look is enough: the pseudo-
// terminal hands them over within microseconds.
bool silent(Pty& device)
{
    return device.read(1, 20).isEmpty();
}

void ticks(Flash& flash, int count)
{
    for (int i = 0; i < count; ++i)
        flash.tick();
}

// The device answers with frame; the test waits until the program has taken it in.
void answer(Flash& flash, Pty& device, const QByteArray& frame)
{
    QSignalSpy received(&flash.link(), &Link::frameReceived);
    device.write(frame);
    QTRY_COMPARE(received.size(), 1);
}

// Select and Enable acknowledged: the program switches the monitor off and sends the
// first block.
void reachDownload(Flash& flash, Pty& device)
{
    flash.start();
    QCOMPARE(nextFrame(device), QByteArray("02 b0 08 01 bb"));
    answer(flash, device, kAck);
    ticks(flash, 2);
    QCOMPARE(nextFrame(device), QByteArray("01 b0 00 b1"));
    answer(flash, device, kAck);
    ticks(flash, 2);
    QCOMPARE(nextFrame(device), QByteArray("02 b0 0b 00 bd"));
    QVERIFY(flash.downloading());
}

} // namespace

class TestFlash : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void runsAsTheOperatorDoes();
    void waitsAsTheConsoleDoes_data();
    void waitsAsTheConsoleDoes();
    void stallRestartsTheDevice();
    void garbledAnswerIsAskedForAgain_data();
    void garbledAnswerIsAskedForAgain();
    void noValidAnswerSaysWhatCame_data();
    void noValidAnswerSaysWhatCame();
    void givingUpOnEnableRestartsTheDevice();
    void requestAlreadyInIsNotAnsweredAgain_data();
    void requestAlreadyInIsNotAnsweredAgain();
    void interrupt_data();
    void interrupt();
    void lostPortEndsOnlyItsDownload();
    void plainProgressEveryTenPercent();
    void liveProgressRedrawsAtMostEveryOtherTick();
    void liveLinesFitTheTerminal_data();
    void liveLinesFitTheTerminal();
    void blockIntervals_data();
    void blockIntervals();
    void portTable();
    void portDrivers();
    void eventCharacterTheRequestsNeed_data();
    void eventCharacterTheRequestsNeed();
    void endOfTheDownload_data();
    void endOfTheDownload();
    void endpointReportsTheCause_data();
    void endpointReportsTheCause();
    void recordsSince_data();
    void recordsSince();
    void recordsFilteredNewestLast();

private:
    QElapsedTimer m_clock;
};

void TestFlash::init()
{
    m_clock.start();
}

void TestFlash::runsAsTheOperatorDoes()
{
    Pty device;
    Flash flash(device.slavePath(), bytes("0102030405060708090a"), 1, 100, m_clock);

    flash.start();
    QCOMPARE(nextFrame(device), QByteArray("02 b0 08 01 bb")); // "Version 2"
    answer(flash, device, kAck);
    flash.tick();
    QVERIFY(silent(device)); // the console's keys come back two ticks after the answer
    flash.tick();
    QCOMPARE(nextFrame(device), QByteArray("01 b0 00 b1"));
    answer(flash, device, kAck);
    ticks(flash, 2);
    QCOMPARE(nextFrame(device), QByteArray("02 b0 0b 00 bd"));
    QCOMPARE(nextFrame(device), QByteArray("09 b0 01 01 02 03 04 05 06 07 08 de"));
    QVERIFY(silent(device)); // the device paces the download

    answer(flash, device, kRequest);
    QCOMPARE(nextFrame(device), QByteArray("03 b0 01 09 0a c7"));
    QCOMPARE(flash.sent(), 10);
    answer(flash, device, kRequest);
    QCOMPARE(nextFrame(device), QByteArray("01 b0 01 b2"));
    QVERIFY(flash.timing().doneSent);
    answer(flash, device, kAck); // the device heard the end
    ticks(flash, 2);
    QCOMPARE(flash.outcome(), Flash::Outcome::Ok);

    answer(flash, device, kRequest); // after the download: nothing to answer it from
    QVERIFY(silent(device));
}

void TestFlash::waitsAsTheConsoleDoes_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<bool>("answered");

    QTest::newRow("acknowledge") << kAck << 2 << true;
    QTest::newRow("status") << bytes("18b0060100010509122515") << 2 << true;
    QTest::newRow("lamp report is no answer") << bytes("14b90a010000d8") << 100 << false;
    QTest::newRow("silence") << QByteArray() << 100 << false;
}

void TestFlash::waitsAsTheConsoleDoes()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, ticks);
    QFETCH(bool, answered);

    Pty device;
    Flash flash(device.slavePath(), QByteArray(16, 'x'), 0, 100, m_clock);
    flash.start();
    QCOMPARE(nextFrame(device), QByteArray("02 b0 08 00 ba"));
    if (!reply.isEmpty())
        answer(flash, device, reply);

    ::ticks(flash, ticks - 1);
    QVERIFY(silent(device));
    QVERIFY(!flash.finished());
    flash.tick();
    if (answered) {
        QCOMPARE(nextFrame(device), QByteArray("01 b0 00 b1"));
        QVERIFY(!flash.finished());
    } else {
        QVERIFY(silent(device));
        QCOMPARE(flash.outcome(), Flash::Outcome::NoAnswer);
        QCOMPARE(flash.reason(), QStringLiteral("no answer to select version 1"));
    }
}

void TestFlash::stallRestartsTheDevice()
{
    Pty device;
    Flash flash(device.slavePath(), QByteArray(20, '\0'), 1, 10, m_clock);
    reachDownload(flash, device);
    QCOMPARE(nextFrame(device), QByteArray("09 b0 01 00 00 00 00 00 00 00 00 ba"));

    ticks(flash, 9);
    answer(flash, device, kRequest); // in time: the watch starts again
    QVERIFY(!nextFrame(device).isEmpty());
    ticks(flash, 9);
    QVERIFY(silent(device));
    QVERIFY(!flash.finished());

    flash.tick();
    QCOMPARE(nextFrame(device), QByteArray("01 b0 04 b5"));
    QCOMPARE(flash.outcome(), Flash::Outcome::Stalled);
    // the device may not have taken every byte sent
    QCOMPARE(flash.reason(), QStringLiteral("stalled after 16 of 20 bytes sent"));
    // the download's own time ends with its last block, not with the stall's wait
    const Flash::Timing& timing = flash.timing();
    QCOMPARE(flash.downloadSeconds(),
             static_cast<double>(*timing.lastBlock - *timing.firstBlock) / 1e9);
    answer(flash, device, kRequest); // too late: the download is over
    QVERIFY(silent(device));
}

void TestFlash::garbledAnswerIsAskedForAgain_data()
{
    QTest::addColumn<int>("step");           // 0: select version, 1: enable download
    QTest::addColumn<QByteArray>("garbled"); // what reaches the program of the answer

    QTest::newRow("select, bad checksum") << 0 << bytes("100112");
    QTest::newRow("enable, bad checksum") << 1 << bytes("100112");
    // a noise byte announcing a frame longer than what follows holds the answer back
    QTest::newRow("select, behind noise") << 0 << bytes("1135b9100111");
    QTest::newRow("enable, behind noise") << 1 << bytes("1135b9100111");
}

// The device's answer came garbled: a second on, the command goes again, and the device's
// answer to that is taken, all within the console's one wait of 5 s.
void TestFlash::garbledAnswerIsAskedForAgain()
{
    QFETCH(int, step);
    QFETCH(QByteArray, garbled);

    Pty device;
    Flash flash(device.slavePath(), QByteArray(16, 'x'), 0, 100, m_clock);
    const QList<QByteArray> commands{"02 b0 08 00 ba", "01 b0 00 b1"};
    flash.start();
    QCOMPARE(nextFrame(device), commands[0]);
    if (step == 1) {
        answer(flash, device, kAck);
        ticks(flash, 2);
        QCOMPARE(nextFrame(device), commands[1]);
    }
    const QByteArray command = commands[step];
    const QByteArray next = step == 0 ? commands[1] : QByteArray("02 b0 0b 00 bd");

    device.write(garbled);
    QTRY_VERIFY(flash.link().noFrameBytes() > 0);
    ticks(flash, 19);
    QVERIFY(silent(device)); // not before a second has passed
    int ticked = 19;
    int sentAgain = 0;
    QByteArray sent;
    while (ticked < 100) {
        flash.tick();
        ++ticked;
        sent = nextFrame(device, 20);
        if (sent.isEmpty())
            continue;
        if (sent != command)
            break;
        ++sentAgain;
        // the device answers the command again as it did; the program takes it in
        QSignalSpy frames(&flash.link(), &Link::frameReceived);
        const qint64 before = flash.link().noFrameBytes();
        device.write(kAck);
        QTRY_VERIFY(frames.size() > 0 || flash.link().noFrameBytes() != before);
    }
    QVERIFY2(sent == next, sent.constData());
    QVERIFY(sentAgain >= 1);
    QCOMPARE(flash.commandsResent(), sentAgain);
    QVERIFY(!flash.finished());
}

void TestFlash::noValidAnswerSaysWhatCame_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("sentAgain");

    QTest::newRow("silence") << QByteArray() << "no answer to select version 1" << 0;
    // 10 starts a frame of three whose sum is not 12; 01 announces four, of which two came
    QTest::newRow("bad checksum")
        << bytes("100112")
        << "no valid answer to select version 1: 3 bytes received that were no frame" << 4;
    QTest::newRow("noise")
        << bytes("fffefdfcfbfaf9f8f7f6f5f4f3f2")
        << "no valid answer to select version 1: 14 bytes received that were no frame" << 4;
}

void TestFlash::noValidAnswerSaysWhatCame()
{
    QFETCH(QByteArray, received);
    QFETCH(QString, reason);
    QFETCH(int, sentAgain);

    Pty device;
    Flash flash(device.slavePath(), QByteArray(16, 'x'), 0, 100, m_clock);
    flash.start();
    QCOMPARE(nextFrame(device), QByteArray("02 b0 08 00 ba"));
    if (!received.isEmpty()) {
        device.write(received);
        QTRY_COMPARE(flash.link().noFrameBytes(), received.size());
    }
    int resent = 0;
    for (int i = 0; i < 100; ++i) {
        flash.tick();
        while (nextFrame(device, 5) == "02 b0 08 00 ba")
            ++resent;
    }
    QCOMPARE(flash.outcome(), Flash::Outcome::NoAnswer);
    QCOMPARE(flash.reason(), reason);
    QCOMPARE(resent, sentAgain); // once a second while the wait lasts, and never on silence
}

// A device that took the enable is armed for a download: when its answer never comes it is
// restarted, as a stall restarts it.
void TestFlash::givingUpOnEnableRestartsTheDevice()
{
    Pty device;
    Flash flash(device.slavePath(), QByteArray(16, 'x'), 1, 100, m_clock);
    flash.start();
    QCOMPARE(nextFrame(device), QByteArray("02 b0 08 01 bb"));
    answer(flash, device, kAck);
    ticks(flash, 2);
    QCOMPARE(nextFrame(device), QByteArray("01 b0 00 b1"));
    ticks(flash, 99);
    QVERIFY(silent(device));
    flash.tick();
    QCOMPARE(nextFrame(device), QByteArray("01 b0 04 b5"));
    QCOMPARE(flash.outcome(), Flash::Outcome::NoAnswer);
    QCOMPARE(flash.reason(), QStringLiteral("no answer to enable download"));
}

void TestFlash::requestAlreadyInIsNotAnsweredAgain_data()
{
    // What the device writes, one piece after another; the program takes each in before
    // the next comes. The requests of the last piece arrive together.
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<int>("repeats");

    QTest::newRow("two requests back to back") << QList<QByteArray>{kRequest + kRequest} << 1;
    // 1C announces fifteen bytes: the request waits behind it until the third asking again
    QTest::newRow("held behind noise, then three re-asks")
        << QList<QByteArray>{bytes("1c") + kRequest, kRequest, kRequest, kRequest} << 3;
}

// A device asks for the next block once the last has reached it: requests that were in
// before the last block went out ask for that block again, and get nothing.
void TestFlash::requestAlreadyInIsNotAnsweredAgain()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(int, repeats);

    Pty device;
    Flash flash(device.slavePath(), bytes("0102030405060708090a0b0c0d0e0f101112"), 1, 100, m_clock);
    reachDownload(flash, device);
    QCOMPARE(nextFrame(device), QByteArray("09 b0 01 01 02 03 04 05 06 07 08 de"));

    QSignalSpy requests(&flash.link(), &Link::blockRequested);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const qint64 before = flash.link().noFrameBytes();
        device.write(pieces[i]);
        if (i + 1 < pieces.size()) // held: no frame yet
            QTRY_COMPARE(flash.link().noFrameBytes(), before + pieces[i].size());
    }
    QTRY_COMPARE(requests.size(), repeats + 1);
    QCOMPARE(nextFrame(device), QByteArray("09 b0 01 09 0a 0b 0c 0d 0e 0f 10 1e"));
    QVERIFY(silent(device)); // one block for the request, none for its repeats
    QCOMPARE(flash.repeatedRequests(), repeats);

    answer(flash, device, kRequest); // the device asks for the next block
    QCOMPARE(nextFrame(device), QByteArray("03 b0 01 11 12 d7"));
    answer(flash, device, kRequest);
    QCOMPARE(nextFrame(device), QByteArray("01 b0 01 b2"));
    QCOMPARE(flash.sent(), 18);
}

void TestFlash::interrupt_data()
{
    QTest::addColumn<int>("acknowledged"); // how many of Select and Enable were answered
    QTest::addColumn<QByteArray>("restart");

    QTest::newRow("selecting: nothing to stop") << 0 << QByteArray();
    QTest::newRow("enabling") << 1 << QByteArray("01 b0 04 b5");
    QTest::newRow("downloading") << 2 << QByteArray("01 b0 04 b5");
}

void TestFlash::interrupt()
{
    QFETCH(int, acknowledged);
    QFETCH(QByteArray, restart);

    Pty device;
    Flash flash(device.slavePath(), QByteArray(64, 'x'), 0, 100, m_clock);
    flash.start();
    for (int i = 0; i < acknowledged; ++i) {
        answer(flash, device, kAck);
        ticks(flash, 2);
    }
    while (!nextFrame(device, 50).isEmpty()) {
    }

    flash.interrupt();

    QCOMPARE(nextFrame(device, 50), restart);
    QCOMPARE(flash.outcome(), Flash::Outcome::Interrupted);
}

void TestFlash::lostPortEndsOnlyItsDownload()
{
    Pty pulled;
    Pty kept;
    Flash first(pulled.slavePath(), QByteArray(64, 'x'), 1, 100, m_clock);
    Flash second(kept.slavePath(), QByteArray(64, 'x'), 1, 100, m_clock);
    reachDownload(first, pulled);
    reachDownload(second, kept);

    pulled.hangUp();
    QTRY_COMPARE(first.outcome(), Flash::Outcome::LostPort);
    QVERIFY(first.reason().startsWith(QLatin1String("lost at byte 8 of 64")));

    QVERIFY(!second.finished());
    QVERIFY(!nextFrame(kept).isEmpty());
    answer(second, kept, kRequest);
    QVERIFY(!nextFrame(kept).isEmpty());
    QCOMPARE(second.sent(), 16);
}

void TestFlash::plainProgressEveryTenPercent()
{
    Pty device;
    Flash flash(device.slavePath(), QByteArray(36, 'x'), 1, 100, m_clock);
    QByteArray written;
    Progress progress(Progress::Mode::Plain, [&written](const QByteArray& b) { written += b; });
    progress.add(&flash);
    connect(&flash, &Flash::blockSent, this, [&progress] { progress.blockSent(0); });

    reachDownload(flash, device);
    while (flash.downloading())
        answer(flash, device, kRequest);

    // 8, 16, 24, 32 and 36 bytes of 36: 22, 44, 66, 88 and 100 %
    const QString port = device.slavePath();
    QCOMPARE(QString::fromUtf8(written),
             QStringLiteral("%1: 20 % (8 of 36 bytes)\n%1: 40 % (16 of 36 bytes)\n"
                            "%1: 60 % (24 of 36 bytes)\n%1: 80 % (32 of 36 bytes)\n"
                            "%1: 100 % (36 of 36 bytes)\n")
                 .arg(port));
}

void TestFlash::liveProgressRedrawsAtMostEveryOtherTick()
{
    Pty first;
    Pty second;
    Flash a(first.slavePath(), QByteArray(16, 'x'), 1, 100, m_clock);
    Flash b(second.slavePath(), QByteArray(16, 'x'), 1, 100, m_clock);
    QList<QByteArray> writes;
    Progress progress(Progress::Mode::Live, [&writes](const QByteArray& w) { writes.append(w); });
    progress.add(&a);
    progress.add(&b);

    progress.tick();
    QVERIFY(writes.isEmpty());
    progress.tick();
    QCOMPARE(writes.size(), 1);                 // both lines, drawn for the first time
    QVERIFY(writes[0].startsWith("\r\x1b[2K")); // no cursor movement the first time
    QCOMPARE(writes[0].count('\n'), 2);
    progress.tick();
    progress.tick();
    QCOMPARE(writes.size(), 1); // nothing changed, nothing drawn

    a.start();
    progress.tick();
    QCOMPARE(writes.size(), 1);
    progress.tick();
    QCOMPARE(writes.size(), 2); // redrawn in place: up two lines, each line cleared
    QVERIFY(writes[1].startsWith("\x1b[2A\r\x1b[2K"));
    QVERIFY(writes[1].contains("selecting version 2"));

    progress.clear(); // a message is written where the lines were
    QCOMPARE(writes.last(), QByteArray("\x1b[2A\r\x1b[J"));
    progress.finish();
    QVERIFY(writes.last().startsWith("\r\x1b[2K")); // drawn afresh below the message
    QCOMPARE(writes.last().count('\n'), 2);
}

void TestFlash::liveLinesFitTheTerminal_data()
{
    QTest::addColumn<int>("width"); // the terminal's columns; 0: no terminal limit

    QTest::newRow("80 columns") << 80;
    QTest::newRow("60 columns") << 60;
    QTest::newRow("no limit") << 0;
}

// With the /dev/serial/by-id names a production line uses, the figures still show: the
// names give way, from the left, since their tails tell the adapters apart.
void TestFlash::liveLinesFitTheTerminal()
{
    QFETCH(int, width);

    QTemporaryDir byId;
    Pty first;
    Pty second;
    const QString firstName =
        byId.filePath(QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"));
    const QString secondName =
        byId.filePath(QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BJ-if00-port0"));
    QVERIFY(QFile::link(first.slavePath(), firstName));
    QVERIFY(QFile::link(second.slavePath(), secondName));
    Flash a(firstName, QByteArray(7592, 'x'), 1, 100, m_clock);
    Flash b(secondName, QByteArray(7592, 'x'), 1, 100, m_clock);
    Progress progress(
        Progress::Mode::Live, [](const QByteArray&) {}, width);
    progress.add(&a);
    progress.add(&b);
    reachDownload(a, first);
    reachDownload(b, second);

    const QStringList lines = progress.liveLines();
    QCOMPARE(lines.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QString& line = lines[i];
        if (width > 0)
            QVERIFY2(line.size() < width, qPrintable(line)); // the last column stays free
        else
            QVERIFY(line.startsWith(i == 0 ? firstName : secondName));
        QVERIFY2(line.contains(QLatin1String("8 of 7592 bytes    0 %  ")), qPrintable(line));
        QVERIFY2(
            line.contains(i == 0 ? QLatin1String("BI-if00-port0") : QLatin1String("BJ-if00-port0")),
            qPrintable(line));
    }
    QCOMPARE(lines[0].indexOf(QLatin1String(" 8 of")), lines[1].indexOf(QLatin1String(" 8 of")));
}

void TestFlash::blockIntervals_data()
{
    QTest::addColumn<QList<qint64>>("microseconds");
    QTest::addColumn<double>("p50");
    QTest::addColumn<double>("p99");
    QTest::addColumn<double>("max");

    QTest::newRow("none") << QList<qint64>{} << 0.0 << 0.0 << 0.0;
    // the top of the 10 us step, but never beyond the longest interval
    QTest::newRow("one step") << QList<qint64>{5004, 5006, 5001} << 5.006 << 5.006 << 5.006;
    // 99 blocks at 5 ms and one at 16 ms: the slow one is the 1 % beyond p99
    QList<qint64> oneSlow(99, 5000);
    oneSlow.append(16000);
    QTest::newRow("one slow block") << oneSlow << 5.01 << 5.01 << 16.0;
    oneSlow.append(16000);
    QTest::newRow("two slow blocks") << oneSlow << 5.01 << 16.0 << 16.0;
    QTest::newRow("beyond the histogram") << QList<qint64>{250000} << 250.0 << 250.0 << 250.0;
}

void TestFlash::blockIntervals()
{
    QFETCH(QList<qint64>, microseconds);
    QFETCH(double, p50);
    QFETCH(double, p99);
    QFETCH(double, max);

    BlockIntervals intervals;
    for (const qint64 us : microseconds)
        intervals.add(us * 1000);
    QCOMPARE(intervals.quantileMs(0.5), p50);
    QCOMPARE(intervals.quantileMs(0.99), p99);
    QCOMPARE(intervals.maxMs(), max);
}

void TestFlash::portTable()
{
    Pty adapter;
    QTemporaryDir byId;
    const QString link =
        byId.filePath(QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"));
    QVERIFY(QFile::link(adapter.slavePath(), link));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), byId.filePath(QStringLiteral("other"))));
    QCOMPARE(PortInventory::stableLink(adapter.slavePath(), byId.path()), link);
    QCOMPARE(PortInventory::stableLink(QStringLiteral("/dev/zero"), byId.path()), QString());

    const QList<QJsonObject> ports{
        {{"name", "ttyUSB0"}, {"path", "/dev/ttyUSB0"}, {"manufacturer", "FTDI"}},
        {{"name", "ttyS0"}, {"path", "/dev/ttyS0"}, {"manufacturer", ""}}};
    const QList<PortInventory::Column> columns{
        {"NAME", "name"}, {"MANUFACTURER", "manufacturer"}, {"PATH", "path"}};
    QCOMPARE(PortInventory::table(ports, columns),
             (QStringList{"NAME     MANUFACTURER  PATH", "ttyUSB0  FTDI          /dev/ttyUSB0",
                          "ttyS0    -             /dev/ttyS0"}));
}

// What drives each port, as `ports` shows it: driver, and an FTDI adapter's latency timer.
void TestFlash::portDrivers()
{
    FakeSysfs sysfs;
    sysfs.addPort(QStringLiteral("ttyUSB0"), QStringLiteral("usb-serial"),
                  QStringLiteral("ftdi_sio"), "16\n");
    sysfs.addPort(QStringLiteral("ttyACM0"), QStringLiteral("usb"), QStringLiteral("cdc_acm"));
    const auto facts = [&sysfs](const char* path) {
        return PortInventory::driverFacts(QString::fromLatin1(path), sysfs.root());
    };
    QCOMPARE(facts("/dev/ttyUSB0"),
             (QJsonObject{{"driver", "ftdi_sio"}, {"usb", true}, {"latency_timer_ms", 16}}));
    QCOMPARE(
        facts("/dev/ttyACM0"),
        (QJsonObject{{"driver", "cdc_acm"}, {"usb", true}, {"latency_timer_ms", QJsonValue()}}));
    QCOMPARE(facts("/dev/pts/7"),
             (QJsonObject{{"driver", ""}, {"usb", false}, {"latency_timer_ms", QJsonValue()}}));

    QJsonObject ftdi = facts("/dev/ttyUSB0");
    ftdi.insert(QStringLiteral("name"), QStringLiteral("ttyUSB0"));
    QJsonObject acm = facts("/dev/ttyACM0");
    acm.insert(QStringLiteral("name"), QStringLiteral("ttyACM0"));
    QList<PortInventory::Column> columns = PortInventory::columns();
    columns.erase(std::remove_if(columns.begin(), columns.end(),
                                 [](const auto& column) {
                                     return column.header != QLatin1String("NAME") &&
                                            column.header != QLatin1String("DRIVER") &&
                                            column.header != QLatin1String("LATENCY");
                                 }),
                  columns.end());
    QCOMPARE(PortInventory::table({ftdi, acm}, columns),
             (QStringList{"NAME     DRIVER    LATENCY", "ttyUSB0  ftdi_sio  16 ms",
                          "ttyACM0  cdc_acm   -"}));
}

void TestFlash::eventCharacterTheRequestsNeed_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("lastByte");
    QTest::addColumn<QString>("note");

    QTest::newRow("11 B0 01 C2, as the udev rule expects") << kRequest << 0xC2 << QString();
    // A device whose request carries one more byte ends in another checksum.
    QTest::newRow("12 B0 01 05 C8")
        << bytes("12b00105c8") << 0xC8
        << "block requests end in 0xC8: through an FTDI adapter this port needs event "
           "character 0xC8, not the 0xC2 of the shipped udev rule";
}

// The first block request is looked at: an adapter's event character must be its last byte.
void TestFlash::eventCharacterTheRequestsNeed()
{
    QFETCH(QByteArray, request);
    QFETCH(int, lastByte);
    QFETCH(QString, note);
    Pty device;
    Flash flash(device.slavePath(), bytes("0102030405060708090a"), 1, 100, m_clock);
    reachDownload(flash, device);
    QVERIFY(!flash.requestEnd());
    QCOMPARE(nextFrame(device), QByteArray("09 b0 01 01 02 03 04 05 06 07 08 de"));

    answer(flash, device, request);

    QCOMPARE(nextFrame(device), QByteArray("03 b0 01 09 0a c7")); // a block request all the same
    QCOMPARE(flash.requestEnd().value_or(0), lastByte);
    QCOMPARE(flash.eventCharacterNote(), note);
}

void TestFlash::endOfTheDownload_data()
{
    QTest::addColumn<QByteArray>("reply"); // the device's word after the done frame
    QTest::addColumn<QString>("instead");  // what happens instead of the wait's ticks
    QTest::addColumn<int>("ticks");        // ticks until the wait ends
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QVariant>("acknowledged");
    QTest::addColumn<QString>("result");

    QTest::newRow("acknowledged") << kAck << "" << 2 << static_cast<int>(Flash::Outcome::Ok)
                                  << QVariant(true) << "ok";
    QTest::newRow("a status is an answer too")
        << bytes("18b0060100010509122515") << "" << 2 << static_cast<int>(Flash::Outcome::Ok)
        << QVariant(true) << "ok";
    QTest::newRow("silent") << QByteArray() << "" << 100 << static_cast<int>(Flash::Outcome::Ok)
                            << QVariant(false) << "ok (end not acknowledged)";
    QTest::newRow("lost while waiting")
        << QByteArray() << "hang up" << 0 << static_cast<int>(Flash::Outcome::LostPort)
        << QVariant() << "lost port";
    // The image is all there: nothing to abandon, so no restart frame.
    QTest::newRow("interrupted while waiting")
        << QByteArray() << "interrupt" << 0 << static_cast<int>(Flash::Outcome::Interrupted)
        << QVariant() << "interrupted";
}

// The done frame is the download's last word, but no answer to it is promised: the wait
// after it is the console's (100 ticks, 2 after an answer), and the result says whether
// the device answered.
void TestFlash::endOfTheDownload()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, instead);
    QFETCH(int, ticks);
    QFETCH(int, outcome);
    QFETCH(QVariant, acknowledged);
    QFETCH(QString, result);

    Pty device;
    Flash flash(device.slavePath(), bytes("0102030405060708"), 1, 100, m_clock);
    reachDownload(flash, device);
    QCOMPARE(nextFrame(device), QByteArray("09 b0 01 01 02 03 04 05 06 07 08 de"));
    answer(flash, device, kRequest);
    QCOMPARE(nextFrame(device), QByteArray("01 b0 01 b2"));
    QVERIFY(!flash.finished());
    QVERIFY(!flash.endAcknowledged());

    if (!reply.isEmpty())
        answer(flash, device, reply);
    if (instead == QLatin1String("hang up")) {
        device.hangUp();
        QTRY_VERIFY(flash.finished());
    } else if (instead == QLatin1String("interrupt")) {
        flash.interrupt();
    } else {
        ::ticks(flash, ticks - 1);
        QVERIFY(!flash.finished());
        flash.tick();
    }

    QCOMPARE(static_cast<int>(flash.outcome()), outcome);
    QCOMPARE(flash.endAcknowledged().has_value(), acknowledged.isValid());
    if (acknowledged.isValid())
        QCOMPARE(*flash.endAcknowledged(), acknowledged.toBool());
    QCOMPARE(flash.resultText(), result);
    QCOMPARE(flash.sent(), 8);
    QVERIFY(silent(device)); // nothing after the done frame: no restart, no second done
}

void TestFlash::endpointReportsTheCause_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("cause");
    QTest::addColumn<QString>("reason"); // what the system's words hold; empty: anything

    QTest::newRow("missing") << "missing" << static_cast<int>(PortFailure::Cause::Missing)
                             << "No such file or directory";
    QTest::newRow("in use") << "busy" << static_cast<int>(PortFailure::Cause::InUse) << "";
    QTest::newRow("lost") << "lost" << static_cast<int>(PortFailure::Cause::Lost) << "";
}

// The endpoint says what went wrong and leaves the advice to the front end: a command
// line's link shows no message box and keeps the cause and the port.
void TestFlash::endpointReportsTheCause()
{
    QFETCH(QString, situation);
    QFETCH(int, cause);
    QFETCH(QString, reason);

    QStringList alerts;
    const Alert::Handler previous =
        Alert::install([&alerts](const QString& text, const QString&) { alerts.append(text); });
    Pty device;
    const QString path = situation == QLatin1String("missing")
                             ? QStringLiteral("/dev/quillet-no-such-port")
                             : device.slavePath();
    Link other(path);
    Link link(path);
    QSignalSpy failed(&link.endpoint(), &p2serial::failed);
    QSignalSpy lost(&link, &Link::lost);
    // A serial port's open ends at once.
    if (situation == QLatin1String("busy")) {
        other.open();
        QVERIFY(other.isOpen());
        link.open();
        QVERIFY(!link.isOpen());
    } else if (situation == QLatin1String("missing")) {
        link.open();
        QVERIFY(!link.isOpen());
    } else {
        link.open();
        QVERIFY(link.isOpen());
        QCOMPARE(link.portFailure().cause, PortFailure::Cause::None);
        device.hangUp();
        QTRY_COMPARE(lost.size(), 1);
    }
    Alert::install(previous);

    QCOMPARE(failed.size(), 1);
    const auto failure = failed.at(0).at(0).value<PortFailure>();
    QCOMPARE(static_cast<int>(failure.cause), cause);
    QCOMPARE(failure.port, path);
    QVERIFY2(failure.reason.contains(reason), qPrintable(failure.reason));
    QCOMPARE(static_cast<int>(link.portFailure().cause), cause);
    QVERIFY2(!link.failure().isEmpty(), qPrintable(failure.reason));
    QVERIFY2(alerts.isEmpty(), qPrintable(alerts.join(QLatin1Char(' '))));
}

void TestFlash::recordsSince_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("since"); // invalid: refused

    const QDateTime six(QDate(2026, 12, 13), QTime(6, 0), Qt::UTC);
    QTest::newRow("a day") << "2026-12-13" << QDateTime(QDate(2026, 12, 13), QTime(0, 0), Qt::UTC);
    QTest::newRow("a time without a zone is UTC") << "2026-12-13T06:00" << six;
    QTest::newRow("UTC") << "2026-12-13T06:00:00Z" << six;
    QTest::newRow("an offset") << "2026-12-13T08:00:00+02:00" << six;
    QTest::newRow("words") << "yesterday" << QDateTime();
}

void TestFlash::recordsSince()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, since);

    const QDateTime parsed = records::parseSince(text);
    QCOMPARE(parsed.isValid(), since.isValid());
    if (since.isValid())
        QCOMPARE(parsed.toUTC(), since);
}

// Two runs shared the file: their lines interleave; the table reads by when each ended.
void TestFlash::recordsFilteredNewestLast()
{
    const QByteArray file =
        R"({"started":"2026-12-13T06:00:00.000Z","ended":"2026-12-13T06:00:20.000Z","port":"/dev/ttyUSB0","by_id":"/dev/serial/by-id/usb-FTDI_A1-port0","usb_serial":"A1","result":"ok","reason":""}
{"started":"2026-12-13T06:00:05.000Z","ended":"2026-12-13T06:00:10.000Z","port":"/dev/ttyUSB1","by_id":null,"usb_serial":null,"result":"stalled","reason":"stalled after 8 of 16 bytes sent"}
{"started":"2026-12-13T06:00:00.000Z","ended":"2026-12-13T06
{"started":"2026-12-12T23:00:00.000Z","ended":"2026-12-12T23:00:30.000Z","port":"/dev/ttyUSB0","by_id":null,"usb_serial":"A1","result":"ok","reason":""}
)";
    const auto ports = [](const QList<records::Line>& lines) {
        QStringList names;
        for (const records::Line& line : lines)
            names << line.record[QStringLiteral("ended")].toString().mid(11, 8);
        return names;
    };

    QList<int> unreadable;
    const QList<records::Line> all = records::read(file, {}, &unreadable);
    QCOMPARE(unreadable, QList<int>{3}); // a line cut short is no record
    QCOMPARE(ports(all), (QStringList{"23:00:30", "06:00:10", "06:00:20"}));
    QVERIFY(all[1].text.startsWith(R"({"started":"2026-12-13T06:00:05.000Z")"));

    records::Filter unit;
    unit.port = QStringLiteral("A1"); // by the adapter's serial number
    QCOMPARE(ports(records::read(file, unit, nullptr)), (QStringList{"23:00:30", "06:00:20"}));
    unit.port = QStringLiteral("/dev/serial/by-id/usb-FTDI_A1-port0");
    QCOMPARE(ports(records::read(file, unit, nullptr)), QStringList{"06:00:20"});

    records::Filter today;
    today.since = records::parseSince(QStringLiteral("2026-12-13"));
    today.result = QStringLiteral("ok");
    QCOMPARE(ports(records::read(file, today, nullptr)), QStringList{"06:00:20"});

    const QStringList table = records::table(all);
    QCOMPARE(table.size(), 4);
    QVERIFY(table[0].startsWith(QLatin1String("ENDED (UTC)")));
    // a port is shown by its by-id link where it has one
    QVERIFY(table[3].contains(QLatin1String("/dev/serial/by-id/usb-FTDI_A1-port0")));
    QVERIFY(table[2].endsWith(QLatin1String("stalled  stalled after 8 of 16 bytes sent")));
}

QTEST_GUILESS_MAIN(TestFlash)
#include "tst_flash.moc"
