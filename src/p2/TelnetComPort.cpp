/*
 * Runs the client's side of Telnet option negotiation and RFC 2217 line setting as a byte-driven
 * state machine with no socket of its own. start() sends the opening WILL and DO requests and
 * marks them as asked; receive() feeds each byte through m_parse, passing device bytes to the
 * caller, option verbs to negotiate() and finished subnegotiations to subnegotiated(). When the
 * server sends DO COM-PORT, sendSettings() sends the five line settings once, and each answer
 * either confirms its setting or records the first refusal. The parser's state lasts between
 * calls, so a command split across reads still parses.
 */
#include "TelnetComPort.h"

#include <QCoreApplication>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("TelnetComPort", text);
}

// Builds the byte string from unsigned values, so values above 127 need no cast at each call.
QByteArray bytes(std::initializer_list<std::uint8_t> list)
{
    QByteArray out;
    for (const std::uint8_t b : list)
        out.append(static_cast<char>(b));
    return out;
}

// Reads the byte as unsigned, so 0xFF compares equal to kIac instead of reading as -1.
std::uint8_t at(const QByteArray& b, qsizetype i)
{
    return static_cast<std::uint8_t>(b.at(i));
}

// What the server's answer sets, in the words of a line's settings.
QString answered(std::uint8_t command, const QByteArray& value)
{
    if (value.isEmpty())
        return tr("nothing");
    switch (command) {
    case TelnetComPort::kSetBaudRate: {
        if (value.size() < 4)
            return tr("a short baud rate");
        // Big-endian: the bytes 00 00 96 00 give 0x9600, which is 38400.
        const std::uint32_t baud = (std::uint32_t{at(value, 0)} << 24) |
                                   (std::uint32_t{at(value, 1)} << 16) |
                                   (std::uint32_t{at(value, 2)} << 8) | at(value, 3);
        return tr("%1 baud").arg(baud);
    }
    case TelnetComPort::kSetDataSize:
        return tr("%1 data bits").arg(at(value, 0));
    case TelnetComPort::kSetParity: {
        static const char* const names[] = {"none", "odd", "even", "mark", "space"};
        // Codes 1 to 5 index the names at p - 1, so kParityOdd (2) reads "odd"; any other code is
        // shown as its number.
        const std::uint8_t p = at(value, 0);
        return p >= 1 && p <= 5 ? tr("parity %1").arg(QLatin1String(names[p - 1]))
                                : tr("parity code %1").arg(p);
    }
    case TelnetComPort::kSetStopSize: {
        const std::uint8_t s = at(value, 0);
        // Codes 1, 2 and 3 read as 1, 2 and 1.5 stop bits; any other code is shown as its number.
        const QString stops = s == 1   ? QStringLiteral("1")
                              : s == 2 ? QStringLiteral("2")
                              : s == 3 ? QStringLiteral("1.5")
                                       : QStringLiteral("code %1").arg(s);
        return tr("%1 stop bits").arg(stops);
    }
    case TelnetComPort::kSetControl: {
        const std::uint8_t c = at(value, 0);
        const QString flow = c == 1   ? QStringLiteral("none")
                             : c == 2 ? QStringLiteral("XON/XOFF")
                             : c == 3 ? QStringLiteral("hardware")
                                      : QStringLiteral("code %1").arg(c);
        return tr("flow control %1").arg(flow);
    }
    default:
        // A command without wording of its own gives an empty string.
        return {};
    }
}

} // namespace

QByteArray TelnetComPort::start()
{
    // Each option is marked as asked because start sends WILL for all three; the server's DO then
    // counts as an answer and draws no second WILL.
    for (OptionState& option : m_options)
        option.askedLocal = true;
    // The server is asked to send binary and without go-ahead; COM-PORT is only ours.
    m_options[0].askedRemote = true;
    m_options[1].askedRemote = true;
    return bytes({kIac, kWill, kBinary, kIac, kDo, kBinary, kIac, kWill, kSuppressGoAhead, kIac,
                  kDo, kSuppressGoAhead, kIac, kWill, kComPort});
}

