#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <cstdint>

// What identifies the image a download sends, so the operator can check it against the
// release notes and the device's own checksum: the file's name, the size of the image
// data after the header, its CRC-32 and its SHA-256.
struct ImageSummary
{
    QString name; // the file's name, without its folder
    QString path;
    qint64 size = 0;
    std::uint32_t crc32 = 0;
    QByteArray sha256; // lower-case hexadecimal

    [[nodiscard]] static ImageSummary of(const QString& path, const QByteArray& data);

    // "CRC-32 1A2B3C4D", eight upper-case digits as the simulated device prints it.
    [[nodiscard]] QString crcText() const;
    // One line for the operator.
    [[nodiscard]] QString text() const;
    [[nodiscard]] QJsonObject json() const;
};
