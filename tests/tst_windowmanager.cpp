#include "App.h"
#include "Desktop.h"
#include "Firmware.h"
#include "World.h"
#include "XSession.h"
#include "litkey.h"
#include "p2view.h"
#include "prefw.h"

#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

// The program's windows under a real window manager: openbox on an X server of the suite's
// own (Xvfb), driven as an operator drives them, through the window manager's close box,
// its keys and a taskbar's close request, and the program's own menu keys.
namespace {

// What xwininfo reports of a window: the client area's place on the screen.
QRect clientRect(const XSession& x, const QString& window)
{
    const QString info = x.run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    auto field = [&info](const char* name) {
        const QRegularExpression line(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(name)));
        return line.match(info).captured(1).toInt();
    };
    return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
            field("Height")};
}

// The window manager's frame around a window (left, top, right, bottom); none without one.
QMargins frameExtents(const XSession& x, const QString& window)
{
    const QString prop = x.run(QStringLiteral("xprop"), {QStringLiteral("-id"), window,
                                                         QStringLiteral("_NET_FRAME_EXTENTS")});
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)")).match(prop);
    if (!m.hasMatch())
        return {};
    return {m.captured(1).toInt(), m.captured(3).toInt(), m.captured(2).toInt(),
            m.captured(4).toInt()};
}

// The window as the operator sees it on the screen: the client area with its frame.
QRect frameRect(const XSession& x, const QString& window)
{
    return clientRect(x, window).marginsAdded(frameExtents(x, window));
}

QString windowId(const QWidget& window)
{
    return QString::number(window.winId());
}

// The close box of the frame openbox draws around a window: the right-most button of its
// title bar, found among the frame's own windows rather than guessed from a theme.
QPoint closeBox(const XSession& x, const QString& window)
{
    QString frame = window;
    for (;;) { // up from the client to the frame, the window just below the root
        const QString tree = x.run(QStringLiteral("xwininfo"),
                                   {QStringLiteral("-id"), frame, QStringLiteral("-tree")});
        const QRegularExpressionMatch root =
            QRegularExpression(QStringLiteral("Root window id: (0x[0-9a-f]+)")).match(tree);
        const QRegularExpressionMatch parent =
            QRegularExpression(QStringLiteral("Parent window id: (0x[0-9a-f]+)")).match(tree);
        if (!root.hasMatch() || !parent.hasMatch())
            return {};
        if (parent.captured(1) == root.captured(1))
            break;
        frame = parent.captured(1);
    }
    const QRect outer = clientRect(x, frame);
    const int titleBottom = clientRect(x, window).top();
    const QString tree =
        x.run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), frame, QStringLiteral("-tree")});
    // Each child: "0x... (has no name): ()  13x13+580+4  +921+134"
    const QRegularExpression child(
        QStringLiteral("(\\d+)x(\\d+)\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)"));
    QRect best;
    for (auto it = child.globalMatch(tree); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QRect r(m.captured(3).toInt(), m.captured(4).toInt(), m.captured(1).toInt(),
                      m.captured(2).toInt());
        const bool button = r.width() >= 6 && r.width() <= 40 && r.height() >= 6 &&
                            r.height() <= 40 && r.top() >= outer.top() && r.bottom() < titleBottom;
        if (button && (best.isNull() || r.left() > best.left()))
            best = r;
    }
    return best.center();
}

// How the operator asks the window manager to close the console.
enum class CloseRequest
{
    AltF4,
    CloseBox,
    Taskbar
};

// The event loop's own codes: the program's quit gives 0.
constexpr int kStillRunning = 7;
constexpr int kGaveUp = 99;

// The device's side during a download: it asks for the next block only when told to, and
// counts the blocks that come.
class PacedDevice : public QObject
{
public:
    explicit PacedDevice(Pty& line)
        : m_line(line), m_notifier(line.masterFd(), QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] { take(); });
    }

    void ask() { m_line.write(QByteArray::fromHex("11b001c2")); }

    int blocks = 0;
    std::function<void()> onBlock;

private:
    void take()
    {
        char buffer[256];
        const ssize_t n = ::read(m_line.masterFd(), buffer, sizeof buffer);
        if (n > 0)
            m_pending.append(buffer, n);
        while (!m_pending.isEmpty()) {
            const int length = (static_cast<std::uint8_t>(m_pending[0]) & 0x0F) + 3;
            if (m_pending.size() < length)
                break;
            const QByteArray frame = m_pending.left(length);
            m_pending.remove(0, length);
            const bool block =
                length >= 5 && static_cast<std::uint8_t>(frame[1]) == 0xB0 && frame[2] == 0x01;
            if (block) {
                ++blocks;
                if (onBlock)
                    onBlock();
            }
        }
    }

    Pty& m_line;
    QSocketNotifier m_notifier;
    QByteArray m_pending;
};

