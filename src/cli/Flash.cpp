#include "Flash.h"

#include "p2codes.h"
#include "uisr.h"

#include <QStringList>
#include <algorithm>

namespace {

using namespace p2sr::code;

constexpr qsizetype kBlockBytes = 8; // image bytes per data block
// The event character the shipped udev rule gives FTDI adapters: the last byte of the
// block request 11 B0 01 C2.
constexpr std::uint8_t kRuleEventCharacter = 0xC2;
// A select or enable goes again when a second has passed since it went, bytes have come
// that made no frame, and no answer: the answer came garbled. The device answers either
// again just as it did; the console's wait for it runs on undisturbed.
constexpr int kResendTicks = 20;

} // namespace

Flash::Flash(const QString& port, const QByteArray& image, int version, int stallTicks,
             const QElapsedTimer& clock, QObject* parent)
    : QObject(parent), m_link(port), m_image(image), m_version(version),
      m_stallTicks(std::max(1, stallTicks)), m_clock(clock)
{
    connect(&m_link, &Link::answered, this, &Flash::answered);
    connect(&m_link, &Link::frameReceived, this, &Flash::lookAtRequest);
    connect(&m_link, &Link::blockRequested, this, &Flash::requested);
    connect(&m_link, &Link::opened, this, &Flash::opened);
    connect(&m_link, &Link::openFailed, this,
            [this] { finish(Outcome::NotOpened, m_link.failure()); });
    connect(&m_link, &Link::lost, this, [this] {
        finish(Outcome::LostPort, tr("lost at byte %1: %2").arg(position(), m_link.failure()));
    });
}

QString Flash::outcomeText(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Running:
        return QStringLiteral("running");
    case Outcome::Ok:
        return QStringLiteral("ok");
    case Outcome::Stalled:
        return QStringLiteral("stalled");
    case Outcome::LostPort:
        return QStringLiteral("lost port");
    case Outcome::NoAnswer:
        return QStringLiteral("no answer");
    case Outcome::NotOpened:
        return QStringLiteral("not opened");
    case Outcome::Interrupted:
        return QStringLiteral("interrupted");
    }
    return {};
}

QString Flash::resultText() const
{
    if (m_outcome != Outcome::Ok)
        return outcomeText(m_outcome);
    QStringList notes;
    if (m_endAcknowledged == false)
        notes << tr("end not acknowledged");
    if (m_noReportAfter)
        notes << tr("no report after the download");
    return notes.isEmpty() ? outcomeText(m_outcome)
                           : tr("ok (%1)").arg(notes.join(QStringLiteral(", ")));
}

QString Flash::stepText() const
{
    switch (m_step) {
    case Step::Idle:
        return tr("opening");
    case Step::ReadingBefore:
        return tr("reading contents");
    case Step::Selecting:
        return tr("selecting version %1").arg(m_version + 1);
    case Step::Enabling:
        return tr("enabling download");
    case Step::Downloading:
        return tr("downloading");
    case Step::Ending:
        return tr("done sent");
    case Step::ReadingAfter:
        return tr("reading contents");
    case Step::Over:
        return resultText();
    }
    return {};
}

QString Flash::position() const
{
    return tr("%1 of %2").arg(m_sent).arg(m_image.size());
}

double Flash::downloadSeconds() const
{
    if (!m_timing.firstBlock)
        return 0.0;
    const qint64 end = m_timing.doneSent             ? *m_timing.doneSent
                       : m_step == Step::Downloading ? now()
                                                     : m_timing.lastBlock.value_or(now());
    return static_cast<double>(end - *m_timing.firstBlock) / 1e9;
}

void Flash::start()
{
    m_link.open();
}

void Flash::opened()
{
    if (finished())
        return; // interrupted while a network port was still connecting
    m_timing.opened = now();
    if (m_identify) {
        m_step = Step::ReadingBefore;
        m_link.restart();
        m_wait.start();
        return;
    }
    select();
}

void Flash::select()
{
    m_step = Step::Selecting;
    sendCommand();
    m_timing.selectSent = now();
    m_noFrameBefore = m_link.noFrameBytes();
    m_wait.start();
}

void Flash::sendCommand()
{
    m_sinceCommand = 0;
    if (m_step == Step::Selecting)
        m_link.send({0x02, kDeviceCommand, kSelectVersion, static_cast<std::uint8_t>(m_version)});
    else
        m_link.send({0x01, kDeviceCommand, kEnableDownload});
}

void Flash::answered()
{
    if (!m_wait.running())
        return;
    m_wait.answered();
    if (m_step != Step::Selecting && m_step != Step::Enabling)
        return;
    std::optional<qint64>& at =
        m_step == Step::Selecting ? m_timing.selectAnswered : m_timing.enableAnswered;
    if (!at)
        at = now();
}

void Flash::tick()
{
    if (m_step == Step::Selecting || m_step == Step::Enabling) {
        if (m_wait.tick()) {
            waitEnded();
        } else if (!m_wait.wasAnswered() && ++m_sinceCommand >= kResendTicks &&
                   m_link.noFrameBytes() > m_noFrameBefore) {
            sendCommand();
            ++m_commandsResent;
        }
    } else if (m_step == Step::ReadingBefore || m_step == Step::Ending ||
               m_step == Step::ReadingAfter) {
        if (m_wait.tick())
            waitEnded();
    } else if (m_step == Step::Downloading && ++m_silentTicks >= m_stallTicks) {
        // The device stopped asking: give up as the console's Abort does. Not every byte
        // sent need have reached it.
        m_link.setDownloading(false);
        m_link.restart();
        finish(Outcome::Stalled,
               tr("stalled after %1 of %2 bytes sent").arg(m_sent).arg(m_image.size()));
    }
}

