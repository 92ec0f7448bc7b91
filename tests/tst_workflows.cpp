/*
 * Drives the console (prefw) inside the test process: each test builds a World, clicks the
 * console's keys or calls its receive and display methods, and reads every frame the console
 * writes to the device end of the line as spaced hex through nextFrame. The helpers below build
 * checksummed device frames, .bin files with a 16384-byte header ahead of the image, and a Chooser
 * that answers the file dialogs. Most download tests keep the same order: start with a device,
 * makeReady to run out the countdown, Enable, File, Start, then answer each block request. The
 * device's requests come either as bytes written on the line or as direct rxdatarq calls. The
 * name, status, monitor and debug tests feed frames straight into Rxname, Dispversion, Dispmonitor
 * or p2serial1_parseinput, then compare what the console shows.
 */
#include "Bytes.h"
#include "Desktop.h"
#include "Startup.h"
#include "StopSignals.h"
#include "TrafficModel.h"
#include "VersionRadio.h"
#include "World.h"
#include "litkey.h"
#include "p2view.h"
#include "portselect.h"
#include "prefw.h"
#include "serialthread.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSerialPort>
#include <QStandardPaths>
#include <QTest>
#include <csignal>
#include <sys/stat.h>

namespace {

// Adds the frame's bytes modulo 256 and appends the sum as the last byte. For example, 01 B0 00
// gives 0x01+0xB0+0x00 = 0xB1, which is the enable frame 01 b0 00 b1 the tests expect. The frame
// is taken by value, so the caller's array is left as it was.
QByteArray withSum(QByteArray frame)
{
    std::uint8_t sum = 0;
    // std::as_const keeps the range-for on a const QByteArray, so the loop never makes the frame
    // detach its data.
    for (const char c : std::as_const(frame))
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    return frame.append(static_cast<char>(sum));
}

// Copies at most the first 21 bytes into a value-initialised p2sr::Frame, so the bytes after a
// short frame are zero. This is the form in which frames go straight into the console's parsing
// methods without crossing the serial line.
p2sr::Frame frameBuffer(const QByteArray& frame)
{
    p2sr::Frame buffer{};
    std::copy_n(frame.constData(), std::min<qsizetype>(frame.size(), 21), buffer.begin());
    return buffer;
}

// A version name chunk: version, offset, eight name bytes.
p2sr::Frame nameChunk(int version, int offset, const QByteArray& eight)
{
    // In every frame of these tests, the low nibble of the first byte counts the bytes between B0
    // and the checksum. Here that is 0xB = 11: 03, the version, the offset and eight name bytes.
    // With the checksum, each chunk is fourteen bytes.
    QByteArray frame = bytes("1bb003");
    frame.append(static_cast<char>(version));
    frame.append(static_cast<char>(offset));
    // leftJustified with truncation pads a short piece with zero bytes and cuts a long one, so
    // each chunk carries exactly eight name bytes.
    frame.append(eight.leftJustified(8, '\0', true));
    return frameBuffer(withSum(frame));
}

// Sends a whole name as its ten chunks.
void sendName(prefw& console, int version, const QByteArray& name)
{
    // The name is padded with zeros or cut to 80 bytes, so the ten chunks at offsets 0, 8, …, 72
    // cover the whole buffer. The last chunk, at offset 72, is the one after which the console
    // shows the name (see names).
    const QByteArray padded = name.leftJustified(80, '\0', true);
    for (int offset = 0; offset <= 72; offset += 8)
        console.Rxname(nameChunk(version, offset, padded.mid(offset, 8)));
}

// A .bin file: the 16384-byte header the device never sees, then the image.
QString binFile(const QTemporaryDir& dir, const QByteArray& image, const QString& name = "fw.bin")
{
    // The path is returned even when opening fails; nothing here reports that case.
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        // The console skips these 16384 bytes. A file of 16384+43 bytes gives a progress maximum
        // of 43 in typicalRun, and a file no longer than the header gives 0 in
        // shortOrMissingFiles.
        file.write(QByteArray(16384, '\xEE'));
        file.write(image);
    }
    return path;
}

// Byte i is (i*37+11) mod 256, so neighbouring bytes differ and a dropped or repeated byte shows
// up in a comparison. For i = 0, 1, 2 this gives 0x0B, 0x30, 0x55, the start of the first block in
// commsLogOfADownload.
QByteArray image(int size)
{
    QByteArray data;
    for (int i = 0; i < size; ++i)
        data.append(static_cast<char>((i * 37 + 11) & 0xFF));
    return data;
}

// Answers the file dialogs with a chosen path and remembers what they were asked.
class Chooser
{
public:
    // Installs its lambda as the process-wide file chooser and keeps the one it replaced. The
    // lambda captures this, so a Chooser must stay where it was made and outlive every dialog it
    // answers.
    Chooser()
    {
        m_previous = Desktop::installChooser([this](QWidget*, const Desktop::FileRequest& r) {
            requests.append(r);
            // An empty answer is how cancelledDialogKeepsTheImage stands for a cancelled dialog.
            return answer;
        });
    }
    // Restores the earlier chooser, so this test's answers do not reach dialogs opened after it
    // ends.
    ~Chooser() { Desktop::installChooser(m_previous); }

    QString answer;
    // Holds every dialog request in call order. typicalRun reads the first one's title and filter,
    // and secondDownloadStartsAgain checks that two downloads asked only once.
    QList<Desktop::FileRequest> requests;

private:
    Desktop::FileChooser m_previous;
};

// Brings the console to Ready: a countdown has run to its end, cut short by the device's
// acknowledge so the link watchdog stays quiet.
void makeReady(World& world)
{
    // The order matters. Setenabdelay starts the countdown, Rxack cuts it to two ticks as a device
    // answer does (statusReport sees enabdelay at 2), and the two ticks run it out so that Enable
    // is available.
    world.console().Setenabdelay();
    world.console().Rxack();
    world.tick(2);
}

// Counts the events of one type that reach an object.
class EventCounter : public QObject
{
public:
    // Installs itself on the target at once, so only events after construction are counted. Qt
    // removes the filter when the counter is destroyed.
    EventCounter(QObject* target, QEvent::Type type) : m_type(type)
    {
        target->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == m_type)
            ++count;
        // Passes every event on unchanged, so counting does not alter what the widget does.
        return QObject::eventFilter(watched, event);
    }

private:
    QEvent::Type m_type;
};

