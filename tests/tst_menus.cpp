/*
 * Tests the menu bar shared by the splash, console and view windows, running under the program's
 * own App object so that the actions and handlers are the ones the program uses. Each test builds
 * a World and starts it, and most reach the console by clicking BevelButton1 in the splash window;
 * which window is active decides which console-only items are enabled. The Help manual item is
 * driven through Desktop's replaceable chooser and opener, swapped for recording lambdas and put
 * back before the checks. One test instead drives the real QFileDialog from a zero-delay timer.
 * The Edit items are checked against the focused line edit, including when the Edit menu is opened
 * from the keyboard.
 */
#include "App.h"
#include "Desktop.h"
#include "World.h"
#include "p2view.h"
#include "prefw.h"

#include <QAction>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// The console in front, its debug address field holding the keyboard focus.
prefw& inTheDebugAddress(World& world)
{
    world.start();
    world.splash->BevelButton1->click();
    prefw& c = world.console();
    QApplication::setActiveWindow(&c);
    // Selects the fourth page first, so the address field is on the shown page when it is given
    // the focus.
    c.TabPanel1->setCurrentIndex(3);
    // Activation reaches the window asynchronously, so the focus is only set once the window is
    // really active. If it never becomes active, the caller's focus check fails.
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
    void manualDialogOpensOnlyPdf_data();
    void manualDialogOpensOnlyPdf();
    void manualDialogRefusesTypedNames_data();
    void manualDialogRefusesTypedNames();
    void editItemsFollowTheFocusedField();
    void editMenuFromTheKeyboard();
};

// The menus are compared by title and by QAction pointer in each window, which shows that every
// menu bar holds the same shared actions.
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
        // Index 1 is View, as the title check just above requires.
        const QList<QAction*> view = window->menuBar()->actions().at(1)->menu()->actions();
        QCOMPARE(view, QList<QAction*>{world.menus.ViewTestFunctions});
    }
    QCOMPARE(world.menus.FileQuit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    QCOMPARE(world.menus.EditSelectAll->shortcut(), QKeySequence(QStringLiteral("Ctrl+A")));
    QCOMPARE(world.menus.EditClear->text(), QStringLiteral("&Delete"));
}

// FileAbort and ViewTestFunctions must follow the active window and be enabled only while the
// console is in front. Helppdf and FileQuit stay enabled throughout. QTRY waits because activation
// is asynchronous.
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

    // A window must be shown before it can become active.
    world.view().show();
    QApplication::setActiveWindow(&world.view());
    QTRY_VERIFY(!m.FileAbort->isEnabled());
    QVERIFY(!m.ViewTestFunctions->isEnabled());
    QVERIFY(m.Helppdf->isEnabled());
}

void TestMenus::testFunctions_data()
{
    // Each row gives the stored value, whether the test keys show at start and after the first
    // trigger, the stored value afterwards, and whether that first trigger changes the file.
    // "TRUE" counts as true and is left unrewritten.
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

    // A snapshot of the file, used to tell whether the first trigger rewrote it.
    const QByteArray before = world.settingsText();
    item->trigger();
    QVERIFY(item->isChecked());
    QCOMPARE(!c.kverify->isHidden(), shownAfterFirst);
    QCOMPARE(!c.ktest->isHidden(), shownAfterFirst);
    QCOMPARE(config::getstring(QStringLiteral("Showtest")), storedAfterFirst);
    QCOMPARE(world.settingsText() != before, firstRewrites);

    // In every row the second trigger hides both keys and leaves showtest false at the top of the
    // file.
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
    // The lambda captures by reference, so each change to answer between triggers changes what the
    // next dialog hands back.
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
    // Creates an empty file so that the first answer names a file that exists.
    QFile(manual).open(QIODevice::WriteOnly);

    // The application object handles the item, whatever window is in front.
    QAction* item = qobject_cast<App*>(qApp)->menus()->Helppdf;
    // The checks below rely on each trigger running the whole handler, dialog and opener, before
    // it returns. The three answers are a real PDF, an empty string for a cancelled dialog, and a
    // PDF name that does not exist.
    answer = manual;
    item->trigger();
    answer.clear(); // cancelled
    item->trigger();
    answer = elsewhere.filePath(QStringLiteral("gone.pdf"));
    item->trigger();

    // The originals are restored before any check, because a failing QCOMPARE returns early and
    // would otherwise leave lambdas installed that capture these locals.
    Desktop::installChooser(oldChooser);
    Desktop::installOpener(oldOpener);

    QCOMPARE(asked.size(), 3);
    for (const Desktop::FileRequest& request : std::as_const(asked)) {
        QCOMPARE(request.title, QStringLiteral("Select a pdf file"));
        QCOMPARE(request.folder, QApplication::applicationDirPath()); // every time
        QVERIFY(request.filter.contains(QStringLiteral("*.pdf")));
        QVERIFY(!request.filter.contains(QStringLiteral("*.bin")));
    }
    // Only the existing PDF reaches the opener. The cancelled dialog and the missing file open
    // nothing.
    QCOMPARE(opened, QStringList{manual});
}

void TestMenus::manualDialogOpensOnlyPdf_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("opened");

    // The extension is matched without regard to case and only as the final suffix. A name that is
    // nothing but ".pdf" is refused.
    QTest::newRow("a PDF") << "LX-240.pdf" << true;
    QTest::newRow("a PDF named in capitals") << "LX-240.PDF" << true;
    QTest::newRow("a PDF named in mixed case") << "Manual.Pdf" << true;
    QTest::newRow("a text file") << "notes.txt" << false;
    QTest::newRow("a file without an extension") << "hostname" << false;
    QTest::newRow("a name with .pdf inside it") << "manual.pdf.txt" << false;
    QTest::newRow("a name that is only the extension") << ".pdf" << false;
}

