#pragma once

#include "p2sr.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstddef>

// The names of the device's two stored versions, put together from the chunks the device
// sends after a restart: ten chunks of eight bytes at offsets 0, 8, ... 72 for each name.
// A chunk at offset 0 starts a name afresh; a zero byte ends it, and from there no byte of
// either name is stored until the next first chunk.
class VersionNames
{
public:
    static constexpr int kNameBytes = 80;
    static constexpr int kLastChunk = 72; // offset of a name's last chunk

    // Stores one name chunk (CMD1 0x1B, B0 03, version, offset, eight bytes). Gives the
    // version (0 or 1) whose last chunk this was, so its name is complete; otherwise -1.
    int Rxname(const p2sr::Frame& p);

    // A name's 80-byte buffer as received; empty until its first chunk has come.
    [[nodiscard]] const QByteArray& operator[](std::size_t slot) const { return m_names[slot]; }
    // A name as text: its bytes up to the first zero byte.
    [[nodiscard]] QString text(int slot) const;
    // True from a name's first chunk until its first zero byte.
    [[nodiscard]] bool fver() const { return m_fver; }

private:
    std::array<QByteArray, 2> m_names;
    bool m_fver = true;
};
