/*
 * Tests FirmwareImage's loading of a .bin file: the first kHeader bytes are skipped and the rest
 * becomes the image. Pipes, device nodes, directories, missing files, oversized files and failing
 * reads are refused with a specific error and no data. Files are written into one QTemporaryDir
 * under a single reused name, filled by pattern so that any misplaced byte shows. FailingFile
 * drives FirmwareImage::read directly to simulate a device that errors part way through.
 */
#include "FirmwareImage.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace {

constexpr int kHeader = 16384; // a .bin file's header, never sent

// Byte i is (7i + i/251) mod 256; the slow i/251 term breaks the 256-byte period, so i = 0 gives
// 00 but i = 256 gives 01, and a copy shifted by 256 bytes still fails to compare.
QByteArray pattern(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return data;
}

// A file whose reads fail part way, as a pulled stick or a dropped share does.
class FailingFile : public QIODevice
{
public:
    // Reads succeed up to failAt and fail from there on.
    FailingFile(QByteArray content, qint64 failAt) : m_content(std::move(content)), m_failAt(failAt)
    {}
    // Reports a random-access device with a known size, like a disk file.
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_content.size(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (pos() >= m_failAt) {
            setErrorString(QStringLiteral("Input/output error"));
            return -1;
        }
        // A read is clipped at failAt so it never crosses it; the next call then starts at failAt
        // and fails. With failAt = kHeader + 16, the header and sixteen image bytes arrive before
        // the error.
        const qint64 n = std::min({maxSize, m_failAt - pos(), m_content.size() - pos()});
        std::memcpy(data, m_content.constData() + pos(), static_cast<std::size_t>(n));
        return n;
    }
    // Read-only: any write is refused.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_content;
    qint64 m_failAt;
};

} // namespace

class TestImage : public QObject
{
    Q_OBJECT

private slots:
    void loadsImageAfterHeader_data();
    void loadsImageAfterHeader();
    void refusesWhatIsNotARegularFile_data();
    void refusesWhatIsNotARegularFile();
    void refusesMissingFile();
    void refusesHugeFile();
    void failedReadIsNoShortImage();
    void copyOutlivesTheFile();

private:
    QString write(const QByteArray& content) const;

    QTemporaryDir m_dir;
};

QString TestImage::write(const QByteArray& content) const
{
    // Every call overwrites the same image.bin, so the returned path always holds the latest
    // content; a failed write aborts the whole run.
    const QString path = m_dir.filePath(QStringLiteral("image.bin"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(content) != content.size())
        qFatal("cannot write the test image");
    return path;
}

void TestImage::loadsImageAfterHeader_data()
{
    QTest::addColumn<int>("fileBytes");
    QTest::addColumn<int>("imageBytes");

    // A file no longer than the header still loads, as an empty image with no error; the expected
    // image is always the file's tail after kHeader.
    QTest::newRow("empty file") << 0 << 0;
    QTest::newRow("header cut short") << 100 << 0;
    QTest::newRow("header only") << kHeader << 0;
    QTest::newRow("two blocks") << kHeader + 16 << 16;
    QTest::newRow("ragged end") << kHeader + 10 << 10;
    QTest::newRow("several reads") << kHeader + 3 * 1024 * 1024 + 5 << 3 * 1024 * 1024 + 5;
}

void TestImage::loadsImageAfterHeader()
{
    QFETCH(int, fileBytes);
    QFETCH(int, imageBytes);
    const QByteArray content = pattern(fileBytes);

    const FirmwareImage image = FirmwareImage::load(write(content));

    QVERIFY2(image.ok(), qPrintable(image.error()));
    QCOMPARE(image.data().size(), imageBytes);
    QVERIFY(image.data() == content.right(imageBytes));
}

void TestImage::refusesWhatIsNotARegularFile_data()
{
    QTest::addColumn<QString>("path");

    QTest::newRow("named pipe") << QStringLiteral("fifo");
    QTest::newRow("device node") << QStringLiteral("/dev/zero");
    QTest::newRow("directory") << QStringLiteral(".");
}

void TestImage::refusesWhatIsNotARegularFile()
{
    QFETCH(QString, path);
    // The fifo row needs a node made at run time in the temporary directory, and the directory row
    // uses that directory; /dev/zero is used as given.
    if (path == QLatin1String("fifo")) {
        path = m_dir.filePath(QStringLiteral("fw.bin"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (path == QLatin1String(".")) {
        path = m_dir.path();
    }

    // A pipe with no writer would hold an open for ever: the refusal comes at once.
    QElapsedTimer clock;
    clock.start();
    const FirmwareImage image = FirmwareImage::load(path);

    // Passing in under a second shows the load did not wait on the pipe for a writer.
    QVERIFY(clock.elapsed() < 1000);
    QVERIFY(!image.ok());
    QCOMPARE(image.error(), QStringLiteral("not a regular file"));
    QVERIFY(image.data().isEmpty());
}

void TestImage::refusesMissingFile()
{
    const FirmwareImage image = FirmwareImage::load(m_dir.filePath(QStringLiteral("gone.bin")));
    QVERIFY(!image.ok());
    // The error carries the system's own message for a missing path.
    QCOMPARE(image.error(), QStringLiteral("No such file or directory"));
}

void TestImage::refusesHugeFile()
{
    // Sparse: no disk space is taken.
    const QString path = write(QByteArray());
    // The limit counts image bytes after the header, so kHeader + kMaxImageBytes + 1 is one byte
    // over.
    QVERIFY(QFile::resize(path, kHeader + FirmwareImage::kMaxImageBytes + 1));

    const FirmwareImage image = FirmwareImage::load(path);

    QVERIFY(!image.ok());
    QCOMPARE(image.error(), QStringLiteral("larger than 256 MiB"));
}

void TestImage::failedReadIsNoShortImage()
{
    FailingFile file(pattern(kHeader + 64), kHeader + 16);
    QVERIFY(file.open(QIODevice::ReadOnly));

    // read works on an already open device, so the failure path is reached without a real file.
    const FirmwareImage image = FirmwareImage::read(file);

    QVERIFY(!image.ok());
    QCOMPARE(image.error(), QStringLiteral("Input/output error"));
    // The sixteen image bytes read before the error are dropped, not returned as a short image.
    QVERIFY(image.data().isEmpty());
}

void TestImage::copyOutlivesTheFile()
{
    const QByteArray content = pattern(kHeader + 64);
    const QString path = write(content);
    const FirmwareImage image = FirmwareImage::load(path);

    // The file is rewritten shorter with its first byte changed and then deleted; the image must
    // still hold the original tail, so it keeps its own copy of the bytes.
    write(pattern(kHeader + 8).replace(0, 1, "x")); // rewritten and shorter
    QVERIFY(QFile::remove(path));

    QVERIFY(image.data() == content.mid(kHeader));
}

QTEST_GUILESS_MAIN(TestImage)
#include "tst_image.moc"
