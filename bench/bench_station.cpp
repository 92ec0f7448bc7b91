// A production line's station: one 64 KiB image to 8 quillet-devsim --pace devices at once
// through the real quillet-cli flash, as a script runs it, and to one of them alone. A block
// exchange is 5.0 ms on the wire (12 bytes out, a 4-byte request back), so each port can do
// no better than 8192 x 5.0 ms; what 8 ports at once cost shows against one port alone.
//
// quillet-cli runs as its own process, as a production line's script starts it: its CPU time is
// what the kernel charged to that process from exec to exit, and its --json report gives
// each port's first block, done frame and time between blocks. The floor console (a bare
// loop on the raw terminal, FloorConsole.h) downloads the same image to the same devices in
// the same run, 8 at once on threads of their own and one alone, so every figure has what
// the devices, the pseudo-terminals and the machine allow beside it. Last, bench_paced's
// direct case puts the console's own paced figure next to one port alone. Each phase also
// says how much CPU time the host of this virtual machine took away while it ran.

#include "Crc32.h"
#include "DeviceSim.h"
#include "DevsimProcess.h"
#include "Figures.h"
#include "FloorConsole.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <span>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kExchangeUs = 16 * 312.5; // 12-byte block and 4-byte request
constexpr qsizetype kBlockBytes = 8;
constexpr qsizetype kHeaderBytes = 16384; // a .bin file's header, not sent

// One device's download: when its first block and its done frame went out (seconds on the
// clock of whoever ran it), and the time from one block's write to the next one's.
struct PortRun
{
    double firstBlockS = 0.0;
    double doneS = 0.0;
    double exchangeP50Us = 0.0;
    double exchangeP99Us = 0.0;

    [[nodiscard]] double wallS() const { return doneS - firstBlockS; }
};

// Several devices downloaded at once by one console (quillet-cli or the floor).
struct StationRun
{
    bool ok = false;
    std::vector<PortRun> ports;
    double stolenPercent = 0.0; // of the machine's CPU time while the run went on
    double cpuS = 0.0;  // charged to the console: the quillet-cli process, or the floors' threads
    double wallS = 0.0; // over which that CPU time was taken
    long preemptions = 0;

    // From the first block of any port to the last done frame.
    [[nodiscard]] double wholeS() const
    {
        double first = ports.front().firstBlockS;
        double done = ports.front().doneS;
        for (const PortRun& port : ports) {
            first = std::min(first, port.firstBlockS);
            done = std::max(done, port.doneS);
        }
        return done - first;
    }
};

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readLine()).section(QLatin1Char(' '), 0, 2);
}

// What is being run, and how busy the machine was as it began: paced figures move with it.
void announce(const char* what)
{
    std::fprintf(stderr, "bench_station: %s (load average %s)\n", what, qPrintable(loadAverage()));
}

// The share of the machine's CPU time (all its CPUs) that the host of this virtual machine
// gave to others while a phase ran: a stolen moment holds up whichever exchange is waiting
// for the core, console's or floor's, and shows in the paced figures far beyond its share.
class StolenTime
{
public:
    StolenTime() : m_start(read()) {}

    [[nodiscard]] double percent() const
    {
        const Jiffies now = read();
        const double total = static_cast<double>(now.total - m_start.total);
        return total > 0 ? 100.0 * static_cast<double>(now.stolen - m_start.stolen) / total : 0.0;
    }

private:
    struct Jiffies
    {
        unsigned long long total = 0;
        unsigned long long stolen = 0;
    };

    // The first line of /proc/stat: user nice system idle iowait irq softirq steal ...
    static Jiffies read()
    {
        Jiffies jiffies;
        std::FILE* stat = std::fopen("/proc/stat", "r");
        if (!stat)
            return jiffies;
        std::array<unsigned long long, 8> fields{};
        const int got =
            std::fscanf(stat, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &fields[0], &fields[1],
                        &fields[2], &fields[3], &fields[4], &fields[5], &fields[6], &fields[7]);
        std::fclose(stat);
        if (got == 8) {
            for (const unsigned long long field : fields)
                jiffies.total += field;
            jiffies.stolen = fields[7];
        }
        return jiffies;
    }

