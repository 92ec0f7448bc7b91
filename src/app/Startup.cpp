#include "Startup.h"

#include "Alert.h"
#include "App.h"
#include "Desktop.h"
#include "DeviceSim.h"
#include "Options.h"
#include "config.h"
#include "p2sr.h"
#include "StopSignals.h"
#include "prefw.h"
#include "splash.h"

#include <QCommandLineParser>
#include <memory>

namespace app {

int run(int argc, char* argv[], const StartupOptions& options)
{
    // The module state lives for the whole run.
    config::State settings;
    settings.folder = options.settingsFolder;
    config::wire(settings);
    p2sr::State link;
    p2sr::wire(link);

    answerTextOptions(argc, argv);
    App app(argc, argv);

    QCommandLineParser parser;
    describeOptions(parser);
    parser.process(app);

    Desktop::installMessageBox();
    app.Event_Open();

    // The demo's device answers like a real one on a real line: paced at 38400 baud 8O2,
    // reporting its lamps, asking again for a block it did not get.
    std::unique_ptr<DeviceSim> device;
    QString demoPath;
    if (parser.isSet(QStringLiteral("demo"))) {
        DeviceSim::Options demo;
        demo.pace = true;
        demo.lampPeriod = std::chrono::milliseconds(2000);
        demo.requestTimeout = std::chrono::milliseconds(500);
        device = std::make_unique<DeviceSim>(demo);
        if (device->start())
            demoPath = device->slavePath();
        else
            Alert::show(QStringLiteral("The simulated device could not start"),
                        device->errorString());
    }

    main splash(*app.menus(), PortList(parser.values(QStringLiteral("port")), demoPath));
    if (options.beforeOpen)
        options.beforeOpen(splash);
    splash.Event_Open();

    // Ended from outside (a logout, a task manager, Ctrl-C in the terminal), the program
    // goes the way Close takes it: the port is closed, its line settings put back and its
    // lock file removed, so the next run can open it again.
    StopSignals stop;
    QObject::connect(&stop, &StopSignals::stopRequested, &app, [&splash] {
        if (prefw* console = splash.console())
            console->kclose_Action();
        else
            App::quit();
    });
    return App::exec();
}

} // namespace app
