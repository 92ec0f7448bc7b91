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
#include "StageProbe.h"
#include "TrafficModel.h"
#include "p2view.h"
#include "prefw.h"
#include "splash.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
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

// The workstation's share of each block as the device sees it: from the moment the block
// request's write left the device to the moment the device read the start of the answer,
// both on the device's own clock (quillet-devsim --timing-out), so that the device's own
// lateness in sending the request is not in it. The share holds two trips through the
// pseudo-terminal, the same for every console.
struct Answer
{
    std::int64_t leftNs = 0;
    std::int64_t answeredNs = 0;
};

std::vector<Answer> readAnswers(const QString& path)
{
    std::vector<Answer> answers;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return answers;
    while (!file.atEnd()) {
        const QList<QByteArray> words = file.readLine().trimmed().split(' ');
        if (words.size() == 2)
            answers.push_back({words[0].toLongLong(), words[1].toLongLong()});
    }
    // The last request found the image done: its answer is the download-done frame.
    if (!answers.empty())
        answers.pop_back();
    return answers;
}

std::vector<double> sharesUs(const std::vector<Answer>& answers)
{
    std::vector<double> shares;
    shares.reserve(answers.size());
    for (const Answer& answer : answers)
        shares.push_back(static_cast<double>(answer.answeredNs - answer.leftNs) / 1000.0);
    return shares;
}

double mean(const std::vector<double>& values)
{
    double sum = 0.0;
    for (const double value : values)
        sum += value;
    return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

// How the communications view stands during a download.
enum class ViewMode
{
    Hidden,
    Shown,
    Holding500k, // shown, holding the rows of a long session
};

void prepareView(BenchConsole& world, ViewMode mode)
{
    if (mode == ViewMode::Hidden)
        return;
    if (mode == ViewMode::Holding500k) {
        // The rows a long session leaves: blocks sent and requests received, alternately.
        TrafficModel& model = world.view().model();
        const std::array<std::uint8_t, 12> block{0x09, 0xB0, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 0x8C};
        const std::array<std::uint8_t, 4> request{0x11, 0xB0, 0x01, 0xC2};
        const QString rx = QStringLiteral("Rx-");
        for (int i = 0; i < 500'000; i += 2) {
            model.addRow(QString(), block);
            model.addRow(rx, request);
        }
    }
    world.view().Showhide();
    QCoreApplication::processEvents();
}

// A block's answer inside the console, stage by stage (monotonic clock, ns), with the
// device's two moments around it.
struct Stages
{
    std::int64_t arrival = 0;            // the port's arrival notification delivered
    std::array<std::int64_t, 6> probe{}; // read, framed, dispatched, built, written, shown
    std::int64_t asleep = 0; // the event loop about to sleep, last time before the next block
};

// Stamps the port's arrival notifications and nothing else.
class ArrivalStamp : public QObject
{
public:
    std::int64_t at = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::SockAct)
            at = figures::nowNs();
        return QObject::eventFilter(watched, event);
    }
};

// The real program downloads as an operator would run it (Enable, File, Start), without the
// benchmark's per-event watch; stages, when given, collects the stage timestamps of every
// block (a build with the stage probes).
bool runPlain(const QString& devicePath, const QByteArray& image, ViewMode mode,
              std::vector<Stages>* stages)
{
    BenchConsole world(devicePath);
    world.start();
    world.showConsole();
    // The operator downloads from the "Update S/W" tab, where the progress bar and the byte
    // count are in sight.
    world.console().TabPanel1->setCurrentIndex(1);
    prepareView(world, mode);

    bool done = false;
    bool awaitingSleep = false;
    ArrivalStamp arrival;
    FrameTap tap(&world.view(), [&](const QByteArray& frame, std::int64_t) {
        if (stages && isDataBlock(frame)) {
            Stages block;
            block.arrival = arrival.at;
#ifdef QUILLET_STAGE_PROBES
            for (std::size_t i = 0; i < block.probe.size(); ++i)
                block.probe[i] = stageprobe::at[i];
#endif
            stages->push_back(block);
            awaitingSleep = true;
        }
        if (frame == QByteArray("\x01\xB0\x01\xB2", 4)) {
            done = true;
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
    });
    p2sr::state().view = &tap;
    QMetaObject::Connection sleeping;
    if (stages) {
        sleeping = QObject::connect(
            QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, [&] {
                // The last time before the next block: the loop runs what the block's
                // step posted (a repaint, a layout request) before it really sleeps.
                if (!awaitingSleep || stages->empty())
                    return;
                stages->back().asleep = figures::nowNs();
#ifdef QUILLET_STAGE_PROBES
                stages->back().probe[stageprobe::Shown] = stageprobe::at[stageprobe::Shown];
#endif
            });
    }

    if (!world.armDownload(image)) {
        std::fprintf(stderr, "the console is not ready for Start\n");
        return false;
    }
    settle(300);
    if (stages)
        qApp->installEventFilter(&arrival);
    QTimer::singleShot(0, [&world] { world.console().kstart_Action(); });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, qApp, &QCoreApplication::quit);
    limit.start(static_cast<int>(image.size()) / kBlockBytes * 40 + 10'000);
    QApplication::exec();
    qApp->removeEventFilter(&arrival);
    QObject::disconnect(sleeping);
    p2sr::state().view = &world.view();
    return done;
}

const char* viewName(ViewMode mode)
{
    switch (mode) {
    case ViewMode::Hidden:
        return "hidden";
    case ViewMode::Shown:
        return "shown";
    case ViewMode::Holding500k:
        return "500k";
    }
    return "";
}

std::string loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    const QList<QByteArray> words = file.readLine().split(' ');
    return (words.value(0) + ' ' + words.value(1) + ' ' + words.value(2)).toStdString();
}