    Jiffies m_start;
};

// quillet-cli reports the time between blocks as the top of its 10 us step; the floor's
// figures are put into the same steps so that the two compare like for like.
double stepTopUs(double us)
{
    return (std::floor(us / 10.0) + 1.0) * 10.0;
}

// Every device that took part received exactly the image.
bool devicesHoldImage(const std::vector<std::unique_ptr<DevsimProcess>>& devices, std::size_t count,
                      const QByteArray& image)
{
    const QByteArray expected = DeviceSim::imageLine(image.size(), Crc32::of(image));
    bool all = true;
    for (std::size_t i = 0; i < count; ++i) {
        const QByteArray line = devices[i]->waitForImageLine(10'000);
        if (line != expected) {
            std::fprintf(stderr, "%s: the device reports \"%s\", not \"%s\"\n",
                         qPrintable(devices[i]->path()), line.constData(), expected.constData());
            all = false;
        }
    }
    return all;
}

// Runs quillet-cli flash --json to every device at once and waits for it to end; its report
// goes to report, its messages to this program's stderr.
StationRun runCli(const QStringList& devices, const QString& imageFile, const QString& report)
{
    StationRun run;
    std::vector<std::string> words{QUILLET_CLI, "flash", "--json", "--version", "1"};
    for (const QString& device : devices) {
        words.emplace_back("--port");
        words.push_back(device.toStdString());
    }
    words.push_back(imageFile.toStdString());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string reportPath = report.toStdString();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, reportPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const StolenTime stolen;
    const std::int64_t startNs = figures::nowNs();
    const int spawned = posix_spawn(&pid, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "%s would not start\n", QUILLET_CLI);
        return run;
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            return run;
    }
    run.wallS = static_cast<double>(figures::nowNs() - startNs) / 1e9;
    run.stolenPercent = stolen.percent();
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    run.cpuS = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.preemptions = usage.ru_nivcsw;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "quillet-cli flash ended with status %d\n", status);
        return run;
    }

    QFile file(report);
    if (!file.open(QIODevice::ReadOnly))
        return run;
    const QJsonArray ports =
        QJsonDocument::fromJson(file.readAll())[QStringLiteral("ports")].toArray();
    // The report gives milliseconds to three decimals: whole microseconds.
    const auto us = [](const QJsonValue& ms) {
        return std::round(ms.toDouble() * 1000.0);
    };
    for (const QJsonValue& port : ports) {
        const QJsonObject timing = port[QStringLiteral("timing")].toObject();
        const QJsonObject intervals = timing[QStringLiteral("block_intervals")].toObject();
        if (port[QStringLiteral("result")].toString() != QLatin1String("ok"))
            return run;
        run.ports.push_back({timing[QStringLiteral("first_block_s")].toDouble(),
                             timing[QStringLiteral("done_sent_s")].toDouble(),
                             us(intervals[QStringLiteral("p50_ms")]),
                             us(intervals[QStringLiteral("p99_ms")])});
    }
    run.ok = run.ports.size() == static_cast<std::size_t>(devices.size());
    return run;
}

