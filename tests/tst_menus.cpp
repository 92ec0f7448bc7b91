#include "App.h"
#include "Desktop.h"
#include "World.h"
#include "p2view.h"
#include "prefw.h"

#include <QAction>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

namespace {

// The console in front, its debug address field holding the keyboard focus.
prefw& inTheDebugAddress(World& world)
{
    world.start();
    world.splash->BevelButton1->click();
    prefw& c = world.console();
    QApplication::setActiveWindow(&c);
    c.TabPanel1->setCurrentIndex(3);
    if (QTest::qWaitFor([&c] { return QApplication::activeWindow() == &c; })) {
        c.dbugaddr->setFocus();
        [[maybe_unused]] const bool focused =
            QTest::qWaitFor([&c] { return c.dbugaddr->hasFocus(); }); // the caller checks
    }
    return c;
}

} // namespace

class TestMenus : public QObject
{
    Q_OBJECT

private slots:
    void everyWindowShowsTheSameMenus();
    void consoleItemsFollowTheActiveWindow();
    void testFunctions_data();
    void testFunctions();
    void manualDialog();
    void editItemsFollowTheFocusedField();
    void editMenuFromTheKeyboard();
};

void TestMenus::everyWindowShowsTheSameMenus()
{
    World world;
    world.start();
    for (QMainWindow* window :
         std::initializer_list<QMainWindow*>{world.splash.get(), &world.console(), &world.view()}) {
        QStringList titles;
        for (QAction* menu : window->menuBar()->actions())
            titles.append(menu->text());
        QCOMPARE(titles, (QStringList{"&File", "View", "&Edit", "Help"}));
        const QList<QAction*> view = window->menuBar()->actions().at(1)->menu()->actions();
        QCOMPARE(view, QList<QAction*>{world.menus.ViewTestFunctions});
    }
    QCOMPARE(world.menus.FileQuit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    QCOMPARE(world.menus.EditSelectAll->shortcut(), QKeySequence(QStringLiteral("Ctrl+A")));
    QCOMPARE(world.menus.EditClear->text(), QStringLiteral("&Delete"));
}

void TestMenus::consoleItemsFollowTheActiveWindow()
{
    World world;
    world.start();
    const MenuBar1& m = world.menus;

    QApplication::setActiveWindow(world.splash.get());
    QTRY_VERIFY(QApplication::activeWindow() == world.splash.get());
    QVERIFY(!m.FileAbort->isEnabled());
    QVERIFY(!m.ViewTestFunctions->isEnabled());
    QVERIFY(m.Helppdf->isEnabled());
    QVERIFY(m.FileQuit->isEnabled());

    world.splash->BevelButton1->click();
    QApplication::setActiveWindow(&world.console());
    QTRY_VERIFY(m.FileAbort->isEnabled());
    QVERIFY(m.ViewTestFunctions->isEnabled());

    world.view().show();
    QApplication::setActiveWindow(&world.view());
    QTRY_VERIFY(!m.FileAbort->isEnabled());
    QVERIFY(!m.ViewTestFunctions->isEnabled());
    QVERIFY(m.Helppdf->isEnabled());
}

void TestMenus::testFunctions_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("shownAtStart");
    QTest::addColumn<bool>("shownAfterFirst");
    QTest::addColumn<QString>("storedAfterFirst");
    QTest::addColumn<bool>("firstRewrites");

    QTest::newRow("stored false") << "false" << false << true << "true" << true;
    QTest::newRow("stored true") << "true" << true << true << "true" << false;
    QTest::newRow("stored in capitals") << "TRUE" << true << true << "TRUE" << false;
}

void TestMenus::testFunctions()
{
    QFETCH(QString, stored);
    QFETCH(bool, shownAtStart);
    QFETCH(bool, shownAfterFirst);
    QFETCH(QString, storedAfterFirst);
    QFETCH(bool, firstRewrites);

    World world;
    world.writeSettings({"showtest", stored});
    world.start();
    prefw& c = world.console();
    QAction* item = world.menus.ViewTestFunctions;
    world.splash->BevelButton1->click();
    QApplication::setActiveWindow(&c);
    QTRY_VERIFY(item->isEnabled());

    QVERIFY(!item->isChecked()); // never taken from the stored setting
    QCOMPARE(!c.kverify->isHidden(), shownAtStart);
    QCOMPARE(!c.ktest->isHidden(), shownAtStart);

    const QByteArray before = world.settingsText();
    item->trigger();
    QVERIFY(item->isChecked());
    QCOMPARE(!c.kverify->isHidden(), shownAfterFirst);
    QCOMPARE(!c.ktest->isHidden(), shownAfterFirst);
    QCOMPARE(config::getstring(QStringLiteral("Showtest")), storedAfterFirst);
    QCOMPARE(world.settingsText() != before, firstRewrites);

    item->trigger();
    QVERIFY(!item->isChecked());
    QVERIFY(c.kverify->isHidden());
    QVERIFY(c.ktest->isHidden());
    QVERIFY(world.settingsText().startsWith("showtest\nfalse\n"));
}

