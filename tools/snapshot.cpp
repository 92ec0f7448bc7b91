// Renders Quillet's three windows offscreen to PNG files, so the layout can be looked at
// without a display:
//   QT_QPA_PLATFORM=offscreen build/tools/snapshot OUTDIR
// Writes splash.png, console-1.png to console-4.png (one per tab), comms.png, and the
// communications view with its context menu open (comms-menu.png) and with a row's
// tooltip showing (comms-tooltip.png).
#include "App.h"
#include "config.h"
#include "litkey.h"
#include "p2sr.h"
#include "p2view.h"
#include "prefw.h"
#include "splash.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QHelpEvent>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolTip>

namespace {

bool save(QWidget* window, const QDir& out, const QString& name)
{
    window->show();
    QApplication::processEvents();
    return window->grab().save(out.filePath(name));
}

// Menus and tooltips are windows of their own: each is drawn onto the window's picture
// where it lies on the screen.
bool saveWithPopups(QWidget* window, const QList<QWidget*>& popups, const QDir& out,
                    const QString& name)
{
    QApplication::processEvents();
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    QRect area(origin, window->size());
    for (const QWidget* popup : popups)
        area |= popup->geometry();
    QImage picture(area.size(), QImage::Format_RGB32);
    picture.fill(QColor(0x50, 0x50, 0x50));
    QPainter painter(&picture);
    painter.drawPixmap(origin - area.topLeft(), window->grab());
    for (QWidget* popup : popups)
        painter.drawPixmap(popup->pos() - area.topLeft(), popup->grab());
    painter.end();
    return !popups.contains(nullptr) && picture.save(out.filePath(name));
}

QWidget* shownToolTip()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible())
            return widget;
    }
    return nullptr;
}

// Part of a download as the view logs it, the restart's status report among it.
void logTraffic(p2view& view)
{
    const auto received = [&view](const char* hex) {
        const QByteArray bytes = QByteArray::fromHex(hex);
        p2sr::Frame frame{};
        std::copy(bytes.begin(), bytes.end(), frame.begin());
        view.Disp_array(frame, QStringLiteral("Rx-"));
    };
    view.Disp_string(QByteArray::fromHex("001111"));
    received("1211024065");
    view.Disp_string(QByteArray::fromHex("01b004b5"));
    received("18b0060100010509122515");
    received("14b90a010000d8");
    view.Disp_string(QByteArray::fromHex("01b000b1"));
    received("100111");
    view.Disp_string(QByteArray::fromHex("02b00b00bd"));
    view.Disp_string(QByteArray::fromHex("09b0010b30557a9fc4e90e1e"));
    received("11b001c2");
    view.Disp_string(QByteArray::fromHex("03b00133583f"));
    received("11b001c2");
    view.Disp_string(QByteArray::fromHex("01b001b2"));
}

} // namespace

int main(int argc, char* argv[])
{
    config::State settings;
    config::wire(settings);
    p2sr::State link;
    p2sr::wire(link);

    App app(argc, argv);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    QTemporaryDir scratch; // the snapshot leaves no settings behind
    settings.folder = scratch.path();
    app.Event_Open();

    app::main splash(*app.menus());
    splash.Event_Open();
    bool ok = save(&splash, out, QStringLiteral("splash.png"));

    splash.BevelButton1_Action();
    prefw& console = *splash.console();
    console.kcoms->setlit(true);
    for (int tab = 0; tab < console.TabPanel1->count(); ++tab) {
        console.TabPanel1->setCurrentIndex(tab);
        ok = save(&console, out, QStringLiteral("console-%1.png").arg(tab + 1)) && ok;
    }

    p2view& view = *splash.view();
    view.Disp_string(QByteArray::fromHex("001111"));
    p2sr::Frame ack{0x10, 0x01, 0x11};
    view.Disp_array(ack, QStringLiteral("Rx-"));
    view.Disp_string(QByteArray::fromHex("01b004b5"));
    ok = save(&view, out, QStringLiteral("comms.png")) && ok;

    view.Clearall();
    logTraffic(view);
    QListView* list = view.p2list;
    QApplication::processEvents();
    list->setCurrentIndex(list->model()->index(3, 0));
    list->setFocus();
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(), list->mapToGlobal(QPoint()));
    QApplication::sendEvent(list, &menuKey);
    ok = saveWithPopups(&view, {view.p2listMenu}, out, QStringLiteral("comms-menu.png")) && ok;
    view.p2listMenu->hide();

    const QPoint status = list->visualRect(list->model()->index(9, 0)).center();
    QHelpEvent hover(QEvent::ToolTip, status, list->viewport()->mapToGlobal(status));
    QApplication::sendEvent(list->viewport(), &hover);
    ok = saveWithPopups(&view, {shownToolTip()}, out, QStringLiteral("comms-tooltip.png")) && ok;
    return ok ? 0 : 1;
}
