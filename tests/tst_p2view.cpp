/*
 * Drives the P2 communications window through its public widgets and slots, and checks what the
 * operator would see. That covers the layout as the window resizes, the text of each logged frame,
 * newest-first order, pause, clear and close, the row cap, the context menu with copy and save,
 * and tooltips with arrival time and meaning. Frames enter through Disp_string, Disp_mb or
 * Disp_array and land in the view's TrafficModel. They are read back through the list's model,
 * rowText or lines. Saving runs through replaceable save-chooser and alert hooks, which
 * SaveChooser swaps in for one test.
 */
#include "Alert.h"
#include "Desktop.h"
#include "SmallDisk.h"
#include "TrafficModel.h"
#include "p2sr.h"
#include "p2view.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFile>
#include <QHelpEvent>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <cstring>
#include <memory>

namespace {

// The endpoint's 21-byte frame buffer holding a frame, and after it bytes left over from
// an earlier, longer frame.
p2sr::Frame bufferHolding(const QByteArray& bytes)
{
    // Every slot starts as 0xEE, so the slots after the frame hold bytes that are not part of it.
    // The copy then overwrites only the first bytes.size() slots.
    p2sr::Frame buffer;
    buffer.fill(0xEE);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        buffer[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bytes[i]);
    return buffer;
}

// Lets frames be written as the hex digits that appear in the log.
QByteArray hex(const char* digits)
{
    return QByteArray::fromHex(digits);
}

void addRow(TrafficModel& model, const QString& prefix, const QByteArray& bytes)
{
    // TrafficModel::addRow takes unsigned bytes, so the QByteArray's chars are viewed as uint8_t
    // in place. The span points into bytes and is valid only while bytes lives.
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    model.addRow(prefix, std::span(data, static_cast<std::size_t>(bytes.size())));
}

// A moment of the operator's day, as the local clock shows it.
std::int64_t localTime(int hour, int minute, int second, int ms)
{
    // Building from a local date and time, not UTC, makes the value read back as the same
    // hh:mm:ss.zzz that tooltips and saved logs show, whatever the machine's time zone.
    return QDateTime(QDate(2025, 12, 9), QTime(hour, minute, second, ms)).toMSecsSinceEpoch();
}

// Answers the save dialog with a chosen path and remembers what it was asked.
class SaveChooser
{
public:
    // Keeps whatever hooks were installed before, so the destructor can put them back.
    SaveChooser()
    {
        // Records each request and hands back answer as the chosen path. The save tests use an
        // empty answer for a cancelled dialog.
        m_previous = Desktop::installSaveChooser([this](QWidget*, const Desktop::FileRequest& r) {
            requests.append(r);
            return answer;
        });
        // Joins text and detail with '|' so a test can compare both in one string.
        m_previousAlert = Alert::install([this](const QString& text, const QString& detail) {
            alerts.append(text + QLatin1Char('|') + detail);
        });
    }
    // Without restoring, the installed lambdas would keep pointing at a destroyed SaveChooser
    // during later tests.
    ~SaveChooser()
    {
        Desktop::installSaveChooser(m_previous);
        Alert::install(m_previousAlert);
    }
    // A copy's destructor would restore the hooks a second time while the lambdas still capture
    // the original's this.
    SaveChooser(const SaveChooser&) = delete;
    SaveChooser& operator=(const SaveChooser&) = delete;

    // The path returned for every request; set it before the menu item is chosen.
    QString answer;
    QList<Desktop::FileRequest> requests;
    QStringList alerts;

private:
    // The save chooser that was in place before construction.
    Desktop::FileChooser m_previous;
    // The alert handler that was in place before construction.
    Alert::Handler m_previousAlert;
};

// Gives "(missing)" when the file cannot be opened, so a failed comparison prints a readable value
// rather than an empty array.
QByteArray fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Counts how often the list asks for a row: a list that walks the whole log on every new
// row asks for each of them.
class CountingModel : public TrafficModel
{
public:
    using TrafficModel::TrafficModel;

    // Every index call, from the list or elsewhere, bumps the counter; mutable because index is
    // const.
    QModelIndex index(int row, int column, const QModelIndex& parent) const override
    {
        ++lookups;
        return TrafficModel::index(row, column, parent);
    }

    // Reset by the test just before the step it measures.
    mutable int lookups = 0;
};

} // namespace

// QTest runs each slot as its own test function, and each _data slot feeds rows to the slot of the
// same name.
class TestP2view : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void windowAtStart();
    void contentSizeAllowsForMenuBar();
    void controlsKeepTheirDistances_data();
    void controlsKeepTheirDistances();
    void contentSizeLimits();
    void rowText_data();
    void rowText();
    void newestRowOnTopLeavesSelectionAndScrollAlone();
    void clickAndKeysReachTheRowsShown();
    void newRowCostDoesNotGrowWithTheLog();
    void pauseDropsRows();
    void clearWhilePausedKeepsPause();
    void closeHidesAndRowsSurvive();
    void showhideToggles();
    void capDropsOldestRows();
    void manyPrefixesAndLongBuffers();
    void contextMenuFromMouseAndMenuKey();
    void menuItemsFollowTheLog_data();
    void menuItemsFollowTheLog();
    void copyAndCopyAll();
    void saveLog_data();
    void saveLog();
    void saveCancelledOrFailing();
    void saveOntoAFullDisk_data();
    void saveOntoAFullDisk();
    void tooltipMeaning_data();
    void tooltipMeaning();
    void tooltipShowsWhenTheRowCame();

