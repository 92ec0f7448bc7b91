// Paced download: a 64 KiB image to quillet-devsim at the line's real speed (--pace: every
// byte 312.5 us each way) with no thinking time on the device. A block exchange is 12
// bytes out and a 4-byte request back, 5.0 ms on the wire: stop-and-wait can do no better,
// so the wall time against that limit shows what the rest of the loop costs the download.
// That rest is shared by the pseudo-terminal, the simulated device's wake-ups and the
// console; the console's own part, from the arrival notification that leads to a block to
// the block's write, is reported on its own.
//
// The device is reached directly and through a modelled USB adapter (--adapter-ms, with and
// without the event character 0xC2 that ends every block request). Each case runs the floor
// console (a bare loop on the raw terminal, FloorConsole.h) against the same device in the
// same run, so the ratio of the two wall times says what the console costs whatever the
// machine is doing.
//
// The network rows put a real ser2net between the console and the device, over RFC 2217
// and raw TCP: once as the package installs it (Nagle on, chardelay on) and once with the
// configuration Quillet ships (nodelay, chardelay off). The floor console beside each runs
// on the device's line directly, so the ratio says what the server and the network cost
// against a direct line.

#include "BenchConsole.h"
#include "Crc32.h"
#include "DeviceSim.h"
#include "DevsimProcess.h"
#include "Figures.h"
#include "FloorConsole.h"
#include "FrameTap.h"
#include "Ser2net.h"
#include "p2view.h"
#include "prefw.h"
#include "splash.h"

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <span>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr double kExchangeUs = 16 * 312.5; // 12-byte block and 4-byte request
constexpr int kBlockBytes = 8;

// The ways to the device: straight, or through an adapter's latency timer (ms) with or
// without an event character.
struct Case
{
    const char* name;
    int adapterMs; // 0: a direct line
    int eventChar; // -1: none
};
constexpr std::array kCases{Case{"direct", 0, -1}, Case{"adapter_1ms", 1, -1},
                            Case{"adapter_1ms_c2", 1, 0xC2}, Case{"adapter_16ms", 16, -1},
                            Case{"adapter_16ms_c2", 16, 0xC2}};

// The ways through a network serial server: ser2net as installed or as Quillet ships it,
// speaking RFC 2217 or raw TCP.
struct NetCase
{
    const char* name;
    bool shipped;
    bool rfc2217;
};
constexpr std::array kNetCases{NetCase{"ser2net_installed_rfc2217", false, true},
                               NetCase{"ser2net_installed_socket", false, false},
                               NetCase{"ser2net_shipped_rfc2217", true, true},
                               NetCase{"ser2net_shipped_socket", true, false}};

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

std::int64_t threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// What the kernel did to the UI thread so far: took the core away (involuntary switches),
// let it sleep (voluntary ones), and served page faults.
struct ThreadCounts
{
    long preempted = 0;
    long waited = 0;
    long faults = 0;
};

ThreadCounts threadCounts()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_nivcsw, usage.ru_nvcsw, usage.ru_minflt + usage.ru_majflt};
}

// What the event loop delivered in a stretch of time, to tell where a slow block's time went.
enum Seen : unsigned
{
    kHeartbeat = 1u << 0, // the splash window's 50 ms tick
    kOtherTimer = 1u << 1,
    kPaint = 1u << 2, // a repaint, or the request for one
    kOther = 1u << 3, // anything else but the port's arrival notification
};

// One block's story: the console's part (from the notification whose delivery wrote the
// block to the write) and the gap before it (from the previous block's write).
struct Block
{
    double partUs = 0.0;
    double sendUs = 0.0;    // of the part: from the request's dispatch to the write's return
    double partCpuUs = 0.0; // CPU time charged to the UI thread in the part
    ThreadCounts partKernel;
    unsigned partSeen = 0;   // events delivered inside the part (nested)
    unsigned gapSeen = 0;    // events delivered between the previous write and the part
    double exchangeUs = 0.0; // previous block's write to this one's
};

// Stamps every arrival notification, and notes what else the event loop delivers.
class Watch : public QObject
{
public:
    explicit Watch(const QObject* heartbeat) : m_heartbeat(heartbeat) {}