// The floor console on every device at once, each on a thread of its own as if each device
// had a console of its own.
StationRun runFloors(const QStringList& devices, const QByteArray& image)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.constData());
    const std::span data(bytes, static_cast<std::size_t>(image.size()));
    std::vector<FloorRun> floors(static_cast<std::size_t>(devices.size()));

    StationRun run;
    const double cpuBefore = figures::processCpuSeconds();
    const StolenTime stolen;
    const std::int64_t startNs = figures::nowNs();
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < floors.size(); ++i) {
            threads.emplace_back(
                [&floors, &data, i, path = devices[static_cast<qsizetype>(i)].toStdString()] {
                    floors[i] = runFloorConsole(path, data);
                });
        }
    }
    run.wallS = static_cast<double>(figures::nowNs() - startNs) / 1e9;
    run.cpuS = figures::processCpuSeconds() - cpuBefore;
    run.stolenPercent = stolen.percent();

    for (const FloorRun& floor : floors) {
        if (!floor.ok) {
            std::fprintf(stderr, "the floor console's download failed: %s\n", floor.error.c_str());
            return run;
        }
        run.ports.push_back({static_cast<double>(floor.firstBlockNs) / 1e9,
                             static_cast<double>(floor.doneNs) / 1e9,
                             stepTopUs(figures::quantile(floor.exchangeUs, 0.5)),
                             stepTopUs(figures::quantile(floor.exchangeUs, 0.99))});
        run.preemptions += floor.preemptions;
    }
    run.ok = true;
    return run;
}

// The figures of one console's run: each port's efficiency against the line's limit, the
// whole run's wall time (and against one port alone, given its time), CPU per port, the
// exchanges' time beyond the line's 5.0 ms, and how often the kernel took the core away.
void reportRun(const std::string& prefix, const StationRun& run, double limitS, double oneS)
{
    const auto report = [&prefix](const char* name, double value, const char* unit) {
        figures::report((prefix + name).c_str(), value, unit);
    };
    std::vector<double> efficiency;
    std::vector<double> p50;
    std::vector<double> p99;
    for (const PortRun& port : run.ports) {
        efficiency.push_back(100.0 * limitS / port.wallS());
        p50.push_back(port.exchangeP50Us - kExchangeUs);
        p99.push_back(port.exchangeP99Us - kExchangeUs);
    }
    const auto count = static_cast<double>(run.ports.size());
    if (run.ports.size() > 1) {
        report("_efficiency_min", *std::min_element(efficiency.begin(), efficiency.end()), "%");
        report("_efficiency_median", figures::median(efficiency), "%");
        report("_efficiency_max", *std::max_element(efficiency.begin(), efficiency.end()), "%");
        report("_wall", run.wholeS(), "s");
        report("_wall_vs_one", run.wholeS() / oneS, "x");
        report("_cpu_per_port", 100.0 * run.cpuS / run.wallS / count, "%_of_a_core");
        // Medians over the ports of each port's own quantile, and the worst port's p99.
        report("_overhead_p50", figures::median(p50), "us");
        report("_overhead_p99", figures::median(p99), "us");
        report("_overhead_p99_max", *std::max_element(p99.begin(), p99.end()), "us");
    } else {
        report("_efficiency", efficiency.front(), "%");
        report("_wall", run.wholeS(), "s");
        report("_cpu", 100.0 * run.cpuS / run.wallS, "%_of_a_core");
        report("_overhead_p50", p50.front(), "us");
        report("_overhead_p99", p99.front(), "us");
    }
    const double blocks = std::ceil(limitS * 1e6 / kExchangeUs);
    report("_preemptions", static_cast<double>(run.preemptions) / (count * blocks), "/block");
    report("_stolen", run.stolenPercent, "%");
}

// bench_paced's direct case in a process of its own: the console's paced download and its
// floor, on a device of their own. Its figures, by name.
QMap<QString, double> runPacedDirect(qsizetype size)
{
    QProcess paced;
    paced.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    paced.start(QStringLiteral(QUILLET_BENCH_PACED),
                {QString::number(size), QStringLiteral("direct")});
    QMap<QString, double> values;
    if (!paced.waitForFinished(-1) || paced.exitCode() != 0)
        return values;
    for (const QByteArray& line : paced.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 3)
            values.insert(QString::fromLatin1(words[0]), words[1].toDouble());
    }
    return values;
}