private:
    // Shows the window and waits until it is exposed, so geometry is settled before anything is
    // measured.
    void showView();
    // Three rows, logged at 09:05:03.007, 09:05:03.120 and 14:03:59.999 by the local clock.
    void logThreeRows();
    // Opens the list's context menu as the Menu key does.
    [[nodiscard]] QMenu* openMenu();
    // Fails the test unless the menu is open and the item enabled, then waits for the menu to
    // close.
    void choose(QAction* item);
    // Resizes the window so that its central widget, not the whole window, reaches the given size.
    void resizeContent(const QSize& size);
    // Reads the list's texts, top first.
    [[nodiscard]] QStringList rows() const;

    // Owned here so cleanup can destroy the window between tests; tests reach its public widgets
    // directly.
    std::unique_ptr<p2view> m_view;
};

void TestP2view::init()
{
    // A new window for every test function and every data row, so pause, log and clock never carry
    // over.
    m_view = std::make_unique<p2view>();
}

void TestP2view::cleanup()
{
    m_view.reset();
}

void TestP2view::showView()
{
    m_view->show();
    // Layout and scroll bars settle only once the window is exposed; measuring earlier gives stale
    // sizes.
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
}

void TestP2view::resizeContent(const QSize& size)
{
    // The gap between window and central widget is the room taken by any bars. Adding it back
    // makes the content itself hit the target: a window 20 px taller than its content, asked for
    // 744x465 of content, is resized to 744x485.
    const QSize bars = m_view->size() - m_view->centralWidget()->size();
    m_view->resize(size + bars);
    // The resize reaches the layout through events, so the comparison must retry until it lands.
    QTRY_COMPARE(m_view->centralWidget()->size(), size);
}

// The rows as the list shows them, top first.
QStringList TestP2view::rows() const
{
    // Goes through whatever model the list holds, so it reports what the list shows, not just the
    // view's own model.
    const QAbstractItemModel* model = m_view->p2list->model();
    QStringList texts;
    for (int row = 0; row < model->rowCount(); ++row)
        texts.append(model->index(row, 0).data().toString());
    return texts;
}

void TestP2view::windowAtStart()
{
    // A new view starts hidden, and showing() agrees before the first show.
    QVERIFY(!m_view->isVisible());
    QVERIFY(!m_view->showing());
    showView();

    QCOMPARE(m_view->windowTitle(), QStringLiteral("P2 Communications View"));
    // 544x365 is the content size the layout cases below start from.
    QCOMPARE(m_view->centralWidget()->size(), QSize(544, 365));
    const Qt::WindowFlags flags = m_view->windowFlags();
    // Only minimize is offered on the frame; closing is left to the Close button.
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowCloseButtonHint));

    QCOMPARE(m_view->pf->text(), QStringLiteral("Pause"));
    QVERIFY(!m_view->pf->isChecked());
    QCOMPARE(m_view->BevelButton2->text(), QStringLiteral("Clear"));
    QCOMPARE(m_view->BevelButton1->text(), QStringLiteral("Close"));

    const QListView* list = m_view->p2list;
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(list->frameShape() != QFrame::NoFrame);
    QCOMPARE(list->model()->rowCount(), 0);
    // The default cap is two million rows; capDropsOldestRows uses a cap of 3 to see rows dropped.
    QCOMPARE(m_view->model().cap(), 2'000'000);
}

// The application gives the window its menu bar after creating it.
void TestP2view::contentSizeAllowsForMenuBar()
{
    auto* bar = new QMenuBar;
    bar->addMenu(QStringLiteral("File"));
    // The bar arrives after construction, yet the window must grow around it, leaving the content
    // and the list at their start geometry.
    m_view->setMenuBar(bar);
    showView();

    QVERIFY(bar->height() > 0);
    QCOMPARE(m_view->centralWidget()->size(), QSize(544, 365));
    QCOMPARE(m_view->p2list->geometry(), QRect(19, 14, 505, 301));
}

void TestP2view::controlsKeepTheirDistances_data()
{
    QTest::addColumn<QSize>("content");
    QTest::addColumn<QRect>("list");
    QTest::addColumn<QRect>("pause");
    QTest::addColumn<QRect>("clear");
    QTest::addColumn<QRect>("close");

    // The list keeps 19 px left, 20 px right and 50 px below it: 544 - 19 - 505 = 20 and 365 - 14
    // - 301 = 50. Pause stays 35 px above the bottom, and Clear and Close stay 182 and 93 px in
    // from the right. In the larger row, 744 - 182 = 562 and 465 - 35 = 430.
    QTest::newRow("start") << QSize(544, 365) << QRect(19, 14, 505, 301) << QRect(22, 330, 100, 20)
                           << QRect(362, 327, 60, 22) << QRect(451, 327, 60, 22);
    QTest::newRow("larger") << QSize(744, 465) << QRect(19, 14, 705, 401) << QRect(22, 430, 100, 20)
                            << QRect(562, 427, 60, 22) << QRect(651, 427, 60, 22);
    // The same margins hold when shrinking: 444 - 182 = 262, 444 - 93 = 351 and 315 - 35 = 280.
    QTest::newRow("smaller") << QSize(444, 315) << QRect(19, 14, 405, 251)
                             << QRect(22, 280, 100, 20) << QRect(262, 277, 60, 22)
                             << QRect(351, 277, 60, 22);
}