// Counts the close requests the console receives from the window system.
class CloseWatch : public QObject
{
public:
    explicit CloseWatch(QWidget& window) { window.installEventFilter(this); }
    int requests = 0;
    std::function<void()> onRequest;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close && event->spontaneous()) {
            ++requests;
            if (onRequest)
                QTimer::singleShot(0, this, onRequest);
        }
        return QObject::eventFilter(watched, event);
    }
};

// The real program on a display of its own, in a folder of its own so that its settings
// (beside the executable) are the test's.
class Quillet
{
public:
    explicit Quillet(const QTemporaryDir& dir) : m_program(dir.filePath(QStringLiteral("quillet")))
    {
        QFile::copy(QStringLiteral(QUILLET_APP), m_program);
        // The splash picture, when the build has it, so a screenshot shows the real thing.
        const QString picture = QFileInfo(QStringLiteral(QUILLET_APP))
                                    .dir()
                                    .filePath(QStringLiteral("resources/quillet.jpg"));
        if (QFile::exists(picture) && QDir(dir.path()).mkpath(QStringLiteral("resources")))
            QFile::copy(picture, dir.filePath(QStringLiteral("resources/quillet.jpg")));
    }
    ~Quillet()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    bool start(const XSession& x, const QString& scale)
    {
        QProcessEnvironment env = x.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        if (!scale.isEmpty())
            env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
        m_process.setProcessEnvironment(env);
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start(m_program, {});
        return m_process.waitForStarted(5000);
    }

private:
    QString m_program;
    QProcess m_process;
};

// The first window with exactly this title that is on the screen, once it is there and the
// window manager (if any) has framed it; empty if none comes.
QString shownWindow(const XSession& x, const QString& title, bool windowManager)
{
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        const QString ids = x.run(QStringLiteral("xdotool"),
                                  {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                   QStringLiteral("--name"),
                                   QStringLiteral("^%1$").arg(QRegularExpression::escape(title))});
        const QString id = ids.section(QLatin1Char('\n'), 0, 0).trimmed();
        if (!id.isEmpty() && (!windowManager || !frameExtents(x, id).isNull()))
            return id;
        QTest::qWait(20);
    }
    return {};
}

// Waits until the window's frame is somewhere else than before.
bool moved(const XSession& x, const QString& window, const QRect& before)
{
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (frameRect(x, window) != before)
            return true;
        QTest::qWait(20);
    }
    return false;
}

// Saves a picture of the whole screen for a person to look at, when QUILLET_SCREENSHOTS
// names a folder: the test's row and the moment make the file's name.
void screenshot(const XSession& x, const QString& moment)
{
    const QString folder = qEnvironmentVariable("QUILLET_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    const QString row =
        QString::fromLatin1(QTest::currentDataTag())
            .replace(QRegularExpression(QStringLiteral("\\W+")), QStringLiteral("-"));
    (void)x.act(QStringLiteral("import"),
                {QStringLiteral("-window"), QStringLiteral("root"),
                 QDir(folder).filePath(row + QLatin1Char('-') + moment + QStringLiteral(".png"))});
}

// Where the console's frame must be, given the splash window's frame and the screen.
enum class Place
{
    Beside,
    LeftOfSplash,
    ShiftedLeft,
    ShiftedUp
};
} // namespace

Q_DECLARE_METATYPE(CloseRequest)
Q_DECLARE_METATYPE(Place)

class TestWindowManager : public QObject
{
    Q_OBJECT

public:
    explicit TestWindowManager(const XSession& session) : m_x(session) {}

private slots:
    void closeRequestDuringDownloadIsRefused_data();
    void closeRequestDuringDownloadIsRefused();
    void closeRequestWhenIdleIsClose_data();
    void closeRequestWhenIdleIsClose();
    void quitDuringDownloadAbortsFirst_data();
    void quitDuringDownloadAbortsFirst();
    void consoleBesideTheSplash_data();
    void consoleBesideTheSplash();

private:
    // The console shown as after "Run", in front with the keyboard focus.
    bool showConsole(World& world) const;
    // Enable, File and Start: the device has the first block of a download of blocks*8 bytes.
    bool startDownload(World& world, const QTemporaryDir& dir, int blocks) const;
    bool requestClose(CloseRequest how, const QWidget& window) const;
    // Runs the program's event loop until it quits (0) or the test ends it; bounded.
    static int runEventLoop(const std::function<void()>& first);

