#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

// The client's side of a Telnet connection to a network serial server that lets it set the
// remote line (RFC 2217's COM-PORT option, on Telnet as RFCs 854, 855, 856 and 858 give
// it). It knows no sockets: bytes from the server go in, and out come the device's bytes
// and the answers to send back. Every 0xFF of the device's data travels doubled, and the
// server's commands and subnegotiations never reach the device's bytes, however the
// stream is cut into reads.
class TelnetComPort
{
public:
    // Telnet commands (RFC 854) and options (RFCs 856, 858, 2217).
    static constexpr std::uint8_t kSe = 240;
    static constexpr std::uint8_t kSb = 250;
    static constexpr std::uint8_t kWill = 251;
    static constexpr std::uint8_t kWont = 252;
    static constexpr std::uint8_t kDo = 253;
    static constexpr std::uint8_t kDont = 254;
    static constexpr std::uint8_t kIac = 255;
    static constexpr std::uint8_t kBinary = 0;
    static constexpr std::uint8_t kSuppressGoAhead = 3;
    static constexpr std::uint8_t kComPort = 44;
    // COM-PORT-OPTION commands, client to server; the server answers each with 100 more.
    static constexpr std::uint8_t kSetBaudRate = 1;
    static constexpr std::uint8_t kSetDataSize = 2;
    static constexpr std::uint8_t kSetParity = 3;
    static constexpr std::uint8_t kSetStopSize = 4;
    static constexpr std::uint8_t kSetControl = 5;
    static constexpr std::uint8_t kServerOffset = 100;

    // The device's line: 38400 baud, 8 data bits, odd parity, 2 stop bits, no flow control.
    static constexpr std::uint32_t kBaudRate = 38400;
    static constexpr std::uint8_t kDataSize = 8;
    static constexpr std::uint8_t kParityOdd = 2;
    static constexpr std::uint8_t kStopSize2 = 2;
    static constexpr std::uint8_t kNoFlowControl = 1;

    // What the client asks for as soon as the connection stands: binary both ways,
    // no go-ahead both ways, and the COM-PORT option.
    [[nodiscard]] QByteArray start();

    // Takes in bytes from the server: the device's bytes are appended to data, the answers
    // owed to the server to reply.
    void receive(QByteArrayView bytes, QByteArray& data, QByteArray& reply);

    // The device's bytes as they go on the connection: every 0xFF doubled.
    [[nodiscard]] static QByteArray escape(QByteArrayView bytes);

    // True once the server has confirmed every line setting.
    [[nodiscard]] bool settled() const;
    // Why the line cannot be used, once the server has refused the option or answered a
    // setting other than the one asked for; nothing while all is well so far.
    [[nodiscard]] const std::optional<QString>& refusal() const { return m_refusal; }

    // The subnegotiation that sets one line setting: IAC SB COM-PORT command value IAC SE.
    [[nodiscard]] static QByteArray subnegotiation(std::uint8_t command, QByteArrayView value);

private:
    enum class Parse
    {
        Data,
        Command, // after IAC
        Option,  // after IAC WILL, WONT, DO or DONT
        Sub,     // inside IAC SB ...
        SubIac,  // an IAC inside a subnegotiation
    };
    struct OptionState
    {
        bool local = false;  // we do it (WILL acknowledged by DO)
        bool remote = false; // the server does it (DO acknowledged by WILL)
        bool askedLocal = false;
        bool askedRemote = false;
    };
    // One setting asked for and what the server said to it.
    struct Setting
    {
        std::uint8_t command;
        QByteArray value;
        bool confirmed = false;
    };

    static constexpr qsizetype kSubLimit = 64; // bytes of one subnegotiation kept

    void keepSub(char c);
    void negotiate(std::uint8_t verb, std::uint8_t option, QByteArray& reply);
    void subnegotiated(QByteArray& reply);
    void sendSettings(QByteArray& reply);
    [[nodiscard]] static bool wanted(std::uint8_t option);
    OptionState& state(std::uint8_t option);
    void refuse(const QString& why);

    Parse m_parse = Parse::Data;
    std::uint8_t m_verb = 0;
    QByteArray m_sub;
    std::array<OptionState, 3> m_options{}; // BINARY, SUPPRESS-GO-AHEAD, COM-PORT
    std::array<Setting, 5> m_settings{};
    bool m_settingsSent = false;
    std::optional<QString> m_refusal;
};
