/*
 * Turns "quillet-cli COMMAND options" into work. run() handles the bare help and version cases,
 * then parse() dispatches on the command name, with one Arguments parser per command. ports and
 * records do their work inside parse and return null with the exit code set. The device commands
 * instead return a Command (FlashStation, Exchange or FrameLog), which run() drives from the event
 * loop: start once, tick every 50 ms, interrupt on a stop signal, and finished ends the loop with
 * its exit code. Any UsageError thrown while parsing becomes exit code kUsage, with a JSON
 * document on stdout when --json was among the arguments.
 */
#include "Cli.h"

#include "Alert.h"
#include "Command.h"
#include "Exchange.h"
#include "FirmwareImage.h"
#include "FlashStation.h"
#include "FrameLog.h"
#include "ImageSummary.h"
#include "Link.h"
#include "NetworkUrl.h"
#include "Output.h"
#include "PortInventory.h"
#include "RecordFile.h"
#include "Records.h"
#include "StopSignals.h"
#include "p2codes.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimer>
#include <cmath>
#include <csignal>
#include <memory>
#include <sys/ioctl.h>
#include <unistd.h>

namespace cli {
namespace {

using namespace p2sr::code;

constexpr int kHeartbeatMs = 50; // one tick, as the console counts time
// 20 ticks a second, used to turn --stall-timeout seconds into heartbeat ticks.
constexpr int kTicksPerSecond = 1000 / kHeartbeatMs;

// Printed for "quillet-cli --help"; its command list matches the names knownCommand accepts and
// parse dispatches on.
const char* const kOverview = R"(Usage: quillet-cli COMMAND [options]

Reads RS-422 controller devices, selects their firmware version and downloads firmware,
to one device or to several at once, each through its own serial port.

Commands:
  ports                                   the system's serial ports
  info    --port P...                     restart each device and show what it reports
  flash   --port P... --version 1|2 IMAGE.bin
                                          download the image to every port at once
  select  --port P --version 1|2          select the version the device runs
  reset   --port P                        reset the device
  verify  --port P                        ask the device to verify itself
  test    --port P                        ask the device to test itself
  monitor --port P on|off                 switch the hardware monitor on or off
  peek    --port P ADDR LEN               debug memory request (ADDR hexadecimal, LEN 1 to 4);
                                          "peek --port P off" switches it off
  log     --port P                        print every frame the device sends
  records FILE                            a record file written by flash --record, as a table

P is a serial port's path, or a port on a network serial server: rfc2217://HOST:PORT (the
line is set from here) or socket://HOST:PORT (raw TCP, the server's settings apply).

"quillet-cli COMMAND --help" tells more. --json prints one JSON document on stdout instead
of text. Results go to stdout, messages to stderr.

Exit codes: 0 every port succeeded; 1 a port failed; 2 bad usage or an image that cannot
be read; 130 interrupted (Ctrl-C, SIGTERM).
)";

// A usage error, or an image that cannot be read: the program stops with exit code 2.
struct UsageError
{
    QString text;
    // showRecords and flash clear this for file errors, so no "see --help" line follows the
    // message.
    bool hint = true; // point to --help
};

// Wraps one QCommandLineParser for one subcommand. Options are added first, then parse() must run
// before ports(), json() or positional() read anything. It remembers whether --port was defined
// and whether it may repeat, so that parse() can check the ports.
class Arguments
{
public:
    Arguments(QString command, QString description) : m_command(std::move(command))
    {
        m_parser.setApplicationDescription(description);
        // Makes -json mean the same as --json; run() looks for both spellings when it reports a
        // usage error.
        m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        m_parser.addHelpOption();
    }

    QCommandLineParser& parser() { return m_parser; }
    const QString& command() const { return m_command; }