// Whatever the dialog hands back, only a PDF document goes to the system's viewer.
void TestMenus::manualDialogOpensOnlyPdf()
{
    QFETCH(QString, name);
    QFETCH(bool, opened);

    World world;
    world.start();
    QTemporaryDir folder;
    const QString path = folder.filePath(name);
    QVERIFY(QFile(path).open(QIODevice::WriteOnly));
    QList<Desktop::FileRequest> asked;
    QStringList documents;
    const auto oldChooser =
        Desktop::installChooser([&](QWidget*, const Desktop::FileRequest& request) {
            asked.append(request);
            return path;
        });
    const auto oldOpener = Desktop::installOpener([&](const QString& document) {
        documents.append(document);
        return true;
    });

    qobject_cast<App*>(qApp)->menus()->Helppdf->trigger();
    Desktop::installChooser(oldChooser);
    Desktop::installOpener(oldOpener);

    QCOMPARE(asked.size(), 1);
    // For example, "manual.pdf.txt" leaves documents empty, while "Manual.Pdf" puts its path in
    // it.
    QCOMPARE(documents, opened ? QStringList{path} : QStringList());
}

void TestMenus::manualDialogRefusesTypedNames_data()
{
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("taken");

    QTest::newRow("a text file, then a PDF") << "notes.txt"
                                             << "LX-240.pdf";
    QTest::newRow("a file without an extension, then a PDF in capitals") << "hostname"
                                                                         << "MANUAL.PDF";
}

// The real dialog, as the operator meets it: a typed name that is not a PDF is refused and
// the dialog stays open for another name; a typed PDF's name is taken and opened.
void TestMenus::manualDialogRefusesTypedNames()
{
    QFETCH(QString, refused);
    QFETCH(QString, taken);

    World world;
    world.start();
    QTemporaryDir folder;
    // Both files exist, so a refusal comes from the name alone and not from a missing file.
    for (const QString& name : {refused, taken})
        QVERIFY(QFile(folder.filePath(name)).open(QIODevice::WriteOnly));
    QStringList documents;
    const auto oldOpener = Desktop::installOpener([&](const QString& document) {
        documents.append(document);
        return true;
    });

    bool stayedOpen = false;
    bool found = false;
    // trigger() blocks inside the dialog's modal loop, so the operator's actions must be queued
    // beforehand. A zero-delay timer fires once that loop is running.
    QTimer::singleShot(0, [&] {
        QFileDialog* dialog = nullptr;
        found = QTest::qWaitFor([&dialog] {
            dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            return dialog != nullptr;
        });
        // The name field is found by its object name. When there is no dialog or no such field,
        // the dialog is rejected so that trigger() returns, and the checks after it fail instead
        // of hanging.
        auto* name =
            dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        if (!name) {
            if (dialog)
                dialog->reject();
            return;
        }
        // The operator types into the name field, which has the keyboard focus.
        QApplication::setActiveWindow(dialog);
        name->setFocus();
        if (!QTest::qWaitFor([name] { return name->hasFocus(); })) {
            dialog->reject();
            return;
        }
        name->setText(folder.filePath(refused));
        // Return asks the dialog to accept. A refused name must leave it visible with nothing
        // opened.
        QTest::keyClick(name, Qt::Key_Return);
        stayedOpen = dialog->isVisible() && documents.isEmpty();
        // If the refused name closed the dialog, the second name is not typed. The failure message
        // then lists whatever was opened.
        if (!dialog->isVisible())
            return;
        name->setText(folder.filePath(taken));
        QTest::keyClick(name, Qt::Key_Return);
        // Rejecting a dialog that is still open ends the modal loop, so the test cannot hang.
        if (dialog->isVisible())
            dialog->reject();
    });
    qobject_cast<App*>(qApp)->menus()->Helppdf->trigger();
    Desktop::installOpener(oldOpener);

    QVERIFY(found);
    QVERIFY2(stayedOpen, qPrintable(documents.join(QLatin1Char(' '))));
    QCOMPARE(documents, QStringList{folder.filePath(taken)});
}

// An empty focused field leaves Copy and Select All disabled. Text enables Select All, and a
// selection enables Copy and Cut. Delete removes the selection, so "1A2B" becomes "". Moving the
// focus to a button disables Select All again.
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
    // The text is typed rather than set, because QLineEdit::setText empties the undo history and
    // Undo would then have nothing to undo.
    QTest::keyClicks(c.dbugaddr, QStringLiteral("1A2B"));
    c.dbugaddr->selectAll();
    // Clearing the clipboard leaves Paste with nothing to paste, and means the later clipboard
    // text can only come from Copy.
    QApplication::clipboard()->clear();

    // Alt+E is the mnemonic of "&Edit". The popup opens asynchronously, hence the QTRY wait that
    // follows.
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
    // Copy must leave the field's text as it was.
    QTRY_COMPARE(QApplication::clipboard()->text(), QStringLiteral("1A2B"));
    QCOMPARE(c.dbugaddr->text(), QStringLiteral("1A2B"));
}

// A hand-written main builds the App object before the tests run, because the tests reach the
// menus through qobject_cast<App*>(qApp).
int main(int argc, char* argv[])
{
    App app(argc, argv);
    TestMenus tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "tst_menus.moc"
