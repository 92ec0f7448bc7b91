/*
 * Creates the application, names it, builds the shared menu actions and sends Help's manuals item
 * to the PDF opener; Event_Open loads the settings.
 */
#include "App.h"

#include "Options.h"
#include "config.h"
#include "dialogs.h"

#include <QAction>

App::App(int& argc, char** argv) : QApplication(argc, argv)
{
    app::nameApplication();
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
