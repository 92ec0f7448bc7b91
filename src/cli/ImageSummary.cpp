/*
 * Builds the summary that identifies an image from its path and bytes: file name, size, CRC-32 and
 * SHA-256. The summary is shown either as one operator line or as JSON.
 */
#include "ImageSummary.h"

#include "Crc32.h"

#include <QCryptographicHash>
#include <QFileInfo>

ImageSummary ImageSummary::of(const QString& path, const QByteArray& data)
{
    ImageSummary summary;
    // Only the file name is kept here; the full path is stored separately.
    summary.name = QFileInfo(path).fileName();
    summary.path = path;
    summary.size = data.size();
    summary.crc32 = Crc32::of(data);
    // toHex() gives lower-case hex, kept as Latin-1 bytes until it is printed.
    summary.sha256 = QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
    return summary;
}

QString ImageSummary::crcText() const
{
    return Crc32::text(crc32);
}

QString ImageSummary::text() const
{
    // Produces a line like "image name: size bytes, CRC-32 ..., SHA-256 ..." for the start of a
    // flash.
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
