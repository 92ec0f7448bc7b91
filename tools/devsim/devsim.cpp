// quillet-devsim: a simulated controller on a pseudo-terminal. Prints the path to open
// as its first line and runs until interrupted.

#include "DeviceSim.h"
#include "StopSignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <utility>

namespace {

// Every usage error ends here with exit status 2, while main returns 1 for failures at run time
// (signals, pseudo-terminal, link), so a caller can tell a bad command line from a failed start.
[[noreturn]] void fail(const QString& message)
{
    std::fprintf(stderr, "quillet-devsim: %s\n", qPrintable(message));
    std::exit(2);
}

// Reads an option as a number within low to high, inclusive. Integer types are parsed with
// toLongLong, so "1.5" is rejected for them, and are then compared as doubles. For example,
// --noise-max 300 fails against the range 1 to 255, and --seed 4294967296 fails against
// 0xFFFFFFFF.
template <typename Number>
Number number(const QCommandLineParser& parser, const QString& name, Number low, Number high)
{
    bool ok = false;
    const QString text = parser.value(name);
    double value = 0;
    if constexpr (std::is_floating_point_v<Number>)
        value = text.toDouble(&ok);
    else
        value = static_cast<double>(text.toLongLong(&ok));
    // Text that does not parse leaves ok false, so "abc" is reported with the same message as an
    // out-of-range value.
    if (!ok || value < static_cast<double>(low) || value > static_cast<double>(high))
        fail(QStringLiteral("--%1 wants a number from %2 to %3, not \"%4\"")
                 .arg(name)
                 .arg(low)
                 .arg(high)
                 .arg(text));
    return static_cast<Number>(value);
}

// Parses MAJOR.MINOR into two bytes. parts.value returns an empty string for a missing index, and
// that fails toUInt, so "1" is rejected. "1.5.2" fails the size check and "256.0" fails the range
// check, while "1.5" gives (1, 5).
std::pair<std::uint8_t, std::uint8_t> revision(const QCommandLineParser& parser,
                                               const QString& name)
{
    const QStringList parts = parser.value(name).split(QLatin1Char('.'));
    bool majorOk = false;
    bool minorOk = false;
    const uint major = parts.value(0).toUInt(&majorOk);
    const uint minor = parts.value(1).toUInt(&minorOk);
    if (parts.size() != 2 || !majorOk || !minorOk || major > 255 || minor > 255)
        fail(QStringLiteral("--%1 wants MAJOR.MINOR, each 0 to 255").arg(name));
    return {static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor)};
}