// Pairs of downloads to one device, Quillet and the floor console taking turns to go first,
// and the workstation's share per block for each as the device measured it.
bool runSharePairs(const QByteArray& image, int pairs, ViewMode mode)
{
    QTemporaryDir dir;
    const QString timing = dir.filePath(QStringLiteral("answers"));
    DevsimProcess device({QStringLiteral("--pace"), QStringLiteral("--timing-out"), timing});
    if (device.path().isEmpty())
        return false;
    const QByteArray expected = DeviceSim::imageLine(image.size(), Crc32::of(image));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.constData());
    const std::span<const std::uint8_t> data(bytes, static_cast<std::size_t>(image.size()));
    const std::string prefix = std::string("share_") + viewName(mode);
    const auto report = [&prefix](const std::string& name, double value, const char* unit) {
        figures::report((prefix + name).c_str(), value, unit);
    };

    std::vector<double> ratios;
    for (int pair = 0; pair < pairs; ++pair) {
        std::fprintf(stderr, "%s pair %d (load average %s)\n", prefix.c_str(), pair + 1,
                     loadAverage().c_str());
        double quillet = 0.0;
        double floor = 0.0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool console = (turn == 0) == (pair % 2 == 0);
            bool ok = false;
            if (console) {
                ok = runPlain(device.path(), image, mode, nullptr);
            } else {
                const FloorRun run = runFloorConsole(device.path().toStdString(), data);
                ok = run.ok;
            }
            if (!ok || device.waitForImageLine(5000) != expected) {
                std::fprintf(stderr, "%s: the %s download failed\n", prefix.c_str(),
                             console ? "console's" : "floor console's");
                return false;
            }
            const std::vector<double> shares = sharesUs(readAnswers(timing));
            const std::string who = console ? "_quillet" : "_floor";
            const std::string at = "_" + std::to_string(pair + 1);
            (console ? quillet : floor) = mean(shares);
            report(who + "_share_mean" + at, mean(shares), "us");
            report(who + "_share_p50" + at, figures::quantile(shares, 0.5), "us");
            report(who + "_share_p99" + at, figures::quantile(shares, 0.99), "us");
            report(who + "_share_efficiency" + at, kExchangeUs / (kExchangeUs + mean(shares)), "x");
        }
        ratios.push_back((kExchangeUs + quillet) / (kExchangeUs + floor));
        report("_ratio_" + std::to_string(pair + 1), ratios.back(), "x");
    }
    report("_ratio", figures::median(ratios), "x");
    std::fprintf(stderr, "%s done (load average %s)\n", prefix.c_str(), loadAverage().c_str());
    return true;
}