    const XSession& m_x;
};

bool TestWindowManager::showConsole(World& world) const
{
    world.startWithDevice();
    world.splash->BevelButton1->click();
    prefw& c = world.console();
    return QTest::qWaitForWindowExposed(&c) && QTest::qWaitForWindowActive(&c);
}

bool TestWindowManager::startDownload(World& world, const QTemporaryDir& dir, int blocks) const
{
    prefw& c = world.console();
    const QString file = binFile(dir, image(blocks * 8));
    const auto previous =
        Desktop::installChooser([file](QWidget*, const Desktop::FileRequest&) { return file; });
    c.TabPanel1->setCurrentIndex(1);
    c.Setenabdelay(); // a command the device has answered: Enable is there
    c.Rxack();
    world.tick(2);
    c.kenabsw->click();
    const bool armed = world.nextFrame() == "01 b0 00 b1";
    c.kfile->click();
    const bool loaded = world.nextFrame() == "02 b0 0b 00 bd";
    Desktop::installChooser(previous);
    c.kstart->click();
    return armed && loaded && world.nextFrame().startsWith("09 b0 01");
}

bool TestWindowManager::requestClose(CloseRequest how, const QWidget& window) const
{
    const QString id = windowId(window);
    switch (how) {
    case CloseRequest::AltF4:
        return m_x.act(QStringLiteral("xdotool"),
                       {QStringLiteral("key"), QStringLiteral("alt+F4")});
    case CloseRequest::CloseBox: {
        const QPoint box = closeBox(m_x, id);
        return !box.isNull() &&
               m_x.act(QStringLiteral("xdotool"),
                       {QStringLiteral("mousemove"), QString::number(box.x()),
                        QString::number(box.y()), QStringLiteral("click"), QStringLiteral("1")});
    }
    case CloseRequest::Taskbar: // _NET_CLOSE_WINDOW, as a taskbar or pager sends it
        return m_x.act(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), id});
    }
    return false;
}

int TestWindowManager::runEventLoop(const std::function<void()>& first)
{
    QTimer::singleShot(0, qApp, first);
    QTimer gaveUp;
    gaveUp.setSingleShot(true);
    QObject::connect(&gaveUp, &QTimer::timeout, qApp, [] { QCoreApplication::exit(kGaveUp); });
    gaveUp.start(30000);
    return QCoreApplication::exec();
}

void TestWindowManager::closeRequestDuringDownloadIsRefused_data()
{
    QTest::addColumn<CloseRequest>("how");
    QTest::newRow("Alt+F4") << CloseRequest::AltF4;
    QTest::newRow("close box") << CloseRequest::CloseBox;
    QTest::newRow("a taskbar's close (_NET_CLOSE_WINDOW)") << CloseRequest::Taskbar;
}

// While Close is locked the window manager's close is refused: the program goes on, the
// device keeps getting its blocks, the port stays open.
void TestWindowManager::closeRequestDuringDownloadIsRefused()
{
    QFETCH(CloseRequest, how);
    World world;
    QVERIFY(showConsole(world));
    prefw& c = world.console();
    QTemporaryDir dir;
    QVERIFY(startDownload(world, dir, 64));
    QVERIFY(!c.kclose->isEnabled());

    PacedDevice device(world.device);
    CloseWatch watch(c);
    // Once the request has come and gone, the device asks for three more blocks.
    watch.onRequest = [&device] {
        device.ask();
    };
    device.onBlock = [&device] {
        if (device.blocks == 3)
            QCoreApplication::exit(kStillRunning);
        else
            device.ask();
    };
    bool requested = false;
    const int code =
        runEventLoop([this, how, &c, &requested] { requested = requestClose(how, c); });

    QVERIFY(requested);
    QCOMPARE(watch.requests, 1);
    QCOMPARE(code, kStillRunning);
    QCOMPARE(device.blocks, 3);
    QVERIFY(c.isVisible());
    QCOMPARE(c.lcount->text(), QStringLiteral("32")); // the first block and three more
    QVERIFY(c.p2serial1.isOpen());
    QVERIFY(QFile::exists(lockFile(world.device.slavePath())));
}

void TestWindowManager::closeRequestWhenIdleIsClose_data()
{
    closeRequestDuringDownloadIsRefused_data();
}