void TestP2view::controlsKeepTheirDistances()
{
    QFETCH(QSize, content);
    QFETCH(QRect, list);
    QFETCH(QRect, pause);
    QFETCH(QRect, clear);
    QFETCH(QRect, close);

    showView();
    // showView comes first so the bars exist before resizeContent measures them.
    resizeContent(content);

    QCOMPARE(m_view->p2list->geometry(), list);
    QCOMPARE(m_view->pf->geometry(), pause);
    QCOMPARE(m_view->BevelButton2->geometry(), clear);
    QCOMPARE(m_view->BevelButton1->geometry(), close);
}

void TestP2view::contentSizeLimits()
{
    showView();
    const QSize bars = m_view->size() - m_view->centralWidget()->size();
    // Subtracting the bars leaves the limit on the content, 32000x32000.
    QCOMPARE(m_view->maximumSize() - bars, QSize(32000, 32000));

    // Asking for 10x10 clamps the content at its minimum of 64x64.
    m_view->resize(10, 10);
    QTRY_COMPARE(m_view->centralWidget()->size(), QSize(64, 64));
}

void TestP2view::rowText_data()
{
    QTest::addColumn<bool>("received");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    // Sent frames go through Disp_string; received ones through Disp_array with "Rx-",
    // from a buffer whose slots after the frame hold stale bytes.
    QTest::newRow("sent") << false << hex("200121") << QStringLiteral("20 01 21 ");
    QTest::newRow("received") << true << hex("200121") << QStringLiteral("Rx-20 01 21 ");
    // Hex digits print in upper case, and every byte, the last included, is followed by a space.
    QTest::newRow("upper-case digits")
        << false << hex("02b00b00bd") << QStringLiteral("02 B0 0B 00 BD ");
    QTest::newRow("received, no data bytes")
        << true << hex("001111") << QStringLiteral("Rx-00 11 11 ");
    // This frame fills 18 of the buffer's 21 slots, and all 18 bytes show.
    QTest::newRow("received, 15 data bytes")
        << true << hex("0fb00102030405060708090a0b0c0d0e0f37")
        << QStringLiteral("Rx-0F B0 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 37 ");
    // Only the first three bytes form the frame, so the stale B0 01 02 03 left after it in the
    // buffer must not show.
    QTest::newRow("received, earlier frame's bytes after the checksum")
        << true << hex("100111b0010203") << QStringLiteral("Rx-10 01 11 ");
    // A sent frame shows whole, all 20 bytes, because Disp_string takes the array's own length.
    QTest::newRow("sent, longer than any frame")
        << false << hex("000102030405060708090a0b0c0d0e0f10111213")
        << QStringLiteral("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 ");
}

void TestP2view::rowText()
{
    QFETCH(bool, received);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);

    // Received bytes come in a full buffer with filler after them, so the row's length is decided
    // by the view. Sent bytes come at their exact length.
    if (received)
        m_view->Disp_array(bufferHolding(bytes), QStringLiteral("Rx-"));
    else
        m_view->Disp_string(bytes);

    // The list and the model's rowText must agree on the single row.
    QCOMPARE(rows(), QStringList{expected});
    QCOMPARE(m_view->model().rowText(0), expected);
}

void TestP2view::newestRowOnTopLeavesSelectionAndScrollAlone()
{
    showView();
    // Enough rows that the list can scroll.
    for (int i = 0; i < 100; ++i)
        m_view->Disp_string(hex("001111"));
    m_view->Disp_array(bufferHolding(hex("100111")), QStringLiteral("Rx-"));

    QListView* list = m_view->p2list;
    // In SingleSelection mode this also selects the row, which at this point is the received one
    // at the top.
    list->setCurrentIndex(list->model()->index(0, 0));
    QScrollBar* scroll = list->verticalScrollBar();
    QTRY_VERIFY(scroll->maximum() > 20);
    // Scrolled away from the top, so rows inserted above would shift the view if the scroll
    // position were not held.
    scroll->setValue(10);

    // Both rows go on top; Disp_mb's row reads like Disp_string's.
    m_view->Disp_string(hex("01b000b1"));
    m_view->Disp_mb(hex("01b001b2"));

    const QStringList texts = rows();
    // 100 + 1 + 2 = 103 rows, with the earliest at the bottom.
    QCOMPARE(texts.size(), 103);
    QCOMPARE(texts.mid(0, 3),
             (QStringList{QStringLiteral("01 B0 01 B2 "), QStringLiteral("01 B0 00 B1 "),
                          QStringLiteral("Rx-10 01 11 ")}));
    QCOMPARE(texts.last(), QStringLiteral("00 11 11 "));

    const QModelIndexList selected = list->selectionModel()->selectedIndexes();
    QCOMPARE(selected.size(), 1);
    // The received row moved from 0 to 2 as two rows arrived above it. The selection follows the
    // row, not the position.
    QCOMPARE(selected.first().row(), 2);
    QCOMPARE(list->currentIndex().row(), 2);
    // Lets any deferred scrolling run before the value is checked.
    QCoreApplication::processEvents();
    QCOMPARE(scroll->value(), 10);
}

