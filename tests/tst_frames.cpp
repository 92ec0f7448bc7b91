/*
 * Unit tests for the p2sr frame layer: checksum appending, hex formatting, logging of written
 * frames, the restart and reset frames, and the text describe gives each console and device frame.
 * Before each test, init hands p2sr::wire a freshly reset p2sr::State whose view is a
 * RecordingView. The p2sr calls take no link argument, yet what they write shows up in m_view's
 * rows, where most tests check it. One test also attaches an unopened p2serial to see what a write
 * does without a port.
 */
#include "Bytes.h"
#include "FrameDescription.h"
#include "TrafficLog.h"
#include "p2serial.h"
#include "p2sr.h"
#include "uisr.h"

#include <QTest>

namespace {

// A communications view that records what it is asked to log.
class RecordingView : public TrafficLog
{
public:
    // Stands in for the view being on screen; showing() reports it, and the tests expect p2write
    // to log only while it is true.
    bool visible = false;
    // Every frame passed to Disp_string, in call order.
    QList<QByteArray> rows;

    bool showing() const override { return visible; }
    void Disp_string(const QByteArray& frame) override { rows.append(frame); }
    // Array display is not under test, so it is discarded.
    void Disp_array(const p2sr::Frame&, const QString&) override {}
};

} // namespace

class TestFrames : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void appendsum_data();
    void appendsum();
    void byte2hex_data();
    void byte2hex();
    void writeLogsOnlyWhileViewVisible();
    void moduleFrames_data();
    void moduleFrames();
    void writeWithoutPortDoesNothing();
    void describe_data();
    void describe();

private:
    p2sr::State m_link;
    RecordingView m_view;
};

void TestFrames::init()
{
    // QTest runs init before every test function, so rows and visibility never carry over; the
    // view pointer is set after the reset because assigning {} to m_link would clear it.
    m_link = {};
    m_view = {};
    m_link.view = &m_view;
    p2sr::wire(m_link);
}

void TestFrames::appendsum_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("expected");

    // The appended byte is the low eight bits of the sum of all bytes: 02+b0+08+01 = 0xbb, ff+ff =
    // 0x1fe keeps only fe, and an empty frame gains a single 00.
    QTest::newRow("empty") << QByteArray() << bytes("00");
    QTest::newRow("device-type request") << bytes("0011") << bytes("001111");
    QTest::newRow("select version 2") << bytes("02b00801") << bytes("02b00801bb");
    QTest::newRow("restart") << bytes("01b004") << bytes("01b004b5");
    QTest::newRow("monitor off") << bytes("02b00b00") << bytes("02b00b00bd");
    QTest::newRow("sum wraps") << bytes("ffff") << bytes("fffffe");
    QTest::newRow("debug request") << bytes("04a09a123402") << bytes("04a09a12340286");
}

void TestFrames::appendsum()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, expected);
    p2sr::appendsum(frame);
    QCOMPARE(frame.toHex(' '), expected.toHex(' '));
}

void TestFrames::byte2hex_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<QString>("text");

    // Output is always two upper-case digits, zero padded, so 0x05 gives 05 and 0xB9 gives B9.
    QTest::newRow("zero") << 0x00 << "00";
    QTest::newRow("one digit") << 0x05 << "05";
    QTest::newRow("letter digit") << 0x0A << "0A";
    QTest::newRow("upper case") << 0xB9 << "B9";
    QTest::newRow("largest") << 0xFF << "FF";
    QTest::newRow("ten") << 0x10 << "10";
}

void TestFrames::byte2hex()
{
    QFETCH(int, byte);
    QFETCH(QString, text);
    QCOMPARE(uisr::byte2hex(static_cast<std::uint8_t>(byte)), text);
}

void TestFrames::writeLogsOnlyWhileViewVisible()
{
    const QByteArray frame = bytes("001111");

    // The same frame is written twice; only the write made while the view shows is logged, and it
    // is logged unchanged.
    m_view.visible = false;
    p2sr::p2write(frame);
    QVERIFY(m_view.rows.isEmpty());

    m_view.visible = true;
    p2sr::p2write(frame);
    QCOMPARE(m_view.rows, QList<QByteArray>{frame});
}

void TestFrames::moduleFrames_data()
{
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QByteArray>("expected");

    // Restart and reset differ only in the command byte, 04 against 05, which also moves the
    // checksum from b5 to b6.
    QTest::newRow("restart") << false << bytes("01b004b5");
    QTest::newRow("reset") << true << bytes("01b005b6");
}

void TestFrames::moduleFrames()
{
    QFETCH(bool, reset);
    QFETCH(QByteArray, expected);

    // The frame is checked through the log, so the view must be showing.
    m_view.visible = true;
    reset ? p2sr::p2reset() : p2sr::p2restart();
    QCOMPARE(m_view.rows, QList<QByteArray>{expected});
}

