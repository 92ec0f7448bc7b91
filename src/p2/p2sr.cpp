/*
 * Sends and reads P2 frames for one link at a time. Each routine without a State argument forwards
 * to the wired State; outgoing frames get their checksum, then p2write hands them to the endpoint
 * and to the visible traffic view. parsep2 splits CMD1 into command group and data count, and
 * passes reply-group frames to the console. It then logs the frame, and only after that answers a
 * block request.
 */
#include "p2sr.h"

#include "ConsoleOps.h"
#include "TrafficLog.h"
#include "p2codes.h"
#include "p2serial.h"
#include "uisr.h"

namespace p2sr {
namespace {

// Routines work before any wire call because they fall back on this built-in State; wire swaps the
// pointer and copies nothing.
State g_builtin;
State* g_state = &g_builtin;

void sendCommand(State& link, std::uint8_t cmd1, std::uint8_t cmd2, std::uint8_t data)
{
    QByteArray frame;
    frame.reserve(4);
    frame.append(static_cast<char>(cmd1));
    frame.append(static_cast<char>(cmd2));
    frame.append(static_cast<char>(data));
    // For 01 B0 04 the sum is 0xB5, giving the four-byte frame 01 B0 04 B5.
    appendsum(frame);
    p2write(link, frame);
}

} // namespace

void wire(State& state)
{
    g_state = &state;
}

State& state()
{
    return *g_state;
}

void appendsum(QByteArray& s)
{
    std::uint8_t sum = 0;
    // The uint8_t wraps, so the sum is taken modulo 256: 01 + B0 + 05 gives B6.
    for (const char c : std::as_const(s))
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    s.append(static_cast<char>(sum));
}

void p2write(const QByteArray& s)
{
    p2write(*g_state, s);
}

void p2write(State& link, const QByteArray& s)
{
    // With no endpoint wired, a frame is only logged, never sent.
    if (link.endpoint)
        link.endpoint->send(s);
    if (link.view && link.view->showing())
        link.view->Disp_string(s);
}

namespace {

using namespace code;

// The status message: version, then (from four data bytes) monitor and revision, then
// (from six) the date; a shorter message gives zeros for what it lacks.
void status(ConsoleOps& console, const Frame& p, int n)
{
    console.Dispversion(p[3]);
    if (n >= 4) {
        console.Dispmonitor(p[4]);
        console.Disprevision(p[5], p[6]);
    } else {
        console.Dispmonitor(0);
        console.Disprevision(0, 0);
    }
    if (n >= 6)
        console.Dispdate(p[7], p[8], p[9]);
    else
        console.Dispdate(0, 0, 0);
}

QString boardRevision(const Frame& p)
{
    QString text = QStringLiteral("core rev - ");
    // The four revision bytes follow CMD1, CMD2 and the data byte d.
    uisr::appendBytes(text, std::span(p).subspan(4, 4));
    return text;
}

// True when the report differs from the lamp state last reported.
bool lampsChanged(State& link, const Frame& p)
{
    bool changed = false;
    // Only the three bytes at positions 3 to 5 are compared; leddata's fourth slot is left alone
    // here.
    for (std::size_t k = 0; k < 3; ++k) {
        if (p[3 + k] != link.leddata[k]) {
            link.leddata[k] = p[3 + k];
            changed = true;
        }
    }
    return changed;
}

} // namespace

void parsep2(const Frame& frame)
{
    parsep2(*g_state, frame);
}

void parsep2(State& link, const Frame& frame)
{
    // CMD1 0x1B gives group 0x1 and n = 11 data bytes.
    const std::uint8_t group = frame[0] >> 4;
    const int n = frame[0] & 0x0F;
    const std::uint8_t cmd2 = frame[1];
    const std::uint8_t d = frame[2];
    bool log = true;
    bool request = false;

    if (group == kReplyGroup && cmd2 == kLamps) {
        // Lamp frames are logged only when they carry the lamp state and it changed, so repeated
        // identical reports stay out of the view.
        log = d == kLampState && lampsChanged(link, frame);
    } else if (group == kReplyGroup && link.console) {
        ConsoleOps& console = *link.console;
        if (cmd2 == kAcknowledge) {
            console.Rxack();
        } else if (cmd2 == kDeviceCommand) {
            if (d == kBlockRequest)
                request = true;
            else if (d == kNameChunk)
                console.Rxname(frame);
            else if (d == kStatus)
                status(console, frame, n);
        } else if (cmd2 == kBoardRevision) {
            console.setCorerev(boardRevision(frame));
        }
    }

    if (log && link.view && link.view->showing())
        link.view->Disp_array(frame, QStringLiteral("Rx-"));
    // The request is answered after logging, so the view shows it before the frame sent in reply.
    if (request && link.console)
        link.console->rxdatarq();
}

void p2restart()
{
    p2restart(*g_state);
}

void p2restart(State& link)
{
    sendCommand(link, 0x01, 0xB0, 0x04);
}

void p2reset()
{
    p2reset(*g_state);
}

void p2reset(State& link)
{
    sendCommand(link, 0x01, 0xB0, 0x05);
}

} // namespace p2sr