void TestP2view::clickAndKeysReachTheRowsShown()
{
    showView();
    for (int i = 0; i < 50; ++i)
        m_view->Disp_string(QByteArray(1, static_cast<char>(i)));
    QListView* list = m_view->p2list;
    QTRY_VERIFY(list->verticalScrollBar()->maximum() > 10);

    // Rows are numbered from the top, so row r holds byte 49 - r.
    list->verticalScrollBar()->setValue(10);
    const QModelIndex topShown = list->indexAt(QPoint(5, 1));
    QCOMPARE(topShown.row(), 10);
    // Row 10 holds 39, which prints as "27 " in hex.
    QCOMPARE(topShown.data().toString(), QStringLiteral("27 "));

    const QModelIndex twelve = list->model()->index(12, 0);
    // Clicks in viewport coordinates, where the list maps points to rows.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(twelve).center());
    QCOMPARE(list->selectionModel()->selectedIndexes(), QModelIndexList{twelve});

    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->currentIndex().row(), 13);
    // End goes to the oldest row, 49, and the list must scroll it into view.
    QTest::keyClick(list, Qt::Key_End);
    QCOMPARE(list->currentIndex().row(), 49);
    QVERIFY(list->viewport()->rect().intersects(list->visualRect(list->currentIndex())));
    QCOMPARE(list->selectionModel()->selectedIndexes().size(), 1);
}

void TestP2view::newRowCostDoesNotGrowWithTheLog()
{
    // 20,000 rows, so walking the whole log on one insert would far exceed the 500 lookups allowed
    // below.
    CountingModel model;
    for (int i = 0; i < 20'000; ++i)
        addRow(model, {}, hex("09b0010102030405060708ff"));
    // The counting model stands in for the view's own, so every index call the list makes is seen.
    m_view->p2list->setModel(&model);
    showView();
    QCoreApplication::processEvents();

    // Counts only what the single new row causes, after the first layout has run.
    model.lookups = 0;
    addRow(model, QStringLiteral("Rx-"), hex("100111"));
    QCoreApplication::processEvents();
    QVERIFY2(model.lookups < 500, qPrintable(QString::number(model.lookups)));
    // Detaches the stack model before it goes out of scope, so the list keeps no pointer to it.
    m_view->p2list->setModel(nullptr);
}

void TestP2view::pauseDropsRows()
{
    m_view->Disp_string(hex("00aa"));
    // A checked Pause button means paused.
    m_view->pf->click();
    QVERIFY(m_view->pf->isChecked());
    m_view->Disp_string(hex("00bb"));
    m_view->Disp_mb(hex("00cc"));
    m_view->Disp_array(bufferHolding(hex("100111")), QStringLiteral("Rx-"));
    // The three rows that arrived while paused are not in the log.
    QCOMPARE(rows(), QStringList{QStringLiteral("00 AA ")});

    // After unpausing, only rows logged from now on appear; the paused ones are gone, not held
    // back.
    m_view->pf->click();
    m_view->Disp_array(bufferHolding(hex("1001aa")), QStringLiteral("Rx-"));
    QCOMPARE(rows(), (QStringList{QStringLiteral("Rx-10 01 AA "), QStringLiteral("00 AA ")}));
}

void TestP2view::clearWhilePausedKeepsPause()
{
    m_view->Disp_string(hex("00aa"));
    m_view->Disp_string(hex("00bb"));
    m_view->pf->click();
    // Clear empties the log but leaves the Pause button as it was.
    m_view->BevelButton2->click();

    QCOMPARE(m_view->p2list->model()->rowCount(), 0);
    QVERIFY(m_view->pf->isChecked());

    m_view->pf->click();
    // Rows flow again once Pause is released, and the cleared rows do not come back.
    m_view->Disp_string(hex("00cc"));
    QCOMPARE(rows(), QStringList{QStringLiteral("00 CC ")});
}

void TestP2view::closeHidesAndRowsSurvive()
{
    showView();
    m_view->Disp_string(hex("00aa"));
    m_view->pf->click();

    // Close only hides the window, so the log and pause state outlive it.
    m_view->BevelButton1->click();
    QVERIFY(!m_view->isVisible());
    QVERIFY(!m_view->showing());

    // Showhide brings the same window back at its start content size.
    m_view->Showhide();
    QVERIFY(m_view->isVisible());
    QCOMPARE(rows(), QStringList{QStringLiteral("00 AA ")});
    QVERIFY(m_view->pf->isChecked());
    QCOMPARE(m_view->centralWidget()->size(), QSize(544, 365));
}

void TestP2view::showhideToggles()
{
    m_view->Showhide();
    QVERIFY(m_view->showing());
    // Waits until the window is active, not merely exposed, before toggling again.
    QVERIFY(QTest::qWaitForWindowActive(m_view.get()));

    // A second call on a shown window hides it.
    m_view->Showhide();
    QVERIFY(!m_view->showing());

    m_view->Showhide();
    QVERIFY(m_view->showing());
}

// The oldest rows leave from the bottom, one by one, including rows too long for a frame.
void TestP2view::capDropsOldestRows()
{
    // A cap of 3 makes the dropping visible after only five rows.
    TrafficModel model(3);
    QSignalSpy removing(&model, &QAbstractItemModel::rowsAboutToBeRemoved);

    addRow(model, {}, hex("01"));
    // Longer than any frame, yet still one row that leaves like any other.
    addRow(model, {}, QByteArray(20, '\x22'));
    addRow(model, QStringLiteral("Rx-"), hex("100111"));
    addRow(model, {}, QByteArray(19, '\x44'));
    addRow(model, {}, hex("05"));

    // The first two rows logged are gone, and the last three remain, newest on top.
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.rowText(0), QStringLiteral("05 "));
    QCOMPARE(model.rowText(1), QStringLiteral("44 ").repeated(19));
    QCOMPARE(model.rowText(2), QStringLiteral("Rx-10 01 11 "));
    QCOMPARE(removing.size(), 2);
    // The arguments are parent, first and last, so each removal takes only row 2, the bottom one.
    for (const QList<QVariant>& args : removing) {
        QCOMPARE(args.at(1).toInt(), 2);
        QCOMPARE(args.at(2).toInt(), 2);
    }

    // Each add pushes out the bottom row: first the received row, then the 19-byte row, leaving
    // 07, the Tx- row and 05.
    addRow(model, QStringLiteral("Tx-"), QByteArray(25, '\x66'));
    addRow(model, {}, hex("07"));
    QCOMPARE(model.rowText(0), QStringLiteral("07 "));
    QCOMPARE(model.rowText(1), QStringLiteral("Tx-") + QStringLiteral("66 ").repeated(25));
    QCOMPARE(model.rowText(2), QStringLiteral("05 "));
}