// The console shown on "Update S/W", where the operator downloads, and Start pressed for
// an image of size bytes: the first block has gone out.
bool startInSight(World& world, const QTemporaryDir& dir, Chooser& chooser, int size)
{
    // Enable and File are both clicked before either frame is read. The frames queue on the line,
    // so the check below still sees the enable frame first and the monitor-off frame second.
    prefw& c = world.console();
    world.splash->BevelButton1->click(); // "Run"
    c.TabPanel1->setCurrentIndex(1);
    chooser.answer = binFile(dir, image(size));
    makeReady(world);
    c.kenabsw->click();
    c.kfile->click();
    // Returns false at once if either frame is wrong, without pressing Start.
    if (world.nextFrame() != "01 b0 00 b1" || world.nextFrame() != "02 b0 0b 00 bd")
        return false;
    c.kstart->click();
    const bool sent = world.nextFrame().startsWith("09 b0 01");
    QCoreApplication::processEvents(); // what showing the bar and the abort key posted
    // Both the bar and the count must be visible, since hidden widgets are not painted and the
    // paint and layout counts taken afterwards would mean nothing.
    return sent && c.pbar->isVisible() && c.lcount->isVisible();
}

} // namespace

// Each slot builds its own World, files and choosers, so no console or line state carries from one
// test into the next.
class TestWorkflows : public QObject
{
    Q_OBJECT

private slots:
    void typicalRun();
    void enableRefusals();
    void abortWithoutDownload();
    void resetEmptiesTheCountAndWarns();
    void secondDownloadStartsAgain();
    void imageSizes_data();
    void imageSizes();
    void requestWithoutImageSendsNothing();
    void unreadableImages_data();
    void unreadableImages();
    void cancelledDialogKeepsTheImage();
    void shortOrMissingFiles_data();
    void shortOrMissingFiles();
    void fileShrinkingDuringDownload();
    void adapterUnpluggedDuringDownload();
    void stopSignalDuringDownloadAbortsFirst();
    void commsLogOfADownload();
    void byteCountAsksForNoLayout();
    void progressDrawnOnceTheBlockIsOnItsWay();

    void names();
    void nameEdges();
    void statusReport();
    void versionClicks_data();
    void versionClicks();

    void readContents();
    void revisionAndDate_data();
    void revisionAndDate();
    void verifyAndTest();
    void hardwareMonitor();
    void debugPeek();
};

// Follows the full operator path: pick a version, wait out the countdown, then Enable, File and
// Start. Every block request is answered by writing the device's request on the line, with the
// count and bar checked after each block.
void TestWorkflows::typicalRun()
{
    World world;
    world.startWithDevice();
    prefw& c = world.console();
    world.splash->BevelButton1->click();
    QTemporaryDir dir;
    // 43 bytes go out as five 8-byte blocks and a final 3-byte one.
    const QByteArray data = image(8 * 5 + 3); // not a multiple of 8
    Chooser chooser;
    chooser.answer = binFile(dir, data);

    c.version2[1]->click(); // "Version 2"
    // The checksum is 0x02+0xB0+0x08+0x01 = 0xBB. The version choice is the single byte 01 after
    // the 08 command.
    QCOMPARE(world.nextFrame(), QByteArray("02 b0 08 01 bb"));
    QVERIFY(c.version1[1]->isChecked() && c.version2[1]->isChecked());
    world.tick();
    // The device's bytes reach the console asynchronously, hence QTRY while the countdown drops to
    // 2.
    world.device.write(bytes("100111"));
    QTRY_COMPARE(c.enabdelay, 2);
    // After the acknowledge two ticks are needed: Enable is still off after the first and on after
    // the second.
    world.tick();
    QVERIFY(!c.kenabsw->isEnabled());
    world.tick();
    QVERIFY(c.kenabsw->isEnabled());

    c.kenabsw->click();
    QCOMPARE(world.nextFrame(), QByteArray("01 b0 00 b1"));
    c.kfile->click();
    QCOMPARE(world.nextFrame(), QByteArray("02 b0 0b 00 bd"));
    QCOMPARE(chooser.requests.at(0).title, QStringLiteral("Select a Bin file"));
    QCOMPARE(chooser.requests.at(0).filter, QStringLiteral("binary (*.bin *.BIN)"));
    QCOMPARE(c.desc->toPlainText(), QStringLiteral("fw.bin"));
    QCOMPARE(c.pbar->maximum(), data.size());
    QVERIFY(c.kstart->isEnabled());

    c.kstart->click();
    // While the download runs, Close is locked and the abort key is shown.
    QVERIFY(!c.kclose->isEnabled());
    QVERIFY(c.kabort->isVisible());
    QByteArray received;
    QByteArray frame = world.nextFrame();
    QVERIFY(frame.startsWith("09 b0 01"));
    for (;;) {
        // Strips the three header bytes (length, B0, 01) and the trailing checksum, so a 12-byte
        // frame leaves its 8 data bytes.
        const QByteArray block = QByteArray::fromHex(frame);
        received += block.mid(3, block.size() - 4);
        // The count and bar show what has already gone out, before the device asks for more.
        QCOMPARE(c.lcount->text(), QString::number(received.size()));
        QCOMPARE(c.pbar->value(), received.size());
        world.device.write(bytes("11b001c2")); // the device asks for the next block
        frame = world.nextFrame();
        // 01 b0 01 b2 is the download-done frame, and it ends the loop.
        if (frame == "01 b0 01 b2")
            break;
        // Guards the loop: an empty frame (nothing arrived), or a complete image not followed by
        // the done frame, fails instead of looping forever.
        QVERIFY2(frame.size() > 0 && received.size() < data.size(), frame.constData());
    }
    QCOMPARE(received, data);
    QTRY_COMPARE(c.lcount->text(), QStringLiteral("Finished"));
    QVERIFY(c.kclose->isEnabled());
    QVERIFY(c.KReset->isEnabled());
    QVERIFY(!c.kstart->isEnabled() && !c.kfile->isEnabled());
    QVERIFY(!c.kabort->isVisible());
    QVERIFY(c.pbar->isHidden());
    // Once the download has finished, no download thread is left.
    QVERIFY(!c.p2serial1.serialthread1->p2thread);
}

void TestWorkflows::enableRefusals()
{
    World world;
    world.start(); // no port
    prefw& c = world.console();
    makeReady(world);

    // With the monitor on and no port open, the monitor refusal wins. The first alert is about the
    // monitor, and the port alert comes only after the monitor is off.
    c.kmonitor->setChecked(true);
    c.kenabsw->click();
    c.kmonitor->setChecked(false);
    c.kenabsw->click();

    QCOMPARE(world.alerts, (QStringList{"Disable H/W Monitor First", "Serial Not Open"}));
    // Refusals leave Enable on and keep File and Reset off.
    QVERIFY(c.kenabsw->isEnabled());
    QVERIFY(!c.kfile->isEnabled());
    QVERIFY(!c.KReset->isEnabled());
}

