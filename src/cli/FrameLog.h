#pragma once

#include "Command.h"
#include "Link.h"

#include <QString>

// Every frame the device sends, as it arrives: a timestamp, the frame as the
// communications view writes it, and what it means. Bytes that start no valid frame are
// shown as the endpoint reports them ("EParse 99 "). Nothing is sent. With --json, one
// JSON object a line, so a log can be read while it grows.
class FrameLog : public Command
{
    Q_OBJECT

public:
    FrameLog(const QString& port, bool json, QObject* parent = nullptr);

    void start() override;
    void interrupt() override;

private:
    void frameReceived(const p2sr::Frame& frame);
    void bytesSkipped(const QString& report);

    Link m_link;
    bool m_json;
};