void TestP2view::manyPrefixesAndLongBuffers()
{
    TrafficModel model;
    constexpr int kRows = 300;
    // Row i gets i % 30 bytes of value i % 256, so lengths run from 0 to 29 and the row P0- has no
    // bytes at all.
    for (int i = 0; i < kRows; ++i)
        addRow(model, QStringLiteral("P%1-").arg(i),
               QByteArray(i % 30, static_cast<char>(i % 256)));

    QCOMPARE(model.rowCount(), kRows);
    for (int i = 0; i < kRows; ++i) {
        // For example, i = 255 gives 15 bytes, each shown as "FF ".
        const QString bytes = QStringLiteral("%1 ").arg(i % 256, 2, 16, QLatin1Char('0')).toUpper();
        // Newest on top, so the i-th row added sits at kRows - 1 - i.
        QCOMPARE(model.rowText(kRows - 1 - i),
                 QStringLiteral("P%1-").arg(i) + bytes.repeated(i % 30));
    }

    // The model still takes and shows rows after clear.
    model.clear();
    QCOMPARE(model.rowCount(), 0);
    addRow(model, QStringLiteral("Rx-"), hex("100111"));
    QCOMPARE(model.rowText(0), QStringLiteral("Rx-10 01 11 "));
}

void TestP2view::logThreeRows()
{
    // The clock lambda captures now by reference, and now lives on this stack frame. The clock is
    // therefore removed again before returning.
    std::int64_t now = 0;
    m_view->model().setClock([&now] { return now; });
    // Each row takes the time the clock reads when it is logged.
    now = localTime(9, 5, 3, 7);
    m_view->Disp_string(hex("01b004b5"));
    now = localTime(9, 5, 3, 120);
    m_view->Disp_array(bufferHolding(hex("18b0060100010509122515")), QStringLiteral("Rx-"));
    now = localTime(14, 3, 59, 999);
    m_view->Disp_string(hex("09b0010001020304050607d6"));
    // Back to the real clock, so later rows get the current time.
    m_view->model().setClock({});
}

QMenu* TestP2view::openMenu()
{
    QListView* list = m_view->p2list;
    // A keyboard-reason event, as the Menu key sends. Its position is the list's top-left, yet the
    // menu is expected over the current row.
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(), list->mapToGlobal(QPoint()));
    QApplication::sendEvent(list, &menuKey);
    // Null when the menu did not open, so callers can QVERIFY the result.
    return m_view->p2listMenu->isVisible() ? m_view->p2listMenu : nullptr;
}

// Clicks a menu item as the operator would.
void TestP2view::choose(QAction* item)
{
    QMenu* menu = m_view->p2listMenu;
    QVERIFY(menu->isVisible());
    QVERIFY(item->isEnabled());
    // Clicks in the menu's own coordinates, at the centre of the item's rectangle.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    // Waiting for the menu to close keeps the next openMenu from seeing the old menu still open.
    QTRY_VERIFY(!menu->isVisible());
}

void TestP2view::contextMenuFromMouseAndMenuKey()
{
    showView();
    logThreeRows();
    QListView* list = m_view->p2list;
    // The bottom row must be laid out before visualRect gives real positions.
    QTRY_VERIFY(!list->visualRect(list->model()->index(2, 0)).isEmpty());
    QMenu* menu = m_view->p2listMenu;

    // Right-click on a row: the press selects it and the menu opens at the pointer.
    const QPoint onRow1 = list->visualRect(list->model()->index(1, 0)).center();
    // The press alone selects row 1; the context-menu event is then sent on its own.
    QTest::mousePress(list->viewport(), Qt::RightButton, {}, onRow1);
    const QPoint global = list->viewport()->mapToGlobal(onRow1);
    QContextMenuEvent click(QContextMenuEvent::Mouse, onRow1, global);
    QApplication::sendEvent(list->viewport(), &click);
    QTRY_VERIFY(menu->isVisible());
    // The menu's top-left lands exactly at the pointer.
    QCOMPARE(menu->pos(), global);
    QCOMPARE(list->selectionModel()->selectedIndexes(),
             QModelIndexList{list->model()->index(1, 0)});

    QStringList items;
    for (const QAction* item : menu->actions())
        items.append(item->isSeparator() ? QStringLiteral("-") : item->text());
    QCOMPARE(items, (QStringList{"Copy", "Copy All", "-", "Save Log…", "Save Log with Times…"}));
    QCOMPARE(m_view->LogCopy->shortcut(), QKeySequence(QStringLiteral("Ctrl+C")));
    QTest::keyClick(menu, Qt::Key_Escape);
    QTRY_VERIFY(!menu->isVisible());

    // The Menu key: over the current row.
    list->setFocus();
    // Down from row 1, which the click selected, moves to row 2.
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->currentIndex().row(), 2);
    QVERIFY(openMenu());
    // Opened by key, the menu sits at the centre of the current row, not at the position the event
    // carried.
    QCOMPARE(menu->pos(),
             list->viewport()->mapToGlobal(list->visualRect(list->model()->index(2, 0)).center()));
}

