/*
 * Records the latest monotonic-clock time, in nanoseconds, at which each benchmark stage was
 * passed.
 */
#include "StageProbe.h"

#ifdef QUILLET_STAGE_PROBES

#include <ctime>

namespace stageprobe {

std::int64_t at[kStages] = {};

void stamp(Stage stage)
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    at[stage] = static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

} // namespace stageprobe

#endif
