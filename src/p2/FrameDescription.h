#pragma once

#include <QString>
#include <cstdint>
#include <span>

namespace p2sr {

// What a frame means, in the words an engineer reading the line would use: "acknowledge",
// "block request", "data block of 8 bytes", "status: version 2, monitor off, revision 1.5,
// date 09\12\25". The console's commands (group 0) and the device's replies (group 1) are
// told apart by the frame's own group; anything else is "unknown frame". Received frames
// are read as the console's dispatcher reads them, short ones included.
[[nodiscard]] QString describe(std::span<const std::uint8_t> frame);

} // namespace p2sr
