// Feeds arbitrary bytes from a network serial server, cut into arbitrary reads, to the
// client's Telnet COM-PORT codec. A server can send anything (a wrong protocol, a broken
// subnegotiation, endless option changes), so the codec must neither crash nor grow without
// bound, and how the bytes happen to be split into reads must not change the device's bytes,
// the answers owed to the server or whether the line is settled. The device's own bytes,
// escaped as they travel, come out exactly as they went in.
#include "TelnetComPort.h"

#include <QByteArray>
#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

namespace {

void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "telnet invariant broken: %s\n", what);
        std::abort();
    }
}

struct Outcome
{
    QByteArray data;
    QByteArray reply;
    bool settled = false;
    bool refused = false;
};

Outcome whole(const QByteArray& stream, bool started)
{
    TelnetComPort codec;
    if (started)
        (void)codec.start();
    Outcome out;
    codec.receive(stream, out.data, out.reply);
    out.settled = codec.settled();
    out.refused = codec.refusal().has_value();
    return out;
}

Outcome inReads(const QByteArray& stream, bool started, FuzzedDataProvider& data)
{
    TelnetComPort codec;
    if (started)
        (void)codec.start();
    Outcome out;
    qsizetype at = 0;
    while (at < stream.size()) {
        qsizetype size = stream.size() - at;
        if (data.remaining_bytes() > 0)
            size = std::min<qsizetype>(size, data.ConsumeIntegralInRange(0, 64));
        codec.receive(QByteArrayView(stream).sliced(at, size), out.data, out.reply);
        at += size;
    }
    out.settled = codec.settled();
    out.refused = codec.refusal().has_value();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    FuzzedDataProvider data(bytes, size);
    const bool started = data.ConsumeBool();
    const bool deviceBytesOnly = data.ConsumeBool();
    const std::string taken = data.ConsumeBytesAsString(
        data.ConsumeIntegralInRange<std::size_t>(0, data.remaining_bytes()));
    const QByteArray payload(taken.data(), static_cast<qsizetype>(taken.size()));
    // Either the device's bytes as the server passes them on, or anything a server may send.
    const QByteArray stream = deviceBytesOnly ? TelnetComPort::escape(payload) : payload;

    const Outcome once = whole(stream, started);
    const Outcome cut = inReads(stream, started, data);
    require(cut.data == once.data, "the device's bytes depend on how the stream was read");
    require(cut.reply == once.reply, "the answers to the server depend on the reads");
    require(cut.settled == once.settled && cut.refused == once.refused,
            "the line's state depends on the reads");
    require(once.data.size() <= stream.size(), "more device bytes than bytes received");
    // Every answer is a short negotiation or a line setting: a handful per received byte.
    require(once.reply.size() <= 64 + 3 * stream.size(), "answers out of proportion");
    if (deviceBytesOnly) {
        require(once.data == payload, "the device's bytes did not come through unchanged");
        require(once.reply.isEmpty(), "data alone asked for an answer");
    }
    return 0;
}