void TestWorkflows::abortWithoutDownload()
{
    World world;
    world.startWithDevice();
    prefw& c = world.console();

    // FileAbort is enabled by hand because nothing in this test has enabled it. With no download
    // running, the abort frame is still sent and the count still says Aborted.
    world.menus.FileAbort->setEnabled(true);
    world.menus.FileAbort->trigger();

    QCOMPARE(world.nextFrame(), QByteArray("01 b0 04 b5"));
    QCOMPARE(c.lcount->text(), QStringLiteral("Aborted"));
    QVERIFY(c.KReset->isEnabled());
    QVERIFY(!c.kfile->isEnabled() && !c.kstart->isEnabled());
    QVERIFY(c.kabort->isHidden());

    c.kabort->setEnabled(true); // as during a download: the abort key does the same
    c.kabort->show();
    QTest::mouseClick(c.kabort, Qt::LeftButton);
    QCOMPARE(world.nextFrame(), QByteArray("01 b0 04 b5"));
}

void TestWorkflows::resetEmptiesTheCountAndWarns()
{
    World world;
    world.startWithDevice();
    prefw& c = world.console();
    QByteArray frameAtWarning;
    // The hook reads the line at the moment the warning is raised. Finding the reset frame there
    // proves the frame was written before the warning, not after it.
    Alert::install([&](const QString& text, const QString&) {
        world.alerts.append(text);
        frameAtWarning = world.nextFrame(200); // the reset is on the line before the warning
    });
    // Abort first makes Reset available. Its frame is read off so that the reset's frame comes
    // next.
    c.Abort();
    QCOMPARE(world.nextFrame(), QByteArray("01 b0 04 b5"));

    c.KReset->click();
    QCOMPARE(frameAtWarning, QByteArray("01 b0 05 b6"));
    QCOMPARE(world.alerts, QStringList{"Now enable H/W Monitor"});
    QCOMPARE(c.lcount->text(), QString());
    QVERIFY(!c.kfile->isEnabled() && !c.kstart->isEnabled());
    QVERIFY(c.KReset->isEnabled());
    QVERIFY(!c.kenabsw->isEnabled());
    // Reset restarts the countdown at 100 ticks, and Enable stays off until it runs out.
    QCOMPARE(c.enabdelay, 100);
}

void TestWorkflows::secondDownloadStartsAgain()
{
    World world;
    world.startWithDevice();
    prefw& c = world.console();
    QTemporaryDir dir;
    Chooser chooser;
    // Five image bytes make one frame: 0x06 is 01 plus five data bytes, and the checksum is
    // 0x06+0xB0+0x01+1+2+3+4+5 = 0xC6.
    chooser.answer = binFile(dir, bytes("0102030405"));
    makeReady(world);

    for (int round = 0; round < 2; ++round) {
        c.kenabsw->click();
        QCOMPARE(world.nextFrame(), QByteArray("01 b0 00 b1"));
        // Only the first round chooses a file. The second round starts from the image kept from
        // the first, so no monitor-off frame goes out then.
        if (round == 0) {
            c.kfile->click();
            QCOMPARE(world.nextFrame(), QByteArray("02 b0 0b 00 bd"));
        }
        QVERIFY(c.kstart->isEnabled());
        c.kstart->click();
        QCOMPARE(world.nextFrame(), QByteArray("06 b0 01 01 02 03 04 05 c6"));
        // rxdatarq stands in for the device's block request and is called directly rather than
        // sent over the line.
        c.rxdatarq();
        QCOMPARE(world.nextFrame(), QByteArray("01 b0 01 b2"));
        QCOMPARE(c.lcount->text(), QStringLiteral("Finished"));
        // A finished download needs a fresh countdown before Enable is available again.
        makeReady(world);
    }
    QCOMPARE(chooser.requests.size(), 1);
}

void TestWorkflows::imageSizes_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<QStringList>("blocks");

    // size is the count of image bytes after the header, and maximum is the progress bar's range.
    // blocks lists how each data frame starts: 09 for eight data bytes, 03 for two.
    QTest::newRow("16 image bytes: two full blocks")
        << 16 << 16 << QStringList{"09 b0 01", "09 b0 01"};
    QTest::newRow("10 image bytes: the last block is short")
        << 10 << 10 << QStringList{"09 b0 01", "03 b0 01"};
    QTest::newRow("header only: finished at once") << 0 << 0 << QStringList();
}

void TestWorkflows::imageSizes()
{
    QFETCH(int, size);
    QFETCH(int, maximum);
    QFETCH(QStringList, blocks);

    World world;
    world.startWithDevice();
    prefw& c = world.console();
    QTemporaryDir dir;
    Chooser chooser;
    chooser.answer = binFile(dir, image(size));
    makeReady(world);
    c.kenabsw->click();
    c.kfile->click();
    QCOMPARE(world.nextFrame(), QByteArray("01 b0 00 b1"));
    QCOMPARE(world.nextFrame(), QByteArray("02 b0 0b 00 bd"));
    QCOMPARE(c.pbar->maximum(), maximum);

    c.kstart->click();
    // counts records the count shown as each block goes out, before the next request. For 10 bytes
    // that is 8, then 10.
    QStringList counts;
    for (const QString& start : blocks) {
        QVERIFY(world.nextFrame().startsWith(start.toLatin1()));
        counts.append(c.lcount->text());
        c.rxdatarq();
    }
    // The done frame follows the last block's request. With no blocks at all, it follows Start at
    // once.
    QCOMPARE(world.nextFrame(), QByteArray("01 b0 01 b2"));
    QCOMPARE(c.lcount->text(), QStringLiteral("Finished"));
    QVERIFY(c.kabort->isHidden());
    if (size == 10)
        QCOMPARE(counts, (QStringList{"8", "10"}));
}

void TestWorkflows::requestWithoutImageSendsNothing()
{
    World world;
    world.startWithDevice();
    prefw& c = world.console();
    // Shows the traffic view, whose model records the unasked-for request as its only row.
    world.view().show();

    world.device.write(bytes("11b001c2"));
    QTRY_COMPARE(world.view().model().rowCount(), 1);
    QCOMPARE(world.view().model().rowText(0), QStringLiteral("Rx-11 B0 01 C2 "));
    // With no image loaded, the request is logged but nothing is sent back and the count stays 0.
    QCOMPARE(world.nextFrame(200), QByteArray());
    QCOMPARE(c.lcount->text(), QStringLiteral("0"));
}

void TestWorkflows::unreadableImages_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");

    // kind is either a word handled in the test body or, for the device node and the /proc file,
    // the path itself, since path starts out as kind.
    QTest::newRow("folder") << "folder"
                            << "not a regular file";
    QTest::newRow("named pipe") << "fifo"
                                << "not a regular file";
    QTest::newRow("device node") << "/dev/zero"
                                 << "not a regular file";
    QTest::newRow("larger than any image") << "huge"
                                           << "larger than 256 MiB";
    // Reading this file's start fails, as a pulled stick or a dropped share fails.
    QTest::newRow("read error") << "/proc/self/mem"
                                << "Input/output error";
}