    void addPort(bool several)
    {
        m_severalPorts = several;
        m_parser.addOption({QStringLiteral("port"),
                            several ? QStringLiteral("The device's serial port (a path such as "
                                                     "/dev/ttyUSB0, or rfc2217://HOST:PORT or "
                                                     "socket://HOST:PORT for a network serial "
                                                     "server). Repeat for several devices.")
                                    : QStringLiteral("The device's serial port (a path such as "
                                                     "/dev/ttyUSB0, or rfc2217://HOST:PORT or "
                                                     "socket://HOST:PORT for a network serial "
                                                     "server)."),
                            QStringLiteral("path")});
        m_withPort = true;
    }
    void addJson(const QString& what = QStringLiteral("Print one JSON document instead of text."))
    {
        m_parser.addOption({QStringLiteral("json"), what});
    }

    // False when --help was asked for and printed.
    bool parse(const QStringList& arguments)
    {
        // QCommandLineParser treats the first element as the program's name, so one is put back in
        // front of the subcommand's own arguments.
        QStringList all{QStringLiteral("quillet-cli")};
        all += arguments;
        if (!m_parser.parse(all))
            throw UsageError{m_parser.errorText()};
        if (m_parser.isSet(QStringLiteral("help"))) {
            // The usage line names the program as called; it is shown as the operator types it.
            QString help = m_parser.helpText();
            static const QRegularExpression usage(QStringLiteral("^Usage: \\S+"));
            help.replace(usage, QStringLiteral("Usage: quillet-cli ") + m_command);
            Output::raw(help.toUtf8());
            return false;
        }
        // Commands that never called addPort skip every port check.
        if (m_withPort) {
            const QStringList given = ports();
            if (given.isEmpty())
                throw UsageError{QStringLiteral("--port is needed")};
            if (!m_severalPorts && given.size() > 1)
                throw UsageError{QStringLiteral("one --port only")};
            // A network port that does not parse is a typing mistake, not a port to try.
            for (const QString& port : given) {
                QString why;
                // Only strings that look like a network URL are parsed here; a plain device path
                // is passed on as given.
                if (NetworkUrl::looksLikeUrl(port) && !NetworkUrl::parse(port, &why))
                    throw UsageError{QStringLiteral("--port %1").arg(why)};
            }
            // Runs after every URL has been found valid, so the parse inside it succeeds for
            // network ports.
            refuseSamePortTwice(given);
        }
        return true;
    }

    QStringList ports() const { return m_parser.values(QStringLiteral("port")); }
    bool json() const { return m_parser.isSet(QStringLiteral("json")); }
    QStringList positional() const { return m_parser.positionalArguments(); }

    // The message is the caller's own wording, such as "ports takes no arguments".
    void expectPositional(qsizetype count, const QString& what) const
    {
        if (positional().size() != count)
            throw UsageError{what};
    }

private:
    // One device named twice (the same path, or a by-id link and the device it leads to)
    // would have two downloads fight over one line.
    static void refuseSamePortTwice(const QStringList& given)
    {
        QStringList devices;
        for (const QString& port : given) {
            // canonicalFilePath() is empty when the path does not exist. In that case the cleaned
            // absolute path stands in, so "/dev/./ttyUSB0" and "/dev/ttyUSB0" still match.
            const QFileInfo info(port);
            const QString canonical = info.canonicalFilePath();
            QString device =
                canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
            // A port on a network serial server is its server's address and port.
            if (const auto url = NetworkUrl::parse(port, nullptr))
                device = url->hostAndPort().toLower();
            // A by-id link and the /dev/ttyUSB0 it resolves to share one canonical path, so the
            // second is refused. The message names both as they were typed, together with the
            // shared device.
            const qsizetype earlier = devices.indexOf(device);
            if (earlier >= 0)
                throw UsageError{QStringLiteral("--port %1 and --port %2 are the same port (%3); "
                                                "give each device once")
                                     .arg(given[earlier], port, device)};
            devices.append(device);
        }
    }

    QString m_command;
    QCommandLineParser m_parser;
    bool m_withPort = false;
    bool m_severalPorts = false;
};

