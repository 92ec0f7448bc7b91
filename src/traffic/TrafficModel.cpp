#include "TrafficModel.h"

#include "FrameDescription.h"
#include "uisr.h"

#include <QByteArrayView>
#include <QDateTime>
#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Rows converted and written at a time when a log is saved: a long log never needs its
// whole text in memory at once.
constexpr int kRowsPerWrite = 4096;

constexpr std::int64_t kLatestTime = (std::int64_t{1} << 48) - 1;

std::int64_t systemClock()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

// Local time as hh:mm:ss.mmm. Working out local time is the dearest part of a saved line,
// and during a download hundreds of rows share each second, so the hh:mm:ss of the last
// second is kept. Clocks change to and from summer time on whole seconds, so this is exact.
class TrafficModel::TimeText
{
public:
    void append(QString& text, std::int64_t msecs)
    {
        const std::int64_t second = msecs / 1000;
        if (second != m_second) {
            m_second = second;
            m_clock =
                QDateTime::fromMSecsSinceEpoch(second * 1000).toString(QStringLiteral("hh:mm:ss"));
        }
        text.append(m_clock);
        text.append(QLatin1Char('.'));
        const auto milli = static_cast<int>(msecs % 1000);
        text.append(QLatin1Char(static_cast<char>('0' + milli / 100)));
        text.append(QLatin1Char(static_cast<char>('0' + milli / 10 % 10)));
        text.append(QLatin1Char(static_cast<char>('0' + milli % 10)));
    }

private:
    std::int64_t m_second = -1;
    QString m_clock;
};

TrafficModel::TrafficModel(int cap, QObject* parent)
    : QAbstractListModel(parent), m_cap(std::max(cap, 1)), m_clock(systemClock)
{
    // A million rows must stay in the tens of megabytes, not hundreds.
    static_assert(sizeof(Record) <= 26);
}

TrafficModel::~TrafficModel() = default;

int TrafficModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return static_cast<int>(m_records.size());
}

