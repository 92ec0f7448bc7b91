#include "Progress.h"

#include "Flash.h"

#include <algorithm>
#include <utility>

namespace {

constexpr int kTicksPerRedraw = 2; // 50 ms ticks: at most ten redraws a second
constexpr double kSettleSeconds = 0.25;
constexpr qsizetype kGap = 2; // columns between a port's name and its figures
// A name is never cut shorter than this: the tail of a by-id name holds the adapter's
// serial number, which is what tells two of them apart.
constexpr qsizetype kShortestName = 20;
const QString kCut = QStringLiteral("...");

QString duration(double seconds)
{
    const auto whole = static_cast<qint64>(seconds + 0.5);
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

Progress::Progress(Mode mode, Writer writer, int width)
    : m_mode(mode), m_write(std::move(writer)), m_width(width)
{}

void Progress::add(const Flash* flash)
{
    m_flashes.push_back(flash);
    m_tenths.push_back(0);
}

void Progress::replace(std::size_t index, const Flash* flash)
{
    m_flashes[index] = flash;
    m_tenths[index] = 0;
}

void Progress::blockSent(std::size_t index)
{
    if (m_mode == Mode::Plain)
        writePlain(index);
}

void Progress::tick()
{
    if (m_mode == Mode::Live && ++m_ticks % kTicksPerRedraw == 0)
        redraw();
}

void Progress::finish()
{
    if (m_mode == Mode::Live)
        redraw();
}

void Progress::clear()
{
    if (m_mode != Mode::Live || m_drawn == 0)
        return;
    // Up to the first line, and everything below erased.
    m_write(QByteArrayLiteral("\x1b[") + QByteArray::number(m_drawn) +
            QByteArrayLiteral("A\r\x1b[J"));
    m_drawn = 0;
    m_shown.clear();
}

QString Progress::figures(const Flash& flash)
{
    if (!flash.downloading() && !flash.timing().firstBlock)
        return flash.stepText();
    const qint64 total = flash.total();
    const qint64 sent = flash.sent();
    const double seconds = flash.downloadSeconds();
    // The first blocks say little about the pace; the rate waits for a quarter second.
    const double rate = seconds >= kSettleSeconds ? static_cast<double>(sent) / seconds : 0.0;
    QString text =
        QStringLiteral("%1 of %2 bytes  %3 %  %4 B/s  ")
            .arg(sent, static_cast<int>(QString::number(total).size()))
            .arg(total)
            .arg(total > 0 ? sent * 100 / total : 100, 3)
            .arg(rate > 0 ? QString::number(static_cast<qint64>(rate)) : QStringLiteral("-"), 5);
    // The result lines that follow say more about the end; here the figures come first.
    if (flash.finished())
        text += Flash::outcomeText(flash.outcome());
    else if (!flash.downloading())
        text += flash.stepText();
    else if (rate > 0)
        text += duration(static_cast<double>(total - sent) / rate) + QStringLiteral(" left");
    return text;
}

QStringList Progress::liveLines() const
{
    QStringList figureTexts;
    qsizetype figuresWidth = 0;
    qsizetype nameWidth = 0;
    for (const Flash* flash : m_flashes) {
        figureTexts.append(figures(*flash));
        // Room for the widest figures the download can show, so the names keep their
        // width from one redraw to the next.
        const QString widest =
            QStringLiteral("%1 of %1 bytes  100 %  99999 B/s  00:00 left").arg(flash->total());
        figuresWidth = std::max({figuresWidth, figureTexts.last().size(), widest.size()});
        nameWidth = std::max(nameWidth, flash->port().size());
    }
    // The last column stays free: a line that reaches it wraps on some terminals, and a
    // wrapped line would throw the redraw out of step.
    const qsizetype usable = m_width > 1 ? m_width - 1 : 0;
    if (usable > 0)
        nameWidth = std::min(nameWidth, std::max(kShortestName, usable - kGap - figuresWidth));

    QStringList lines;
    for (std::size_t i = 0; i < m_flashes.size(); ++i) {
        QString name = m_flashes[i]->port();
        if (name.size() > nameWidth)
            name = kCut + name.right(nameWidth - kCut.size());
        QString line =
            name.leftJustified(nameWidth + kGap) + figureTexts[static_cast<qsizetype>(i)];
        if (usable > 0 && line.size() > usable)
            line.truncate(usable); // a terminal too narrow even for the figures
        lines.append(line);
    }
    return lines;
}

void Progress::redraw()
{
    QByteArray lines;
    for (const QString& line : liveLines())
        lines += line.toUtf8() + '\n';
    if (lines == m_shown)
        return;
    QByteArray out;
    if (m_drawn > 0)
        out = QByteArrayLiteral("\x1b[") + QByteArray::number(m_drawn) + 'A';
    for (const QByteArray& line : lines.split('\n')) {
        if (!line.isEmpty())
            out += QByteArrayLiteral("\r\x1b[2K") + line + '\n';
    }
    m_write(out);
    m_shown = lines;
    m_drawn = static_cast<int>(m_flashes.size());
}

void Progress::writePlain(std::size_t index)
{
    const Flash& flash = *m_flashes[index];
    const auto tenth = static_cast<int>(flash.sent() * 10 / flash.total());
    if (tenth <= m_tenths[index])
        return;
    m_tenths[index] = tenth;
    m_write(QStringLiteral("%1: %2 % (%3 of %4 bytes)\n")
                .arg(flash.port())
                .arg(tenth * 10)
                .arg(flash.sent())
                .arg(flash.total())
                .toUtf8());
}
