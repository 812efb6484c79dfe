/*
 * Reads one IPv4 packet's header into a record and decides whether the filter rules admit it.
 * DecodePacket writes the addresses as text first, because the address rule compares text, and
 * then applies the port rule to TCP and UDP. The formatting helpers build each text in a stack
 * buffer and copy it into the record's fixed storage, so nothing is carried from one packet to the
 * next except through `out`.
 */
#include "capture/PacketDecode.h"

#include <algorithm>
#include <charconv>
#include <climits>

template <size_t N>
void SmallText<N>::assign(std::string_view text)
{
    // Longer text is cut to N characters without notice. Bytes past `length` keep whatever an
    // earlier text left there, so read through view().
    length = uint8_t(std::min(text.size(), N));
    std::copy_n(text.data(), length, chars.data());
}
// The body of assign() is in this file, so a size used elsewhere needs its instantiation here to
// link.
template struct SmallText<8>;
template struct SmallText<16>;
template struct SmallText<24>;

int ParsePortField(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    // Clamping after each digit keeps the next multiplication within range: "99999999999" stays at
    // 2147483647, and its negative still fits an int.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), INT_MAX);
    return int(negative ? -value : value);
}

std::string_view ProtocolName(unsigned number)
{
    switch (number) {
    case 0: return "IP ";
    case 1: return "ICMP";
    case 2: return "IGMP";
    case 3: return "GGP ";
    case 6: return "TCP ";
    case 12: return "PUP ";
    case 17: return "UDP ";
    case 22: return "IDP ";
    case 77: return "NP ";
    case 255: return "RAW ";
    default: return "";
    }
}

CounterKind CounterOf(uint8_t protocol)
{
    switch (protocol) {
    case 6: return CounterKind::Tcp;
    case 17: return CounterKind::Udp;
    case 1: return CounterKind::Icmp;
    case 2: return CounterKind::Igmp;
    default: return CounterKind::None;
    }
}

namespace {

constexpr size_t kMinHeader = 20;

void Dotted(const uint8_t *address, SmallText<16> &out)
{
    // At most "255.255.255.255": 15 characters.
    char buffer[16];
    size_t n = 0;
    for (int i = 0; i < 4; ++i) {
        if (i)
            buffer[n++] = '.';
        // Leading zeros are left out but inner ones stay: 105 gives '1', then 105 / 10 % 10 = '0',
        // then '5'.
        const unsigned v = address[i];
        if (v >= 100)
            buffer[n++] = char('0' + v / 100);
        if (v >= 10)
            buffer[n++] = char('0' + v / 10 % 10);
        buffer[n++] = char('0' + v % 10);
    }
    out.assign({buffer, n});
}

void Decimal(unsigned value, SmallText<8> &out)
{
    char buffer[8];
    char *end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.assign({buffer, size_t(end - buffer)});
}

bool ProtocolAllowed(FilterSnapshot::Protocol rule, uint8_t protocol)
{
    using P = FilterSnapshot::Protocol;
    switch (rule) {
    case P::All: return true;
    case P::Tcp: return protocol == 6;
    case P::Udp: return protocol == 17;
    case P::Icmp: return protocol == 1;
    case P::Igmp: return protocol == 2;
    }
    return true;
}

bool AddressAllowed(const FilterSnapshot &rules, const DecodedPacket &p)
{
    using A = FilterSnapshot::Address;
    switch (rules.address) {
    case A::All: return true;
    case A::Source: return rules.sourceAddress == p.sourceAddress.view();
    case A::Destination: return rules.destinationAddress == p.destinationAddress.view();
    }
    return true;
}

// ports < 0: the packet has no readable ports; only "all ports" lets it through.
bool PortsAllowed(const FilterSnapshot &rules, int sourcePort, int destinationPort)
{
    using P = FilterSnapshot::Port;
    switch (rules.port) {
    case P::All: return true;
    // Unknown ports arrive as -1; without the sign test a rule of -1 would match them.
    case P::Source: return sourcePort >= 0 && rules.sourcePort == sourcePort;
    case P::Destination: return destinationPort >= 0 && rules.destinationPort == destinationPort;
    }
    return true;
}

}  // namespace

DecodeResult DecodePacket(const uint8_t *bytes, size_t length, const FilterSnapshot &rules, DecodedPacket &out)
{
    // Twenty bytes reach to the end of the destination address, so the fixed fields below need no
    // further length checks. A dropped packet leaves `out` untouched.
    if (bytes == nullptr || length < kMinHeader || (bytes[0] >> 4) != 4)
        return DecodeResult::Dropped;

    out.protocol = bytes[9];
    out.protocolName = ProtocolName(out.protocol);
    Dotted(bytes + 12, out.sourceAddress);
    Dotted(bytes + 16, out.destinationAddress);
    // The length the header claims, also when that is less than the 20 bytes every header has
    // (as tcpdump's "bad-hlen" shows it): such a packet is listed, but where its TCP or UDP
    // header would begin is unknown.
    out.headerLength = (bytes[0] & 0x0F) * 4;
    // A reused `out` could still hold an earlier packet's ports.
    out.sourcePort.clear();
    out.destinationPort.clear();

    bool pass = ProtocolAllowed(rules.protocol, out.protocol) && AddressAllowed(rules, out);
    if (out.protocol == 6 || out.protocol == 17) {
        const size_t h = size_t(out.headerLength);
        // Only the first fragment (offset 0) carries the TCP or UDP header; a later one's bytes
        // after the IP header are payload, so its ports are unknown.
        const bool laterFragment = (((bytes[6] & 0x1F) << 8) | bytes[7]) != 0;
        // With a 20-byte header, the two ports take bytes 20 to 23, so at least 24 bytes are
        // needed.
        const bool hasPorts = !laterFragment && h >= kMinHeader && h + 4 <= length;
        const int source = hasPorts ? (bytes[h] << 8) | bytes[h + 1] : -1;
        const int destination = hasPorts ? (bytes[h + 2] << 8) | bytes[h + 3] : -1;
        pass = pass && PortsAllowed(rules, source, destination);
        // A rejected packet keeps empty port texts even when its ports were readable.
        if (pass && hasPorts) {
            Decimal(unsigned(source), out.sourcePort);
            Decimal(unsigned(destination), out.destinationPort);
        }
    }
    return pass ? DecodeResult::Passed : DecodeResult::Rejected;
}