void TestP2view::menuItemsFollowTheLog_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("clear");
    QTest::addColumn<bool>("copy");
    QTest::addColumn<bool>("others"); // Copy All and both saves

    // A selected value of -1 means no row is selected. Copy needs a selected row, while Copy All
    // and the saves need only a non-empty log.
    QTest::newRow("empty log") << 0 << -1 << false << false << false;
    QTest::newRow("rows, none selected") << 3 << -1 << false << false << true;
    QTest::newRow("a row selected") << 3 << 1 << false << true << true;
    // Clearing removes the rows and the selection, so every item is disabled.
    QTest::newRow("cleared with a row selected") << 3 << 1 << true << false << false;
}

void TestP2view::menuItemsFollowTheLog()
{
    QFETCH(int, rows);
    QFETCH(int, selected);
    QFETCH(bool, clear);
    QFETCH(bool, copy);
    QFETCH(bool, others);

    showView();
    for (int i = 0; i < rows; ++i)
        m_view->Disp_string(hex("001111"));
    QListView* list = m_view->p2list;
    if (selected >= 0)
        list->setCurrentIndex(list->model()->index(selected, 0));
    if (clear)
        m_view->BevelButton2->click();

    // Ctrl+C follows the selection even while the menu is closed.
    QCOMPARE(m_view->LogCopy->isEnabled(), copy);
    // Checked again with the menu open, in case opening it updates the items.
    QVERIFY(openMenu());
    QCOMPARE(m_view->LogCopy->isEnabled(), copy);
    QCOMPARE(m_view->LogCopyAll->isEnabled(), others);
    QCOMPARE(m_view->LogSave->isEnabled(), others);
    QCOMPARE(m_view->LogSaveWithTimes->isEnabled(), others);
}

void TestP2view::copyAndCopyAll()
{
    showView();
    logThreeRows();
    QListView* list = m_view->p2list;
    QClipboard* clipboard = QGuiApplication::clipboard();

    list->setFocus();
    // Home then Down lands on row 1, the received frame.
    QTest::keyClick(list, Qt::Key_Home);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), QStringLiteral("Rx-18 B0 06 01 00 01 05 09 12 25 15 "));

    // The selection stays on its row while newer rows arrive above it.
    m_view->Disp_string(hex("01b001b2"));
    // Emptying the clipboard shows the text came from this menu choice, not from the earlier
    // Ctrl+C.
    clipboard->clear();
    QVERIFY(openMenu());
    choose(m_view->LogCopy);
    QCOMPARE(clipboard->text(), QStringLiteral("Rx-18 B0 06 01 00 01 05 09 12 25 15 "));

    QVERIFY(openMenu());
    choose(m_view->LogCopyAll);
    // Copy All gives every row from top to bottom, each followed by a line feed.
    QCOMPARE(clipboard->text(), QStringLiteral("01 B0 01 B2 \n"
                                               "09 B0 01 00 01 02 03 04 05 06 07 D6 \n"
                                               "Rx-18 B0 06 01 00 01 05 09 12 25 15 \n"
                                               "01 B0 04 B5 \n"));
}

void TestP2view::saveLog_data()
{
    QTest::addColumn<bool>("withTimes");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("Save Log…") << false
                               << QByteArray("09 B0 01 00 01 02 03 04 05 06 07 D6 \n"
                                             "Rx-18 B0 06 01 00 01 05 09 12 25 15 \n"
                                             "01 B0 04 B5 \n");
    // Each line is the row's text, a tab, its hh:mm:ss.zzz of arrival, a tab and its meaning.
    QTest::newRow("Save Log with Times…")
        << true
        << QByteArray("09 B0 01 00 01 02 03 04 05 06 07 D6 \t14:03:59.999\tdata block of 8 bytes\n"
                      "Rx-18 B0 06 01 00 01 05 09 12 25 15 \t09:05:03.120\t"
                      "status: version 2, monitor off, revision 1.5, date 09\\12\\25\n"
                      "01 B0 04 B5 \t09:05:03.007\trestart\n");
}

void TestP2view::saveLog()
{
    QFETCH(bool, withTimes);
    QFETCH(QByteArray, expected);

    showView();
    logThreeRows();
    // Both are destroyed at the end of the scope, taking the file and the installed hooks with
    // them.
    QTemporaryDir dir;
    SaveChooser chooser;
    chooser.answer = dir.filePath(QStringLiteral("log.txt"));
    QAction* item = withTimes ? m_view->LogSaveWithTimes : m_view->LogSave;

    QVERIFY(openMenu());
    choose(item);
    QCOMPARE(fileText(chooser.answer), expected);
    QCOMPARE(chooser.alerts, QStringList());
    QCOMPARE(chooser.requests.size(), 1);
    const Desktop::FileRequest& first = chooser.requests.first();
    QCOMPARE(first.title, QStringLiteral("Save Log"));
    // The first dialog proposes a .txt name in the home directory.
    QCOMPARE(QFileInfo(first.folder).absolutePath(), QDir::homePath());
    QVERIFY2(first.folder.endsWith(QStringLiteral(".txt")), qPrintable(first.folder));
    QVERIFY(first.filter.contains(QStringLiteral("*.txt")));

    // Saved again over the first file, from the folder it went to: the new file replaces it.
    m_view->Clearall();
    m_view->Disp_string(hex("001111"));
    QVERIFY(openMenu());
    choose(item);
    // The second dialog starts in the folder the first save went to.
    QCOMPARE(QFileInfo(chooser.requests.last().folder).absolutePath(), dir.path());
    QVERIFY(fileText(chooser.answer).startsWith("00 11 11 "));
    // Only log.txt remains, so replacing the file leaves nothing beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"log.txt"});
}