// With Close available the window manager's close is Close: the port is closed (its line
// settings put back, its lock file gone) and the program quits with 0. Nothing is sent.
void TestWindowManager::closeRequestWhenIdleIsClose()
{
    QFETCH(CloseRequest, how);
    World world;
    termios before{};
    QCOMPARE(tcgetattr(world.device.slaveFd(), &before), 0);
    QVERIFY(showConsole(world));
    prefw& c = world.console();
    QVERIFY(c.kclose->isEnabled());
    QVERIFY(QFile::exists(lockFile(world.device.slavePath())));

    CloseWatch watch(c);
    bool requested = false;
    const int code =
        runEventLoop([this, how, &c, &requested] { requested = requestClose(how, c); });

    QVERIFY(requested);
    QCOMPARE(watch.requests, 1);
    QCOMPARE(code, 0);
    QVERIFY(!c.p2serial1.isOpen());
    QVERIFY(!QFile::exists(lockFile(world.device.slavePath())));
    termios after{};
    QCOMPARE(tcgetattr(world.device.slaveFd(), &after), 0);
    QVERIFY(sameLine(before, after));
    QCOMPARE(world.device.read(1, 100), QByteArray());
}

void TestWindowManager::quitDuringDownloadAbortsFirst_data()
{
    QTest::addColumn<QStringList>("keys"); // as xdotool names them
    QTest::addColumn<bool>("download");
    QTest::addColumn<QByteArray>("lastFrames"); // what the device receives from then on

    QTest::newRow("Ctrl+Q during a download")
        << QStringList{"ctrl+q"} << true << QByteArray("01 b0 04 b5");
    QTest::newRow("File, Quit from the keyboard during a download")
        << QStringList{"alt+f", "q"} << true << QByteArray("01 b0 04 b5");
    QTest::newRow("Ctrl+Q when idle") << QStringList{"ctrl+q"} << false << QByteArray();
}

// File > Quit ends a running download as Abort does, so the device restarts rather than
// waiting mid-image, and then quits with 0. Without a download nothing is sent.
void TestWindowManager::quitDuringDownloadAbortsFirst()
{
    QFETCH(QStringList, keys);
    QFETCH(bool, download);
    QFETCH(QByteArray, lastFrames);
    World world;
    QVERIFY(showConsole(world));
    prefw& c = world.console();
    QTemporaryDir dir;
    if (download)
        QVERIFY(startDownload(world, dir, 64));

    bool pressed = false;
    const int code = runEventLoop([this, keys, &pressed] {
        pressed = m_x.act(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys);
    });

    QVERIFY(pressed);
    QCOMPARE(code, 0);
    QCOMPARE(world.nextFrame(500), lastFrames);
    QCOMPARE(world.device.read(1, 100), QByteArray()); // and nothing after it
    if (download)
        QCOMPARE(c.lcount->text(), QStringLiteral("Aborted"));
}

void TestWindowManager::consoleBesideTheSplash_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<bool>("windowManager");
    QTest::addColumn<QString>("scale");        // QT_SCALE_FACTOR, if any
    QTest::addColumn<QPoint>("splashMovedTo"); // where the operator drags the splash first
    QTest::addColumn<Place>("place");

    const QPoint untouched(-1, -1);
    QTest::newRow("openbox, 1600x1000")
        << QSize(1600, 1000) << true << QString() << untouched << Place::Beside;
    QTest::newRow("no window manager, 1600x1000")
        << QSize(1600, 1000) << false << QString() << untouched << Place::Beside;
    QTest::newRow("openbox, 1280x720")
        << QSize(1280, 720) << true << QString() << untouched << Place::Beside;
    QTest::newRow("no window manager, 1280x720")
        << QSize(1280, 720) << false << QString() << untouched << Place::Beside;
    QTest::newRow("openbox, 2560x1440 at scale 2")
        << QSize(2560, 1440) << true << QStringLiteral("2") << untouched << Place::Beside;
    // Too narrow for both side by side: the console keeps to the screen over the splash.
    QTest::newRow("openbox, 800x600")
        << QSize(800, 600) << true << QString() << untouched << Place::ShiftedLeft;
    // No room on the right of the splash, room on its left.
    QTest::newRow("openbox, splash dragged to the right edge")
        << QSize(1600, 1000) << true << QString() << QPoint(990, 100) << Place::LeftOfSplash;
    QTest::newRow("no window manager, splash dragged to the right edge")
        << QSize(1600, 1000) << false << QString() << QPoint(990, 100) << Place::LeftOfSplash;
    // Too low for the taller console: it goes up.
    QTest::newRow("openbox, splash dragged low")
        << QSize(1600, 1000) << true << QString() << QPoint(100, 540) << Place::ShiftedUp;
}

