/*
 * Turns a received frame into console text: its own bytes, the bytes as two-digit hex, and a
 * description from p2sr.
 */
#include "FrameText.h"

#include "FrameDescription.h"
#include "uisr.h"

#include <span>

namespace frametext {

QByteArray bytesOf(const p2sr::Frame& frame)
{
    // The length comes from the frame's first byte, so any buffer bytes after the frame are left
    // out.
    return QByteArray(reinterpret_cast<const char*>(frame.data()), p2sr::frameLength(frame[0]));
}

QString view(const QString& prefix, const QByteArray& frame)
{
    QString text = prefix;
    uisr::appendBytes(text, std::span(reinterpret_cast<const std::uint8_t*>(frame.constData()),
                                      static_cast<std::size_t>(frame.size())));
    return text;
}

QString hex(const QByteArray& frame)
{
    // With no prefix the view ends in a space, which trimmed() removes.
    return view({}, frame).trimmed();
}

QString meaning(const QByteArray& frame)
{
    return p2sr::describe(std::span(reinterpret_cast<const std::uint8_t*>(frame.constData()),
                                    static_cast<std::size_t>(frame.size())));
}

} // namespace frametext
