#include "ImageSummary.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <array>

namespace {

constexpr std::array<std::uint32_t, 256> crcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = crcTable();

} // namespace

std::uint32_t ImageSummary::crc32Of(const QByteArray& data)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : data)
        crc = kCrcTable[(crc ^ static_cast<std::uint8_t>(c)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

ImageSummary ImageSummary::of(const QString& path, const QByteArray& data)
{
    ImageSummary summary;
    summary.name = QFileInfo(path).fileName();
    summary.path = path;
    summary.size = data.size();
    summary.crc32 = crc32Of(data);
    summary.sha256 = QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
    return summary;
}

QString ImageSummary::crcText() const
{
    return QStringLiteral("%1").arg(crc32, 8, 16, QLatin1Char('0')).toUpper();
}

QString ImageSummary::text() const
{
    return QStringLiteral("image %1: %2 bytes, CRC-32 %3, SHA-256 %4")
        .arg(name)
        .arg(size)
        .arg(crcText(), QString::fromLatin1(sha256));
}

QJsonObject ImageSummary::json() const
{
    return {{QStringLiteral("name"), name},
            {QStringLiteral("path"), path},
            {QStringLiteral("size"), size},
            {QStringLiteral("crc32"), crcText()},
            {QStringLiteral("sha256"), QString::fromLatin1(sha256)}};
}