// The real program: the console's frame directly to the right of the splash window's frame,
// top edges aligned, and always wholly on the screen.
void TestWindowManager::consoleBesideTheSplash()
{
    QFETCH(QSize, screen);
    QFETCH(bool, windowManager);
    QFETCH(QString, scale);
    QFETCH(QPoint, splashMovedTo);
    QFETCH(Place, place);

    XSession x;
    QVERIFY(x.start(screen, windowManager));
    QTemporaryDir dir;
    Quillet quillet(dir);
    QVERIFY(quillet.start(x, scale));
    const QString splash = shownWindow(x, QStringLiteral("Quillet 1.0"), windowManager);
    QVERIFY(!splash.isEmpty());
    if (splashMovedTo != QPoint(-1, -1)) {
        const QRect before = frameRect(x, splash);
        QVERIFY(x.act(QStringLiteral("xdotool"),
                      {QStringLiteral("windowmove"), splash, QString::number(splashMovedTo.x()),
                       QString::number(splashMovedTo.y())}));
        QVERIFY(moved(x, splash, before));
    }
    // The splash window's frame as it is before "Run" hides it (hidden, it has none).
    const QRect s = frameRect(x, splash);
    const QMargins splashExtents = frameExtents(x, splash);
    screenshot(x, QStringLiteral("1-splash"));
    // "Run" from the keyboard, with the splash window in front.
    QVERIFY(x.act(QStringLiteral("xdotool"),
                  {windowManager ? QStringLiteral("windowactivate") : QStringLiteral("windowfocus"),
                   QStringLiteral("--sync"), splash}));
    QVERIFY(x.act(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}));
    const QString console = shownWindow(x, QStringLiteral("Quillet"), windowManager);
    QVERIFY(!console.isEmpty());
    const QRect c = frameRect(x, console);
    screenshot(x, QStringLiteral("2-console"));

    const QRect screenRect(QPoint(0, 0), screen);
    const QByteArray where = QStringLiteral("splash frame %1,%2 %3x%4; console frame %5,%6 %7x%8")
                                 .arg(s.x())
                                 .arg(s.y())
                                 .arg(s.width())
                                 .arg(s.height())
                                 .arg(c.x())
                                 .arg(c.y())
                                 .arg(c.width())
                                 .arg(c.height())
                                 .toLatin1();
    // Qt places windows in whole logical pixels. At scale 2 openbox's border of one device
    // pixel is half a logical pixel, rounded up on each side of the splash window and again
    // where the console goes: the console may stand up to three device pixels off, never
    // over the splash window.
    const int slack = scale.isEmpty() ? 0 : 3;
    const auto abuts = [slack](int actual, int expected) {
        return actual >= expected && actual <= expected + slack;
    };

    QVERIFY2(screenRect.contains(c), where.constData());
    switch (place) {
    case Place::Beside:
        QVERIFY2(abuts(c.left(), s.right() + 1) && c.top() == s.top(), where.constData());
        break;
    case Place::LeftOfSplash:
        QVERIFY2(c.right() + 1 == s.left() && c.top() == s.top(), where.constData());
        break;
    case Place::ShiftedLeft:
        QVERIFY2(c.right() == screenRect.right() && c.top() == s.top(), where.constData());
        break;
    case Place::ShiftedUp: {
        // Until the console has a frame of its own, the splash window's stands in for it:
        // the splash window's lower edge (it can be resized) is the taller one.
        const int lowerEdges = splashExtents.bottom() - frameExtents(x, console).bottom();
        QVERIFY2(c.left() == s.right() + 1 && c.bottom() == screenRect.bottom() - lowerEdges,
                 where.constData());
        break;
    }
    }
}

int main(int argc, char* argv[])
{
    if (!XSession::haveTools({QStringLiteral("Xvfb"), QStringLiteral("openbox"),
                              QStringLiteral("xdotool"), QStringLiteral("xprop"),
                              QStringLiteral("xwininfo"), QStringLiteral("wmctrl")},
                             QStringLiteral("the xvfb, openbox, xdotool, x11-utils and wmctrl "
                                            "packages")))
        return 0;
    XSession session;
    if (!session.start(QSize(1600, 1000), true)) {
        std::fprintf(stderr, "FAIL: Xvfb with openbox did not start: %s\n",
                     qPrintable(session.failure));
        return 1;
    }
    session.useForThisProcess();
    App app(argc, argv); // the program's own application object, with its names
    TestWindowManager test(session);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowmanager.moc"
