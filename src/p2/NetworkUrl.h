#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// A device on a network serial server, named the way flashers and serial tools name it:
// rfc2217://HOST:PORT (the program sets the remote line itself, RFC 2217) or
// socket://HOST:PORT (raw TCP: the server's own line settings apply). HOST is a name, an
// IPv4 address or an IPv6 address in brackets.
struct NetworkUrl
{
    enum class Kind
    {
        Rfc2217,
        Socket,
    };

    Kind kind = Kind::Socket;
    QString host; // without brackets
    quint16 port = 0;

    // True for anything written as SCHEME://...: such a name is a network port, never a
    // device path, and one that does not parse is a mistake to report.
    [[nodiscard]] static bool looksLikeUrl(const QString& text);
    // The URL text names, or nothing with why set to what is wrong with it.
    [[nodiscard]] static std::optional<NetworkUrl> parse(const QString& text, QString* why);
    // HOST:PORT as an operator would type it, brackets around an IPv6 address.
    [[nodiscard]] QString hostAndPort() const;
};
