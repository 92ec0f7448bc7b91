#include "Desktop.h"
#include "VersionRadio.h"
#include "World.h"
#include "prefw.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

// The console from the keyboard alone: the keys an operator presses, sent to whatever
// holds the focus, as a keyboard sends them.
namespace {

// The console shown and in front, as after "Run".
prefw& showConsole(World& world)
{
    world.startWithDevice();
    world.splash->BevelButton1->click();
    prefw& c = world.console();
    QApplication::setActiveWindow(&c);
    return c;
}

void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
}

// The name of the control that holds the focus, or of the place the focus waits on.
QString focusName(const prefw& c)
{
    const QWidget* focus = QApplication::focusWidget();
    for (int page = 0; page < c.TabPanel1->count(); ++page) {
        if (focus == c.TabPanel1->widget(page))
            return QStringLiteral("page ") + c.TabPanel1->tabText(page);
    }
    if (const auto* key = qobject_cast<const QAbstractButton*>(focus))
        return key->text();
    return focus ? focus->metaObject()->className() : QStringLiteral("nothing");
}

} // namespace

class TestKeyboard : public QObject
{
    Q_OBJECT

private slots:
    void lockingAKeyKeepsTheFocus_data();
    void lockingAKeyKeepsTheFocus();
    void returnInTheSplashWindowPressesRun_data();
    void returnInTheSplashWindowPressesRun();
    void tabLeavesTheTextAreas_data();
    void tabLeavesTheTextAreas();
};

void TestKeyboard::lockingAKeyKeepsTheFocus_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("testFunctions");
    QTest::addColumn<QByteArray>("firstSpace");  // what Space on the key sends
    QTest::addColumn<QString>("whileLocked");    // where the focus is while the key is locked
    QTest::addColumn<QString>("afterwards");     // where it is once the program unlocks the key
    QTest::addColumn<QByteArray>("secondSpace"); // what Space sends then

    QTest::newRow("Read Contents, through its countdown")
        << "Read Contents (Reset Device)" << false << QByteArray("01 b0 04 b5") << "page Select S/W"
        << "Read Contents (Reset Device)" << QByteArray("01 b0 04 b5");
    QTest::newRow("Read Contents, test functions shown")
        << "Read Contents (Reset Device)" << true << QByteArray("01 b0 04 b5") << "page Select S/W"
        << "Read Contents (Reset Device)" << QByteArray("01 b0 04 b5");
    QTest::newRow("H/W Monitor, through the device's report")
        << "H/W Monitor" << false << QByteArray("02 b0 0b 01 be") << QString() << "H/W Monitor"
        << QByteArray("02 b0 0b 00 bd");
    QTest::newRow("Enable, then File")
        << "Enable" << false << QByteArray("01 b0 00 b1") << QString() << "File" << QByteArray();
}

