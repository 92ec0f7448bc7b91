/*
 * Builds a headless instance of the real console program for benchmarks: a temporary settings
 * folder, an ini file naming the device as the port, the main window, its console and its
 * communications view. With an empty device path, the constructor opens a raw pseudo-terminal pair
 * and uses the slave's name as the path. Calls go in order: construct, then start, then
 * showConsole and armDownload. console() and view() dereference the window that start creates, so
 * they need start first. Alerts go to stderr.
 */
#include "BenchConsole.h"

#include "Alert.h"
#include "Desktop.h"
#include "NetworkUrl.h"
#include "p2view.h"
#include "portselect.h"
#include "prefw.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr qsizetype kHeaderBytes = 16384;

} // namespace

BenchConsole::BenchConsole(QString devicePath) : m_devicePath(std::move(devicePath))
{
    if (m_devicePath.isEmpty()) {
        std::array<char, 256> name{};
        if (openpty(&m_master, &m_slave, name.data(), nullptr, nullptr) == 0) {
            // The slave stays open here, so the device's side sees no hang-up while the
            // console opens and closes its own handle.
            termios raw{};
            tcgetattr(m_slave, &raw);
            cfmakeraw(&raw);
            tcsetattr(m_slave, TCSANOW, &raw);
            // Reads and writes on the master return at once instead of blocking.
            fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
            m_devicePath = QString::fromLocal8Bit(name.data());
        } else {
            std::perror("openpty");
        }
    }
    // The settings folder is the directory that start writes quillet.ini into, so the console
    // finds the device path there.
    m_settings.folder = m_dir.path();
    config::wire(m_settings);
    p2sr::wire(m_link);
    // A benchmark has nobody to click a message box away; what it would say goes to stderr.
    Alert::install([](const QString& text, const QString& detail) {
        std::fprintf(stderr, "alert: %s %s\n", qPrintable(text), qPrintable(detail));
    });
}

BenchConsole::~BenchConsole()
{
    // The window and its port go first, while the pseudo-terminal pair is still open.
    m_splash.reset();
    // A descriptor below zero was never opened and is skipped. Each one is left at -1.
    for (int* fd : {&m_slave, &m_master}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void BenchConsole::start(bool realHeartbeat)
{
    QFile ini(m_dir.filePath(QStringLiteral("quillet.ini")));
    if (ini.open(QIODevice::WriteOnly))
        ini.write(QByteArray(portselect::kKey) + '\n' + m_devicePath.toLocal8Bit() + '\n');
    ini.close();

    config::initconfig(QStringLiteral("quillet"));
    m_menus = std::make_unique<MenuBar1>();
    m_splash = std::make_unique<app::main>(*m_menus, PortList({m_devicePath}));
    // Without realHeartbeat, Timer1 is stopped before the port opens, so none of its ticks fall in
    // the run.
    if (!realHeartbeat)
        m_splash->Timer1.stop();
    m_splash->Event_Open();
    // A port on a network serial server opens while the event loop runs.
    if (NetworkUrl::looksLikeUrl(m_devicePath) && !console().p2serial1.serialopen) {
        QEventLoop loop;
        QObject::connect(&console().p2serial1, &p2serial::openEnded, &loop, &QEventLoop::quit);
        // Waits at most 10 s. Whichever comes first, openEnded or the timeout, quits the loop.
        QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!console().p2serial1.serialopen)
        std::fprintf(stderr, "the console could not open %s\n", qPrintable(m_devicePath));
}

void BenchConsole::showConsole()
{
    m_splash->BevelButton1_Action();
}

bool BenchConsole::armDownload(const QByteArray& image)
{
    const QString path = m_dir.filePath(QStringLiteral("image.bin"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The image goes into the file after kHeaderBytes (16384) filler bytes of 0xA5.
    file.write(QByteArray(kHeaderBytes, '\xA5'));
    file.write(image);
    file.close();

    prefw& c = console();
    c.kenabsw_Action();
    // Swaps in a chooser that returns the image's path, so kfile_Action picks the file without a
    // dialog. The previous chooser is put back right after.
    const Desktop::FileChooser previous =
        Desktop::installChooser([path](QWidget*, const Desktop::FileRequest&) { return path; });
    c.kfile_Action();
    Desktop::installChooser(previous);
    // Readiness is read off whether the Start button became enabled.
    return c.kstart->isEnabled();
}

prefw& BenchConsole::console() const
{
    return *m_splash->console();
}

p2view& BenchConsole::view() const
{
    return *m_splash->view();
}