// Tells a missing --version apart from a wrong one. Only the exact texts "1" and "2" pass, so "02"
// or " 2" is refused.
int versionOption(const QCommandLineParser& parser)
{
    const QString text = parser.value(QStringLiteral("version"));
    if (text.isEmpty())
        throw UsageError{QStringLiteral("--version 1 or --version 2 is needed")};
    if (text != QLatin1String("1") && text != QLatin1String("2"))
        throw UsageError{QStringLiteral("--version is 1 or 2, not \"%1\"").arg(text)};
    return text.toInt();
}

// Shared by flash and select, each with its own help text.
QCommandLineOption versionDefinition(const QString& what)
{
    return {QStringLiteral("version"), what, QStringLiteral("1|2")};
}

// The columns of the terminal at fd; COLUMNS where the terminal does not say.
int terminalWidth(int fd)
{
    winsize size{};
    // TIOCGWINSZ fails when fd is not a terminal, for example a pipe. The width then comes from
    // COLUMNS, and 80 when COLUMNS is unset, not a number or not positive.
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    bool ok = false;
    const int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
    return ok && columns > 0 ? columns : 80;
}

// ports: no device is spoken to, so it runs at once.
int listPorts(Arguments& args)
{
    const QList<QJsonObject> ports = PortInventory::ports();
    if (args.json()) {
        QJsonArray list;
        for (const QJsonObject& port : ports)
            list.append(port);
        // exit_code sits in the document so a script reads the result the same way for every
        // command.
        Output::raw(QJsonDocument(QJsonObject{{QStringLiteral("command"), QStringLiteral("ports")},
                                              {QStringLiteral("exit_code"), exitcode::kOk},
                                              {QStringLiteral("ports"), list}})
                        .toJson(QJsonDocument::Indented));
        return exitcode::kOk;
    }
    // With no ports, text mode writes the note to stderr, leaves stdout empty and still returns
    // success.
    if (ports.isEmpty()) {
        Output::message(QStringLiteral("the system reports no serial ports"));
        return exitcode::kOk;
    }
    for (const QString& line : PortInventory::table(ports, PortInventory::columns()))
        Output::line(line);
    return exitcode::kOk;
}

// records: the file is read at once; no device is spoken to.
int showRecords(Arguments& args)
{
    args.expectPositional(1, QStringLiteral("one record file is needed"));
    const QCommandLineParser& parser = args.parser();
    records::Filter filter;
    // --port and --result are handed to the filter as given; each is empty when the option was not
    // set.
    filter.port = parser.value(QStringLiteral("port"));
    filter.result = parser.value(QStringLiteral("result"));
    if (parser.isSet(QStringLiteral("since"))) {
        // --since is only parsed when given; text that does not parse is a usage error, not an
        // empty filter.
        filter.since = records::parseSince(parser.value(QStringLiteral("since")));
        if (!filter.since.isValid())
            throw UsageError{QStringLiteral("--since is a date or time such as 2026-12-13 or "
                                            "2026-12-13T06:00:00Z, not \"%1\"")
                                 .arg(parser.value(QStringLiteral("since")))};
    }
    const QString path = args.positional().first();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw UsageError{QStringLiteral("cannot read %1: %2").arg(path, file.errorString()), false};
    // Lines that hold no record are named on stderr and left out. The readable ones are still
    // shown, but the run's exit code becomes kFailed.
    QList<int> unreadable;
    const QList<records::Line> lines = records::read(file.readAll(), filter, &unreadable);
    for (const int number : std::as_const(unreadable))
        Output::message(
            QStringLiteral("%1 line %2 holds no record; left out").arg(path).arg(number));
    if (args.json()) {
        // JSON mode passes each kept line through unchanged, one object a line. When nothing
        // passes the filter, it prints nothing.
        for (const records::Line& line : lines)
            Output::raw(line.text + '\n');
    } else if (lines.isEmpty()) {
        Output::message(QStringLiteral("no records in %1 pass the filter").arg(path));
    } else {
        for (const QString& line : records::table(lines))
            Output::line(line);
    }
    return unreadable.isEmpty() ? exitcode::kOk : exitcode::kFailed;
}