// An image that cannot be read whole is refused when it is chosen: nothing waits on a pipe,
// and no download ever starts from part of an image.
void TestWorkflows::unreadableImages()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    World world;
    world.startWithDevice();
    prefw& c = world.console();
    QTemporaryDir dir;
    Chooser chooser;
    chooser.answer = binFile(dir, bytes("aabb")); // loaded first, then replaced
    makeReady(world);
    c.kenabsw->click();
    c.kfile->click();
    // A readable image is loaded first, so the refused choice is seen to take Start away.
    QVERIFY(c.kstart->isEnabled());

    QString path = kind;
    if (kind == QLatin1String("folder")) {
        path = dir.path();
    } else if (kind == QLatin1String("fifo")) {
        path = dir.filePath(QStringLiteral("pipe.bin"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("huge")) {
        path = dir.filePath(QStringLiteral("huge.bin"));
        // Writes the header only, then grows the file by 3 GiB without writing those bytes. That
        // image part is over the 256 MiB limit the reason names.
        QVERIFY(QFile::resize(binFile(dir, {}, QStringLiteral("huge.bin")),
                              16384 + (qint64(3) << 30))); // sparse
    }
    chooser.answer = path;
    c.kfile->click();

    QCOMPARE(world.alerts,
             QStringList{"Cannot read the firmware file " + QFileInfo(path).fileName()});
    QCOMPARE(world.alertDetails, QStringList{reason});
    QVERIFY(!c.kstart->isEnabled());
    // After the refusal, p2sr::state() holds no stream.
    QVERIFY(!p2sr::state().stream);
}

void TestWorkflows::cancelledDialogKeepsTheImage()
{
    World world;
    world.startWithDevice();
    prefw& c = world.console();
    QTemporaryDir dir;
    Chooser chooser;
    chooser.answer = binFile(dir, bytes("aabb"));
    makeReady(world);
    c.kenabsw->click();
    c.kfile->click();
    (void)world.nextFrame();
    (void)world.nextFrame();

    chooser.answer.clear();
    c.kfile->click();
    QCOMPARE(world.nextFrame(200), QByteArray()); // no monitor-off frame
    QVERIFY(c.f.isEmpty());
    QVERIFY(c.kstart->isEnabled());
    c.kstart->click();
    // The kept image is sent unchanged: 0x03+0xB0+0x01+0xAA+0xBB = 0x219, of which the frame keeps
    // 0x19.
    QCOMPARE(world.nextFrame(), QByteArray("03 b0 01 aa bb 19"));
}

void TestWorkflows::shortOrMissingFiles_data()
{
    QTest::addColumn<int>("size"); // bytes in the file; -1: gone before Enable loads it again

    QTest::newRow("shorter than the header") << 100;
    QTest::newRow("empty") << 0;
    QTest::newRow("gone after it was chosen") << -1;
}

void TestWorkflows::shortOrMissingFiles()
{
    QFETCH(int, size);
    World world;
    world.startWithDevice();
    prefw& c = world.console();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("short.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // std::max turns -1 into an empty file, which is written and chosen before being removed.
    file.write(QByteArray(std::max(size, 0), '\x11'));
    file.close();
    Chooser chooser;
    chooser.answer = path;
    makeReady(world);
    c.kenabsw->click();
    c.kfile->click();
    QCOMPARE(world.nextFrame(), QByteArray("01 b0 00 b1"));
    QCOMPARE(world.nextFrame(), QByteArray("02 b0 0b 00 bd"));

    if (size < 0) {
        // The file goes away after File has loaded it. Abort and a new countdown then lead back to
        // Enable, which reads the chosen path again.
        QVERIFY(QFile::remove(path));
        c.Abort();
        QCOMPARE(world.nextFrame(), QByteArray("01 b0 04 b5"));
        makeReady(world);
        c.kenabsw->click(); // loads the chosen file again: it is gone
        // The enable frame still goes out before the missing file is noticed. The single alert
        // names the file, and Start stays off.
        QCOMPARE(world.nextFrame(), QByteArray("01 b0 00 b1"));
        QCOMPARE(world.alerts.size(), 1);
        QVERIFY(world.alerts[0].contains(QStringLiteral("short.bin")));
        QVERIFY(!c.kstart->isEnabled());
        QVERIFY(!p2sr::state().stream);
        return;
    }
    // A file no longer than the 16384-byte header leaves no image: maximum 0, and Start sends only
    // the done frame, with no alert.
    QCOMPARE(c.pbar->maximum(), 0);
    c.kstart->click(); // nothing to send: finished at once
    QCOMPARE(world.nextFrame(), QByteArray("01 b0 01 b2"));
    QCOMPARE(c.lcount->text(), QStringLiteral("Finished"));
    QVERIFY(c.kabort->isHidden());
    QVERIFY(world.alerts.isEmpty());
}

// The image is taken whole when it is loaded: a file cut short under the download changes
// nothing on the line.
void TestWorkflows::fileShrinkingDuringDownload()
{
    World world;
    world.startWithDevice();
    prefw& c = world.console();
    QTemporaryDir dir;
    // 25 image bytes: blocks of 8, 8, 8 and 1.
    const QByteArray data = bytes("0102030405060708090a0b0c0d0e0f10111213141516171819");
    Chooser chooser;
    chooser.answer = binFile(dir, data);
    makeReady(world);
    c.kenabsw->click();
    c.kfile->click();
    (void)world.nextFrame();
    (void)world.nextFrame();
    c.kstart->click();
    QCOMPARE(world.nextFrame(), QByteArray("09 b0 01 01 02 03 04 05 06 07 08 de"));

    QFile file(chooser.answer);
    // The file is cut to 11 image bytes, yet the next three frames still carry bytes 09 to 19 of
    // the original. That shows the whole image was read in when it was loaded.
    QVERIFY(file.resize(16384 + 11)); // cut while the device is busy with the first block
    c.rxdatarq();
    // The checksum is 0x09+0xB0+0x01 plus the data 9 to 16 (0x64), which is 0x11E, kept as 0x1E.
    QCOMPARE(world.nextFrame(), QByteArray("09 b0 01 09 0a 0b 0c 0d 0e 0f 10 1e"));
    c.rxdatarq();
    QCOMPARE(world.nextFrame(), QByteArray("09 b0 01 11 12 13 14 15 16 17 18 5e"));
    c.rxdatarq();
    // 0x02 is 01 plus one data byte, and the checksum is 0x02+0xB0+0x01+0x19 = 0xCC.
    QCOMPARE(world.nextFrame(), QByteArray("02 b0 01 19 cc"));
    c.rxdatarq();
    QCOMPARE(world.nextFrame(), QByteArray("01 b0 01 b2"));
    QCOMPARE(c.lcount->text(), QStringLiteral("Finished"));
}

// A socat pair stands for the adapter: the console opens one end, the test plays the
// device at the other, and killing socat is pulling the adapter out.
void TestWorkflows::adapterUnpluggedDuringDownload()
{
    if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
        QSKIP("socat is not installed");
    QTemporaryDir dir;
    const QString console = dir.filePath(QStringLiteral("console"));
    const QString deviceEnd = dir.filePath(QStringLiteral("device"));
    QProcess socat;
    // raw,echo=0 keeps both ptys from changing or echoing bytes, and link= gives each end a fixed
    // path in the temporary folder.
    socat.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + console,
                                          QStringLiteral("pty,raw,echo=0,link=") + deviceEnd});
    // socat creates the links after it starts, so the test waits for both.
    QTRY_VERIFY(QFile::exists(console) && QFile::exists(deviceEnd));
    QSerialPort device;
    device.setPortName(deviceEnd);
    QVERIFY(device.open(QIODevice::ReadWrite));

    World world;
    world.startWithDevice(console);
    prefw& c = world.console();
    QVERIFY(c.p2serial1.serialopen);
    Chooser chooser;
    chooser.answer = binFile(dir, image(64));
    makeReady(world);
    c.kenabsw->click();
    c.kfile->click();
    c.kstart->click();
    // 4 + 5 + 12 bytes: the enable frame, the monitor-off frame, and the first block with its
    // eight data bytes.
    QTRY_VERIFY(device.bytesAvailable() >= 4 + 5 + 12); // enable, monitor off, first block

    socat.kill();
    socat.waitForFinished();
    // Killing socat takes away the console's pty end. The console notices asynchronously and marks
    // the port closed.
    QTRY_VERIFY(!c.p2serial1.serialopen);
    // The short wait lets any further alert appear, so the check below sees exactly one.
    QTest::qWait(100);
    QCOMPARE(world.alerts, QStringList{"Controller serial port lost"});
    QVERIFY(!c.p2serial1.isOpen());

    // Abort still works, and a new choice of port opens it
    QTest::mouseClick(c.kabort, Qt::LeftButton);
    QCOMPARE(c.lcount->text(), QStringLiteral("Aborted"));
    QVERIFY(c.kclose->isEnabled());
    Pty replacement;
    // A new pty and port list are set up. Refreshing and selecting its path opens the port, and
    // Read Contents' frame then arrives on the replacement.
    c.p2serial1.setPortList(PortList({replacement.slavePath()}));
    c.krefresh->click();
    c.portselect1->setCurrentIndex(c.portselect1->findText(replacement.slavePath()));
    QVERIFY(c.p2serial1.serialopen);
    c.kreadeprom->click();
    QCOMPARE(replacement.read(4).toHex(' '), QByteArray("01 b0 04 b5"));
}

