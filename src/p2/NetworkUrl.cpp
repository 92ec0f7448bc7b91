/*
 * Parses and prints network-port names. parse() works through the text from left to right: the
 * part before "://" picks the kind, and a leading bracket marks an IPv6 literal. Otherwise the
 * last colon splits host from port, and the host must be a dotted IPv4 address or a host name. The
 * port must be plain digits from 1 to 65535. Every refusal goes through one lambda, which fills
 * why, when given, with a message that quotes the text and shows how to write it.
 */
#include "NetworkUrl.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QRegularExpression>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("NetworkUrl", text);
}

// A host name: labels of letters, digits and hyphens (and the underscore some local names
// carry), separated by dots.
bool isHostName(const QString& host)
{
    // Each label starts and ends with a letter, digit or underscore, with hyphens allowed only
    // inside it. One trailing dot is allowed, and the size check caps the whole name at 253
    // characters.
    static const QRegularExpression name(
        QStringLiteral("^[A-Za-z0-9_]([A-Za-z0-9_-]*[A-Za-z0-9_])?"
                       "(\\.[A-Za-z0-9_]([A-Za-z0-9_-]*[A-Za-z0-9_])?)*\\.?$"));
    return host.size() <= 253 && name.match(host).hasMatch();
}

bool looksNumeric(const QString& host)
{
    static const QRegularExpression digitsAndDots(QStringLiteral("^[0-9.]+$"));
    return digitsAndDots.match(host).hasMatch();
}

} // namespace

bool NetworkUrl::looksLikeUrl(const QString& text)
{
    return text.contains(QLatin1String("://"));
}

std::optional<NetworkUrl> NetworkUrl::parse(const QString& text, QString* why)
{
    const auto fail = [why](const QString& reason) -> std::optional<NetworkUrl> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    const qsizetype schemeEnd = text.indexOf(QLatin1String("://"));
    if (schemeEnd < 0)
        return fail(tr("\"%1\" is no network port: write rfc2217://HOST:PORT or "
                       "socket://HOST:PORT")
                        .arg(text));
    const QString scheme = text.left(schemeEnd).toLower();
    NetworkUrl url;
    if (scheme == QLatin1String("rfc2217"))
        url.kind = Kind::Rfc2217;
    else if (scheme == QLatin1String("socket"))
        url.kind = Kind::Socket;
    else
        return fail(tr("\"%1\": unknown kind of network port \"%2\"; write rfc2217://HOST:PORT "
                       "(the program sets the line) or socket://HOST:PORT (raw TCP)")
                        .arg(text, text.left(schemeEnd)));

    const QString rest = text.mid(schemeEnd + 3);
    QString host;
    QString portText;
    // In [::1]:4000 the host becomes ::1 and the port text 4000; the brackets are stripped, and
    // what remains must parse as IPv6.
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return fail(tr("\"%1\": the IPv6 address has no closing bracket").arg(text));
        host = rest.mid(1, close - 1);
        const QHostAddress address(host);
        if (host.isEmpty() || address.protocol() != QAbstractSocket::IPv6Protocol)
            return fail(tr("\"%1\": \"%2\" in brackets is not an IPv6 address").arg(text, host));
        const QString after = rest.mid(close + 1);
        if (!after.startsWith(QLatin1Char(':')))
            return fail(tr("\"%1\": no port number after the host; write %2://[%3]:PORT")
                            .arg(text, scheme, host));
        portText = after.mid(1);
    } else {
        // The last colon splits the text, so example.com:4000 gives host example.com. A host that
        // still contains a colon is an unbracketed IPv6 address and is refused.
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            return fail(tr("\"%1\": no port number after the host; write %2://HOST:PORT")
                            .arg(text, scheme));
        host = rest.left(colon);
        portText = rest.mid(colon + 1);
        if (host.contains(QLatin1Char(':')))
            return fail(tr("\"%1\": an IPv6 address goes in brackets, as in %2://[::1]:PORT")
                            .arg(text, scheme));
        if (host.isEmpty())
            return fail(tr("\"%1\": no host before the port number; write %2://HOST:PORT")
                            .arg(text, scheme));
        if (looksNumeric(host)) {
            if (QHostAddress(host).protocol() != QAbstractSocket::IPv4Protocol)
                return fail(tr("\"%1\": \"%2\" is not an IPv4 address").arg(text, host));
        } else if (!isHostName(host)) {
            return fail(tr("\"%1\": \"%2\" is not a host name").arg(text, host));
        }
    }

    if (portText.isEmpty())
        return fail(tr("\"%1\": no port number after the host").arg(text));
    // The digits-only check runs before toUInt, so signs, spaces and trailing text such as 4000/x
    // are refused. Leading zeros pass, so 04000 gives 4000.
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(portText).hasMatch())
        return fail(tr("\"%1\": the port \"%2\" is not a number from 1 to 65535 (nothing may "
                       "follow it)")
                        .arg(text, portText));
    bool ok = false;
    const uint port = portText.toUInt(&ok);
    // A digit string too long for uint clears ok; 0 and 65536 fail the range check.
    if (!ok || port < 1 || port > 65535)
        return fail(tr("\"%1\": the port %2 is not a number from 1 to 65535").arg(text, portText));

    url.host = host;
    url.port = static_cast<quint16>(port);
    return url;
}

QString NetworkUrl::hostAndPort() const
{
    // A colon in the host can only come from an IPv6 literal, which regains its brackets: host ::1
    // with port 4000 prints [::1]:4000.
    const bool v6 = host.contains(QLatin1Char(':'));
    return (v6 ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2")).arg(host).arg(port);
}