void Flash::waitEnded()
{
    if (m_step == Step::ReadingBefore) {
        if (!m_link.report().complete()) {
            finish(Outcome::NoAnswer,
                   tr("the device sent no status within 5 s of the restart frame"));
            return;
        }
        m_before = m_link.report();
        select();
        return;
    }
    if (m_step == Step::Ending) {
        // The image is all there either way; the answer only says the device heard the end.
        m_endAcknowledged = m_wait.wasAnswered();
        if (!m_identify) {
            finish(Outcome::Ok, {});
            return;
        }
        // What the device says of itself now is the best evidence of what it took in.
        m_step = Step::ReadingAfter;
        m_link.clearReport();
        m_link.restart();
        m_wait.start();
        return;
    }
    if (m_step == Step::ReadingAfter) {
        if (m_link.report().complete())
            m_after = m_link.report();
        else
            m_noReportAfter = true;
        finish(Outcome::Ok, {});
        return;
    }
    if (!m_wait.wasAnswered()) {
        const QString command = m_step == Step::Selecting
                                    ? tr("select version %1").arg(m_version + 1)
                                    : tr("enable download");
        const qint64 garbled = m_link.noFrameBytes() - m_noFrameBefore;
        // A device that took the enable is armed for a download: restart it, as a stall does.
        if (m_step == Step::Enabling)
            m_link.restart();
        finish(Outcome::NoAnswer,
               garbled > 0 ? tr("no valid answer to %1: %2 bytes received that were no frame")
                                 .arg(command)
                                 .arg(garbled)
                           : tr("no answer to %1").arg(command));
        return;
    }
    if (m_step == Step::Selecting)
        enable();
    else
        download();
}

void Flash::enable()
{
    m_step = Step::Enabling;
    sendCommand();
    m_timing.enableSent = now();
    m_noFrameBefore = m_link.noFrameBytes();
    m_wait.start();
}

void Flash::download()
{
    m_step = Step::Downloading;
    m_link.send({0x02, kDeviceCommand, kMonitor, 0x00}); // the monitor must be off
    // From here the device paces the download.
    m_link.setDownloading(true);
    nextBlock();
}

// The first block request is looked at once: what it ends in is what an adapter's event
// character must be for the requests to reach the program without waiting.
void Flash::lookAtRequest(const p2sr::Frame& frame)
{
    if (m_requestEnd || (frame[0] >> 4) != kReplyGroup || frame[1] != kDeviceCommand ||
        frame[2] != kBlockRequest)
        return;
    m_requestEnd = frame[static_cast<std::size_t>(p2sr::frameLength(frame[0]) - 1)];
}

QString Flash::eventCharacterNote() const
{
    if (!m_requestEnd || *m_requestEnd == kRuleEventCharacter)
        return {};
    const QString byte = QStringLiteral("0x") + uisr::byte2hex(*m_requestEnd);
    return tr("block requests end in %1: through an FTDI adapter this port needs event "
              "character %1, not the 0xC2 of the shipped udev rule")
        .arg(byte);
}

// A device asks for the next block once the last one has reached it, so a request that
// was already in when the last block went out asks for that block again: a request held up
// behind noise comes in together with the device's asking again, and answering each
// would run blocks ahead of a device that asked once.
void Flash::requested()
{
    if (m_step != Step::Downloading)
        return;
    if (m_blockMark == m_link.arrivalMark()) {
        ++m_repeatedRequests;
        return;
    }
    nextBlock();
}

void Flash::nextBlock()
{
    // Outside the download there is no image to answer a request from.
    if (m_step != Step::Downloading)
        return;
    m_silentTicks = 0;
    if (m_sent >= m_image.size()) {
        m_link.setDownloading(false);
        m_link.send({0x01, kDeviceCommand, kDataBlock});
        m_timing.doneSent = now();
        m_step = Step::Ending;
        m_wait.start();
        return;
    }
    const qsizetype count = std::min(kBlockBytes, m_image.size() - m_sent);
    QByteArray frame;
    frame.reserve(kBlockBytes + 4);
    frame.append(static_cast<char>(count + 1));
    frame.append(static_cast<char>(kDeviceCommand));
    frame.append(static_cast<char>(kDataBlock));
    frame.append(m_image.constData() + m_sent, count);
    m_link.sendFrame(frame);
    m_blockMark = m_link.arrivalMark();
    m_sent += count;

    const qint64 at = now();
    if (m_timing.lastBlock)
        m_intervals.add(at - *m_timing.lastBlock);
    else
        m_timing.firstBlock = at;
    m_timing.lastBlock = at;
    emit blockSent();
}

void Flash::interrupt()
{
    if (finished())
        return;
    // A device past Enable expects blocks: restart it, as the console's Abort does.
    if (m_step == Step::Enabling || m_step == Step::Downloading) {
        m_link.setDownloading(false);
        m_link.restart();
    }
    // After the done frame the image is all there: nothing to abandon.
    finish(Outcome::Interrupted,
           m_step == Step::Ending
               ? tr("interrupted after the done frame, before the device acknowledged it")
           : m_step == Step::ReadingAfter
               ? tr("interrupted after the download, before the device reported its contents")
               : tr("interrupted at byte %1").arg(position()));
}

void Flash::finish(Outcome outcome, const QString& reason)
{
    if (finished())
        return;
    m_step = Step::Over;
    m_outcome = outcome;
    m_reason = reason;
    m_link.setDownloading(false);
    m_timing.ended = now();
    emit ended();
}
