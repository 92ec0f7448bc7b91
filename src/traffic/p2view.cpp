/*
 * Runs the communications log window: a list bound to a TrafficModel, a Pause box, Clear and Close
 * buttons, and a context menu for copying and saving rows. Frames come in through Disp_string,
 * Disp_array and Disp_mb, which drop them while Pause is checked and otherwise add a row to the
 * model. The menu's actions are enabled from the row count and the list's selection, and refreshed
 * when the menu opens, the selection changes or the model resets. Saving asks Desktop for a path,
 * remembers its folder and writes through WholeFile, with an alert on failure. The window is
 * fitted to its content once, at its first non-spontaneous show.
 */
#include "p2view.h"

#include "Alert.h"
#include "ContentArea.h"
#include "Desktop.h"
#include "TrafficList.h"
#include "WholeFile.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <span>

namespace {

// The anchored rectangles in the constructor are laid out in this 544 x 365 area; for example, the
// list spans 19 to 524 across and 14 to 315 down.
constexpr QSize kContentSize{544, 365};
constexpr QSize kMinContentSize{64, 64};
// Upper bound for the content; fitContent adds the size of the window's bars to it.
constexpr QSize kMaxContentSize{32000, 32000};

// A million rows take the better part of a second to write out; the operator sees the
// program is busy meanwhile.
class BusyCursor
{
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace

// CustomizeWindowHint drops Qt's default title-bar buttons, so only the title and a minimize
// button remain; the Close key below hides the window instead.
p2view::p2view(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowMinimizeButtonHint)
{
    setWindowTitle(QStringLiteral("P2 Communications View"));
    // Closing the log must never be what ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);

    auto* content = new ContentArea(kContentSize, this);
    content->setMinimumSize(kMinContentSize);
    content->setMaximumSize(kMaxContentSize);
    setCentralWidget(content);
    resize(kContentSize);

    // Parented to the window, so the model is deleted with it.
    m_model = new TrafficModel(TrafficModel::kDefaultCap, this);

    auto* list = new TrafficList(content);
    p2list = list;
    p2list->setModel(m_model);
    p2list->setSelectionMode(QAbstractItemView::SingleSelection);
    p2list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    p2list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    p2list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    p2list->setFrameShape(QFrame::StyledPanel);
    // Tells the view that every row has the same height, so it need not measure each row of a long
    // log.
    p2list->setUniformItemSizes(true);
    content->anchor(p2list, {19, 14, 505, 301},
                    Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);

    pf = new QCheckBox(QStringLiteral("Pause"), content);
    content->anchor(pf, {22, 330, 100, 20}, Qt::LeftEdge | Qt::BottomEdge);

    BevelButton2 = new QPushButton(QStringLiteral("Clear"), content);
    // With TabFocus a click does not take the focus, so clicking Clear leaves it where it was, for
    // example on the list, where Ctrl+C still copies.
    BevelButton2->setFocusPolicy(Qt::TabFocus);
    content->anchor(BevelButton2, {362, 327, 60, 22}, Qt::RightEdge | Qt::BottomEdge);

    BevelButton1 = new QPushButton(QStringLiteral("Close"), content);
    BevelButton1->setFocusPolicy(Qt::TabFocus);
    content->anchor(BevelButton1, {451, 327, 60, 22}, Qt::RightEdge | Qt::BottomEdge);

    connect(BevelButton2, &QPushButton::clicked, this, &p2view::BevelButton2_Action);
    connect(BevelButton1, &QPushButton::clicked, this, &p2view::BevelButton1_Action);

    // Must follow setModel: buildContextMenu connects to p2list->selectionModel(), which the view
    // creates when it is given a model.
    buildContextMenu();
    list->setContextMenu(p2listMenu);
}

p2view::~p2view() = default;

void p2view::showEvent(QShowEvent* event)
{
    // Spontaneous shows come from the window system, such as a restore from minimized; fitting
    // only on the first show that the program asks for keeps any size the operator set later.
    if (!m_contentFitted && !event->spontaneous()) {
        fitContent();
        m_contentFitted = true;
    }
    QMainWindow::showEvent(event);
}

// The start-up sizes are those of the content; a menu bar the application adds after
// construction goes on top of them, not out of them.
void p2view::fitContent()
{
    // Activating the layout first makes any menu bar take its room now. For example, with a
    // 22-pixel menu bar, bars is 0 x 22, the maximum becomes 32000 x 32022 and the window is
    // resized to 544 x 387.
    layout()->activate();
    const QSize bars = size() - centralWidget()->size();
    setMaximumSize(kMaxContentSize + bars);
    resize(kContentSize + bars);
}

// The whole byte array is logged, with an empty prefix.
void p2view::Disp_string(const QByteArray& frame)
{
    Disp_mb(frame);
}

void p2view::Disp_array(const p2sr::Frame& frame, const QString& prefix)
{
    // Frames that arrive while paused are dropped, not held back; unchecking Pause does not bring
    // them back.
    if (pf->isChecked())
        return;
    // Only the frame itself: the endpoint's buffer may still hold bytes of a longer one.
    const auto length = static_cast<std::size_t>(p2sr::frameLength(frame[0]));
    // frameLength derives the count from the first byte, and the span covers that many bytes, so
    // the frame's storage must hold at least that many.
    m_model->addRow(prefix, std::span(frame.data(), length));
}

void p2view::Disp_mb(const QByteArray& block)
{
    if (pf->isChecked())
        return;
    // QByteArray holds chars; the model takes unsigned bytes over the block's full size.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(block.constData());
    m_model->addRow(QString(), std::span(bytes, static_cast<std::size_t>(block.size())));
}

void p2view::Clearall()
{
    m_model->clear();
}

void p2view::Showhide()
{
    if (isVisible()) {
        hide();
        return;
    }
    // A window hidden while minimized keeps that state, so it is cleared before showing; raise and
    // activateWindow then bring it to the front.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void p2view::BevelButton1_Action()
{
    // Only hides: the window and its rows stay, and Showhide brings them back.
    hide();
}

void p2view::BevelButton2_Action()
{
    Clearall();
}

void p2view::buildContextMenu()
{
    LogCopy = new QAction(QStringLiteral("Copy"), this);
    LogCopy->setShortcut(QKeySequence::Copy);
    // Ctrl+C belongs to the list only while it has the focus; elsewhere it stays the Edit
    // menu's.
    LogCopy->setShortcutContext(Qt::WidgetShortcut);
    // A WidgetShortcut fires only for a widget the action was added to; being in the menu alone
    // would not make Ctrl+C work in the list.
    p2list->addAction(LogCopy);
    LogCopyAll = new QAction(QStringLiteral("Copy All"), this);
    LogSave = new QAction(QStringLiteral("Save Log…"), this);
    LogSaveWithTimes = new QAction(QStringLiteral("Save Log with Times…"), this);

    p2listMenu = new QMenu(this);
    p2listMenu->addActions({LogCopy, LogCopyAll});
    p2listMenu->addSeparator();
    p2listMenu->addActions({LogSave, LogSaveWithTimes});

    connect(LogCopy, &QAction::triggered, this, &p2view::LogCopy_Action);
    connect(LogCopyAll, &QAction::triggered, this, &p2view::LogCopyAll_Action);
    connect(LogSave, &QAction::triggered, this, &p2view::LogSave_Action);
    connect(LogSaveWithTimes, &QAction::triggered, this, &p2view::LogSaveWithTimes_Action);
    connect(p2listMenu, &QMenu::aboutToShow, this, &p2view::updateLogActions);
    connect(p2list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &p2view::updateLogActions);
    // A reset (Clear) drops the selection without telling anyone.
    connect(m_model, &QAbstractItemModel::modelReset, this, &p2view::updateLogActions);
    // No signal has fired yet; with an empty model, all four actions start disabled.
    updateLogActions();
}

void p2view::updateLogActions()
{
    const bool rows = m_model->rowCount() > 0;
    LogCopy->setEnabled(selectedRow() >= 0);
    LogCopyAll->setEnabled(rows);
    LogSave->setEnabled(rows);
    LogSaveWithTimes->setEnabled(rows);
}

int p2view::selectedRow() const
{
    const QModelIndexList selected = p2list->selectionModel()->selectedIndexes();
    // The view allows single selection only, so at most one row is selected; -1 means none.
    return selected.isEmpty() ? -1 : selected.first().row();
}

void p2view::LogCopy_Action()
{
    if (const int row = selectedRow(); row >= 0)
        QGuiApplication::clipboard()->setText(m_model->rowText(row));
}

void p2view::LogCopyAll_Action()
{
    // The cursor is restored when busy leaves scope; lines builds the whole log as one string.
    const BusyCursor busy;
    QGuiApplication::clipboard()->setText(m_model->lines(TrafficModel::LineFormat::Text));
}

void p2view::LogSave_Action()
{
    saveChosenFile(TrafficModel::LineFormat::Text);
}

void p2view::LogSaveWithTimes_Action()
{
    saveChosenFile(TrafficModel::LineFormat::TextTimeAndMeaning);
}

void p2view::saveChosenFile(TrafficModel::LineFormat format)
{
    // Each save suggests a new name, in the folder of the last one, so an engineer saving
    // one log after another never replaces an earlier one by accident.
    const QString folder = m_saveFolder.isEmpty() ? QDir::homePath() : m_saveFolder;
    // The timestamp is to the second, so two saves in the same second suggest the same name.
    const QString name =
        QStringLiteral("quillet-comms-%1.txt")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    // Here folder is a full path that includes the suggested file name, which a save request
    // allows.
    const Desktop::FileRequest request{QStringLiteral("Save Log"), QDir(folder).filePath(name),
                                       QStringLiteral("Text files (*.txt);;All files (*)")};
    const QString path = Desktop::chooseSaveFile(this, request);
    // Cancelling changes nothing, including the remembered folder.
    if (path.isEmpty())
        return;
    // Stored before writing, so even a failed save moves the next suggestion to this folder.
    m_saveFolder = QFileInfo(path).absolutePath();
    QString error;
    bool saved = false;
    {
        // The inner block ends the wait cursor before any alert is shown.
        const BusyCursor busy;
        saved = saveLog(path, format, &error);
    }
    if (!saved)
        Alert::show(QStringLiteral("The log could not be saved."), error);
}

bool p2view::saveLog(const QString& path, TrafficModel::LineFormat format, QString* error) const
{
    WholeFile file(path);
    // The chain stops at the first step that fails; commit runs only after every piece has been
    // written, and errorString then gives the reason.
    const bool saved =
        file.open() &&
        m_model->writeLines([&file](QByteArrayView piece) { return file.write(piece); }, format) &&
        file.commit();
    if (!saved && error)
        *error = QDir::toNativeSeparators(path) + QStringLiteral(": ") + file.errorString();
    return saved;
}