// Checks run in this order: version, one image argument, stall timeout, image contents, retry
// count, record file. The first failure stops the run before FlashStation is created.
std::unique_ptr<Command> flash(Arguments& args)
{
    QCommandLineParser& parser = args.parser();
    const int version = versionOption(parser);
    args.expectPositional(1, QStringLiteral("one image file (.bin) is needed"));

    bool ok = false;
    // The option's default "5" means a value is always present. The negated comparison also
    // refuses NaN, which "stall <= 0" would let through.
    const double stall = parser.value(QStringLiteral("stall-timeout")).toDouble(&ok);
    if (!ok || !(stall > 0) || stall > 3600)
        throw UsageError{QStringLiteral("--stall-timeout is a number of seconds above 0, "
                                        "at most 3600")};

    const QString path = args.positional().first();
    // The image is loaded and checked before FlashStation exists, so an unreadable file ends with
    // kUsage before any port is handed over.
    const FirmwareImage image = FirmwareImage::load(path);
    if (!image.ok())
        throw UsageError{QStringLiteral("cannot read %1: %2").arg(path, image.error()), false};
    // A file of no more than its header would have every device told "done" after nothing.
    if (image.data().isEmpty())
        throw UsageError{QStringLiteral("%1 holds no image data: it is %2 bytes, and the "
                                        "first %3 are the header, which is not sent")
                             .arg(path)
                             .arg(QFileInfo(path).size())
                             .arg(FirmwareImage::kHeaderBytes),
                         false};

    FlashStation::Options options;
    options.ports = args.ports();
    options.version = version;
    // Rounded up to whole ticks: 2.5 s gives 50 ticks, and 0.01 s gives ceil(0.2) = 1 tick, never
    // 0.
    options.stallTicks = static_cast<int>(std::ceil(stall * kTicksPerSecond));
    options.json = args.json();
    options.identify = parser.isSet(QStringLiteral("identify"));
    // retries keeps its default unless --retry was given; the parsed text must be an integer from
    // 0 to 100.
    if (parser.isSet(QStringLiteral("retry"))) {
        const QString text = parser.value(QStringLiteral("retry"));
        options.retries = text.toInt(&ok);
        if (!ok || options.retries < 0 || options.retries > 100)
            throw UsageError{
                QStringLiteral("--retry is a number of further attempts, 0 to 100, not \"%1\"")
                    .arg(text)};
    }
    options.record = parser.value(QStringLiteral("record"));
    // isSet tells "--record ''" apart from no --record; the first is refused and the second
    // records nothing.
    if (parser.isSet(QStringLiteral("record"))) {
        // A line that keeps records flashes nothing it cannot record.
        if (options.record.isEmpty())
            throw UsageError{QStringLiteral("--record needs a file")};
        // check() returns an empty string when the file can be written. Checking here stops the
        // run before any download begins.
        const QString error = recordfile::check(options.record);
        if (!error.isEmpty())
            throw UsageError{
                QStringLiteral("cannot write the record file %1: %2").arg(options.record, error),
                false};
    }
    const bool quiet = parser.isSet(QStringLiteral("quiet"));
    if (options.json) {
        // The document goes to stdout for the script; an operator watching the terminal
        // sees the live progress on stderr, as dd status=progress shows it.
        options.progressOnStderr = true;
        // Live progress appears only on an interactive stderr that was not silenced; otherwise
        // progress stays quiet so nothing mixes with the document on stdout.
        options.progress =
            !quiet && Output::stderrIsTerminal() ? Progress::Mode::Live : Progress::Mode::Quiet;
        options.width = terminalWidth(STDERR_FILENO);
    } else {
        // --quiet wins. Otherwise an interactive stdout gets live progress and a pipe or file gets
        // plain lines.
        options.progress = quiet                        ? Progress::Mode::Quiet
                           : Output::stdoutIsTerminal() ? Progress::Mode::Live
                                                        : Progress::Mode::Plain;
        options.width = terminalWidth(STDOUT_FILENO);
    }
    // The image data goes in twice: once summarised for reports, and once as the bytes to send.
    return std::make_unique<FlashStation>(options, ImageSummary::of(path, image.data()),
                                          image.data());
}

