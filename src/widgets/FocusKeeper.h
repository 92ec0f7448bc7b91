#pragma once

#include <QPointer>
#include <QWidget>

// Locks and unlocks controls for the program without throwing the operator's keyboard focus
// onto another key. Qt hands the focus to the next control when the focused one is
// disabled and never gives it back, so the Space meant for "Read Contents" would press
// "Close". Here the focus of a control the program locks waits on a neutral place (the tab
// page or the window around the control), and goes back to the control when the program
// unlocks it, unless the operator has put the focus elsewhere meanwhile.
class FocusKeeper
{
public:
    void setEnabled(QWidget* control, bool enabled);

private:
    [[nodiscard]] static QWidget* waitingPlace(QWidget* control);

    QPointer<QWidget> m_control; // the locked control whose focus is waiting
    QPointer<QWidget> m_place;   // where it waits
};
