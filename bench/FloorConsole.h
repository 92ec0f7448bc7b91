#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The least a console can do in a device-paced download, as the floor that the real console
// is measured against in the same run: one blocking loop on the raw terminal, no event loop,
// no windows, no log. It arms the device (01 B0 00 B1, waits for the acknowledge), sends the
// first block, answers every block request with the next block at once, and sends 01 B0 01 B2
// when the image is done. What the device, the line and the machine cost shows here too, so
// the console's wall time over this one is what the console itself adds.
struct FloorRun
{
    bool ok = false;
    std::string error; // why not, when not ok
    // From the first block's write to the download-done frame's write, as bench_paced times
    // the console.
    double wallSeconds = 0.0;
    // The same two moments on the monotonic clock, so that floors run side by side, one per
    // device, can be set against each other: the first block's write and the done frame's.
    std::int64_t firstBlockNs = 0;
    std::int64_t doneNs = 0;
    // Per block after the first: from the previous block's write to this one's.
    std::vector<double> exchangeUs;
    // Per block after the first: from the read that completed the block request to the
    // block's write.
    std::vector<double> answerUs;
    // Per block after the first, on the monotonic clock: when the read that completed the
    // block request returned, and when the block's write returned.
    std::vector<std::int64_t> arrivedNs;
    std::vector<std::int64_t> writtenNs;
    // Times the kernel took the core away from the loop during the download (involuntary
    // context switches), counted once at each end so that the loop stays bare.
    long preemptions = 0;
};

// devicePath: the device's serial port (a pseudo-terminal of quillet-devsim, or an adapter).
// Gives up after 10 s without an awaited frame.
[[nodiscard]] FloorRun runFloorConsole(const std::string& devicePath,
                                       std::span<const std::uint8_t> image);