// Copies the bytes into a QByteArray held by value in the lambda, so the initializer list's
// storage need not outlive this call. The request sends that one frame when it is run.
Exchange::Request sendBytes(const QString& name, std::initializer_list<std::uint8_t> bytes)
{
    const QByteArray frame(reinterpret_cast<const char*>(std::data(bytes)),
                           static_cast<qsizetype>(bytes.size()));
    return {name, [frame](Link& link) {
                link.sendFrame(frame);
            }};
}

Exchange::Request peekRequest(const QStringList& positional)
{
    // Only a lone "off" argument switches the peek off; "off" with another argument fails the
    // later checks.
    if (positional == QStringList{QStringLiteral("off")})
        return sendBytes(QStringLiteral("peek off"),
                         {0x03 + 1, kSubcommandFrame, kDebugPeek, 0x00, 0x00, 0x00});
    if (positional.size() != 2)
        throw UsageError{QStringLiteral("peek takes ADDR LEN, or off")};
    // At most four hex digits, so the address fits in 16 bits and splits into the high and low
    // bytes below.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{1,4}$"));
    const QString& addressText = positional[0];
    if (!hex.match(addressText).hasMatch())
        throw UsageError{
            QStringLiteral("ADDR is one to four hexadecimal digits, not \"%1\"").arg(addressText)};
    bool ok = false;
    const int length = positional[1].toInt(&ok);
    if (!ok || length < 1 || length > 4)
        throw UsageError{QStringLiteral("LEN is 1, 2, 3 or 4, not \"%1\"").arg(positional[1])};
    // The regular expression has already matched, so this base-16 conversion cannot fail: "1a2"
    // gives 0x01A2, sent as 0x01 then 0xA2.
    const int address = addressText.toInt(nullptr, 16);
    Exchange::Request request =
        sendBytes(QStringLiteral("peek %1 %2").arg(addressText.toUpper()).arg(length),
                  {0x03 + 1, kSubcommandFrame, kDebugPeek, static_cast<std::uint8_t>(address >> 8),
                   static_cast<std::uint8_t>(address & 0xFF), static_cast<std::uint8_t>(length)});
    request.peek = true;
    return request;
}

// Used only when reporting a usage error, to decide whether the JSON document and the hint name
// the command. It must list the same names parse() dispatches on.
bool knownCommand(const QString& name)
{
    static const QStringList known{"ports", "info",    "flash", "select", "reset",  "verify",
                                   "test",  "monitor", "peek",  "log",    "records"};
    return known.contains(name);
}

