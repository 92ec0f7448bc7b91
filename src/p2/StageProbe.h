#pragma once

// Timestamps at the stages between a block request's arrival and the block's write, for the
// benchmarks' breakdown of where that time goes. They compile to nothing unless the build
// is configured with -DQUILLET_STAGE_PROBES=ON, which only a benchmark build does.

#ifdef QUILLET_STAGE_PROBES

#include <cstdint>

namespace stageprobe {

enum Stage
{
    Read,       // the port's bytes read, before framing
    Framed,     // a verified frame found, before its event is raised
    Dispatched, // the block step entered, after the request's dispatch and log
    Built,      // the block's frame built, before the write path
    Written,    // the driver's write returned
    Shown,      // the progress bar and byte count set
    kStages
};

// The latest time each stage was passed, in nanoseconds of the monotonic clock.
extern std::int64_t at[kStages];
void stamp(Stage stage);

} // namespace stageprobe

#define QUILLET_STAGE(stage) ::stageprobe::stamp(::stageprobe::stage)

#else

#define QUILLET_STAGE(stage) static_cast<void>(0)

#endif