void TestMenus::manualDialog()
{
    World world;
    world.start();
    QList<Desktop::FileRequest> asked;
    QStringList opened;
    QString answer;
    const auto oldChooser =
        Desktop::installChooser([&](QWidget*, const Desktop::FileRequest& request) {
            asked.append(request);
            return answer;
        });
    const auto oldOpener = Desktop::installOpener([&](const QString& path) {
        opened.append(path);
        return true;
    });

    QTemporaryDir elsewhere;
    const QString manual = elsewhere.filePath(QStringLiteral("LX-240.pdf"));
    QFile(manual).open(QIODevice::WriteOnly);

    // The application object handles the item, whatever window is in front.
    QAction* item = qobject_cast<App*>(qApp)->menus()->Helppdf;
    answer = manual;
    item->trigger();
    answer.clear(); // cancelled
    item->trigger();
    answer = elsewhere.filePath(QStringLiteral("gone.pdf"));
    item->trigger();

    Desktop::installChooser(oldChooser);
    Desktop::installOpener(oldOpener);

    QCOMPARE(asked.size(), 3);
    for (const Desktop::FileRequest& request : std::as_const(asked)) {
        QCOMPARE(request.title, QStringLiteral("Select a pdf file"));
        QCOMPARE(request.folder, QApplication::applicationDirPath()); // every time
        QVERIFY(request.filter.contains(QStringLiteral("*.pdf")));
        QVERIFY(!request.filter.contains(QStringLiteral("*.bin")));
    }
    QCOMPARE(opened, QStringList{manual});
}

void TestMenus::editItemsFollowTheFocusedField()
{
    World world;
    prefw& c = inTheDebugAddress(world);
    const MenuBar1& m = world.menus;
    QVERIFY(c.dbugaddr->hasFocus());
    QVERIFY(!m.EditCopy->isEnabled());
    QVERIFY(!m.EditSelectAll->isEnabled());

    c.dbugaddr->setText(QStringLiteral("1A2B"));
    QVERIFY(m.EditSelectAll->isEnabled());
    m.EditSelectAll->trigger();
    QCOMPARE(c.dbugaddr->selectedText(), QStringLiteral("1A2B"));
    QVERIFY(m.EditCopy->isEnabled());
    QVERIFY(m.EditCut->isEnabled());
    m.EditClear->trigger();
    QCOMPARE(c.dbugaddr->text(), QString());

    c.kclose->setFocus(); // not a text field
    QTRY_VERIFY(!m.EditSelectAll->isEnabled());
}

// Alt+E gives the menu bar the keyboard focus; the Edit items still act on the field the
// operator was in.
void TestMenus::editMenuFromTheKeyboard()
{
    World world;
    prefw& c = inTheDebugAddress(world);
    const MenuBar1& m = world.menus;
    QVERIFY(c.dbugaddr->hasFocus());
    QTest::keyClicks(c.dbugaddr, QStringLiteral("1A2B"));
    c.dbugaddr->selectAll();
    QApplication::clipboard()->clear();

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_E, Qt::AltModifier);
    QTRY_VERIFY(QApplication::activePopupWidget());
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QVERIFY(menu->actions().contains(m.EditCopy));

    QVERIFY(m.EditCut->isEnabled());
    QVERIFY(m.EditCopy->isEnabled());
    QVERIFY(m.EditClear->isEnabled());
    QVERIFY(m.EditSelectAll->isEnabled());
    QVERIFY(m.EditUndo->isEnabled());   // the typing can be undone
    QVERIFY(!m.EditPaste->isEnabled()); // nothing on the clipboard yet

    QTest::keyClick(menu, Qt::Key_C); // "&Copy"
    QTRY_COMPARE(QApplication::clipboard()->text(), QStringLiteral("1A2B"));
    QCOMPARE(c.dbugaddr->text(), QStringLiteral("1A2B"));
}

int main(int argc, char* argv[])
{
    App app(argc, argv);
    TestMenus tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "tst_menus.moc"
