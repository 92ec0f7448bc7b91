#pragma once

#include <QByteArrayView>
#include <QString>
#include <cstdint>

// CRC-32 as zlib, PNG and Ethernet compute it (reflected, polynomial 0xEDB88320): the
// checksum by which an operator matches the image a download sent with the image the
// device received.
class Crc32
{
public:
    [[nodiscard]] static std::uint32_t of(QByteArrayView bytes);
    // Eight upper-case hexadecimal digits, "CBF43926".
    [[nodiscard]] static QString text(std::uint32_t crc);
};
