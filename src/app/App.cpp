#include "App.h"

#include "config.h"
#include "dialogs.h"

#include <QAction>

App::App(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("quillet"));
    // No display name: Qt would append it to every window title that does not already end
    // in it ("Quillet 1.0 — Quillet"), and the titles are the program's own.
    setApplicationVersion(QStringLiteral("1.0"));
    m_menus = new MenuBar1(this);
    connect(m_menus->Helppdf, &QAction::triggered, this, &App::_Helppdf_Action);
}

App::~App() = default;

void App::Event_Open()
{
    config::initconfig(QStringLiteral("quillet"));
}

bool App::_Helppdf_Action()
{
    uisr::openpdffile();
    return true;
}
