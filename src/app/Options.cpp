#include "Options.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

namespace app {

void nameApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("quillet"));
    // No display name: Qt would append it to every window title that does not already end
    // in it ("Quillet 1.0 — Quillet"), and the titles are the program's own.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
}

void describeOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Quillet: service tool for RS-422 controller devices."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("port"),
                      QStringLiteral("Adds the serial device at <path> to the port list "
                                     "(pseudo-terminals, socat pairs), or a port on a network "
                                     "serial server: rfc2217://HOST:PORT or socket://HOST:PORT. "
                                     "May be repeated."),
                      QStringLiteral("path")});
    parser.addOption({QStringLiteral("demo"),
                      QStringLiteral("Runs against a simulated device on a pseudo-terminal: "
                                     "every workflow works without hardware. The demo's port "
                                     "is never stored in quillet.ini.")});
}

void answerTextOptions(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QCommandLineParser parser;
    describeOptions(parser);
    // An option unknown here may be one the window system takes (-platform, -display), so
    // the text is printed as if the option asked for stood alone; the others are reported
    // by a real start, once the application has taken the window system's.
    static_cast<void>(parser.parse(arguments));
    QString asked;
    for (const char* option : {"version", "help", "help-all"}) {
        if (asked.isEmpty() && parser.isSet(QString::fromLatin1(option)))
            asked = QStringLiteral("--") + QString::fromLatin1(option);
    }
    if (asked.isEmpty())
        return;
    int coreArgc = argc;
    const QCoreApplication core(coreArgc, argv);
    nameApplication();
    parser.process(QStringList{arguments.value(0), asked}); // prints the text and exits
}

} // namespace app
