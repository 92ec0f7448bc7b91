/*
 * Builds one set of menu actions that every window's menu bar shares, and keeps the Edit items
 * acting on the text control that last had the focus. Focus changes pass through followFocus,
 * which remembers a line edit, plain text area or rich text area, watches its text and selection
 * and filters its focus-out events. Each Edit action runs the field's own command through
 * visitField. updateEnabling then recomputes every item's availability, as it also does after
 * focus, window, clipboard or console changes.
 */
#include "MenuBar1.h"

#include "prefw.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWindow>
#include <type_traits>

namespace {

// The action belongs to owner and is deleted with it; the default empty sequence leaves the item
// without a shortcut.
QAction* item(QObject* owner, const QString& text, const QKeySequence& shortcut = {})
{
    auto* action = new QAction(text, owner);
    action->setShortcut(shortcut);
    return action;
}

QAction* separator(QObject* owner)
{
    auto* action = new QAction(owner);
    action->setSeparator(true);
    return action;
}

// Paste is offered only when the clipboard holds text; a missing mime data object counts as
// holding none.
bool clipboardHasText()
{
    const QMimeData* data = QApplication::clipboard()->mimeData();
    return data && data->hasText();
}

// What the Edit menu can do with the focused text control.
struct EditState
{
    bool undo = false;
    bool cut = false;
    bool copy = false;
    bool paste = false;
    bool clear = false;
    bool selectAll = false;
};

// Cut and copy need the Normal echo mode, so a masked field never gives its text away. Undo, cut,
// paste and delete also need the field writable, while Select All needs only some text.
EditState stateOf(const QLineEdit* line)
{
    const bool selected = line->hasSelectedText();
    const bool writable = !line->isReadOnly();
    const bool visible = line->echoMode() == QLineEdit::Normal;
    return {line->isUndoAvailable() && writable,
            selected && writable && visible,
            selected && visible,
            writable && clipboardHasText(),
            selected && writable,
            !line->text().isEmpty()};
}

// Text areas have no echo mode, so copy needs only a selection, and emptiness is asked of the
// document.
template <typename Area> EditState stateOf(const Area* area)
{
    const bool selected = area->textCursor().hasSelection();
    const bool writable = !area->isReadOnly();
    return {area->document()->isUndoAvailable() && writable,
            selected && writable,
            selected,
            writable && clipboardHasText(),
            selected && writable,
            !area->document()->isEmpty()};
}

// QLineEdit::del removes the selection when there is one; Delete is enabled only with a selection,
// so it never deletes the single character after the cursor.
void deleteSelection(QLineEdit* line)
{
    line->del();
}

// textCursor returns a copy of the cursor, but the copy still edits the area's document, so
// removing its selection changes the text.
template <typename Area> void deleteSelection(Area* area)
{
    area->textCursor().removeSelectedText();
}

// Calls visit with the focused control as the text control it is, if it is one.
template <typename Visit> void visitField(QWidget* field, Visit visit)
{
    // A null or non-text widget matches none of the casts, so visit is not called at all.
    if (auto* line = qobject_cast<QLineEdit*>(field))
        visit(line);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(field))
        visit(plain);
    else if (auto* rich = qobject_cast<QTextEdit*>(field))
        visit(rich);
}

// Runs one Edit command on the focused text control.
template <typename Field> void edit(Field* field, QAction* which, const MenuBar1& menus)
{
    // An action that is none of the six Edit items does nothing.
    if (which == menus.EditUndo)
        field->undo();
    else if (which == menus.EditCut)
        field->cut();
    else if (which == menus.EditCopy)
        field->copy();
    else if (which == menus.EditPaste)
        field->paste();
    else if (which == menus.EditClear)
        deleteSelection(field);
    else if (which == menus.EditSelectAll)
        field->selectAll();
}

} // namespace

