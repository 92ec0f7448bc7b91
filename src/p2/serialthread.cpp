/*
 * Carries bytes from p2serial into its framing each time arrived fires, between start and stop.
 * Bytes are taken only while p2open and p2thread are both set; otherwise they stay in the port.
 */
#include "serialthread.h"

#include "StageProbe.h"
#include "p2serial.h"

serialthread::serialthread(p2serial& port, QObject* parent) : QObject(parent), m_port(port) {}

serialthread::~serialthread()
{
    stop();
}

void serialthread::start()
{
    if (m_running)
        return;
    m_arrival = connect(&m_port, &p2serial::arrived, this, &serialthread::pass);
    m_running = true;
}

void serialthread::stop()
{
    disconnect(m_arrival);
    m_running = false;
}

void serialthread::pass()
{
    if (!p2open || !p2thread)
        return;
    // The bytes come from the serial port or the network line, whichever is open.
    const QByteArray bytes = m_port.takeArrived();
    QUILLET_STAGE(Read);
    if (!bytes.isEmpty())
        m_port.newrxdata(bytes);
}