QByteArray TelnetComPort::escape(QByteArrayView data)
{
    QByteArray out;
    out.reserve(data.size() + 8);
    // Each 0xFF is followed by a second one: 41 FF 42 goes out as 41 FF FF 42.
    for (const char c : data) {
        out.append(c);
        if (static_cast<std::uint8_t>(c) == kIac)
            out.append(c);
    }
    return out;
}

QByteArray TelnetComPort::subnegotiation(std::uint8_t command, QByteArrayView value)
{
    QByteArray out = bytes({kIac, kSb, kComPort, command});
    // The value is escaped so a 0xFF inside it cannot be read as the IAC that starts the closing
    // IAC SE.
    out.append(escape(value));
    out.append(bytes({kIac, kSe}));
    return out;
}

bool TelnetComPort::settled() const
{
    // Not settled before the settings have gone out, nor after any refusal, even once every
    // setting is confirmed.
    if (!m_settingsSent || m_refusal)
        return false;
    for (const Setting& setting : m_settings) {
        if (!setting.confirmed)
            return false;
    }
    return true;
}

bool TelnetComPort::wanted(std::uint8_t option)
{
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

TelnetComPort::OptionState& TelnetComPort::state(std::uint8_t option)
{
    // Any option but BINARY and SUPPRESS-GO-AHEAD maps to the COM-PORT slot, so callers pass only
    // options that wanted() accepts.
    return m_options[option == kBinary ? 0 : option == kSuppressGoAhead ? 1 : 2];
}

void TelnetComPort::refuse(const QString& why)
{
    // Only the first refusal is kept; later ones leave its text as it is.
    if (!m_refusal)
        m_refusal = why;
}

void TelnetComPort::receive(QByteArrayView in, QByteArray& data, QByteArray& reply)
{
    for (const char c : in) {
        const auto b = static_cast<std::uint8_t>(c);
        switch (m_parse) {
        case Parse::Data:
            if (b == kIac)
                m_parse = Parse::Command;
            else
                data.append(c);
            break;
        case Parse::Command:
            if (b == kIac) {
                data.append(c); // a doubled 0xFF is one data byte
                m_parse = Parse::Data;
            } else if (b >= kWill && b <= kDont) {
                m_verb = b;
                m_parse = Parse::Option;
            } else if (b == kSb) {
                // Each SB starts a fresh body, so a new subnegotiation never carries over bytes
                // from the one before.
                m_sub.clear();
                m_parse = Parse::Sub;
            } else {
                m_parse = Parse::Data; // NOP, go-ahead, data mark and the like: nothing to do
            }
            break;
        case Parse::Option:
            negotiate(m_verb, b, reply);
            m_parse = Parse::Data;
            break;
        case Parse::Sub:
            if (b == kIac)
                m_parse = Parse::SubIac;
            else
                keepSub(c);
            break;
        case Parse::SubIac:
            if (b == kIac) {
                keepSub(c);
                m_parse = Parse::Sub;
            } else {
                // Any byte after an IAC inside a subnegotiation other than a second IAC closes it,
                // so what was kept is handled first.
                subnegotiated(reply);
                // IAC SE ends it; any other command ends it too and is taken as a command.
                m_parse = Parse::Data;
                if (b != kSe) {
                    const char command[] = {static_cast<char>(kIac), c};
                    // The IAC and its byte are fed back from the Data state, so a command such as
                    // IAC WILL cut into the subnegotiation is parsed as one; this recurses at most
                    // one level.
                    receive(QByteArrayView(command, 2), data, reply);
                }
            }
            break;
        }
    }
}

void TelnetComPort::keepSub(char c)
{
    // Every answer that matters is a few bytes long; a server that never ends its
    // subnegotiation must not make the client hold all it sends.
    if (m_sub.size() < kSubLimit)
        m_sub.append(c);
}

void TelnetComPort::negotiate(std::uint8_t verb, std::uint8_t option, QByteArray& reply)
{
    if (!wanted(option)) {
        // Whatever else the server offers or asks (echo, terminal type) is declined once.
        if (verb == kWill)
            reply.append(bytes({kIac, kDont, option}));
        else if (verb == kDo)
            reply.append(bytes({kIac, kWont, option}));
        return;
    }
    OptionState& s = state(option);
    switch (verb) {
    case kDo:
        // WILL goes back only when the DO is the server's own request; a DO that answers our WILL
        // draws nothing, so the two sides never echo each other.
        if (!s.local) {
            s.local = true;
            if (!s.askedLocal)
                reply.append(bytes({kIac, kWill, option}));
        }
        s.askedLocal = false;
        // Every DO COM-PORT reaches sendSettings, which sends the settings only the first time.
        if (option == kComPort)
            sendSettings(reply);
        break;
    case kDont:
        // Acts only on an option that is on or pending; WONT is sent only when turning off an
        // option that was on and not just asked for. Refusing SUPPRESS-GO-AHEAD records no
        // refusal.
        if (s.local || s.askedLocal) {
            if (s.local && !s.askedLocal)
                reply.append(bytes({kIac, kWont, option}));
            s.local = false;
            s.askedLocal = false;
            if (option == kComPort)
                refuse(tr("the server refused to let the line be set (it will not take "
                          "RFC 2217's COM-PORT option)"));
            else if (option == kBinary)
                refuse(tr("the server refused binary transmission from this side"));
        }
        break;
    case kWill:
        if (option == kComPort) {
            // Each WILL COM-PORT gets DONT, however often it comes.
            reply.append(bytes({kIac, kDont, option})); // the server's side of it is not ours
            break;
        }
        if (!s.remote) {
            s.remote = true;
            if (!s.askedRemote)
                reply.append(bytes({kIac, kDo, option}));
        }
        s.askedRemote = false;
        break;
    case kWont:
        // WONT COM-PORT changes nothing, since the server's side was never asked for.
        if (option == kComPort)
            break;
        if (s.remote || s.askedRemote) {
            if (s.remote && !s.askedRemote)
                reply.append(bytes({kIac, kDont, option}));
            s.remote = false;
            s.askedRemote = false;
            if (option == kBinary)
                refuse(tr("the server refused binary transmission to this side"));
        }
        break;
    default:
        break;
    }
}

void TelnetComPort::sendSettings(QByteArray& reply)
{
    if (m_settingsSent)
        return;
    // Flagged before building, so later DO COM-PORT messages never send the settings twice.
    m_settingsSent = true;
    m_settings = {{
        {kSetBaudRate, bytes({0x00, 0x00, 0x96, 0x00}), false}, // 38400
        {kSetDataSize, bytes({kDataSize}), false},
        {kSetParity, bytes({kParityOdd}), false},
        {kSetStopSize, bytes({kStopSize2}), false},
        {kSetControl, bytes({kNoFlowControl}), false},
    }};
    // All five subnegotiations go out together in the same reply.
    for (const Setting& setting : m_settings)
        reply.append(subnegotiation(setting.command, setting.value));
}

void TelnetComPort::subnegotiated(QByteArray& reply)
{
    Q_UNUSED(reply);
    // Only the server's answers to the settings matter; its notifications (line and modem
    // state) and anything else are passed over.
    if (m_sub.size() < 2 || at(m_sub, 0) != kComPort)
        return;
    const std::uint8_t command = at(m_sub, 1);
    // Only answers, a setting's command plus 100, are looked at: 101 answers kSetBaudRate. Before
    // sendSettings every setting's command is 0, so no answer above 100 can match.
    if (command <= kServerOffset)
        return;
    for (Setting& setting : m_settings) {
        if (setting.command + kServerOffset != command)
            continue;
        const QByteArray value = m_sub.mid(2);
        // The answer must equal the value asked for byte for byte; any other value, for example
        // another baud rate, records a refusal that names both.
        if (value == setting.value)
            setting.confirmed = true;
        else
            refuse(tr("the server refused the line setting: asked for %1, it answered %2")
                       .arg(answered(setting.command, setting.value),
                            answered(setting.command, value)));
    }
}
