#pragma once

#include "p2sr.h"

#include <QByteArray>
#include <QString>

// A frame in the words an operator reads on the console.
namespace frametext {

// A received frame's own bytes, without what the endpoint's buffer holds after it.
[[nodiscard]] QByteArray bytesOf(const p2sr::Frame& frame);
// As the communications view writes it: the prefix, then each byte as two upper-case digits
// and a space ("Rx-10 01 11 ").
[[nodiscard]] QString view(const QString& prefix, const QByteArray& frame);
// The bytes alone, "10 01 11".
[[nodiscard]] QString hex(const QByteArray& frame);
// What the frame means: "acknowledge", "block request", ...
[[nodiscard]] QString meaning(const QByteArray& frame);

} // namespace frametext