// A logout's SIGTERM during a download ends the download as Abort does before the port is
// closed and the program quits: the device restarts instead of waiting mid-image for a block
// that never comes.
void TestWorkflows::stopSignalDuringDownloadAbortsFirst()
{
    World world;
    world.startWithDevice();
    prefw& c = world.console();
    world.splash->BevelButton1->click();
    QTemporaryDir dir;
    Chooser chooser;
    chooser.answer = binFile(dir, image(8 * 64));
    makeReady(world);
    c.kenabsw->click();
    QCOMPARE(world.nextFrame(), QByteArray("01 b0 00 b1"));
    c.kfile->click();
    QCOMPARE(world.nextFrame(), QByteArray("02 b0 0b 00 bd"));
    c.kstart->click();
    QVERIFY(world.nextFrame().startsWith("09 b0 01"));

    // The watcher is held in stop for the rest of the test and must be watching before the signal
    // is raised.
    const auto stop = app::endOnStopSignals(*world.splash);
    QVERIFY(stop->watching());
    QCOMPARE(::raise(SIGTERM), 0);
    // Waits up to 5 s for the port to close. The abort frame must already be on the line by then.
    QVERIFY(World::waitUntil([&c] { return !c.p2serial1.isOpen(); }, 5000));
    QCOMPARE(world.nextFrame(), QByteArray("01 b0 04 b5"));
    QCOMPARE(c.lcount->text(), QStringLiteral("Aborted"));
}

// After a download with the view open, the engineer takes rows out of it: Ctrl+C on a row
// (with the program's menu bar, whose Edit ▸ Copy has the same key), and a saved log with
// times and meanings.
void TestWorkflows::commsLogOfADownload()
{
    World world;
    world.startWithDevice();
    prefw& c = world.console();
    world.splash->BevelButton1->click();
    QTemporaryDir dir;
    Chooser chooser;
    chooser.answer = binFile(dir, image(10)); // 0B 30 55 7A 9F C4 E9 0E, then 33 58
    makeReady(world);
    // The view opens before the download, so all seven frames are recorded: enable, monitor off,
    // two blocks, two requests and done.
    c.kview->click();
    p2view& view = world.view();
    QVERIFY(view.isVisible());

    c.kenabsw->click();
    QCOMPARE(world.nextFrame(), QByteArray("01 b0 00 b1"));
    c.kfile->click();
    QCOMPARE(world.nextFrame(), QByteArray("02 b0 0b 00 bd"));
    c.kstart->click();
    QCOMPARE(world.nextFrame(), QByteArray("09 b0 01 0b 30 55 7a 9f c4 e9 0e 1e"));
    world.device.write(bytes("11b001c2"));
    // 0x03 is 01 plus the last two image bytes, 33 and 58 (i = 8 and 9). The checksum is
    // 0x03+0xB0+0x01+0x33+0x58 = 0x13F, kept as 0x3F.
    QCOMPARE(world.nextFrame(), QByteArray("03 b0 01 33 58 3f"));
    world.device.write(bytes("11b001c2"));
    QCOMPARE(world.nextFrame(), QByteArray("01 b0 01 b2"));
    QTRY_COMPARE(view.model().rowCount(), 7);

    // The view must be the active window for the click to give the list focus and for its key to
    // reach the list.
    QApplication::setActiveWindow(&view);
    QTRY_VERIFY(QApplication::activeWindow() == &view);
    QListView* list = view.p2list;
    // Waits until the last row is laid out, so the row rectangles used below are real.
    QTRY_VERIFY(!list->visualRect(list->model()->index(6, 0)).isEmpty());
    // Rows are newest first: row 0 is done, row 1 the second request, and row 2 the two-byte
    // block, whose hex Ctrl+C then copies.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(2, 0)).center());
    QVERIFY(list->hasFocus());
    // With the menu's Copy disabled, only the list can serve the Ctrl+C below.
    QVERIFY(!world.menus.EditCopy->isEnabled());
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("03 B0 01 33 58 3F "));

    const QString saved = dir.filePath(QStringLiteral("download.txt"));
    // The save dialog is answered with a fixed path, and the previous save chooser is put back
    // once the log is written.
    const auto previous = Desktop::installSaveChooser(
        [&saved](QWidget*, const Desktop::FileRequest&) { return saved; });
    // A keyboard context-menu event at the list's top-left corner, as the Menu key sends it.
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(), list->mapToGlobal(QPoint()));
    QApplication::sendEvent(list, &menuKey);
    QTRY_VERIFY(view.p2listMenu->isVisible());
    view.LogSaveWithTimes->trigger();
    Desktop::installSaveChooser(previous);

    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The trailing newline leaves an empty last element, which the final "" of expected matches.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    const QStringList expected{"01 B0 01 B2 |download done",
                               "Rx-11 B0 01 C2 |block request",
                               "03 B0 01 33 58 3F |data block of 2 bytes",
                               "Rx-11 B0 01 C2 |block request",
                               "09 B0 01 0B 30 55 7A 9F C4 E9 0E 1E |data block of 8 bytes",
                               "02 B0 0B 00 BD |hardware monitor off",
                               "01 B0 00 B1 |enable download",
                               ""};
    QCOMPARE(lines.size(), expected.size());
    QTime newer = QTime::currentTime();
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        // Each line holds the frame, the time and the meaning, separated by tabs. The time is left
        // out of this comparison and checked below.
        const QStringList fields = lines[i].split(QLatin1Char('\t'));
        QCOMPARE(fields.size(), 3);
        QCOMPARE(fields[0] + QLatin1Char('|') + fields[2], expected[i]);
        const QTime logged = QTime::fromString(fields[1], QStringLiteral("hh:mm:ss.zzz"));
        // Newest first, each a moment before the line above it (across midnight too).
        constexpr int kDay = 24 * 60 * 60 * 1000;
        // Adding a day before the modulo keeps the gap positive across midnight. For example,
        // logged 23:59:59.900 and newer 00:00:00.100 give -86399800 + 86400000 = 200 ms.
        const int before = (logged.msecsTo(newer) + kDay) % kDay;
        QVERIFY2(logged.isValid() && before < 60'000, qPrintable(lines[i]));
        newer = logged;
    }
}

