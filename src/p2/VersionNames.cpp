#include "VersionNames.h"

int VersionNames::Rxname(const p2sr::Frame& p)
{
    const std::size_t slot = p[3] != 0 ? 1 : 0;
    int at = p[4];
    if (at == 0) {
        m_fver = true;
        m_names[slot] = QByteArray(kNameBytes, '\0');
    }
    QByteArray& name = m_names[slot];
    for (std::size_t i = 5; i <= 12; ++i) {
        if (p[i] == 0)
            m_fver = false; // the name ends; nothing more is stored until a first chunk
        if (m_fver) {
            // A chunk before its name's first, or past the buffer's end, has nowhere to go.
            if (!name.isEmpty() && at < kNameBytes)
                name[at] = static_cast<char>(p[i]);
            ++at;
        }
    }
    return p[4] == kLastChunk ? static_cast<int>(slot) : -1;
}

QString VersionNames::text(int slot) const
{
    // A name ends at its first zero byte, or fills the whole buffer.
    const QByteArray& name = m_names[static_cast<std::size_t>(slot)];
    const qsizetype end = name.indexOf('\0');
    return QString::fromLatin1(end < 0 ? name : name.left(end));
}