    std::int64_t at = 0; // the latest arrival notification's delivery
    std::int64_t cpuAt = 0;
    ThreadCounts kernelAt;
    unsigned inPart = 0;
    unsigned inGap = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::SockAct) {
            // The clock is read last, so the other two readings stay outside the part.
            cpuAt = threadCpuNs();
            kernelAt = threadCounts();
            inPart = 0;
            at = figures::nowNs();
        } else {
            unsigned& seen = at != 0 ? inPart : inGap;
            if (type == QEvent::Timer)
                seen |= watched == m_heartbeat ? kHeartbeat : kOtherTimer;
            else if (type == QEvent::Paint || type == QEvent::UpdateRequest)
                seen |= kPaint;
            else
                seen |= kOther;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const QObject* m_heartbeat;
};

bool isDataBlock(const QByteArray& frame)
{
    // (n + 1) B0 01, n image bytes, checksum
    return frame.size() > 4 && frame.at(1) == '\xB0' && frame.at(2) == '\x01';
}

struct ConsoleRun
{
    bool ok = false;
    double wallUs = 0.0;
    std::vector<Block> blocks; // every block after the first
    long preemptions = 0;      // of the UI thread, from Start to the end
};

// The real program, started as an operator starts it with the device's path as its port:
// Enable, File, Start, and the download to its end.
ConsoleRun runConsole(const QString& devicePath, const QByteArray& image)
{
    ConsoleRun run;
    BenchConsole world(devicePath);
    world.start();
    world.showConsole();

    Watch watch(&world.splash().Timer1);
    std::int64_t firstBlockAt = 0;
    std::int64_t lastBlockAt = 0;
    std::int64_t doneAt = 0;
    std::int64_t dispatchedAt = 0; // the block request's "Rx-" log, just before its answer
    FrameTap tap(&world.view(), [&](const QByteArray& frame, std::int64_t at) {
        if (isDataBlock(frame)) {
            if (firstBlockAt == 0) {
                firstBlockAt = at;
            } else if (watch.at != 0) {
                Block block;
                block.exchangeUs = static_cast<double>(at - lastBlockAt) / 1000.0;
                block.partUs = static_cast<double>(at - watch.at) / 1000.0;
                block.partCpuUs = static_cast<double>(threadCpuNs() - watch.cpuAt) / 1000.0;
                const ThreadCounts now = threadCounts();
                block.partKernel = {now.preempted - watch.kernelAt.preempted,
                                    now.waited - watch.kernelAt.waited,
                                    now.faults - watch.kernelAt.faults};
                block.sendUs = static_cast<double>(at - dispatchedAt) / 1000.0;
                block.partSeen = watch.inPart;
                block.gapSeen = watch.inGap;
                run.blocks.push_back(block);
            }
            lastBlockAt = at;
            watch.at = 0;
            watch.inGap = 0;
        }
        if (frame == QByteArray("\x01\xB0\x01\xB2", 4)) {
            doneAt = at;
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
    });
    tap.setReceived([&dispatchedAt](std::int64_t at) { dispatchedAt = at; });
    p2sr::state().view = &tap;

    if (!world.armDownload(image)) {
        std::fprintf(stderr, "the console is not ready for Start\n");
        return run;
    }
    settle(300); // the device's answers to Enable and File come and go

    qApp->installEventFilter(&watch);
    const long preemptedBefore = threadCounts().preempted;
    QTimer::singleShot(0, [&world] { world.console().kstart_Action(); });
    // Gives up on a stalled download; the timer goes with this run.
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, qApp, &QCoreApplication::quit);
    limit.start(static_cast<int>(image.size()) / kBlockBytes * 40 + 10'000);
    QApplication::exec();
    qApp->removeEventFilter(&watch);
    run.preemptions = threadCounts().preempted - preemptedBefore;
    p2sr::state().view = &world.view();

    run.ok = doneAt != 0;
    run.wallUs = static_cast<double>(doneAt - firstBlockAt) / 1000.0;
    return run;
}

std::vector<double> pick(const std::vector<Block>& blocks, double Block::*field)
{
    std::vector<double> values;
    values.reserve(blocks.size());
    for (const Block& block : blocks)
        values.push_back(block.*field);
    return values;
}

// Where the slowest 1 % of blocks lost their time, for the console's part and for the whole
// exchange: the kernel taking the core away (involuntary switches), work that took longer
// (CPU time), and what the event loop delivered inside the part (nested) and in the gap
// before it, the heartbeat's tick or a repaint. Each share is set against all blocks.
void reportTail(const std::string& prefix, const std::vector<Block>& blocks)
{
    const auto report = [&prefix](const char* name, double value, const char* unit) {
        figures::report((prefix + name).c_str(), value, unit);
    };
    const auto slowest = [&blocks](double Block::*field) {
        const double p99 = figures::quantile(pick(blocks, field), 0.99);
        std::vector<Block> tail;
        for (const Block& block : blocks) {
            if (block.*field >= p99)
                tail.push_back(block);
        }
        return tail;
    };
    const auto share = [](const std::vector<Block>& of, auto&& holds) {
        std::size_t count = 0;
        for (const Block& block : of)
            count += holds(block) ? 1 : 0;
        return of.empty() ? 0.0
                          : 100.0 * static_cast<double>(count) / static_cast<double>(of.size());
    };
    const auto switched = [](const Block& b) {
        return b.partKernel.preempted > 0;
    };
    const auto waited = [](const Block& b) {
        return b.partKernel.waited > 0;
    };
    const auto faulted = [](const Block& b) {
        return b.partKernel.faults > 0;
    };
    const auto nested = [](const Block& b) {
        return b.partSeen != 0;
    };
    const auto afterTick = [](const Block& b) {
        return (b.gapSeen & kHeartbeat) != 0;
    };
    const auto afterPaint = [](const Block& b) {
        return (b.gapSeen & kPaint) != 0;
    };

    const std::vector<Block> part = slowest(&Block::partUs);
    report("_part_cpu_p50", figures::median(pick(blocks, &Block::partCpuUs)), "us");
    report("_tail_part_p50", figures::median(pick(part, &Block::partUs)), "us");
    report("_tail_part_cpu_p50", figures::median(pick(part, &Block::partCpuUs)), "us");
    report("_tail_preempted", share(part, switched), "%");
    report("_all_preempted", share(blocks, switched), "%");
    report("_tail_waited", share(part, waited), "%");
    report("_tail_faulted", share(part, faulted), "%");
    report("_all_faulted", share(blocks, faulted), "%");
    std::vector<double> sendShare;
    for (const Block& block : part)
        sendShare.push_back(100.0 * block.sendUs / block.partUs);
    report("_send_p50", figures::median(pick(blocks, &Block::sendUs)), "us");
    report("_tail_send_share", figures::median(sendShare), "%");
    report("_tail_nested_events", share(part, nested), "%");
    report("_tail_after_tick", share(part, afterTick), "%");
    report("_tail_after_paint", share(part, afterPaint), "%");
    report("_all_after_tick", share(blocks, afterTick), "%");
    report("_all_after_paint", share(blocks, afterPaint), "%");

    const std::vector<Block> exchange = slowest(&Block::exchangeUs);
    std::vector<double> partShare;
    for (const Block& block : exchange)
        partShare.push_back(100.0 * block.partUs / (block.exchangeUs - kExchangeUs));
    report("_slow_exchange_part_share", figures::median(partShare), "%");
    report("_slow_exchange_after_tick", share(exchange, afterTick), "%");
    // A longer gap holds a 50 ms tick more often by chance alone.
    double byChance = 0.0;
    for (const Block& block : exchange)
        byChance += std::min(1.0, block.exchangeUs / 50'000.0);
    report("_slow_exchange_tick_by_chance",
           exchange.empty() ? 0.0 : 100.0 * byChance / static_cast<double>(exchange.size()), "%");
    report("_slow_exchange_after_paint", share(exchange, afterPaint), "%");
}

bool runCase(const Case& way, const QByteArray& image, bool exact)
{
    QStringList arguments{QStringLiteral("--pace")};
    if (way.adapterMs > 0)
        arguments << QStringLiteral("--adapter-ms") << QString::number(way.adapterMs);
    if (way.eventChar >= 0)
        arguments << QStringLiteral("--event-char") << QString::number(way.eventChar);
    DevsimProcess device(arguments, exact);
    if (device.path().isEmpty())
        return false;
    const QByteArray expected = DeviceSim::imageLine(image.size(), Crc32::of(image));

    const ConsoleRun console = runConsole(device.path(), image);
    const QByteArray consoleLine = device.waitForImageLine(5000);
    if (!console.ok || consoleLine != expected) {
        std::fprintf(stderr, "%s: the console's download failed: %s\n", way.name,
                     consoleLine.constData());
        return false;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.constData());
    const FloorRun floor = runFloorConsole(
        device.path().toStdString(), std::span(bytes, static_cast<std::size_t>(image.size())));
    const QByteArray floorLine = device.waitForImageLine(5000);
    if (!floor.ok || floorLine != expected) {
        std::fprintf(stderr, "%s: the floor console's download failed: %s %s\n", way.name,
                     floor.error.c_str(), floorLine.constData());
        return false;
    }

    const qsizetype blocks = (image.size() + kBlockBytes - 1) / kBlockBytes;
    const double limitUs = static_cast<double>(blocks) * kExchangeUs;
    const double floorUs = floor.wallSeconds * 1e6;
    const std::string prefix = std::string(exact ? "paced_exact_device_" : "paced_") + way.name;
    const auto report = [&prefix](const char* name, double value, const char* unit) {
        figures::report((prefix + name).c_str(), value, unit);
    };
    report("_wall", console.wallUs / 1e6, "s");
    report("_efficiency", 100.0 * limitUs / console.wallUs, "%");
    report("_floor_wall", floorUs / 1e6, "s");
    report("_floor_efficiency", 100.0 * limitUs / floorUs, "%");
    report("_ratio", console.wallUs / floorUs, "x");
    report("_overhead_p50",
           figures::quantile(pick(console.blocks, &Block::exchangeUs), 0.5) - kExchangeUs, "us");
    report("_overhead_p99",
           figures::quantile(pick(console.blocks, &Block::exchangeUs), 0.99) - kExchangeUs, "us");
    report("_floor_overhead_p50", figures::quantile(floor.exchangeUs, 0.5) - kExchangeUs, "us");
    report("_floor_overhead_p99", figures::quantile(floor.exchangeUs, 0.99) - kExchangeUs, "us");
    report("_console_part_p50", figures::quantile(pick(console.blocks, &Block::partUs), 0.5), "us");
    report("_console_part_p99", figures::quantile(pick(console.blocks, &Block::partUs), 0.99),
           "us");
    report("_floor_part_p50", figures::quantile(floor.answerUs, 0.5), "us");
    report("_floor_part_p99", figures::quantile(floor.answerUs, 0.99), "us");
    // How often the kernel took the core away from each, over the whole download.
    report("_preemptions", static_cast<double>(console.preemptions) / static_cast<double>(blocks),
           "/block");
    report("_floor_preemptions",
           static_cast<double>(floor.preemptions) / static_cast<double>(blocks), "/block");
    reportTail(prefix, console.blocks);
    return true;
}

// The ser2net configuration for a case: the shipped file's first connection on the device,
// or the same connection as the package's defaults leave it.
QByteArray netConfig(const NetCase& way, const QString& device, quint16 port)
{
    const QByteArray accepter = way.rfc2217 ? "telnet(rfc2217)," : "";
    if (!way.shipped)
        return "%YAML 1.1\n---\nconnection: &dev0\n  accepter: " + accepter + "tcp,127.0.0.1," +
               QByteArray::number(port) + "\n  connector: serialdev," + device.toLocal8Bit() +
               ",38400o82,local\n";
    QFile shipped(QStringLiteral(QUILLET_SER2NET_CONFIG));
    if (!shipped.open(QIODevice::ReadOnly))
        return {};
    QByteArray config = shipped.readAll();
    config.truncate(config.indexOf("connection: &rs422-1"));
    config.replace("127.0.0.1,2217", "127.0.0.1," + QByteArray::number(port));
    config.replace("/dev/ttyUSB0", device.toLocal8Bit());
    if (!way.rfc2217)
        config.replace("accepter: telnet(rfc2217),", "accepter: ");
    return config;
}

bool runNetCase(const NetCase& way, const QByteArray& image)
{
    DevsimProcess device({QStringLiteral("--pace")});
    if (device.path().isEmpty())
        return false;
    const QByteArray expected = DeviceSim::imageLine(image.size(), Crc32::of(image));
    const quint16 port = Ser2net::freePort();
    auto server = std::make_unique<Ser2net>(QList<Ser2net::Connection>{});
    if (!server->start(netConfig(way, device.path(), port), {port})) {
        std::fprintf(stderr, "%s: ser2net did not start: %s\n", way.name,
                     qPrintable(server->log()));
        return false;
    }
    const QString url =
        QStringLiteral("%1://127.0.0.1:%2").arg(way.rfc2217 ? "rfc2217" : "socket").arg(port);

    const ConsoleRun console = runConsole(url, image);
    const QByteArray consoleLine = device.waitForImageLine(5000);
    const QString serverLog = server->log();
    server.reset(); // the floor console reaches the device's line directly
    if (!console.ok || consoleLine != expected) {
        std::fprintf(stderr, "%s: the console's download failed: %s\nser2net: %s\n", way.name,
                     consoleLine.constData(), qPrintable(serverLog));
        return false;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.constData());
    const FloorRun floor = runFloorConsole(
        device.path().toStdString(), std::span(bytes, static_cast<std::size_t>(image.size())));
    const QByteArray floorLine = device.waitForImageLine(5000);
    if (!floor.ok || floorLine != expected) {
        std::fprintf(stderr, "%s: the floor console's download failed: %s %s\n", way.name,
                     floor.error.c_str(), floorLine.constData());
        return false;
    }

    const qsizetype blocks = (image.size() + kBlockBytes - 1) / kBlockBytes;
    const double limitUs = static_cast<double>(blocks) * kExchangeUs;
    const double floorUs = floor.wallSeconds * 1e6;
    const std::string prefix = std::string("paced_") + way.name;
    const auto report = [&prefix](const char* name, double value, const char* unit) {
        figures::report((prefix + name).c_str(), value, unit);
    };
    report("_wall", console.wallUs / 1e6, "s");
    report("_efficiency", 100.0 * limitUs / console.wallUs, "%");
    report("_floor_wall", floorUs / 1e6, "s");
    report("_floor_efficiency", 100.0 * limitUs / floorUs, "%");
    report("_ratio", console.wallUs / floorUs, "x");
    // The share of a direct line's efficiency that is left through the server.
    report("_of_direct", floorUs / console.wallUs, "x");
    report("_overhead_p50",
           figures::quantile(pick(console.blocks, &Block::exchangeUs), 0.5) - kExchangeUs, "us");
    report("_overhead_p99",
           figures::quantile(pick(console.blocks, &Block::exchangeUs), 0.99) - kExchangeUs, "us");
    report("_floor_overhead_p50", figures::quantile(floor.exchangeUs, 0.5) - kExchangeUs, "us");
    // The console's own part: from the connection's arrival notification to the block's write.
    report("_console_part_p50", figures::quantile(pick(console.blocks, &Block::partUs), 0.5), "us");
    report("_console_part_p99", figures::quantile(pick(console.blocks, &Block::partUs), 0.99),
           "us");
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    figures::useOffscreenPlatform();
    QApplication app(argc, argv);
    // Optional: the image size in bytes, "exact" for a device without timer slack, and the
    // cases to run (all of them unless named).
    const qsizetype size = argc > 1 ? std::atoll(argv[1]) : 64 * 1024;
    bool exact = false;
    std::vector<Case> chosen;
    std::vector<NetCase> chosenNet;
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "exact") {
            exact = true;
            continue;
        }
        bool known = false;
        for (const Case& way : kCases) {
            if (word == way.name) {
                chosen.push_back(way);
                known = true;
            }
        }
        for (const NetCase& way : kNetCases) {
            if (word == way.name) {
                chosenNet.push_back(way);
                known = true;
            }
        }
        if (!known) {
            std::fprintf(stderr, "usage: bench_paced [bytes] [exact] [case ...]; cases:");
            for (const Case& way : kCases)
                std::fprintf(stderr, " %s", way.name);
            for (const NetCase& way : kNetCases)
                std::fprintf(stderr, " %s", way.name);
            std::fprintf(stderr, "\n");
            return 2;
        }
    }
    if (chosen.empty() && chosenNet.empty()) {
        chosen.assign(kCases.begin(), kCases.end());
        // The network rows need ser2net; without it they are left out, and said so.
        if (!exact && Ser2net::installed())
            chosenNet.assign(kNetCases.begin(), kNetCases.end());
        else if (!exact)
            std::fprintf(stderr, "ser2net is not installed: no network rows\n");
    }

    const QByteArray image = figures::image(size);
    const qsizetype blocks = (size + kBlockBytes - 1) / kBlockBytes;
    figures::report(exact ? "paced_exact_device_limit" : "paced_limit",
                    static_cast<double>(blocks) * kExchangeUs / 1e6, "s");
    for (const Case& way : chosen) {
        if (!runCase(way, image, exact))
            return 1;
    }
    for (const NetCase& way : chosenNet) {
        if (!runNetCase(way, image))
            return 1;
    }
    return 0;
}
