#pragma once

#include "Command.h"
#include "Countdown.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class Link;

// One of the console's commands sent to each port, then every frame the device answers
// with, taken in for as long as the console waits after that command: up to 100 ticks,
// and 2 more after each acknowledge or status. "info" is the console's Read Contents: the
// restart frame, then the names, version, monitor state, revision and date the device
// reports.
class Exchange : public Command
{
    Q_OBJECT

public:
    struct Request
    {
        QString name;                    // "reset", "select version 2", ...
        std::function<void(Link&)> send; // the console's frame for it
        bool contents = false;           // Read Contents: the device's report is the result
        bool peek = false;               // the device's debug reply answers it too
    };

    Exchange(QStringList ports, Request request, bool json, QObject* parent = nullptr);
    ~Exchange() override;

    void start() override;
    void tick() override;
    void interrupt() override;

private:
    struct Received
    {
        qint64 at; // nanoseconds from the start of the run
        QByteArray frame;
    };
    struct Port;

    void finishIfDone();
    [[nodiscard]] bool succeeded(const Port& port) const;
    [[nodiscard]] QString outcome(const Port& port) const;
    // Why the port failed, in words; empty when it succeeded.
    [[nodiscard]] QString reason(const Port& port) const;
    void printText() const;
    void printJson() const;
    [[nodiscard]] int exitCode() const;
    [[nodiscard]] static QList<std::pair<QString, QString>> contentsLines(const Port& port);

    Request m_request;
    bool m_json;
    std::vector<std::unique_ptr<Port>> m_ports;
    QElapsedTimer m_clock;
    bool m_interrupted = false;
    bool m_done = false;
};