// One download with the stage probes built in: where each block's time goes, from the
// request leaving the device to the loop's next sleep, as medians over the blocks.
bool runStages(const QByteArray& image, ViewMode mode)
{
#ifndef QUILLET_STAGE_PROBES
    std::fprintf(stderr, "stages needs a build configured with -DQUILLET_STAGE_PROBES=ON\n");
    static_cast<void>(image);
    static_cast<void>(mode);
    return false;
#else
    QTemporaryDir dir;
    const QString timing = dir.filePath(QStringLiteral("answers"));
    DevsimProcess device({QStringLiteral("--pace"), QStringLiteral("--timing-out"), timing});
    if (device.path().isEmpty())
        return false;
    std::fprintf(stderr, "stages %s (load average %s)\n", viewName(mode), loadAverage().c_str());
    std::vector<Stages> blocks;
    if (!runPlain(device.path(), image, mode, &blocks) ||
        device.waitForImageLine(5000) != DeviceSim::imageLine(image.size(), Crc32::of(image)))
        return false;
    const std::vector<Answer> answers = readAnswers(timing);
    // Block 0 went out on Start; block k + 1 answers request k.
    using namespace stageprobe;
    struct Span
    {
        const char* name;
        std::vector<double> us;
    };
    std::vector<Span> spans{{"wake", {}},     {"read", {}},  {"framing", {}}, {"dispatch", {}},
                            {"build", {}},    {"write", {}}, {"back", {}},    {"share", {}},
                            {"progress", {}}, {"rest", {}}};
    const auto us = [](std::int64_t from, std::int64_t to) {
        return static_cast<double>(to - from) / 1000.0;
    };
    for (std::size_t k = 0; k + 1 < blocks.size() && k < answers.size(); ++k) {
        const Stages& b = blocks[k + 1];
        const Answer& a = answers[k];
        if (b.arrival < a.leftNs || b.asleep == 0)
            continue; // the notification stamped belongs to another frame
        spans[0].us.push_back(us(a.leftNs, b.arrival));
        spans[1].us.push_back(us(b.arrival, b.probe[Read]));
        spans[2].us.push_back(us(b.probe[Read], b.probe[Framed]));
        spans[3].us.push_back(us(b.probe[Framed], b.probe[Dispatched]));
        spans[4].us.push_back(us(b.probe[Dispatched], b.probe[Built]));
        spans[5].us.push_back(us(b.probe[Built], b.probe[Written]));
        spans[6].us.push_back(us(b.probe[Written], a.answeredNs));
        spans[7].us.push_back(us(a.leftNs, a.answeredNs));
        spans[8].us.push_back(us(b.probe[Written], b.probe[Shown]));
        spans[9].us.push_back(us(b.probe[Shown], b.asleep));
    }
    const std::string prefix = std::string("stages_") + viewName(mode) + "_";
    for (const Span& span : spans) {
        figures::report((prefix + span.name + "_p50").c_str(), figures::quantile(span.us, 0.5),
                        "us");
        figures::report((prefix + span.name + "_mean").c_str(), mean(span.us), "us");
    }
    figures::report((prefix + "blocks").c_str(), static_cast<double>(spans[0].us.size()), "blocks");

    // The floor console against the same device: its wake-up and read, its answer (the
    // block's build and write) and the way back.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.constData());
    const FloorRun floor = runFloorConsole(
        device.path().toStdString(), std::span(bytes, static_cast<std::size_t>(image.size())));
    if (!floor.ok ||
        device.waitForImageLine(5000) != DeviceSim::imageLine(image.size(), Crc32::of(image)))
        return false;
    const std::vector<Answer> floorAnswers = readAnswers(timing);
    std::vector<Span> floorSpans{{"wake_read", {}}, {"answer", {}}, {"back", {}}, {"share", {}}};
    for (std::size_t k = 0; k < floor.arrivedNs.size() && k < floorAnswers.size(); ++k) {
        const Answer& a = floorAnswers[k];
        floorSpans[0].us.push_back(us(a.leftNs, floor.arrivedNs[k]));
        floorSpans[1].us.push_back(us(floor.arrivedNs[k], floor.writtenNs[k]));
        floorSpans[2].us.push_back(us(floor.writtenNs[k], a.answeredNs));
        floorSpans[3].us.push_back(us(a.leftNs, a.answeredNs));
    }
    for (const Span& span : floorSpans) {
        figures::report((prefix + "floor_" + span.name + "_p50").c_str(),
                        figures::quantile(span.us, 0.5), "us");
        figures::report((prefix + "floor_" + span.name + "_mean").c_str(), mean(span.us), "us");
    }
    return true;
#endif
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
    bool share = false;
    bool stages = false;
    int pairs = 3;
    ViewMode mode = ViewMode::Hidden;
    std::vector<Case> chosen;
    std::vector<NetCase> chosenNet;
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "exact") {
            exact = true;
            continue;
        }
        if (word == "share" || word == "stages") {
            (word == "share" ? share : stages) = true;
            continue;
        }
        if (word.starts_with("pairs=")) {
            pairs = std::max(1, std::atoi(word.c_str() + 6));
            continue;
        }
        if (word == "view=hidden" || word == "view=shown" || word == "view=500k") {
            mode = word == "view=hidden"  ? ViewMode::Hidden
                   : word == "view=shown" ? ViewMode::Shown
                                          : ViewMode::Holding500k;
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
            std::fprintf(stderr, "usage: bench_paced [bytes] [exact] [case ...], or\n"
                                 "       bench_paced [bytes] share [pairs=N] "
                                 "[view=hidden|shown|500k], or\n"
                                 "       bench_paced [bytes] stages [view=...]; cases:");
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
    if (share)
        return runSharePairs(image, pairs, mode) ? 0 : 1;
    if (stages)
        return runStages(image, mode) ? 0 : 1;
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
