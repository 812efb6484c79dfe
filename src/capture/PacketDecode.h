// Decoding of one captured IPv4 packet and the page's three filter rules. Qt-free and pure, so
// the capture thread runs it per packet and tests and the fuzzer drive it over plain bytes.
//
// Captured bytes are outside data: nothing here reads past the received length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What the rule radio buttons and the four filter fields say, as the user-interface thread
// published it. Immutable once published: the capture thread only ever reads a whole snapshot.
struct FilterSnapshot {
    enum class Protocol { All, Tcp, Udp, Icmp, Igmp };
    enum class Address { All, Source, Destination };
    enum class Port { All, Source, Destination };

    Protocol protocol = Protocol::All;
    Address address = Address::All;
    Port port = Port::All;
    int sourcePort = 0;              // its field read as a signed decimal; empty reads 0
    int destinationPort = 0;         // likewise
    std::string sourceAddress;       // the text of its address control ("" when empty)
    std::string destinationAddress;  // likewise
};

// A filter field read the way a C program reads a number: leading blanks, an optional sign,
// then digits up to the first non-digit; nothing readable gives 0. Saturates instead of
// overflowing, so a long run of digits never equals a real port.
int ParsePortField(std::string_view text);

// A short text in a fixed buffer: the per-packet fields need no allocation.
template <size_t N>
struct SmallText {
    std::array<char, N> chars{};
    uint8_t length = 0;

    std::string_view view() const { return {chars.data(), length}; }
    void assign(std::string_view text);
    void clear() { length = 0; }
};

struct DecodedPacket {
    uint8_t protocol = 0;
    std::string_view protocolName;  // from ProtocolName: static text, trailing blank included
    SmallText<16> sourceAddress, destinationAddress;
    SmallText<8> sourcePort, destinationPort;  // empty for protocols without ports
    int headerLength = 0;                      // as the header's length field claims (0 to 60), even beyond the packet
};

enum class DecodeResult {
    Dropped,   // not a readable IPv4 packet: never listed, never counted
    Rejected,  // a filter rule refuses it
    Passed,
};

// The protocol name table; "" for a number that is not in it.
std::string_view ProtocolName(unsigned number);

// Reads the header fields into `out` and applies the rules. A packet shorter than 20 bytes or
// of another IP version is dropped. When the header length is under 20 (a length field under 5)
// or runs past the packet, a TCP or UDP packet has no 4 bytes of ports after its
// header, or it is a fragment other than the first (a non-zero offset), its ports are unknown:
// the port texts stay empty and every port rule except "all ports" rejects it.
DecodeResult DecodePacket(const uint8_t *bytes, size_t length, const FilterSnapshot &rules, DecodedPacket &out);

// The per-protocol counter a listed packet adds to, besides the total.
enum class CounterKind { None, Tcp, Udp, Icmp, Igmp };
CounterKind CounterOf(uint8_t protocol);