// Parses a subcommand's arguments. Null with code set when nothing is to run.
std::unique_ptr<Command> parse(const QString& name, const QStringList& rest, int& code)
{
    // Stays kOk when --help is printed and parse returns null, so a help request exits 0.
    code = exitcode::kOk;

    if (name == QLatin1String("ports")) {
        Arguments args(name, QStringLiteral("Lists the system's serial ports: name, path, "
                                            "description, manufacturer, serial number and the "
                                            "stable /dev/serial/by-id link."));
        args.addJson();
        // false means --help was printed; nothing else runs.
        if (args.parse(rest)) {
            args.expectPositional(0, QStringLiteral("ports takes no arguments"));
            code = listPorts(args);
        }
        return nullptr;
    }
    if (name == QLatin1String("records")) {
        Arguments args(name, QStringLiteral("Prints a record file written by flash --record as a "
                                            "table, newest last: when, which port and adapter, "
                                            "which image, which attempt, what the device reported "
                                            "after the download, and the result."));
        args.addJson(QStringLiteral("Pass the records on as they stand, one JSON object a line."));
        args.parser().addOption({QStringLiteral("port"),
                                 QStringLiteral("Only this port: its path, by-id link or the "
                                                "adapter's USB serial number."),
                                 QStringLiteral("port")});
        args.parser().addOption({QStringLiteral("result"),
                                 QStringLiteral("Only this result (ok, stalled, \"lost port\", "
                                                "\"no answer\", \"not opened\", interrupted)."),
                                 QStringLiteral("result")});
        args.parser().addOption({QStringLiteral("since"),
                                 QStringLiteral("Only runs started at or after this date or time "
                                                "(ISO 8601; UTC unless it says otherwise)."),
                                 QStringLiteral("when")});
        args.parser().addPositionalArgument(QStringLiteral("FILE"),
                                            QStringLiteral("The record file."));
        if (args.parse(rest))
            code = showRecords(args);
        return nullptr;
    }
    if (name == QLatin1String("flash")) {
        Arguments args(name,
                       QStringLiteral("Downloads IMAGE.bin (its 16384-byte header skipped) to the "
                                      "device on every --port at once, as an operator does on the "
                                      "console: select the version, enable the download, monitor "
                                      "off, then one block for each block request."));
        args.addPort(true);
        args.addJson();
        args.parser().addOption(versionDefinition(
            QStringLiteral("The version to select before the download: 1 or 2.")));
        args.parser().addOption({QStringLiteral("stall-timeout"),
                                 QStringLiteral("Give a port up when its device has not asked "
                                                "for a block for this long (default 5)."),
                                 QStringLiteral("seconds"), QStringLiteral("5")});
        args.parser().addOption(
            {QStringLiteral("quiet"), QStringLiteral("Print only the result.")});
        args.parser().addOption(
            {QStringLiteral("identify"),
             QStringLiteral("Read each device's contents (as info does) before the download and, "
                            "where it succeeded, after it; say what changed.")});
        args.parser().addOption(
            {QStringLiteral("record"),
             QStringLiteral("Append each port's result (each attempt's) to FILE as one JSON line "
                            "the moment it ends; quillet-cli records FILE reads it back."),
             QStringLiteral("file")});
        args.parser().addOption(
            {QStringLiteral("retry"),
             QStringLiteral("Flash a port again from the start, up to N more times, when it "
                            "stalled, did not answer, or was lost and its path is back."),
             QStringLiteral("n")});
        args.parser().addPositionalArgument(QStringLiteral("IMAGE.bin"),
                                            QStringLiteral("The firmware file."));
        // On --help no image is loaded and nothing runs.
        return args.parse(rest) ? flash(args) : nullptr;
    }
    if (name == QLatin1String("info")) {
        Arguments args(name, QStringLiteral("Restarts each device (01 B0 04 B5) and shows what "
                                            "it reports: both version names, the active "
                                            "version, the monitor state, the software revision "
                                            "and date, and a board revision report if one "
                                            "comes. Waits up to 5 s."));
        args.addPort(true);
        args.addJson();
        if (!args.parse(rest))
            return nullptr;
        args.expectPositional(0, QStringLiteral("info takes no arguments"));
        // info restarts the device through the link instead of sending a prepared frame.
        Exchange::Request request{QStringLiteral("info"), [](Link& link) { link.restart(); }, true};
        return std::make_unique<Exchange>(args.ports(), request, args.json());
    }
    if (name == QLatin1String("log")) {
        Arguments args(name, QStringLiteral("Prints every frame the device sends, with a "
                                            "timestamp, until interrupted. Sends nothing."));
        args.addPort(false);
        args.addJson(QStringLiteral("Print one JSON object a line."));
        if (!args.parse(rest))
            return nullptr;
        args.expectPositional(0, QStringLiteral("log takes no arguments"));
        // parse() has already insisted on exactly one --port, so first() is that port.
        return std::make_unique<FrameLog>(args.ports().first(), args.json());
    }

    // The console's other commands: one frame, and the device's answer.
    Exchange::Request request;
    // Built with no description; each branch below sets its own, and an unknown name throws before
    // any parsing.
    Arguments args(name, QString());
    args.addPort(false);
    args.addJson();
    QCommandLineParser& parser = args.parser();
    if (name == QLatin1String("select")) {
        parser.setApplicationDescription(
            QStringLiteral("Selects the version the device runs (02 B0 08 v)."));
        parser.addOption(versionDefinition(QStringLiteral("1 or 2.")));
    } else if (name == QLatin1String("reset")) {
        parser.setApplicationDescription(QStringLiteral("Resets the device (01 B0 05 B6)."));
    } else if (name == QLatin1String("verify")) {
        parser.setApplicationDescription(
            QStringLiteral("Asks the device to verify itself (01 B0 09 BA)."));
    } else if (name == QLatin1String("test")) {
        parser.setApplicationDescription(
            QStringLiteral("Asks the device to test itself (01 B0 0A BB)."));
    } else if (name == QLatin1String("monitor")) {
        parser.setApplicationDescription(QStringLiteral(
            "Switches the device's hardware monitor on (02 B0 0B 01) or off (02 B0 0B 00)."));
        parser.addPositionalArgument(QStringLiteral("on|off"), QString());
    } else if (name == QLatin1String("peek")) {
        parser.setApplicationDescription(QStringLiteral(
            "Sends a debug memory request (04 A0 9A hi lo len) for LEN bytes at the "
            "hexadecimal address ADDR, or with \"off\" the request of zeros that ends it."));
        parser.addPositionalArgument(QStringLiteral("ADDR"),
                                     QStringLiteral("One to four hexadecimal digits."));
        parser.addPositionalArgument(QStringLiteral("LEN"), QStringLiteral("1 to 4."));
    } else {
        // knownCommand is false for this name, so the hint points to the general --help.
        throw UsageError{QStringLiteral("no command \"%1\"").arg(name)};
    }
    if (!args.parse(rest))
        return nullptr;

    const QStringList positional = args.positional();
    if (name == QLatin1String("select")) {
        const int version = versionOption(parser);
        args.expectPositional(0, QStringLiteral("select takes no arguments"));
        // The version byte is one less than the option: version 1 sends 0, version 2 sends 1.
        request = sendBytes(
            QStringLiteral("select version %1").arg(version),
            {0x02, kDeviceCommand, kSelectVersion, static_cast<std::uint8_t>(version - 1)});
    } else if (name == QLatin1String("reset")) {
        args.expectPositional(0, QStringLiteral("reset takes no arguments"));
        request = {QStringLiteral("reset"), [](Link& link) {
                       link.reset();
                   }};
    } else if (name == QLatin1String("verify") || name == QLatin1String("test")) {
        args.expectPositional(0, name + QStringLiteral(" takes no arguments"));
        request = sendBytes(
            name, {0x01, kDeviceCommand, name == QLatin1String("verify") ? kVerify : kTest});
    } else if (name == QLatin1String("monitor")) {
        // Exactly one argument, and it must be "on" or "off"; extra arguments are refused too.
        if (positional != QStringList{QStringLiteral("on")} &&
            positional != QStringList{QStringLiteral("off")})
            throw UsageError{QStringLiteral("monitor takes on or off")};
        const bool on = positional.first() == QLatin1String("on");
        request =
            sendBytes(QStringLiteral("monitor ") + positional.first(),
                      {0x02, kDeviceCommand, kMonitor, on ? std::uint8_t{1} : std::uint8_t{0}});
    } else {
        // Only peek reaches this branch, since every other name either matched above or threw.
        request = peekRequest(positional);
    }
    return std::make_unique<Exchange>(args.ports(), request, args.json());
}

} // namespace