bool writeBinFile(const QString& path, const QByteArray& image)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(QByteArray(kHeaderBytes, '\xFF') + image) == kHeaderBytes + image.size();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Optional: the number of devices (8) and the image size in bytes (65536).
    const int portCount = argc > 1 ? std::atoi(argv[1]) : 8;
    const qsizetype size = argc > 2 ? std::atoll(argv[2]) : 64 * 1024;
    if (portCount < 2 || portCount > 64 || size < kBlockBytes) {
        std::fprintf(stderr, "usage: bench_station [ports 2..64] [image bytes, at least 8]\n");
        return 2;
    }

    QTemporaryDir folder;
    const QByteArray image = figures::image(size);
    const QString imageFile = folder.filePath(QStringLiteral("station.bin"));
    if (!folder.isValid() || !writeBinFile(imageFile, image)) {
        std::fprintf(stderr, "cannot write the image file\n");
        return 1;
    }
    std::vector<std::unique_ptr<DevsimProcess>> devices;
    QStringList paths;
    for (int i = 0; i < portCount; ++i) {
        devices.push_back(std::make_unique<DevsimProcess>(QStringList{QStringLiteral("--pace")}));
        if (devices.back()->path().isEmpty())
            return 1;
        paths << devices.back()->path();
    }
    const QStringList alone{paths.front()};
    const QString report = folder.filePath(QStringLiteral("report.json"));
    const double limitS =
        static_cast<double>((size + kBlockBytes - 1) / kBlockBytes) * kExchangeUs / 1e6;
    const auto count = static_cast<std::size_t>(portCount);

    // Console and floor take turns, so that the machine drifting over the run does not
    // favour either.
    announce("quillet-cli flash, every device at once");
    const StationRun station = runCli(paths, imageFile, report);
    if (!station.ok || !devicesHoldImage(devices, count, image))
        return 1;
    announce("the floor console, every device at once");
    const StationRun floors = runFloors(paths, image);
    if (!floors.ok || !devicesHoldImage(devices, count, image))
        return 1;
    announce("quillet-cli flash, one device alone");
    const StationRun one = runCli(alone, imageFile, report);
    if (!one.ok || !devicesHoldImage(devices, 1, image))
        return 1;
    announce("the floor console, one device alone");
    const StationRun oneFloor = runFloors(alone, image);
    if (!oneFloor.ok || !devicesHoldImage(devices, 1, image))
        return 1;

    figures::report("station_ports", portCount, "ports");
    figures::report("station_limit", limitS, "s");
    reportRun("station", station, limitS, one.wholeS());
    reportRun("station_floor", floors, limitS, oneFloor.wholeS());
    figures::report("station_ratio", station.wholeS() / floors.wholeS(), "x");
    reportRun("station_one", one, limitS, 0.0);
    reportRun("station_one_floor", oneFloor, limitS, 0.0);
    figures::report("station_one_ratio", one.wholeS() / oneFloor.wholeS(), "x");

    announce("bench_paced direct: the console's own paced download and its floor");
    const StolenTime stolen;
    const QMap<QString, double> paced = runPacedDirect(size);
    const double pacedStolen = stolen.percent();
    if (!paced.contains(QStringLiteral("paced_direct_wall"))) {
        std::fprintf(stderr, "bench_paced gave no figures\n");
        return 1;
    }
    struct Forwarded
    {
        const char* name;
        const char* unit;
    };
    for (const Forwarded figure : {Forwarded{"wall", "s"},
                                   {"efficiency", "%"},
                                   {"floor_efficiency", "%"},
                                   {"ratio", "x"},
                                   {"overhead_p50", "us"},
                                   {"overhead_p99", "us"},
                                   {"floor_overhead_p50", "us"},
                                   {"floor_overhead_p99", "us"},
                                   {"console_part_p50", "us"},
                                   {"console_part_p99", "us"}}) {
        const QString key = QStringLiteral("paced_direct_") + QLatin1String(figure.name);
        figures::report(("station_" + key.toStdString()).c_str(), paced.value(key), figure.unit);
    }
    figures::report("station_paced_direct_stolen", pacedStolen, "%");
    figures::report("station_one_vs_console",
                    one.wholeS() / paced.value(QStringLiteral("paced_direct_wall")), "x");
    return 0;
}