void TestWorkflows::byteCountAsksForNoLayout()
{
    World world;
    world.startWithDevice();
    prefw& c = world.console();
    QTemporaryDir dir;
    Chooser chooser;
    // 40 bytes make five blocks, and the first is already sent by startInSight with the count at
    // 8.
    QVERIFY(startInSight(world, dir, chooser, 40));

    // A new count every block; its page is never asked to lay itself out for it.
    EventCounter layouts(c.lcount->parentWidget(), QEvent::LayoutRequest);
    for (const QString count : {"16", "24", "32", "40"}) {
        c.rxdatarq();
        QVERIFY(world.nextFrame().startsWith("09 b0 01"));
        QCOMPARE(c.lcount->text(), count);
        // Any layout request posted for the count is delivered here, so it would be counted.
        QCoreApplication::processEvents();
    }
    QCOMPARE(layouts.count, 0);
    c.rxdatarq();
    QCOMPARE(world.nextFrame(), QByteArray("01 b0 01 b2"));
    QCOMPARE(c.lcount->text(), QStringLiteral("Finished"));
    // The label keeps its 108 by 20 size after showing Finished.
    QCOMPARE(c.lcount->geometry().size(), QSize(108, 20));
}

void TestWorkflows::progressDrawnOnceTheBlockIsOnItsWay()
{
    World world;
    world.startWithDevice();
    prefw& c = world.console();
    QTemporaryDir dir;
    Chooser chooser;
    QVERIFY(startInSight(world, dir, chooser, 32)); // every block moves the bar a quarter

    EventCounter barPaints(c.pbar, QEvent::Paint);
    EventCounter countPaints(c.lcount, QEvent::Paint);
    for (const int sent : {16, 24, 32}) {
        const int bar = barPaints.count;
        const int count = countPaints.count;
        // rxdatarq gives the bar and count their new values, and no paint may happen inside it.
        c.rxdatarq();
        // The block's step gives the bar and the count their values and draws neither...
        QCOMPARE(c.pbar->value(), sent);
        QCOMPARE(c.lcount->text(), QString::number(sent));
        QCOMPARE(barPaints.count, bar);
        QCOMPARE(countPaints.count, count);
        QVERIFY(world.nextFrame().startsWith("09 b0 01"));
        // ...and both are drawn once the event loop has let the block go.
        QVERIFY(World::waitUntil([&] { return barPaints.count > bar && countPaints.count > count; },
                                 2000));
    }
    const int count = countPaints.count;
    c.rxdatarq();
    QCOMPARE(world.nextFrame(), QByteArray("01 b0 01 b2"));
    QCOMPARE(c.lcount->text(), QStringLiteral("Finished"));
    // After the done frame, the count repaints with Finished and the bar is hidden.
    QVERIFY(World::waitUntil([&] { return countPaints.count > count; }, 2000));
    QVERIFY(c.pbar->isHidden());
}

void TestWorkflows::names()
{
    World world;
    world.start();
    prefw& c = world.console();

    // three letters: shown when the last chunk arrives, not before
    c.Rxname(nameChunk(0, 0, bytes("4142430000000000")));
    // Offsets 8 to 64 carry only zeros, and the name stays unshown until the offset-72 chunk
    // arrives.
    for (int offset = 8; offset < 72; offset += 8)
        c.Rxname(nameChunk(0, offset, QByteArray(8, '\0')));
    QCOMPARE(c.TextArea1[0]->toPlainText(), QString());
    c.Rxname(nameChunk(0, 72, QByteArray(8, '\0')));
    QCOMPARE(c.TextArea1[0]->toPlainText(), QStringLiteral("ABC"));
    // The name is stored as all 80 bytes, zeros included. Only the text before the first zero is
    // shown.
    QCOMPARE(c.vername[0], QByteArray("ABC").leftJustified(80, '\0'));

    // eighty letters, stored and shown whole
    const QByteArray eighty = QByteArray("0123456789").repeated(8);
    // An 80-byte name has no zero byte in it, so it is stored and shown whole.
    sendName(c, 1, eighty);
    QCOMPARE(c.vername[1], eighty);
    QCOMPARE(c.TextArea1[1]->toPlainText(), QString::fromLatin1(eighty));

    // version 0's zero byte stops version 1's chunks until the next first chunk
    c.Rxname(nameChunk(1, 0, bytes("5858585858585858"))); // "XXXXXXXX", version 1 begins
    c.Rxname(nameChunk(0, 0, bytes("5900000000000000"))); // version 0: "Y", then its end
    c.Rxname(nameChunk(1, 8, bytes("5a5a5a5a5a5a5a5a"))); // not stored
    // Bytes 8 to 15 are zero. Neither the ignored Z chunk nor the earlier name's digits remain, so
    // the new first chunk started version 1's name afresh.
    QCOMPARE(c.vername[1].left(16), QByteArray("XXXXXXXX").leftJustified(16, '\0'));
}

