#include "FocusKeeper.h"

#include <QMainWindow>
#include <QStackedWidget>

void FocusKeeper::setEnabled(QWidget* control, bool enabled)
{
    if (control->isEnabled() == enabled)
        return;
    QWidget* window = control->window();
    if (!enabled && window->focusWidget() == control) {
        m_control = control;
        m_place = waitingPlace(control);
        m_place->setFocus(Qt::OtherFocusReason);
    }
    control->setEnabled(enabled);
    if (enabled && control == m_control) {
        if (m_place && window->focusWidget() == m_place)
            control->setFocus(Qt::OtherFocusReason);
        m_control = nullptr;
        m_place = nullptr;
    }
}

// The page of a tab panel that holds the control, else the window's content: places that
// take the focus without acting on a key.
QWidget* FocusKeeper::waitingPlace(QWidget* control)
{
    QWidget* window = control->window();
    for (QWidget* up = control->parentWidget(); up && up != window; up = up->parentWidget()) {
        if (qobject_cast<QStackedWidget*>(up->parentWidget()))
            return up;
    }
    if (auto* main = qobject_cast<QMainWindow*>(window); main && main->centralWidget())
        return main->centralWidget();
    return window;
}
