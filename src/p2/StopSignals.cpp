/*
 * Carries SIGTERM, SIGINT and SIGHUP into the event loop through a socket pair: the handler writes
 * the signal's number to one end, and a notifier on the other end runs readSignal, which raises
 * stopRequested once for each byte read.
 */
#include "StopSignals.h"

#include <QSocketNotifier>
#include <array>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

int g_socket[2] = {-1, -1};
std::array<struct sigaction, kSignals.size()> g_previous{};

void onSignal(int signal)
{
    const char number = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_socket[1], &number, 1);
}

} // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent)
{
    // A second instance while the pair is open, or a failed socketpair, installs no handlers and
    // leaves m_notifier null, so watching() is false.
    if (g_socket[0] >= 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_socket) != 0)
        return;
    struct sigaction action
    {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    m_notifier = new QSocketNotifier(g_socket[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::readSignal);
}

StopSignals::~StopSignals()
{
    if (!m_notifier)
        return;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    delete m_notifier;
    ::close(g_socket[0]);
    ::close(g_socket[1]);
    g_socket[0] = g_socket[1] = -1;
}

void StopSignals::readSignal()
{
    char number = 0;
    // The socket is non-blocking, so the loop drains every signal that arrived before the notifier
    // fired and ends when read fails on an empty socket.
    while (::read(g_socket[0], &number, 1) == 1)
        emit stopRequested(number);
}
