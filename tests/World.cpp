/*
 * Builds the whole program for a test, with settings in a temporary folder and a pseudo-terminal
 * as the device. The constructor records every alert. start() constructs the splash window and
 * opens it. receive() and nextFrame() read what the device got while pumping the event loop, so
 * the program can keep talking.
 */
#include "World.h"

#include "portselect.h"
#include "prefw.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTimer>

World::World() : m_portPath(device.slavePath())
{
    settings.folder = dir.path();
    config::wire(settings);
    p2sr::wire(link);
    // Alert::install returns the handler it replaces, which the destructor puts back.
    m_previousAlert = Alert::install([this](const QString& text, const QString& detail) {
        alerts.append(text);
        alertDetails.append(detail);
    });
}

World::~World()
{
    // The windows go first, while the recording handler is still installed.
    splash.reset();
    Alert::install(m_previousAlert);
}

void World::writeSettings(const QStringList& lines) const
{
    QFile file(dir.filePath(QStringLiteral("quillet.ini")));
    if (file.open(QIODevice::WriteOnly))
        file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

void World::start(bool realHeartbeat)
{
    config::initconfig(QStringLiteral("quillet"));
    splash = std::make_unique<app::main>(menus, PortList({m_portPath}));
    // With the timer stopped, heartbeats happen only when a test calls tick().
    if (!realHeartbeat)
        splash->Timer1.stop();
    splash->Event_Open();
}

void World::startWithDevice(const QString& devicePath)
{
    if (!devicePath.isEmpty())
        m_portPath = devicePath;
    writeSettings({QLatin1String(portselect::kKey), m_portPath});
    start();
}

QByteArray World::receive(int count, int timeoutMs)
{
    // The console answers the device from its event loop, so it runs while we wait.
    QByteArray got;
    const QDeadlineTimer deadline(timeoutMs);
    while (got.size() < count && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Each read asks only for what is still missing and waits 5 ms, so events keep running in
        // between.
        got += device.read(count - static_cast<int>(got.size()), 5);
    }
    return got;
}

QByteArray World::nextFrame(int timeoutMs)
{
    const QByteArray first = receive(1, timeoutMs);
    if (first.isEmpty())
        return {};
    // The low nibble of the first byte gives the frame length minus three. For example, 0x01 gives
    // four bytes in all, such as "01 b0 04 b5".
    const int length = (static_cast<std::uint8_t>(first[0]) & 0x0F) + 3;
    return (first + receive(length - 1, 2000)).toHex(' ');
}

bool World::waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QTimer wake; // so the loop looks at the clock even when nothing else happens
    // The timer fires every 50 ms, so WaitForMoreEvents returns often enough to see the deadline
    // pass.
    wake.start(50);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

void World::tick(int count)
{
    for (int i = 0; i < count; ++i)
        splash->Timer1_Action();
}

QString World::settingsFile() const
{
    return dir.filePath(QStringLiteral("quillet.ini"));
}

QByteArray World::settingsText() const
{
    QFile file(settingsFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
