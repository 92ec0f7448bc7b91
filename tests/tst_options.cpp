/*
 * Runs the built program as a child process, with every display variable removed and, in half the
 * rows, QT_QPA_PLATFORM set to a plugin that cannot load. Each text-only option must exit normally
 * with code 0, print every expected fragment on standard output and leave standard error empty.
 */
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

// The real program's options that only print text: they answer on a machine without a
// display, and where the window system's plugin is missing, as any command-line tool does.
class TestOptions : public QObject
{
    Q_OBJECT

private slots:
    void textOptionsNeedNoDisplay_data();
    void textOptionsNeedNoDisplay();
};

void TestOptions::textOptionsNeedNoDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM, or empty for none
    QTest::addColumn<QStringList>("expected");

    // A help row passes when the output contains each of these fragments; the rest of the help
    // text is not compared.
    const QStringList help{QStringLiteral("Usage: "), QStringLiteral("--port <path>"),
                           QStringLiteral("--demo"), QStringLiteral("--version")};
    const QStringList version{QStringLiteral("quillet 1.0\n")};
    // Each option runs twice: once with no platform named at all, once with a platform plugin that
    // does not exist.
    for (const QString& platform : {QString(), QStringLiteral("no-such-platform")}) {
        const QByteArray where = platform.isEmpty() ? "no display" : "missing plugin";
        QTest::newRow(where + ", --help") << QStringList{"--help"} << platform << help;
        QTest::newRow(where + ", -h") << QStringList{"-h"} << platform << help;
        QTest::newRow(where + ", --help-all") << QStringList{"--help-all"} << platform << help;
        QTest::newRow(where + ", --version") << QStringList{"--version"} << platform << version;
        QTest::newRow(where + ", -v") << QStringList{"-v"} << platform << version;
    }
    // Among the window system's own options, which only a real start takes.
    QTest::newRow("no display, --port and --help")
        << QStringList{"--port", "/dev/ttyUSB0", "--help"} << QString() << help;
    // Here the platform is named on the command line while the environment names none.
    QTest::newRow("no display, -platform and --version")
        << QStringList{"-platform", "no-such-platform", "--version"} << QString() << version;
}

void TestOptions::textOptionsNeedNoDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);
    QFETCH(QStringList, expected);

    // Starts from the current environment so the child keeps its other variables; only the three
    // that could lead it to a display are dropped.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    if (!platform.isEmpty())
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);

    QProcess quillet;
    quillet.setProcessEnvironment(environment);
    quillet.start(QStringLiteral(QUILLET_APP), arguments);
    // A child that hangs while setting up a window system fails here after 30 seconds instead of
    // stalling the suite.
    QVERIFY(quillet.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(quillet.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(quillet.readAllStandardError());

    QCOMPARE(quillet.exitStatus(), QProcess::NormalExit);
    QCOMPARE(quillet.exitCode(), 0);
    for (const QString& text : expected)
        QVERIFY2(out.contains(text), qPrintable(out));
    // Any warning, such as one about a missing plugin, fails the row.
    QCOMPARE(err, QString());
}

QTEST_GUILESS_MAIN(TestOptions)

#include "tst_options.moc"