void TestFrames::writeWithoutPortDoesNothing()
{
    // A default-constructed p2serial is never opened, so the write must queue nothing on it and
    // raise no error.
    p2serial closed;
    m_link.endpoint = &closed;
    m_view.visible = true;

    p2sr::p2write(bytes("001111"));

    QCOMPARE(closed.bytesToWrite(), 0);
    QCOMPARE(closed.error(), QSerialPort::NoError);
    QCOMPARE(m_view.rows.size(), 1); // logged all the same: the operator sees what was sent
}

void TestFrames::describe_data()
{
    // In these rows the first byte's low nibble counts the bytes between the second byte and the
    // trailing checksum: 09b001… carries 01 plus eight data bytes, hence 9.
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("description");

    // What the console sends
    QTest::newRow("device-type request") << bytes("001111") << "device-type request";
    QTest::newRow("select version 1") << bytes("02b00800ba") << "select version 1";
    QTest::newRow("select version 2") << bytes("02b00801bb") << "select version 2";
    QTest::newRow("select, keep version")
        << bytes("02b00802bc") << "select version, keeping the active one (02)";
    QTest::newRow("monitor off") << bytes("02b00b00bd") << "hardware monitor off";
    QTest::newRow("monitor on") << bytes("02b00b01be") << "hardware monitor on";
    QTest::newRow("enable download") << bytes("01b000b1") << "enable download";
    QTest::newRow("data block of 8")
        << bytes("09b0010001020304050607d6") << "data block of 8 bytes";
    QTest::newRow("data block of 2") << bytes("03b001aabb19") << "data block of 2 bytes";
    QTest::newRow("download done") << bytes("01b001b2") << "download done";
    QTest::newRow("restart") << bytes("01b004b5") << "restart";
    QTest::newRow("reset") << bytes("01b005b6") << "reset";
    QTest::newRow("verify") << bytes("01b009ba") << "verify";
    QTest::newRow("test") << bytes("01b00abb") << "test";
    // Address 1234 and count 02 follow the 9a byte; with address and count both zero the same
    // command reads as debug memory off.
    QTest::newRow("debug request")
        << bytes("04a09a12340286") << "debug memory request at 1234, 2 bytes";
    QTest::newRow("debug off") << bytes("04a09a0000003e") << "debug memory off";

    // What the device sends
    QTest::newRow("acknowledge") << bytes("100111") << "acknowledge";
    QTest::newRow("block request") << bytes("11b001c2") << "block request";
    // The eight bytes after b0 are 06, version index 01 shown as version 2, monitor 00 shown as
    // off, revision 01 05 and date 09 12 25; date bytes print as two hex digits each, hence 0A 0B
    // 0C in the next row.
    QTest::newRow("status") << bytes("18b0060100010509122515")
                            << "status: version 2, monitor off, revision 1.5, date 09\\12\\25";
    QTest::newRow("status, monitor on, version 1")
        << bytes("18b006000102030a0b0cf5")
        << "status: version 1, monitor on, revision 2.3, date 0A\\0B\\0C";
    // A short status reads as the console reads it: zeros for what it lacks.
    QTest::newRow("short status")
        << bytes("12b00601c9") << "status: version 2, monitor off, revision 0.0, date 00\\00\\00";
    // After command 03 come version index 00, offset 00 and eight bytes shown as quoted text,
    // eleven bytes in all as the leading 1b counts.
    QTest::newRow("name chunk") << bytes("1bb00300004c582d3234302066bb")
                                << "version name chunk: version 1, offset 0, \"LX-240 f\"";
    QTest::newRow("board revision") << bytes("17b3000001020aff996f") << "board revision report";
    QTest::newRow("lamp state") << bytes("14b90a010000d8") << "lamp-state report 01 00 00";
    QTest::newRow("device type") << bytes("1211024065") << "device type 02 40";
    // A frame reads as unknown on an unrecognised command, a leading byte outside the 0x and 1x
    // groups, or a missing checksum byte, as in 11b001 without its c2.
    QTest::newRow("unknown reply") << bytes("10b0c080") << "unknown frame";
    QTest::newRow("unknown command") << bytes("007777ee") << "unknown frame";
    QTest::newRow("other group") << bytes("200121") << "unknown frame";
    QTest::newRow("cut short") << bytes("11b001") << "unknown frame";
}

void TestFrames::describe()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, description);
    // QByteArray holds char, so the bytes are reinterpreted as uint8_t to build the span describe
    // takes.
    const auto* data = reinterpret_cast<const std::uint8_t*>(frame.constData());
    QCOMPARE(p2sr::describe(std::span(data, static_cast<std::size_t>(frame.size()))), description);
}

QTEST_GUILESS_MAIN(TestFrames)
#include "tst_frames.moc"