void TestWorkflows::nameEdges()
{
    World world;
    world.start();
    prefw& c = world.console();

    c.Rxname(nameChunk(1, 8, bytes("4141414141414141"))); // before any first chunk
    QVERIFY(c.vername[1].isEmpty());

    c.Rxname(nameChunk(0, 0, bytes("e9e8414141414141")));  // Latin-1 letters
    c.Rxname(nameChunk(0, 76, bytes("4242424242424242"))); // past the buffer's end
    // The buffer stays at 80 bytes: a chunk at offset 76 keeps only its first four bytes.
    QCOMPARE(c.vername[0].size(), 80);
    QCOMPARE(c.vername[0].mid(76), QByteArray("BBBB"));

    c.Rxname(nameChunk(0, 72, QByteArray(8, '\0')));
    // 0xE9 and 0xE8 show as é and è, because the name bytes are read as Latin-1.
    QVERIFY(c.TextArea1[0]->toPlainText().startsWith(QString::fromUtf8("éèAAAAAA")));

    c.Dispversion(1); // a version whose name never came
    QCOMPARE(c.TextArea1[2]->toPlainText(), QString());
}

void TestWorkflows::statusReport()
{
    World world;
    world.start();
    prefw& c = world.console();
    // Version 1's name is sent before the report that selects it.
    sendName(c, 1, "Second");

    // Dispversion(5) checks the second radio of both groups and shows version 1's name in the
    // third area.
    c.Dispversion(5);
    QVERIFY(c.version1[1]->isChecked() && c.version2[1]->isChecked());
    QVERIFY(!c.version1[0]->isChecked() && !c.version2[0]->isChecked());
    QCOMPARE(c.TextArea1[2]->toPlainText(), QStringLiteral("Second"));
    // a changed version starts a countdown, which the report itself cuts to two ticks
    QCOMPARE(c.enabdelay, 2);
    QVERIFY(!c.kenabsw->isEnabled());
    world.tick(2);

    c.Dispversion(1); // the version already shown, no countdown running
    // With the version unchanged, no countdown starts: enabdelay is 0 and Enable is on.
    QCOMPARE(c.enabdelay, 0);
    QVERIFY(c.kenabsw->isEnabled());
}

void TestWorkflows::versionClicks_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("checked"); // which version the buttons show; -1: none
    QTest::addColumn<int>("presses"); // 2: a double-click, whose second press is a mouse-down too

    // frame is the select command 02 b0 08 followed by version 00, 01 or 02. checked is the radio
    // index shown afterwards, or -1 when none of the four is checked.
    QTest::newRow("empty part of Select Version 2")
        << "selectbox2" << QByteArray("02 b0 08 01 bb") << 1 << 1;
    QTest::newRow("first name area") << "area0" << QByteArray("02 b0 08 00 ba") << 0 << 1;
    QTest::newRow("third name area") << "area2" << QByteArray("02 b0 08 02 bc") << -1 << 1;
    QTest::newRow("Version 1 radio") << "radio0" << QByteArray("02 b0 08 00 ba") << 0 << 1;
    QTest::newRow("double-click in Select Version 2")
        << "selectbox2" << QByteArray("02 b0 08 01 bb") << 1 << 2;
    QTest::newRow("double-click in the second name area")
        << "area1" << QByteArray("02 b0 08 01 bb") << 1 << 2;
}

void TestWorkflows::versionClicks()
{
    QFETCH(QString, where);
    QFETCH(QByteArray, frame);
    QFETCH(int, checked);
    QFETCH(int, presses);

    World world;
    world.startWithDevice();
    prefw& c = world.console();
    world.splash->BevelButton1->click();
    c.Dispversion(1); // the device reports version 2 first
    // A double-click arrives as a press and a release, then the double-click event that
    // stands for the second press (QTest's double-click sends only that event).
    const auto click = [presses](QWidget* widget, QPoint at = {}) {
        QTest::mouseClick(widget, Qt::LeftButton, {}, at);
        if (presses == 2)
            QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
    };
    if (where == "selectbox2") {
        // A point inside the group box that lies clear of its buttons.
        click(c.selectbox2, QPoint(150, 105));
    } else if (where.startsWith("area")) {
        const int i = where.back().digitValue();
        // The third name area is on tab 1, and the other two are on tab 0.
        c.TabPanel1->setCurrentIndex(i == 2 ? 1 : 0);
        // The console must be active so that the click can give the area focus.
        QApplication::setActiveWindow(&c);
        QTRY_VERIFY(c.isActiveWindow());
        QPlainTextEdit* area = c.TextArea1[static_cast<std::size_t>(i)];
        click(area->viewport());
        QVERIFY(area->hasFocus()); // the click goes on to the text area
    } else {
        c.version1[0]->click();
    }

    for (int press = 0; press < presses; ++press)
        QCOMPARE(world.nextFrame(), frame); // one command for every mouse-down
    // Nothing further follows: no extra frame for the release or for the double-click.
    QCOMPARE(world.nextFrame(100), QByteArray());
    // Each selection restarts the countdown at 100.
    QCOMPARE(c.enabdelay, 100);
    const std::array<VersionRadio*, 4> all{c.version1[0], c.version1[1], c.version2[0],
                                           c.version2[1]};
    // all holds the two groups one after the other, so i % 2 is the radio's index within its
    // group. checked 1 expects version1[1] and version2[1]; -1 expects none.
    for (std::size_t i = 0; i < all.size(); ++i)
        QCOMPARE(all[i]->isChecked(), checked >= 0 && int(i % 2) == checked);
}

void TestWorkflows::readContents()
{
    World world;
    world.startWithDevice();
    prefw& c = world.console();

    // Read Contents sends 01 b0 04 b5, the same frame Abort sends, and puts the waiting text in
    // both name areas.
    c.kreadeprom->click();
    QCOMPARE(world.nextFrame(), QByteArray("01 b0 04 b5"));
    QCOMPARE(c.TextArea1[0]->toPlainText(), QStringLiteral("Waiting for Communication"));
    QCOMPARE(c.TextArea1[1]->toPlainText(), QStringLiteral("Waiting for Communication"));
    QVERIFY(!c.kenabsw->isEnabled());
    QVERIFY(c.kreadeprom->isEnabled()); // locked only from the next tick
    world.tick(5);
    QVERIFY(!c.kreadeprom->isEnabled());
    // Five ticks bring the 100-tick countdown down to 95.
    QCOMPARE(c.enabdelay, 95);

    // the device answers: names, then its status
    sendName(c, 0, "Alpha");
    QCOMPARE(c.TextArea1[0]->toPlainText(), QStringLiteral("Alpha"));
    // In the status frame, bytes 01 0a show as revision 1.10, with the minor printed in decimal.
    // Date bytes 26 12 11 show as their hex digits.
    world.device.write(withSum(bytes("18b0060001010a261211")));
    QTRY_COMPARE(c.corerev->text(), QStringLiteral("1.10"));
    QCOMPARE(c.coredate->text(), QStringLiteral("26\\12\\11"));
    // The status cuts the countdown to 2 ticks and lights the comms lamp.
    QCOMPARE(c.enabdelay, 2);
    QVERIFY(c.kcoms->lit);
}