QVariant TrafficModel::data(const QModelIndex& index, int role) const
{
    if ((role != Qt::DisplayRole && role != Qt::ToolTipRole) ||
        !checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    return role == Qt::DisplayRole ? rowText(index.row()) : rowToolTip(index.row());
}

void TrafficModel::addRow(const QString& prefix, std::span<const std::uint8_t> bytes)
{
    Record record;
    const bool fits = bytes.size() <= kInlineBytes;
    const int prefixSlot = fits ? prefixIndex(prefix) : -1;
    if (prefixSlot >= 0) {
        record.length = static_cast<std::uint8_t>(bytes.size());
        record.prefix = static_cast<std::uint8_t>(prefixSlot);
        std::copy(bytes.begin(), bytes.end(), record.bytes.begin());
    } else {
        const std::uint32_t sequence =
            m_firstSpilled + static_cast<std::uint32_t>(m_spilled.size());
        const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
        m_spilled.push_back({prefix, view.toByteArray()});
        record.length = kSpilled;
        std::memcpy(record.bytes.data(), &sequence, sizeof sequence);
    }
    const auto time =
        static_cast<std::uint64_t>(std::clamp(m_clock(), std::int64_t{0}, kLatestTime));
    for (int i = 0; i < kTimeBytes; ++i)
        record.loggedAt[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(time >> (8 * i));

    if (rowCount() >= m_cap)
        dropOldest();

    beginInsertRows(QModelIndex(), 0, 0);
    m_records.push_back(record);
    endInsertRows();
}

void TrafficModel::clear()
{
    beginResetModel();
    // Swapping with empty containers hands the memory of a long log back at once.
    std::deque<Record>().swap(m_records);
    std::deque<SpilledRow>().swap(m_spilled);
    m_firstSpilled = 0;
    m_prefixes = {QString()};
    endResetModel();
}

void TrafficModel::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock(systemClock);
}

QString TrafficModel::rowText(int row) const
{
    if (row < 0 || row >= rowCount())
        return {};
    const Record& r = record(row);
    QString text;
    text.reserve(prefixOf(r).size() + 3 * static_cast<qsizetype>(bytesOf(r).size()));
    appendText(text, r);
    return text;
}

std::int64_t TrafficModel::rowTime(int row) const
{
    if (row < 0 || row >= rowCount())
        return 0;
    std::uint64_t time = 0;
    const Record& r = record(row);
    for (int i = 0; i < kTimeBytes; ++i)
        time |= std::uint64_t{r.loggedAt[static_cast<std::size_t>(i)]} << (8 * i);
    return static_cast<std::int64_t>(time);
}

QString TrafficModel::rowTimeText(int row) const
{
    if (row < 0 || row >= rowCount())
        return {};
    QString text;
    TimeText().append(text, rowTime(row));
    return text;
}

QString TrafficModel::rowMeaning(int row) const
{
    if (row < 0 || row >= rowCount())
        return {};
    return p2sr::describe(bytesOf(record(row)));
}

QString TrafficModel::rowToolTip(int row) const
{
    if (row < 0 || row >= rowCount())
        return {};
    // The time goes first, on a line of its own: a tooltip whose first line looks like
    // markup is shown as rich text, and a version name chunk carries the device's own text.
    return rowTimeText(row) + QLatin1Char('\n') + rowMeaning(row);
}

QString TrafficModel::lines(LineFormat format) const
{
    QString text;
    TimeText times;
    const int count = rowCount();
    for (int row = 0; row < count; ++row) {
        appendLine(text, row, format, times);
        text.append(QLatin1Char('\n'));
    }
    return text;
}

bool TrafficModel::writeLines(const PieceWriter& write, LineFormat format) const
{
    const int count = rowCount();
    QString piece;
    TimeText times;
    for (int first = 0; first < count; first += kRowsPerWrite) {
        piece.clear();
        const int end = std::min(count, first + kRowsPerWrite);
        for (int row = first; row < end; ++row) {
            appendLine(piece, row, format, times);
            piece.append(QLatin1Char('\n'));
        }
        const QByteArray encoded = piece.toUtf8();
        if (!write(encoded))
            return false;
    }
    return true;
}

const TrafficModel::Record& TrafficModel::record(int row) const
{
    return m_records[m_records.size() - 1 - static_cast<std::size_t>(row)];
}

std::span<const std::uint8_t> TrafficModel::bytesOf(const Record& record) const
{
    if (record.length == kSpilled) {
        const QByteArray& bytes = spilledRow(record).bytes;
        return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                static_cast<std::size_t>(bytes.size())};
    }
    return {record.bytes.data(), record.length};
}

const QString& TrafficModel::prefixOf(const Record& record) const
{
    if (record.length == kSpilled)
        return spilledRow(record).prefix;
    return m_prefixes.at(record.prefix);
}

void TrafficModel::appendText(QString& text, const Record& record) const
{
    text.append(prefixOf(record));
    uisr::appendBytes(text, bytesOf(record));
}

void TrafficModel::appendLine(QString& text, int row, LineFormat format, TimeText& times) const
{
    const Record& r = record(row);
    appendText(text, r);
    if (format == LineFormat::TextTimeAndMeaning) {
        text.append(QLatin1Char('\t'));
        times.append(text, rowTime(row));
        text.append(QLatin1Char('\t'));
        text.append(p2sr::describe(bytesOf(r)));
    }
}

int TrafficModel::prefixIndex(const QString& prefix)
{
    // In practice the table holds "" and "Rx-"; a linear search is the fastest lookup.
    const qsizetype found = m_prefixes.indexOf(prefix);
    if (found >= 0)
        return static_cast<int>(found);
    if (m_prefixes.size() >= kMaxPrefixes)
        return -1;
    m_prefixes.append(prefix);
    return static_cast<int>(m_prefixes.size() - 1);
}

const TrafficModel::SpilledRow& TrafficModel::spilledRow(const Record& record) const
{
    std::uint32_t sequence = 0;
    std::memcpy(&sequence, record.bytes.data(), sizeof sequence);
    return m_spilled[sequence - m_firstSpilled];
}

void TrafficModel::dropOldest()
{
    const int bottom = rowCount() - 1;
    beginRemoveRows(QModelIndex(), bottom, bottom);
    if (m_records.front().length == kSpilled) {
        m_spilled.pop_front();
        ++m_firstSpilled;
    }
    m_records.pop_front();
    endRemoveRows();
}