// Any option left unset keeps the value DeviceSim::Options starts with. Every value given is
// checked here, and a bad one ends the process through fail before anything starts.
DeviceSim::Options readOptions(const QCommandLineParser& parser)
{
    DeviceSim::Options options;
    options.pace = parser.isSet(QStringLiteral("pace"));
    options.trace = parser.isSet(QStringLiteral("trace"));
    options.boardRevision = parser.isSet(QStringLiteral("board-revision"));
    constexpr long long kMaxDelayUs = 60'000'000;
    if (parser.isSet(QStringLiteral("delay-us")))
        options.responseDelay = std::chrono::microseconds(
            number<long long>(parser, QStringLiteral("delay-us"), 0, kMaxDelayUs));
    if (parser.isSet(QStringLiteral("block-delay-us")))
        options.blockDelay = std::chrono::microseconds(
            number<long long>(parser, QStringLiteral("block-delay-us"), 0, kMaxDelayUs));
    if (parser.isSet(QStringLiteral("bad-checksum-rate")))
        options.badChecksumRate = number<double>(parser, QStringLiteral("bad-checksum-rate"), 0, 1);
    if (parser.isSet(QStringLiteral("noise-rate")))
        options.noiseRate = number<double>(parser, QStringLiteral("noise-rate"), 0, 1);
    if (parser.isSet(QStringLiteral("noise-max")))
        options.noiseMax = number<int>(parser, QStringLiteral("noise-max"), 1, 255);
    if (parser.isSet(QStringLiteral("drop-request")))
        options.dropRequest = number<int>(parser, QStringLiteral("drop-request"), 1, 1 << 30);
    if (parser.isSet(QStringLiteral("drop-request-rate")))
        options.dropRequestRate = number<double>(parser, QStringLiteral("drop-request-rate"), 0, 1);
    if (parser.isSet(QStringLiteral("silent-after")))
        options.silentAfter = number<int>(parser, QStringLiteral("silent-after"), 1, 1 << 30);
    options.noDoneAck = parser.isSet(QStringLiteral("no-done-ack"));
    if (parser.isSet(QStringLiteral("request-timeout")))
        options.requestTimeout = std::chrono::milliseconds(
            number<int>(parser, QStringLiteral("request-timeout"), 1, 3'600'000));
    options.faultsOnce = parser.isSet(QStringLiteral("faults-once"));
    options.strictBlocks = parser.isSet(QStringLiteral("strict-blocks"));
    options.doubleRequests = parser.isSet(QStringLiteral("double-requests"));
    if (parser.isSet(QStringLiteral("hold-request")))
        options.holdRequest = number<int>(parser, QStringLiteral("hold-request"), 1, 1 << 30);
    if (parser.isSet(QStringLiteral("name-after-download")))
        options.nameAfterDownload.emplace(
            parser.value(QStringLiteral("name-after-download")).toLatin1());
    if (parser.isSet(QStringLiteral("lamps")))
        options.lampPeriod =
            std::chrono::milliseconds(number<int>(parser, QStringLiteral("lamps"), 1, 3'600'000));
    if (parser.isSet(QStringLiteral("seed")))
        options.seed = number<std::uint32_t>(parser, QStringLiteral("seed"), 0, 0xFFFFFFFFu);
    if (parser.isSet(QStringLiteral("name0")))
        options.name0 = parser.value(QStringLiteral("name0")).toLatin1();
    if (parser.isSet(QStringLiteral("name1")))
        options.name1 = parser.value(QStringLiteral("name1")).toLatin1();
    if (parser.isSet(QStringLiteral("revision"))) {
        const auto [major, minor] = revision(parser, QStringLiteral("revision"));
        options.revisionMajor = major;
        options.revisionMinor = minor;
    }
    if (parser.isSet(QStringLiteral("revision-after-download")))
        options.revisionAfterDownload = revision(parser, QStringLiteral("revision-after-download"));
    if (parser.isSet(QStringLiteral("adapter-ms")))
        options.adapterLatency =
            std::chrono::milliseconds(number<int>(parser, QStringLiteral("adapter-ms"), 1, 255));
    if (parser.isSet(QStringLiteral("event-char"))) {
        // This depends on --adapter-ms being read just above, because a latency of zero at this
        // point is taken to mean there is no adapter to hold the event character.
        if (options.adapterLatency.count() == 0)
            fail(QStringLiteral("--event-char needs --adapter-ms: a direct line has no adapter"));
        // 194 or 0xC2 alike.
        bool ok = false;
        const QString text = parser.value(QStringLiteral("event-char"));
        // Base 0 makes toInt honour C prefixes, so a leading zero reads as octal: "010" gives 8,
        // not 10.
        const int value = text.toInt(&ok, 0);
        if (!ok || value < 0 || value > 255)
            fail(QStringLiteral("--event-char wants a byte, 0 to 255 or 0x00 to 0xFF, not \"%1\"")
                     .arg(text));
        options.eventChar = static_cast<std::uint8_t>(value);
    }
    // When these options are absent, parser.value gives empty strings.
    options.imageOut = parser.value(QStringLiteral("image-out"));
    options.timingOut = parser.value(QStringLiteral("timing-out"));
    return options;
}

