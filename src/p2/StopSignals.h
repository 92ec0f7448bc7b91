#pragma once

#include <QObject>

class QSocketNotifier;

// The signals that end a run from outside: SIGTERM (a logout, a task manager), SIGINT
// (Ctrl-C) and SIGHUP (the terminal or session went away). The handler does nothing but
// write the signal's number to a socket; the event loop reads it and raises stopRequested,
// where the program closes its ports and quits the way its own Close does. One instance
// at a time; it puts the previous handlers back when it goes.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

    // False when the handlers could not be installed.
    [[nodiscard]] bool watching() const { return m_notifier != nullptr; }

signals:
    void stopRequested(int signal);

private:
    void readSignal();

    QSocketNotifier* m_notifier = nullptr;
};
