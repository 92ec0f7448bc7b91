#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

// The image a download sends: every byte of a .bin file after its 16384-byte header, read
// whole into memory when the file is loaded. Whatever happens to the file afterwards (it is
// rewritten, truncated, its stick pulled), the download sends exactly what was loaded.
class FirmwareImage
{
public:
    static constexpr qint64 kHeaderBytes = 16384;
    // Far above any controller's flash; a larger file is not a firmware image.
    static constexpr qint64 kMaxImageBytes = qint64{256} * 1024 * 1024;

    // Loads a file: only a regular file, opened so that a pipe or a device node can never
    // hold the caller up.
    [[nodiscard]] static FirmwareImage load(const QString& path);
    // Reads an open file from its start: the header is skipped and the rest taken, or the
    // reason it could not be (a read that fails part way is never a short image).
    [[nodiscard]] static FirmwareImage read(QIODevice& file);

    [[nodiscard]] bool ok() const { return m_error.isEmpty(); }
    [[nodiscard]] const QByteArray& data() const { return m_data; }
    // Why the file was refused, for the operator; empty when it was loaded.
    [[nodiscard]] const QString& error() const { return m_error; }

private:
    static FirmwareImage refused(const QString& reason);

    QByteArray m_data;
    QString m_error;
};
