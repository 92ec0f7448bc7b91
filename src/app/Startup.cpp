#include "Startup.h"

#include "Alert.h"
#include "App.h"
#include "Desktop.h"
#include "DeviceSim.h"
#include "NetworkUrl.h"
#include "Options.h"
#include "StopSignals.h"
#include "config.h"
#include "p2sr.h"
#include "prefw.h"
#include "splash.h"

#include <QCommandLineParser>
#include <cstdio>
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
    // A network port that does not parse is a typing mistake: say what is wrong, as the
    // parser does for an unknown option.
    for (const QString& port : parser.values(QStringLiteral("port"))) {
        QString why;
        if (NetworkUrl::looksLikeUrl(port) && !NetworkUrl::parse(port, &why)) {
            std::fprintf(stderr, "quillet: --port %s\n", qPrintable(why));
            return 1;
        }
    }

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

    const std::unique_ptr<StopSignals> stop = endOnStopSignals(splash);
    return App::exec();
}

std::unique_ptr<StopSignals> endOnStopSignals(main& splash)
{
    // Ended from outside (a logout, a task manager, Ctrl-C in the terminal), the program
    // goes the way File > Quit takes it: a running download is aborted so the device
    // restarts, the port is closed, its line settings put back and its lock file removed,
    // so the next run can open it again.
    auto stop = std::make_unique<StopSignals>();
    QObject::connect(stop.get(), &StopSignals::stopRequested, stop.get(), [&splash] {
        if (prefw* console = splash.console())
            console->endRun();
        else
            App::quit();
    });
    return stop;
}

} // namespace app
