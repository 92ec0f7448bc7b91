#include "App.h"
#include "World.h"
#include "XSession.h"
#include "p2view.h"
#include "prefw.h"

#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <memory>

// What the window manager shows as each window's title: the _NET_WM_NAME that the program
// sets on its X windows, read back from a real X server (Xvfb) with xprop. The offscreen
// platform has no such property, so this suite runs under its own Xvfb.
namespace {

// The window's _NET_WM_NAME as xprop prints it, without quotes.
QString wmName(const QWidget& window)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window.winId()),
                                          QStringLiteral("_NET_WM_NAME")});
    if (!xprop.waitForFinished(5000))
        return QStringLiteral("(xprop did not answer)");
    const QString line = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
    const QRegularExpressionMatch quoted =
        QRegularExpression(QStringLiteral("= \"(.*)\"$")).match(line);
    return quoted.hasMatch() ? quoted.captured(1) : line;
}

} // namespace

class TestTitles : public QObject
{
    Q_OBJECT

private slots:
    void titlesAsTheWindowManagerShowsThem();
};

void TestTitles::titlesAsTheWindowManagerShowsThem()
{
    World world;
    world.start();
    world.view().show();
    world.console().show();
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Quillet"),
                    QStringLiteral("Serial Not Open"));
    box.show();
    for (QWidget* window :
         std::initializer_list<QWidget*>{world.splash.get(), &world.view(), &world.console(), &box})
        QVERIFY(QTest::qWaitForWindowExposed(window));

    QCOMPARE(wmName(*world.splash), QStringLiteral("Quillet 1.0"));
    QCOMPARE(wmName(world.console()), QStringLiteral("Quillet"));
    QCOMPARE(wmName(world.view()), QStringLiteral("P2 Communications View"));
    QCOMPARE(wmName(box), QStringLiteral("Quillet"));
}

int main(int argc, char* argv[])
{
    if (!XSession::haveTools({QStringLiteral("Xvfb"), QStringLiteral("xprop")},
                             QStringLiteral("the xvfb and x11-utils packages")))
        return 0;
    XSession session;
    if (!session.start(QSize(1280, 800), false)) {
        std::fprintf(stderr, "FAIL: Xvfb did not start: %s\n", qPrintable(session.failure));
        return 1;
    }
    session.useForThisProcess();
    App app(argc, argv); // the program's own application object, with its names
    TestTitles test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_titles.moc"
