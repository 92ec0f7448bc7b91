#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>

// The rows of the communications view, newest first. A firmware download logs two rows
// per 8-byte block, so the log can reach a million rows: each row is kept as its raw bytes
// and the moment it was logged in a small fixed record, and its text, time and meaning are
// only built when the view, a tooltip, a copy or a save asks for them.
class TrafficModel : public QAbstractListModel
{
    Q_OBJECT

public:
    static constexpr int kDefaultCap = 2'000'000;

    // What a line of a copied or saved log holds.
    enum class LineFormat
    {
        Text,              // the row text, as the list shows it
        TextTimeAndMeaning // the row text, the time it was logged and the frame's meaning,
                           // tab-separated
    };

    // Milliseconds since the epoch, as QDateTime::currentMSecsSinceEpoch() gives them.
    using Clock = std::function<std::int64_t()>;

    // cap: the most rows kept; beyond it the oldest rows go first.
    explicit TrafficModel(int cap = kDefaultCap, QObject* parent = nullptr);
    ~TrafficModel() override;

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // The row text for display; the time and the frame's meaning as its tooltip.
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

    // Puts a row at the top (row 0): the prefix, then each byte as two hex digits and a space.
    void addRow(const QString& prefix, std::span<const std::uint8_t> bytes);
    void clear();
    // Where the moment of each new row comes from; the system clock unless replaced.
    void setClock(Clock clock);

    // The text of a view row, 0 being the newest.
    [[nodiscard]] QString rowText(int row) const;
    // When the row was logged: milliseconds since the epoch.
    [[nodiscard]] std::int64_t rowTime(int row) const;
    // When the row was logged, local time, as hh:mm:ss.mmm.
    [[nodiscard]] QString rowTimeText(int row) const;
    // What the row's frame means ("block request", "unknown frame", ...).
    [[nodiscard]] QString rowMeaning(int row) const;
    [[nodiscard]] QString rowToolTip(int row) const;
    // Every row, top first, each as one line ending in a line feed.
    [[nodiscard]] QString lines(LineFormat format) const;
    // Takes one piece of a saved log and says whether all of it was written.
    using PieceWriter = std::function<bool(QByteArrayView piece)>;
    // Hands lines(format) to write as UTF-8, a piece at a time; false when a write fails.
    [[nodiscard]] bool writeLines(const PieceWriter& write, LineFormat format) const;
    [[nodiscard]] int cap() const { return m_cap; }

private:
    // A frame is at most 18 bytes. Anything longer, or a row whose prefix no longer fits the
    // prefix table, is spilled to m_spilled and the record holds its sequence number.
    static constexpr int kInlineBytes = 18;
    static constexpr std::uint8_t kSpilled = 0xFF;
    static constexpr int kMaxPrefixes = 256;
    // Milliseconds since the epoch fit 48 bits for nearly 9,000 years; kept as six single
    // bytes, the record needs no 8-byte alignment and stays 26 bytes long.
    static constexpr int kTimeBytes = 6;

    struct Record
    {
        std::uint8_t length = 0; // bytes used, or kSpilled
        std::uint8_t prefix = 0; // index into m_prefixes
        std::array<std::uint8_t, kInlineBytes> bytes{};
        std::array<std::uint8_t, kTimeBytes> loggedAt{}; // least significant byte first
    };

    struct SpilledRow
    {
        QString prefix;
        QByteArray bytes;
    };

    [[nodiscard]] const Record& record(int row) const;
    [[nodiscard]] std::span<const std::uint8_t> bytesOf(const Record& record) const;
    [[nodiscard]] const QString& prefixOf(const Record& record) const;
    class TimeText;
    void appendText(QString& text, const Record& record) const;
    void appendLine(QString& text, int row, LineFormat format, TimeText& times) const;
    [[nodiscard]] int prefixIndex(const QString& prefix);
    [[nodiscard]] const SpilledRow& spilledRow(const Record& record) const;
    void dropOldest();

    int m_cap = kDefaultCap;
    std::deque<Record> m_records; // arrival order: the oldest at the front
    std::deque<SpilledRow> m_spilled;
    std::uint32_t m_firstSpilled = 0; // sequence number of m_spilled.front()
    QList<QString> m_prefixes{QString()};
    Clock m_clock;
};
