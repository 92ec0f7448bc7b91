/*
 * Turns a raw frame into a short English phrase for a line trace. describe() checks that the frame
 * holds at least as many bytes as frameLength derives from its first byte, and trims it to that
 * length. It then hands the frame to the command or reply describer according to the high nibble
 * of byte 0. Those describers branch on byte 1 and then byte 2, and read every field through
 * Reader, so a position past the trimmed frame reads as zero instead of faulting.
 */
#include "FrameDescription.h"

#include "p2codes.h"
#include "p2sr.h"
#include "uisr.h"

namespace p2sr {
namespace {

using namespace code;

constexpr auto kUnknown = "unknown frame";

// Positions past a short frame read as zero, as the dispatcher passes zeros for them.
class Reader
{
public:
    explicit Reader(std::span<const std::uint8_t> frame) : m_frame(frame) {}

    [[nodiscard]] std::uint8_t at(std::size_t i) const
    {
        return i < m_frame.size() ? m_frame[i] : 0;
    }
    // The low nibble of byte 0 is the count the describers test against: a data block with a count
    // of 9 reads as "data block of 8 bytes".
    [[nodiscard]] int data() const { return m_frame[0] & 0x0F; }
    [[nodiscard]] std::uint8_t group() const { return m_frame[0] >> 4; }
    [[nodiscard]] std::uint8_t cmd2() const { return m_frame[1]; }
    [[nodiscard]] std::uint8_t first() const { return at(2); }
    // Both ends are inclusive, so hex(3, 5) lists three bytes separated by single spaces.
    [[nodiscard]] QString hex(std::size_t from, std::size_t to) const
    {
        QString text;
        for (std::size_t i = from; i <= to; ++i) {
            if (i > from)
                text.append(QLatin1Char(' '));
            uisr::appendHex(text, at(i));
        }
        return text;
    }

private:
    std::span<const std::uint8_t> m_frame;
};

// The console names the device's versions 0 and 1 "Version 1" and "Version 2".
QString versionText(std::uint8_t v)
{
    // Any nonzero byte, not just 1, reads as version 2.
    return v != 0 ? QStringLiteral("version 2") : QStringLiteral("version 1");
}

QString deviceCommand(const Reader& f)
{
    switch (f.first()) {
    case kEnableDownload:
        return QStringLiteral("enable download");
    case kDataBlock:
        // A count of 1 covers only the subcommand byte and carries no payload, so it marks the end
        // of the download.
        return f.data() > 1 ? QStringLiteral("data block of %1 bytes").arg(f.data() - 1)
                            : QStringLiteral("download done");
    case kRestart:
        return QStringLiteral("restart");
    case kReset:
        return QStringLiteral("reset");
    case kVerify:
        return QStringLiteral("verify");
    case kTest:
        return QStringLiteral("test");
    case kSelectVersion:
        // A version byte above 1 names neither version, so it is shown in hex instead of going
        // through versionText.
        if (f.at(3) > 1)
            return QStringLiteral("select version, keeping the active one (%1)").arg(f.hex(3, 3));
        return QStringLiteral("select ") + versionText(f.at(3));
    case kMonitor:
        // Only exactly 1 reads as on; every other value reads as off.
        return f.at(3) == 1 ? QStringLiteral("hardware monitor on")
                            : QStringLiteral("hardware monitor off");
    default:
        return QString::fromLatin1(kUnknown);
    }
}

QString consoleCommand(const Reader& f)
{
    if (f.cmd2() == kDeviceType)
        return QStringLiteral("device-type request");
    // A device command whose count is zero is left as unknown.
    if (f.cmd2() == kDeviceCommand && f.data() >= 1)
        return deviceCommand(f);
    if (f.cmd2() == kSubcommandFrame && f.first() == kDebugPeek && f.data() >= 4) {
        // A zero length in byte 5 switches the debug display off. Otherwise bytes 3 and 4 are
        // printed side by side as the address, so 12 34 08 reads "at 1234, 8 bytes".
        if (f.at(5) == 0)
            return QStringLiteral("debug memory off");
        return QStringLiteral("debug memory request at %1%2, %3 bytes")
            .arg(uisr::byte2hex(f.at(3)), uisr::byte2hex(f.at(4)))
            .arg(f.at(5));
    }
    return QString::fromLatin1(kUnknown);
}

// The status message as the console's dispatcher takes it apart: monitor and revision from
// four data bytes on, the date from six; a shorter message shows zeros.
QString status(const Reader& f)
{
    const bool full = f.data() >= 4;
    const bool dated = f.data() >= 6;
    const std::uint8_t monitor = full ? f.at(4) : 0;
    // Each date field goes through byte2hex and so prints as two hex digits, joined by
    // backslashes, as in 09\12\25.
    return QStringLiteral("status: %1, monitor %2, revision %3.%4, date %5\\%6\\%7")
        .arg(versionText(f.at(3)), monitor == 1 ? QStringLiteral("on") : QStringLiteral("off"))
        .arg(full ? f.at(5) : 0)
        .arg(full ? f.at(6) : 0)
        .arg(uisr::byte2hex(dated ? f.at(7) : 0), uisr::byte2hex(dated ? f.at(8) : 0),
             uisr::byte2hex(dated ? f.at(9) : 0));
}

QString nameChunk(const Reader& f)
{
    QString text;
    // Up to eight name characters sit in bytes 5 to 12, after the version in byte 3 and the offset
    // in byte 4. A zero ends the chunk early, and any byte outside printable ASCII shows as a dot.
    for (std::size_t i = 5; i <= 12; ++i) {
        const std::uint8_t c = f.at(i);
        if (c == 0)
            break;
        text.append(c >= 0x20 && c < 0x7F ? QLatin1Char(static_cast<char>(c)) : QLatin1Char('.'));
    }
    return QStringLiteral("version name chunk: %1, offset %2, \"%3\"")
        .arg(versionText(f.at(3)))
        .arg(f.at(4))
        .arg(text);
}

QString deviceReply(const Reader& f)
{
    switch (f.cmd2()) {
    case kAcknowledge:
        return QStringLiteral("acknowledge");
    case kDeviceType:
        return QStringLiteral("device type %1").arg(f.hex(2, 3));
    case kBoardRevision:
        return QStringLiteral("board revision report");
    case kLamps:
        // A lamps or device-command reply with an unrecognised subcommand breaks out of the switch
        // and ends as unknown.
        if (f.first() == kLampState)
            return QStringLiteral("lamp-state report ") + f.hex(3, 5);
        break;
    case kDeviceCommand:
        if (f.first() == kBlockRequest)
            return QStringLiteral("block request");
        if (f.first() == kNameChunk)
            return nameChunk(f);
        if (f.first() == kStatus)
            return status(f);
        break;
    default:
        break;
    }
    return QString::fromLatin1(kUnknown);
}

} // namespace

QString describe(std::span<const std::uint8_t> frame)
{
    // A frame shorter than three bytes, or shorter than its declared length, is unknown. Trailing
    // bytes beyond the declared length are cut off, so the describers never read into whatever
    // follows.
    if (frame.size() < 3 || frame.size() < static_cast<std::size_t>(frameLength(frame[0])))
        return QString::fromLatin1(kUnknown);
    const Reader f(frame.first(static_cast<std::size_t>(frameLength(frame[0]))));
    if (f.group() == kCommandGroup)
        return consoleCommand(f);
    if (f.group() == kReplyGroup)
        return deviceReply(f);
    return QString::fromLatin1(kUnknown);
}

} // namespace p2sr