int run(int argc, char* argv[])
{
    // Must exist before QCoreApplication::arguments() and the timers below are used.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillet-cli"));
    // The version is a build-time macro, turned into a string here.
    QCoreApplication::setApplicationVersion(QStringLiteral(QT_STRINGIFY(QUILLET_VERSION)));
    // The endpoint's own warnings repeat what the operator is told; QT_LOGGING_RULES can
    // bring them back.
    QLoggingCategory::setFilterRules(
        QStringLiteral("quillet.link.warning=false\nquillet.net.warning=false"));
    // What the endpoint would show in a message box goes to stderr.
    Alert::install([](const QString& text, const QString& detail) {
        // The detail, when given, follows the text on the same stderr line.
        Output::message(detail.isEmpty() ? text : text + QStringLiteral(": ") + detail);
    });

    const QStringList arguments = QCoreApplication::arguments();
    // value(1) is empty when no command was typed, which is a usage error, not a request for help.
    const QString name = arguments.value(1);
    // Only a bare help request is handled here; "quillet-cli flash --help" goes on to that
    // command's parser.
    if (name.isEmpty() || name == QLatin1String("--help") || name == QLatin1String("-h") ||
        name == QLatin1String("help")) {
        if (name.isEmpty()) {
            Output::message(QStringLiteral("a command is needed; quillet-cli --help lists them"));
            return exitcode::kUsage;
        }
        Output::raw(kOverview);
        return exitcode::kOk;
    }
    // Recognised only as the first argument; later it would be a command's option.
    if (name == QLatin1String("--version")) {
        Output::line(QStringLiteral("quillet-cli ") + QCoreApplication::applicationVersion());
        return exitcode::kOk;
    }

    std::unique_ptr<Command> command;
    int code = exitcode::kOk;
    // Only UsageError is caught; any other exception passes out of run().
    try {
        // mid(2) drops the program and command names; Arguments::parse puts a program name back.
        command = parse(name, arguments.mid(2), code);
    } catch (const UsageError& error) {
        // A script that asked for JSON gets its one document, the error in it.
        if (arguments.mid(1).contains(QStringLiteral("--json")) ||
            arguments.mid(1).contains(QStringLiteral("-json")))
            Output::raw(
                QJsonDocument(QJsonObject{{QStringLiteral("command"),
                                           knownCommand(name) ? QJsonValue(name) : QJsonValue()},
                                          {QStringLiteral("exit_code"), exitcode::kUsage},
                                          {QStringLiteral("error"), error.text}})
                    .toJson(QJsonDocument::Indented));
        // The message goes to stderr even when the JSON document was printed, so an operator still
        // sees it.
        Output::message(error.text);
        if (error.hint)
            Output::message(knownCommand(name)
                                ? QStringLiteral("see quillet-cli %1 --help").arg(name)
                                : QStringLiteral("see quillet-cli --help"));
        return exitcode::kUsage;
    }
    // Null means the work is already done or help was printed; code holds the result.
    if (!command)
        return code;

    // A reader that goes away (quillet-cli flash ... | head) must not kill a run that has
    // devices half way through a download; its output is then lost, the run goes on. A log
    // sends nothing and ends with its reader, as such programs do.
    if (name != QLatin1String("log"))
        ::signal(SIGPIPE, SIG_IGN);

    // Queued, so the loop exits after the command's emitting slot has returned. finished's value
    // becomes the argument of exit(), which exec() then returns.
    QObject::connect(command.get(), &Command::finished, &app, &QCoreApplication::exit,
                     Qt::QueuedConnection);
    QTimer heartbeat;
    // Every 50 ms the command's tick runs; commands count time in these ticks.
    heartbeat.setInterval(kHeartbeatMs);
    QObject::connect(&heartbeat, &QTimer::timeout, command.get(), &Command::tick);
    StopSignals stop;
    // A stop signal reaches the command's interrupt, not the event loop. The command finishes its
    // own way and then emits finished.
    QObject::connect(&stop, &StopSignals::stopRequested, command.get(), &Command::interrupt);

    heartbeat.start();
    // Deferred until exec() is processing events, so start runs before the first 50 ms tick can
    // arrive.
    QTimer::singleShot(0, command.get(), &Command::start);
    return QCoreApplication::exec();
}

} // namespace cli