// Points the link at the device, replacing an older link but never a real file.
bool makeLink(const QString& link, const QString& target)
{
    // lstat is used rather than stat, so a dangling symlink still counts as a link and may be
    // replaced. A regular file or directory at the path is refused.
    const QByteArray path = QFile::encodeName(link);
    struct stat existing
    {};
    if (::lstat(path.constData(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        std::fprintf(stderr, "quillet-devsim: %s exists and is not a symlink\n", path.constData());
        return false;
    }
    // The link is made under a side name and renamed over the path, so the path always names
    // either the old target or the new one. A stale side name is unlinked first because symlink
    // fails when its name already exists.
    const QByteArray temporary = path + ".devsim-new";
    ::unlink(temporary.constData());
    if (::symlink(QFile::encodeName(target).constData(), temporary.constData()) != 0 ||
        ::rename(temporary.constData(), path.constData()) != 0) {
        std::perror("quillet-devsim: link");
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

// Removes the link only while it is still ours; another simulator may have taken it.
void removeLink(const QString& link, const QString& target)
{
    const QByteArray path = QFile::encodeName(link);
    // readlink does not terminate what it writes, so the buffer starts zeroed and one byte is held
    // back to keep a terminator.
    std::array<char, 4096> pointsTo{};
    const ssize_t length = ::readlink(path.constData(), pointsTo.data(), pointsTo.size() - 1);
    // A failed read (length -1) or a link that now points elsewhere is left in place.
    if (length > 0 && QFile::decodeName(pointsTo.data()) == target)
        ::unlink(path.constData());
}

} // namespace

// The order matters. Options are parsed and checked first, then the signal watcher is set up
// before the device starts, then the link is made, and only then is the path printed, so a reader
// of the first line can open either name. The cleanup after exec runs only when the event loop
// ends through quit.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillet-devsim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A simulated controller on a pseudo-terminal. Prints the device path "
                       "as the first line and runs until interrupted."));
    parser.addHelpOption();
    // An option with a value name takes an argument; without one it is a plain flag tested with
    // isSet.
    const auto option = [&parser](const char* name, const char* help, const char* value = nullptr) {
        parser.addOption(
            value ? QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(help),
                                       QString::fromLatin1(value))
                  : QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(help)));
    };
    option("pace", "Take 312.5 us per byte on the line, as at 38400 baud 8O2.");
    option("adapter-ms",
           "Reach the program through a USB adapter whose latency timer fires every MS "
           "milliseconds (1 to 255); use with --pace.",
           "ms");
    option("event-char",
           "The adapter sends what it holds as soon as this byte (0 to 255, or 0xC2) comes in.",
           "byte");
    option("delay-us", "Wait this long before answering a frame.", "us");
    option("block-delay-us", "Wait this much longer before asking for the next block.", "us");
    option("bad-checksum-rate", "Send this share of frames (0..1) with a wrong checksum.", "rate");
    option("noise-rate", "Put random bytes before this share of frames (0..1).", "rate");
    option("noise-max", "At most this many noise bytes at a time (default 3).", "n");
    option("drop-request", "Never send the Nth block request.", "n");
    option("drop-request-rate", "Never send this share of block requests (0..1).", "rate");
    option("silent-after", "Answer N frames, then nothing more.", "n");
    option("no-done-ack", "Take the download-done frame in without acknowledging it.");
    option("request-timeout", "Ask again for a block that has not come in MS milliseconds.", "ms");
    option("faults-once",
           "The faults (--silent-after, --drop-request, --drop-request-rate) last until the "
           "device is restarted after one struck; then it works.");
    option("strict-blocks",
           "Take only blocks asked for: a block that comes before the request for it went out "
           "is lost.");
    option("double-requests", "Send every block request twice, back to back.");
    option("hold-request",
           "Send the Nth block request behind a noise byte that announces a longer frame; with "
           "--request-timeout the device's asking again releases it.",
           "n");
    option("board-revision", "Report the board revision after a restart.");
    option("lamps", "Report the lamp state every MS milliseconds.", "ms");
    option("image-out", "Write each downloaded image to FILE.", "file");
    option("timing-out",
           "After each download write to FILE, per block request, when it left the device and "
           "when the answer began to arrive (monotonic clock, ns; direct line only).",
           "file");
    option("link", "Make PATH a symlink to the device (removed at exit).", "path");
    option("seed", "Seed for the faults and lamps (default 1).", "n");
    option("trace", "Log every frame with a timestamp to stderr.");
    option("name0", "Name of version 0 (up to 80 bytes).", "text");
    option("name1", "Name of version 1 (up to 80 bytes).", "text");
    option("revision", "Software revision to report (default 1.5).", "major.minor");
    option("revision-after-download", "Software revision to report after a finished download.",
           "major.minor");
    option("name-after-download",
           "The name of the version a finished download was written to, from then on.", "text");
    // process handles --help and unknown options itself, ending the process before any of the
    // checks below.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        fail(
            QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));

    DeviceSim sim(readOptions(parser));
    // Each finished download adds one line to stdout after the device path. The flush lets a
    // program reading through a pipe see the line at once instead of waiting on block buffering.
    sim.setDownloadDone([](qint64 size, std::uint32_t crc) {
        std::printf("%s\n", DeviceSim::imageLine(size, crc).constData());
        std::fflush(stdout);
    });
    // Ended by Ctrl-C, SIGTERM or SIGHUP, from the event loop rather than the handler.
    StopSignals stop;
    // If the watcher cannot be set up, perror reports errno from that failure, and the simulator
    // is not started.
    if (!stop.watching()) {
        std::perror("quillet-devsim: signals");
        return 1;
    }
    // quit makes exec return, so a signal leads to the cleanup below instead of ending the process
    // at once.
    QObject::connect(&stop, &StopSignals::stopRequested, &app, &QCoreApplication::quit);
    if (!sim.start()) {
        std::fprintf(stderr, "quillet-devsim: no pseudo-terminal: %s\n",
                     qPrintable(sim.errorString()));
        return 1;
    }
    const QString link = parser.value(QStringLiteral("link"));
    // If linking fails, main returns before printing the path, and the started device goes out of
    // scope with sim.
    if (!link.isEmpty() && !makeLink(link, sim.slavePath()))
        return 1;

    // This line is the first one on stdout, which a script reads to learn what to open. The flush
    // matters for the same buffering reason as the download line.
    std::printf("%s\n", qPrintable(sim.slavePath()));
    std::fflush(stdout);

    const int result = QCoreApplication::exec();
    // The device is stopped before the link is removed. removeLink compares against the same
    // slavePath given to makeLink, so a link another simulator has since taken over is kept.
    sim.stop();
    if (!link.isEmpty())
        removeLink(link, sim.slavePath());
    return result;
}