void TestP2view::saveCancelledOrFailing()
{
    showView();
    logThreeRows();
    QTemporaryDir dir;
    SaveChooser chooser;

    chooser.answer.clear(); // cancelled
    QVERIFY(openMenu());
    choose(m_view->LogSave);
    // A cancelled dialog writes nothing and raises no alert.
    QCOMPARE(chooser.requests.size(), 1);
    QCOMPARE(chooser.alerts, QStringList());

    // The folder "gone" does not exist, so the file cannot be created.
    const QString nowhere = dir.filePath(QStringLiteral("gone/log.txt"));
    chooser.answer = nowhere;
    QVERIFY(openMenu());
    choose(m_view->LogSaveWithTimes);
    QCOMPARE(chooser.alerts.size(), 1);
    // The alert's text is a fixed message, and its detail starts with the path and a colon before
    // the system's reason.
    QVERIFY2(chooser.alerts.first().startsWith(QStringLiteral("The log could not be saved.|") +
                                               nowhere + QStringLiteral(": ")),
             qPrintable(chooser.alerts.first()));
    QVERIFY(!QFileInfo::exists(nowhere));
    // A failed save leaves the rows in the view untouched.
    QCOMPARE(m_view->model().rowCount(), 3);
}

void TestP2view::saveOntoAFullDisk_data()
{
    QTest::addColumn<bool>("withTimes");
    QTest::addColumn<int>("rows");
    QTest::addColumn<qint64>("room"); // bytes the disk takes before it is full

    // A row of the restart frame is 13 bytes as "Save Log…" writes it ("01 B0 04 B5 " and a
    // line feed) and 34 with its time and meaning ("\t09:05:03.007\trestart" more). The
    // log goes out in pieces of 4096 rows.
    QTest::newRow("runs out in its only piece: 4096 of 4797 bytes") << false << 369 << 4096LL;
    // 4093 × 34 = 139162 bytes against 135168 of room, still within one piece of 4096 rows.
    QTest::newRow("with times, runs out in its only piece: 135168 of 139162 bytes")
        << true << 4093 << 135168LL;
    // Even the first write finds no room.
    QTest::newRow("no room at all") << false << 369 << 0LL;
    // 10700 rows make pieces of 4096, 4096 and 2508. The first piece alone is 4096 × 13 = 53248
    // bytes, past the 32768 of room.
    QTest::newRow("runs out in the first of three pieces") << false << 10700 << 32768LL;
    // 5000 rows make pieces of 4096 and 904. The first is 4096 × 34 = 139264 bytes, past the 65536
    // of room.
    QTest::newRow("with times, runs out in the first of two pieces") << true << 5000 << 65536LL;
}

// A save that cannot write every byte leaves the earlier log as it was, leaves nothing
// beside it, and says why in the system's words.
void TestP2view::saveOntoAFullDisk()
{
    QFETCH(bool, withTimes);
    QFETCH(int, rows);
    QFETCH(qint64, room);

    showView();
    // A fixed clock gives every row the same time, so every line has the same length.
    m_view->model().setClock([] { return localTime(9, 5, 3, 7); });
    for (int row = 0; row < rows; ++row)
        m_view->Disp_string(hex("01b004b5"));
    const TrafficModel::LineFormat format =
        withTimes ? TrafficModel::LineFormat::TextTimeAndMeaning : TrafficModel::LineFormat::Text;
    // The whole text a save of this format writes, used to check the sizes here and the final file
    // below.
    const QByteArray whole = m_view->model().lines(format).toUtf8();
    QCOMPARE(whole.size(), qsizetype(rows) * (withTimes ? 34 : 13));
    // The log must not fit, or the save could succeed.
    QVERIFY(whole.size() > room);

    const QByteArray earlier("01 B0 05 B6 \n");
    SmallDisk disk;
    // Sets up a place where writes run out after room bytes, holding an earlier log.txt that the
    // failed save must leave intact.
    QVERIFY2(disk.make(QStringLiteral("log.txt"), earlier, room),
             "no small disk: neither a tmpfs nor a file size limit could be set up");
    SaveChooser chooser;
    chooser.answer = disk.path(QStringLiteral("log.txt"));
    QAction* item = withTimes ? m_view->LogSaveWithTimes : m_view->LogSave;

    QVERIFY(openMenu());
    // The limit is on only while the item is chosen. disk.error() afterwards gives the errno the
    // write met.
    disk.arm();
    choose(item);
    disk.disarm();

    // strerror gives the wording the system uses for that errno, which the alert must quote.
    const QString reason = QString::fromLocal8Bit(std::strerror(disk.error()));
    QCOMPARE(chooser.alerts, QStringList{QStringLiteral("The log could not be saved.|") +
                                         chooser.answer + QStringLiteral(": ") + reason});
    QCOMPARE(fileText(chooser.answer), earlier);
    QStringList left{QStringLiteral("log.txt")};
    // On tmpfs a filler file is expected beside log.txt. Otherwise log.txt stands alone. entryList
    // sorts by name, so filler comes first.
    if (disk.isTmpfs())
        left.prepend(QStringLiteral("filler"));
    QCOMPARE(QDir(QFileInfo(chooser.answer).path()).entryList(QDir::Files | QDir::Hidden), left);

    // With room again, the same save writes the whole log in place of the earlier one.
    disk.clear();
    // After disk.clear, the same save is expected to succeed.
    QVERIFY(openMenu());
    choose(item);
    // Still one alert, the one from the failed save: the second save raised none.
    QCOMPARE(chooser.alerts.size(), 1);
    QCOMPARE(fileText(chooser.answer), whole);
}