// The program locks a key while it waits for the device; the focus stays put, comes back
// to the key when it is unlocked, and Space then does what the operator means.
void TestKeyboard::lockingAKeyKeepsTheFocus()
{
    QFETCH(QString, key);
    QFETCH(bool, testFunctions);
    QFETCH(QByteArray, firstSpace);
    QFETCH(QString, whileLocked);
    QFETCH(QString, afterwards);
    QFETCH(QByteArray, secondSpace);

    World world;
    world.writeSettings(
        {"serport0", world.device.slavePath(), "showtest", testFunctions ? "true" : "false"});
    world.start();
    world.splash->BevelButton1->click();
    prefw& c = world.console();
    QApplication::setActiveWindow(&c);
    QTRY_VERIFY(c.isActiveWindow());
    QList<Desktop::FileRequest> dialogs;
    const auto previous = Desktop::installChooser([&dialogs](QWidget*, const auto& request) {
        dialogs.append(request);
        return QString();
    });

    QWidget* control = key == QLatin1String("H/W Monitor") ? static_cast<QWidget*>(c.kmonitor)
                       : key == QLatin1String("Enable")    ? c.kenabsw
                                                           : c.kreadeprom;
    c.TabPanel1->setCurrentIndex(control == c.kenabsw ? 1 : 0);
    if (control == c.kenabsw) { // Enable is there once the device has answered a command
        c.Setenabdelay();
        c.Rxack();
        world.tick(2);
    }
    control->setFocus();
    QTRY_COMPARE(focusName(c), key);

    press(Qt::Key_Space);
    QCOMPARE(world.nextFrame(), firstSpace);

    if (!whileLocked.isEmpty()) {
        world.tick(); // the countdown locks the key
        QVERIFY(!control->isEnabled());
        QCOMPARE(focusName(c), whileLocked);
        press(Qt::Key_Space); // on no key: nothing is sent, nothing quits
        QCOMPARE(world.nextFrame(100), QByteArray());
        QVERIFY(c.p2serial1.isOpen());
        c.Rxack(); // the device answers; two ticks later the keys come back
        world.tick(2);
    } else if (control == c.kmonitor) {
        c.Dispmonitor(1); // the device reports the monitor on
        QVERIFY(c.kmonitor->isChecked());
    }
    QCOMPARE(focusName(c), afterwards);

    press(Qt::Key_Space);
    if (control == c.kenabsw) {
        QCOMPARE(dialogs.size(), 1); // File: the operator chooses the image
        QCOMPARE(dialogs.first().title, QStringLiteral("Select a Bin file"));
    }
    QCOMPARE(world.nextFrame(100), secondSpace);
    Desktop::installChooser(previous);
}

void TestKeyboard::returnInTheSplashWindowPressesRun_data()
{
    QTest::addColumn<int>("key");

    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
}

void TestKeyboard::returnInTheSplashWindowPressesRun()
{
    QFETCH(int, key);
    World world;
    world.start();
    QApplication::setActiveWindow(world.splash.get());
    QTRY_VERIFY(world.splash->isActiveWindow());
    QCOMPARE(world.splash->BevelButton1->focusPolicy(), Qt::NoFocus);

    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget()
                                                : static_cast<QWidget*>(world.splash.get()),
                    static_cast<Qt::Key>(key));

    QVERIFY(world.console().isVisible());
    QVERIFY(!world.splash->isVisible());
}

void TestKeyboard::tabLeavesTheTextAreas_data()
{
    QTest::addColumn<QString>("area");
    QTest::addColumn<bool>("backwards");
    QTest::addColumn<QString>("next");

    // The next control in the window's order that takes the focus.
    QTest::newRow("first name, Tab") << "TextArea1 0" << false << "version1 0";
    QTest::newRow("second name, Tab") << "TextArea1 1" << false << "version1 1";
    QTest::newRow("second name, Shift+Tab") << "TextArea1 1" << true << "version1 0";
    // Enable, File, Start and Reset are locked at start: on to the file's name.
    QTest::newRow("version to update, Tab") << "TextArea1 2" << false << "desc";
    QTest::newRow("file name, Tab") << "desc" << false << "Close";
    QTest::newRow("file name, Shift+Tab") << "desc" << true << "TextArea1 2";
}

void TestKeyboard::tabLeavesTheTextAreas()
{
    QFETCH(QString, area);
    QFETCH(bool, backwards);
    QFETCH(QString, next);
    World world;
    prefw& c = showConsole(world);
    QTRY_VERIFY(c.isActiveWindow());
    const auto named = [&c](const QString& name) -> QWidget* {
        if (name == QLatin1String("desc"))
            return c.desc;
        if (name == QLatin1String("Close"))
            return c.kclose;
        const auto i = static_cast<std::size_t>(name.back().digitValue());
        return name.startsWith(QLatin1String("TextArea1")) ? static_cast<QWidget*>(c.TextArea1[i])
                                                           : c.version1[i];
    };
    auto* text = qobject_cast<QPlainTextEdit*>(named(area));
    c.TabPanel1->setCurrentIndex(text == c.TextArea1[2] || text == c.desc ? 1 : 0);
    text->setPlainText(QStringLiteral("LX-240"));
    text->setFocus();
    QTRY_VERIFY(text->hasFocus());

    press(Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);

    QCOMPARE(QApplication::focusWidget(), named(next));
    QCOMPARE(text->toPlainText(), QStringLiteral("LX-240"));
}

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
