// The installed folder: `cmake --install` into a temporary prefix, then the installed
// programs started from there, in a working directory of their own, as an operator starts
// them from wherever the folder was unpacked.
#include "Pty.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

// Tests the install tree. initTestCase installs once into m_prefix, and every later slot reads
// files under that prefix through installed(). The programs are started with m_elsewhere as their
// working directory, and the tests check that it is still empty afterwards.
class TestInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void filesInTheirPlaces();
    void desktopEntry();
    void installedProgramsRun_data();
    void installedProgramsRun();
    void settingsStayBesideTheProgram();

private:
    // Joins a prefix-relative path onto the temporary prefix, so "bin/quillet" becomes the
    // program's path inside the installed tree.
    [[nodiscard]] QString installed(const QString& path) const { return m_prefix.filePath(path); }

    // QTemporaryDir removes itself and everything installed into it when the test object is
    // destroyed.
    QTemporaryDir m_prefix;
    // Tests compare its listing with an empty list, so any file a program writes into its working
    // directory fails them.
    QTemporaryDir m_elsewhere; // the working directory the programs start in
};

// Qt Test runs this before every other slot, and skips them all if it fails, so no later test sees
// a half-installed tree.
void TestInstall::initTestCase()
{
    // Creating a temporary directory can fail, and then its path is empty and `--prefix` would
    // point nowhere useful.
    QVERIFY(m_prefix.isValid() && m_elsewhere.isValid());
    QProcess install;
    // Merged channels let the failure message below carry everything cmake printed, warnings and
    // errors together.
    install.setProcessChannelMode(QProcess::MergedChannels);
    // QStringLiteral needs string literals, so QUILLET_CMAKE and QUILLET_BUILD_DIR must be defined
    // as literal strings at compile time.
    install.start(QStringLiteral(QUILLET_CMAKE),
                  {QStringLiteral("--install"), QStringLiteral(QUILLET_BUILD_DIR),
                   QStringLiteral("--prefix"), m_prefix.path()});
    // Returns false when the 60-second limit passes or the process never starts.
    QVERIFY(install.waitForFinished(60'000));
    // A crashed process has no meaningful exit code, so both the exit status and the code are
    // checked.
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
             install.readAll().constData());
}

void TestInstall::filesInTheirPlaces()
{
    // The program's name is the failure message, so a failing check says which of the three files
    // is missing or not executable.
    for (const char* program : {"bin/quillet", "bin/quillet-cli", "bin/quillet-devsim"}) {
        const QFileInfo info(installed(QString::fromLatin1(program)));
        QVERIFY2(info.isFile() && info.isExecutable(), program);
    }
    // The splash window looks for its picture in resources/ beside the program.
    QVERIFY(!QImage(installed(QStringLiteral("bin/resources/quillet.jpg"))).isNull());

    // A missing or unreadable file gives a null image of size 0x0, so this comparison also catches
    // a file that is absent.
    const QImage png(installed(QStringLiteral("share/icons/hicolor/256x256/apps/quillet.png")));
    QCOMPARE(png.size(), QSize(256, 256));
    QFile svg(installed(QStringLiteral("share/icons/hicolor/scalable/apps/quillet.svg")));
    QVERIFY(svg.open(QIODevice::ReadOnly));
    // This is a plain substring match on the raw bytes, not an XML parse.
    QVERIFY(svg.readAll().contains("<svg xmlns=\"http://www.w3.org/2000/svg\""));

    QFile rule(installed(QStringLiteral("share/quillet/udev/70-quillet-ftdi.rules")));
    QVERIFY(rule.open(QIODevice::ReadOnly));
    QVERIFY(rule.readAll().contains("DRIVER==\"ftdi_sio\""));

    QFile ser2net(installed(QStringLiteral("share/quillet/ser2net/quillet-ser2net.yaml")));
    QVERIFY(ser2net.open(QIODevice::ReadOnly));
    QVERIFY(ser2net.readAll().contains("accepter: telnet(rfc2217),tcp(nodelay=true),127.0.0.1,"));
}

// Lets the external validator judge the entry, then reads the Exec and Icon values to check that
// they name files that really were installed.
void TestInstall::desktopEntry()
{
    const QString entry = installed(QStringLiteral("share/applications/quillet.desktop"));
    // Searches PATH and returns an empty string when the tool is not found.
    const QString validator =
        QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    QVERIFY2(!validator.isEmpty(),
             "desktop-file-validate is missing: bash tools/setup installs it");
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(validator, {entry});
    QVERIFY(validate.waitForFinished(30'000));
    const QByteArray complaints = validate.readAll();
    // Any output at all fails the test, so warnings count as well as errors.
    QVERIFY2(validate.exitCode() == 0 && complaints.isEmpty(), complaints.constData());

    // It starts the installed program and shows the installed icon.
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(file.readAll());
    // With MultilineOption, ^ and $ match at line boundaries. The first matching line wins, and a
    // missing key yields an empty string. For example, "Exec=quillet %F" gives "quillet %F".
    const auto key = [&text](const QString& name) {
        const QRegularExpression line(QStringLiteral("^%1=(.*)$").arg(name),
                                      QRegularExpression::MultilineOption);
        return line.match(text).captured(1);
    };
    // Takes the text before the first space, so "quillet %F" gives "quillet". A value with no
    // space is taken whole.
    const QString program = key(QStringLiteral("Exec")).section(QLatin1Char(' '), 0, 0);
    // isExecutable is false for a file that does not exist, so this also checks that the file is
    // there.
    QVERIFY2(QFileInfo(installed(QStringLiteral("bin/") + program)).isExecutable(),
             qPrintable(program));
    const QString icon = key(QStringLiteral("Icon"));
    QVERIFY(QFileInfo::exists(
        installed(QStringLiteral("share/icons/hicolor/256x256/apps/%1.png").arg(icon))));
    QVERIFY(QFileInfo::exists(
        installed(QStringLiteral("share/icons/hicolor/scalable/apps/%1.svg").arg(icon))));
}

void TestInstall::installedProgramsRun_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("output"); // how a line the program must print begins

    // startsWith compares literally, so the leading spaces of the help line must match exactly.
    QTest::newRow("quillet --help") << "quillet" << QStringList{"--help"}
                                    << "  --port <path>  Adds the serial device at <path> to the "
                                       "port list";
    QTest::newRow("quillet-devsim --help")
        << "quillet-devsim" << QStringList{"--help"}
        << "A simulated controller on a pseudo-terminal. Prints the device path as the first "
           "line and runs until interrupted.";
    // The table's header, whatever ports the machine has.
    QTest::newRow("quillet-cli ports") << "quillet-cli" << QStringList{"ports"} << "NAME  ";
}

void TestInstall::installedProgramsRun()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, output);

    QProcess run;
    run.setWorkingDirectory(m_elsewhere.path());
    run.start(installed(QStringLiteral("bin/") + program), arguments);
    QVERIFY2(run.waitForFinished(30'000), qPrintable(program));
    // Standard output is read on its own because the channels stay separate. Standard error then
    // serves only as the failure message.
    const QString printed = QString::fromLocal8Bit(run.readAllStandardOutput());
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
             run.readAllStandardError().constData());
    // Splitting on '\n' leaves a trailing '\r' on Windows-style lines, which startsWith ignores.
    const QStringList lines = printed.split(QLatin1Char('\n'));
    QVERIFY2(std::any_of(lines.begin(), lines.end(),
                         [&output](const QString& line) { return line.startsWith(output); }),
             qPrintable(printed));
    QCOMPARE(QDir(m_elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList());
}

// quillet.ini lives beside the installed program, whatever the working directory: the
// stored port is read from there, and opening it writes controlport there.
void TestInstall::settingsStayBesideTheProgram()
{
    Pty device;
    QVERIFY(device.isOpen());
    // The settings file is written into the installed bin directory, not the working directory,
    // before the program starts.
    const QString path = installed(QStringLiteral("bin/quillet.ini"));
    QFile stored(path);
    QVERIFY(stored.open(QIODevice::WriteOnly));
    // The file holds alternating lines, a key and then its value, which is the same shape that
    // settings() reads back below.
    stored.write(QStringLiteral("serport0\n%1\n").arg(device.slavePath()).toUtf8());
    stored.close();

    QProcess quillet;
    quillet.setWorkingDirectory(m_elsewhere.path());
    quillet.start(installed(QStringLiteral("bin/quillet")),
                  {QStringLiteral("--port"), device.slavePath()});
    // The program runs until it is terminated, so only its start is awaited here.
    QVERIFY(quillet.waitForStarted());
    // Rereads the file on every call and splits it into lines, so keys and values become separate
    // entries. A missing file gives an empty list.
    const auto settings = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n')
                                              : QStringList();
    };
    // QStringList::contains matches whole entries, so only a line that is exactly "controlport"
    // ends the wait.
    QTRY_VERIFY_WITH_TIMEOUT(settings().contains(QStringLiteral("controlport")), 20'000);
    quillet.terminate();
    QVERIFY(quillet.waitForFinished(10'000));

    const QStringList lines = settings();
    // The value is the line after the key. For lines ["serport0", p, "controlport", p], indexOf
    // gives 2 and value(3) gives p. An index past the end gives an empty string.
    QCOMPARE(lines.value(lines.indexOf(QStringLiteral("controlport")) + 1), device.slavePath());
    QCOMPARE(QDir(m_elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList());
}

// Creates a QCoreApplication without widgets, which is enough because these tests only run
// processes and read files.
QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