MenuBar1::MenuBar1(QObject* parent) : QObject(parent)
{
    FileQuit = item(this, tr("&Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q));
    FileQuit->setMenuRole(QAction::QuitRole);
    FileAbort = item(this, tr("Abort"));
    ViewTestFunctions = item(this, tr("Test Functions"));
    ViewTestFunctions->setCheckable(true);
    EditUndo = item(this, tr("&Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z));
    EditCut = item(this, tr("Cu&t"), QKeySequence(Qt::CTRL | Qt::Key_X));
    EditCopy = item(this, tr("&Copy"), QKeySequence(Qt::CTRL | Qt::Key_C));
    EditPaste = item(this, tr("&Paste"), QKeySequence(Qt::CTRL | Qt::Key_V));
    EditClear = item(this, tr("&Delete"));
    EditSelectAll = item(this, tr("Select &All"), QKeySequence(Qt::CTRL | Qt::Key_A));
    Helppdf = item(this, tr("Product PDF Manuals"));

    connect(FileQuit, &QAction::triggered, this, &MenuBar1::_FileQuit_Action);

    // Commands go to the remembered field rather than to the current focus widget, which may be
    // the menu. Availability is recomputed afterwards because the command can change the text,
    // selection or undo history.
    for (QAction* action : {EditUndo, EditCut, EditCopy, EditPaste, EditClear, EditSelectAll}) {
        connect(action, &QAction::triggered, this, [this, action] {
            visitField(m_field, [this, action](auto* field) { edit(field, action, *this); });
            updateEnabling();
        });
    }

    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { followFocus(now); });
    // Abort and Test Functions depend on which window is active, so a change of window recomputes
    // them.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &MenuBar1::updateEnabling);
    connect(QApplication::clipboard(), &QClipboard::dataChanged, this, &MenuBar1::updateEnabling);
    updateEnabling();
}

void MenuBar1::install(QMainWindow* window)
{
    auto* bar = new QMenuBar(window);
    QMenu* file = bar->addMenu(tr("&File"));
    file->addActions({FileQuit, FileAbort});
    QMenu* view = bar->addMenu(tr("View"));
    view->addAction(ViewTestFunctions);
    QMenu* editMenu = bar->addMenu(tr("&Edit"));
    editMenu->addActions({EditUndo, separator(bar), EditCut, EditCopy, EditPaste, EditClear,
                          separator(bar), EditSelectAll});
    QMenu* help = bar->addMenu(tr("Help"));
    help->addAction(Helppdf);
    window->setMenuBar(bar);
}

// With a console set, ending is left to its endRun; without one, the application quits at once.
bool MenuBar1::_FileQuit_Action()
{
    if (auto* console = qobject_cast<prefw*>(m_console))
        console->endRun();
    else
        QApplication::quit();
    return true;
}

void MenuBar1::setConsole(QWidget* console)
{
    m_console = console;
    updateEnabling();
}

void MenuBar1::followFocus(QWidget* now)
{
    // The menu bar and its menus take the focus while the operator works them from the
    // keyboard; the Edit items keep acting on the text field that had it before.
    if (qobject_cast<QMenuBar*>(now) || qobject_cast<QMenu*>(now))
        return;
    // The old field's connections and event filter are dropped, so it stops driving updates once
    // it has lost the focus.
    if (m_field) {
        disconnect(m_field, nullptr, this, nullptr);
        m_field->removeEventFilter(this);
    }
    m_field = nullptr;
    // For a widget that is not a text control, m_field stays null and every Edit item is disabled.
    visitField(now, [this](auto* field) {
        using Field = std::remove_pointer_t<decltype(field)>;
        m_field = field;
        field->installEventFilter(this);
        // All three field types have textChanged and selectionChanged signals, so one generic
        // connection covers each of them.
        connect(field, &Field::textChanged, this, &MenuBar1::updateEnabling);
        connect(field, &Field::selectionChanged, this, &MenuBar1::updateEnabling);
    });
    updateEnabling();
}

bool MenuBar1::eventFilter(QObject* watched, QEvent* event)
{
    // A line edit drops its selection when the menu bar takes the focus for the keyboard,
    // though not when a menu is opened over it with the mouse. For the Edit items the two
    // are the same, so the field is told a menu took the focus.
    if (event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() == Qt::MenuBarFocusReason) {
        QFocusEvent menuOpened(QEvent::FocusOut, Qt::PopupFocusReason);
        QCoreApplication::sendEvent(watched, &menuOpened);
        // Returning true keeps the original menu-bar focus-out away from the field, so its
        // selection survives.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void MenuBar1::updateEnabling()
{
    // m_console is a QPointer, so a deleted console reads as null and both console items are
    // disabled.
    const bool consoleInFront = m_console && QApplication::activeWindow() == m_console;
    FileAbort->setEnabled(consoleInFront);
    ViewTestFunctions->setEnabled(consoleInFront);

    // All members default to false, which stands when no field is remembered.
    EditState state;
    visitField(m_field, [&state](const auto* field) { state = stateOf(field); });
    EditUndo->setEnabled(state.undo);
    EditCut->setEnabled(state.cut);
    EditCopy->setEnabled(state.copy);
    EditPaste->setEnabled(state.paste);
    EditClear->setEnabled(state.clear);
    EditSelectAll->setEnabled(state.selectAll);
}