void TestP2view::tooltipMeaning_data()
{
    QTest::addColumn<bool>("received");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("meaning");

    // Each expected meaning is tied to its frame as the test data gives it.
    QTest::newRow("device-type request") << false << hex("001111") << "device-type request";
    QTest::newRow("select version 2") << false << hex("02b00801bb") << "select version 2";
    QTest::newRow("data block") << false << hex("09b0010001020304050607d6")
                                << "data block of 8 bytes";
    QTest::newRow("download done") << false << hex("01b001b2") << "download done";
    QTest::newRow("debug memory request")
        << false << hex("04a09a12340286") << "debug memory request at 1234, 2 bytes";
    QTest::newRow("acknowledge") << true << hex("100111") << "acknowledge";
    QTest::newRow("block request") << true << hex("11b001c2") << "block request";
    QTest::newRow("status") << true << hex("18b0060100010509122515")
                            << "status: version 2, monitor off, revision 1.5, date 09\\12\\25";
    QTest::newRow("version name chunk") << true << hex("1bb00300004c582d3234302066bb")
                                        << "version name chunk: version 1, offset 0, \"LX-240 f\"";
    // The device's own text: shown as it is, never taken for markup.
    QTest::newRow("version name chunk that looks like markup")
        << true << hex("1bb00300003c623e783c2f623e2d")
        << "version name chunk: version 1, offset 0, \"<b>x</b>\"";
    QTest::newRow("board revision report")
        << true << hex("17b3000001020aff996f") << "board revision report";
    QTest::newRow("lamp-state report")
        << true << hex("14b90a010000d8") << "lamp-state report 01 00 00";
    QTest::newRow("device type") << true << hex("1211024065") << "device type 02 40";
    // A frame that is not recognised still gets a tooltip, with this fallback text.
    QTest::newRow("unknown frame") << true << hex("200121") << "unknown frame";
}

// Received frames come from the endpoint's buffer, whose bytes after the frame are stale:
// the meaning is the frame's alone.
void TestP2view::tooltipMeaning()
{
    QFETCH(bool, received);
    QFETCH(QByteArray, frame);
    QFETCH(QString, meaning);

    // Every row gets 14:03:07.045, which becomes the tooltip's first line.
    m_view->model().setClock([] { return localTime(14, 3, 7, 45); });
    if (received)
        m_view->Disp_array(bufferHolding(frame), QStringLiteral("Rx-"));
    else
        m_view->Disp_string(frame);

    const QModelIndex row = m_view->p2list->model()->index(0, 0);
    const QString tooltip = row.data(Qt::ToolTipRole).toString();
    QCOMPARE(tooltip, QStringLiteral("14:03:07.045\n") + meaning);
    // If mightBeRichText is false, a tooltip shows the text as plain text, so device text cannot
    // turn into markup.
    QVERIFY(!Qt::mightBeRichText(tooltip));
}

void TestP2view::tooltipShowsWhenTheRowCame()
{
    showView();
    logThreeRows();
    // logThreeRows has removed its clock, so this row takes the real time.
    m_view->Disp_array(bufferHolding(hex("100111")), QStringLiteral("Rx-")); // logged now
    QListView* list = m_view->p2list;
    // Row 3 must be laid out before it can be hovered.
    QTRY_VERIFY(!list->visualRect(list->model()->index(3, 0)).isEmpty());

    // Sends the help event a hover gives the viewport and returns the tooltip it raised, or an
    // empty string when none showed.
    const auto hover = [list](int row) {
        const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
        QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    // Row 3 is the oldest, logged at 09:05:03.007.
    QCOMPARE(hover(3), QStringLiteral("09:05:03.007\nrestart"));
    QCOMPARE(hover(1), QStringLiteral("14:03:59.999\ndata block of 8 bytes"));

    const QString now = hover(0);
    const QTime shown =
        QTime::fromString(now.section(QLatin1Char('\n'), 0, 0), QStringLiteral("hh:mm:ss.zzz"));
    QVERIFY2(shown.isValid(), qPrintable(now));
    constexpr int kDay = 24 * 60 * 60 * 1000;
    // Adding a day before the modulo keeps the gap positive across midnight. For example, a shown
    // time of 23:59:59.500 and a current time of 00:00:00.200 give -86399300 + 86400000 = 700 ms.
    QVERIFY((shown.msecsTo(QTime::currentTime()) + kDay) % kDay < 60'000); // across midnight too
    QCOMPARE(now.section(QLatin1Char('\n'), 1), QStringLiteral("acknowledge"));
}

// QTEST_MAIN builds a full QApplication, which the widgets and the clipboard need.
QTEST_MAIN(TestP2view)
#include "tst_p2view.moc"