void TestWorkflows::revisionAndDate_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("revision");
    QTest::addColumn<QString>("date");

    // Counting from 0, bytes 5 and 6 are the major and minor, and bytes 7 to 9 the date. The minor
    // is printed in decimal (0x32 gives 50), and each date byte as two upper-case hex digits.
    QTest::newRow("full") << bytes("18b00600000105091225") << "1.5"
                          << "09\\12\\25";
    QTest::newRow("two-digit minor") << bytes("18b0060000013299 1231") << "1.50"
                                     << "99\\12\\31";
    QTest::newRow("largest") << bytes("18b0060000ffffff007f") << "255.255"
                             << "FF\\00\\7F";
    QTest::newRow("letters in the date") << bytes("18b00600000000 0a0b0c") << "0.0"
                                         << "0A\\0B\\0C";
    // A short frame shows zeros for the parts it lacks, even though its checksum sits where the
    // major would be, and ?.? is still replaced.
    QTest::newRow("too short for the revision") << bytes("13b0060000") << "0.0"
                                                << "00\\00\\00";
    QTest::newRow("too short for the date") << bytes("15b00600000203") << "2.3"
                                            << "00\\00\\00";
}

void TestWorkflows::revisionAndDate()
{
    QFETCH(QByteArray, status);
    QFETCH(QString, revision);
    QFETCH(QString, date);

    World world;
    world.start();
    prefw& c = world.console();
    // Before any status arrives, the revision shows ?.?.
    QCOMPARE(c.corerev->text(), QStringLiteral("?.?"));
    c.p2serial1_parseinput(frameBuffer(withSum(status)));
    QCOMPARE(c.corerev->text(), revision);
    QCOMPARE(c.coredate->text(), date);

    c.p2serial1_parseinput(frameBuffer(withSum(bytes("17b30000010 20aff99")))); // board revision
    QCOMPARE(c.corerev->text(), QStringLiteral("core rev - 01 02 0A FF "));
}

void TestWorkflows::verifyAndTest()
{
    World world;
    world.writeSettings({"serport0", world.device.slavePath(), "showtest", "true"});
    world.start();
    prefw& c = world.console();
    c.TextArea1[0]->setPlainText(QStringLiteral("old"));

    c.kverify->click();
    // Verify sends 01 b0 09 ba and empties the first name area.
    QCOMPARE(world.nextFrame(), QByteArray("01 b0 09 ba"));
    QCOMPARE(c.TextArea1[0]->toPlainText(), QString());
    world.tick(10);
    // After ten ticks Verify is locked, while Test and the monitor key are available.
    QVERIFY(!c.kverify->isEnabled());
    QVERIFY(c.ktest->isEnabled() && c.kmonitor->isEnabled());

    c.ktest->click();
    QCOMPARE(world.nextFrame(), QByteArray("01 b0 0a bb"));
    // Test restarts the countdown at 100.
    QCOMPARE(c.enabdelay, 100);
}

void TestWorkflows::hardwareMonitor()
{
    World world;
    world.startWithDevice();
    prefw& c = world.console();

    c.kmonitor->click();
    // The monitor key toggles: 0b 01 turns it on and 0b 00 turns it off.
    QCOMPARE(world.nextFrame(), QByteArray("02 b0 0b 01 be"));
    c.kmonitor->click();
    QCOMPARE(world.nextFrame(), QByteArray("02 b0 0b 00 bd"));

    c.Dispmonitor(1);
    QVERIFY(c.kmonitor->isChecked());
    QVERIFY(c.kmonitor->isEnabled());
    // Only 1 checks the key. Both 2 and 0xFF uncheck it.
    c.Dispmonitor(2);
    QVERIFY(!c.kmonitor->isChecked());
    c.Dispmonitor(1);
    c.Dispmonitor(0xFF);
    QVERIFY(!c.kmonitor->isChecked());
    QCOMPARE(world.nextFrame(200), QByteArray()); // showing the state sends nothing back
}

void TestWorkflows::debugPeek()
{
    World world;
    world.startWithDevice();
    prefw& c = world.console();

    c.dbugaddr->setText(QStringLiteral("1234"));
    c.dbuglen->setCurrentIndex(2);
    // The length index goes straight into the frame after the two address bytes: 12 34 02. The
    // checksum is 0x04+0xA0+0x9A+0x12+0x34+0x02 = 0x186, kept as 0x86.
    QCOMPARE(world.nextFrame(), QByteArray("04 a0 9a 12 34 02 86"));

    c.dbuglen->setCurrentIndex(0);
    // Length index 0 sends address and length zero, whatever the address field holds.
    QCOMPARE(world.nextFrame(), QByteArray("04 a0 9a 00 00 00 3e"));
    c.dbugaddr->setText(QStringLiteral("FF"));
    c.dbuglen->setCurrentIndex(4);
    QCOMPARE(world.nextFrame(), QByteArray("04 a0 9a 00 ff 04 41"));

    // an edit while a length is chosen switches the peek off, once
    c.dbuglen->setCurrentIndex(3);
    QCOMPARE(world.nextFrame(), QByteArray("04 a0 9a 00 ff 03 40"));
    // The first edit while a length is chosen sends the zero frame; the second edit sends nothing.
    QTest::keyClicks(c.dbugaddr, QStringLiteral("a"));
    QCOMPARE(world.nextFrame(), QByteArray("04 a0 9a 00 00 00 3e"));
    QTest::keyClicks(c.dbugaddr, QStringLiteral("b"));
    QCOMPARE(world.nextFrame(100), QByteArray());
    // Lower-case hex letters are kept as typed.
    QCOMPARE(c.dbugaddr->text(), QStringLiteral("FFab"));

    // an empty address is 0; the field takes hexadecimal digits only, four at most
    c.dbugaddr->clear();
    c.dbuglen->setCurrentIndex(1);
    // An empty address goes out as 00 00.
    QCOMPARE(world.nextFrame(), QByteArray("04 a0 9a 00 00 01 3f"));
    QTest::keyClicks(c.dbugaddr, QStringLiteral("g12h345"));
    // g and h are dropped, and no digit is taken after the fourth.
    QCOMPARE(c.dbugaddr->text(), QStringLiteral("1234"));
}

// QTEST_MAIN creates the application object and runs each private slot in turn.
QTEST_MAIN(TestWorkflows)
#include "tst_workflows.moc"
