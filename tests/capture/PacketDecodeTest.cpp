// Decoding, the filter rules and the link headers over packets built byte by byte.
#include <gtest/gtest.h>
#include <ostream>

#include "PacketBytes.h"
#include "capture/LinkHeader.h"
#include "capture/PacketDecode.h"
#include "capture/PacketRow.h"

namespace {

using Rules = FilterSnapshot;

// One packet and what decoding it without any filter rule must give. Rows that expect Dropped
// leave the texts empty and the header length 0, because the test returns before it compares them.
struct DecodeCase {
    const char *name;
    Ipv4Fields fields;
    DecodeResult result;
    const char *protocolName;
    const char *sourcePort;
    const char *destinationPort;
    int headerLength;
};

// A failing row prints as its name, not as raw bytes.
void PrintTo(const DecodeCase &c, std::ostream *os)
{
    *os << c.name;
}

// The defaults give a well-formed packet with a 20-byte header. A total of 0 leaves the size to
// Ipv4Packet, which then makes 28 bytes, as the "/20/28/" in the record line tests shows.
Ipv4Fields Fields(uint8_t protocol, int ihl = 5, size_t total = 0)
{
    Ipv4Fields s;
    s.protocol = protocol;
    s.ihl = ihl;
    s.totalLength = total;
    return s;
}

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, FieldsAndResult)
{
    const DecodeCase &c = GetParam();
    const Bytes packet = Ipv4Packet(c.fields);
    DecodedPacket out;
    // The result is asserted, not just expected: if it differs, the fields in `out` say nothing
    // worth comparing.
    ASSERT_EQ(DecodePacket(packet.data(), packet.size(), Rules{}, out), c.result);
    if (c.result == DecodeResult::Dropped)
        return;
    // Names are compared with their padding: "TCP " and "UDP " carry a blank to fill the four
    // characters of "ICMP". A protocol without a name, such as 41, gives an empty text.
    EXPECT_EQ(out.protocolName, c.protocolName);
    EXPECT_EQ(out.sourcePort.view(), c.sourcePort);
    EXPECT_EQ(out.destinationPort.view(), c.destinationPort);
    EXPECT_EQ(out.headerLength, c.headerLength);
    // The addresses are the same in every passing row, also where the IHL is 0 or 15: they sit at
    // fixed offsets 12 and 16 of an IPv4 header, so a wrong header length must not move them.
    EXPECT_EQ(out.sourceAddress.view(), "192.168.1.5");
    EXPECT_EQ(out.destinationAddress.view(), "192.168.1.1");
}

// Protocol and IHL stay those of the passing TCP row, so the version is the one thing that can get
// this packet dropped.
Ipv4Fields Version6()
{
    Ipv4Fields s = Fields(6);
    s.version = 6;
    return s;
}

// An IHL under 5 claims less than the 20 bytes every header has; the header is still laid out
// as 20, with ports after it that must not be read.
Ipv4Fields ShortHeaderField(uint8_t protocol, int ihl)
{
    Ipv4Fields s = Fields(protocol, ihl);
    s.headerBytes = 20;
    return s;
}

// A fragment's flags and offset; its bytes after the header still look like ports 1042 and 80.
Ipv4Fields Fragment(uint8_t protocol, uint16_t flagsAndOffset)
{
    Ipv4Fields s = Fields(protocol);
    // The top three bits are flags and the low 13 are the offset in units of 8 bytes. 0x2000 means
    // more fragments follow, 0x4000 means don't fragment, and 185 stands for byte 1480 of the
    // original payload.
    s.fragment = flagsAndOffset;
    return s;
}

Ipv4Fields HeaderPastPacket()
{
    return Fields(6, 15, 40);
}  // IHL says 60 bytes, 40 received
Ipv4Fields PortsCutShort()
{
    // Two bytes are enough for the source port but not for both, and the rows expect both texts
    // empty, not the source port alone.
    return Fields(17, 5, 22);
}  // only two bytes after the header

// Two things drop a packet here: fewer than 20 bytes and a version other than 4. A wrong IHL still
// passes, with the claimed length reported (4 gives 16, 15 gives 60) and no ports. Ports also need
// fragment offset 0, so 0x2000 alone keeps them while 0x2000 | 185 loses them. 0x1000 sets only
// the highest offset bit and catches a mask that is too narrow; 0x4000 is a flag and must not
// count as an offset.
INSTANTIATE_TEST_SUITE_P(
    Packets, Decode,
    testing::Values(
        DecodeCase{"Tcp", Fields(6), DecodeResult::Passed, "TCP ", "1042", "80", 20},
        DecodeCase{"Udp", Fields(17), DecodeResult::Passed, "UDP ", "1042", "80", 20},
        DecodeCase{"Icmp", Fields(1), DecodeResult::Passed, "ICMP", "", "", 20},
        DecodeCase{"Igmp", Fields(2), DecodeResult::Passed, "IGMP", "", "", 20},
        DecodeCase{"Protocol41", Fields(41), DecodeResult::Passed, "", "", "", 20},
        DecodeCase{"RawNamed", Fields(255), DecodeResult::Passed, "RAW ", "", "", 20},
        DecodeCase{"Header24PortsAt24And26", Fields(6, 6), DecodeResult::Passed, "TCP ", "1042", "80", 24},
        DecodeCase{"NineteenBytes", Fields(6, 5, 19), DecodeResult::Dropped, "", "", "", 0},
        DecodeCase{"NotVersion4", Version6(), DecodeResult::Dropped, "", "", "", 0},
        DecodeCase{"LengthField4", ShortHeaderField(17, 4), DecodeResult::Passed, "UDP ", "", "", 16},
        DecodeCase{"LengthField3", ShortHeaderField(6, 3), DecodeResult::Passed, "TCP ", "", "", 12},
        DecodeCase{"LengthField0", ShortHeaderField(6, 0), DecodeResult::Passed, "TCP ", "", "", 0},
        DecodeCase{"LengthField4Icmp", ShortHeaderField(1, 4), DecodeResult::Passed, "ICMP", "", "", 16},
        DecodeCase{"HeaderBeyondPacket", HeaderPastPacket(), DecodeResult::Passed, "TCP ", "", "", 60},
        DecodeCase{"PortsCutShort", PortsCutShort(), DecodeResult::Passed, "UDP ", "", "", 20},
        DecodeCase{"ExactlyTheHeader", Fields(17, 5, 20), DecodeResult::Passed, "UDP ", "", "", 20},
        DecodeCase{"FirstFragmentHasPorts", Fragment(17, 0x2000), DecodeResult::Passed, "UDP ", "1042", "80", 20},
        DecodeCase{"NonFirstFragmentHasNone", Fragment(17, 0x2000 | 185), DecodeResult::Passed, "UDP ", "", "", 20},
        DecodeCase{"LastFragmentHasNone", Fragment(6, 370), DecodeResult::Passed, "TCP ", "", "", 20},
        DecodeCase{"OffsetInItsHighBits", Fragment(6, 0x1000), DecodeResult::Passed, "TCP ", "", "", 20},
        DecodeCase{"DontFragmentIsNoFragment", Fragment(6, 0x4000), DecodeResult::Passed, "TCP ", "1042", "80", 20}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DecodeBounds, NeverReadsPastTheLengthGiven)
{
    // The bytes after `length` would make ports readable; they must be ignored.
    const Bytes packet = Ipv4Packet(Fields(6, 5, 40));
    DecodedPacket out;
    // The buffer really holds 40 bytes and its header says 40, but only 22 are offered. Reading on
    // to byte 24 would not crash; it would show up as port texts that should be empty.
    ASSERT_EQ(DecodePacket(packet.data(), 22, Rules{}, out), DecodeResult::Passed);
    EXPECT_EQ(out.sourcePort.view(), "");
    // With a null pointer the length has to be checked before the first byte is touched.
    EXPECT_EQ(DecodePacket(nullptr, 0, Rules{}, out), DecodeResult::Dropped);
}

// A filter, a packet and whether the packet gets into the list. `listed` being false means that
// the rule refused a packet which decoded properly.
struct RuleCase {
    const char *name;
    Rules rules;
    Ipv4Fields fields;
    bool listed;
};

// A failing row prints as its name, not as raw bytes.
void PrintTo(const RuleCase &c, std::ostream *os)
{
    *os << c.name;
}

// `port` picks which of the two numbers is compared; the other is ignored. DestinationPort80
// leaves the source at 0 and still lists a packet from port 1042.
Rules PortRule(Rules::Port port, int source, int destination)
{
    Rules r;
    r.port = port;
    r.sourcePort = source;
    r.destinationPort = destination;
    return r;
}

Rules AddressRule(Rules::Address address, std::string source, std::string destination)
{
    Rules r;
    r.address = address;
    r.sourceAddress = std::move(source);
    r.destinationAddress = std::move(destination);
    return r;
}

// The other rules keep their defaults, which let everything through, so a refusal can come from
// the protocol alone.
Rules ProtocolRule(Rules::Protocol protocol)
{
    Rules r;
    r.protocol = protocol;
    return r;
}

// Changes the source port and leaves the destination at its default. For ICMP and protocol 41 the
// number has no effect on the result, as those have no ports to compare.
Ipv4Fields From(uint8_t protocol, int sourcePort)
{
    Ipv4Fields s = Fields(protocol);
    s.sourcePort = sourcePort;
    return s;
}

class RuleTable : public testing::TestWithParam<RuleCase> {};

TEST_P(RuleTable, ListedOrNot)
{
    const RuleCase &c = GetParam();
    const Bytes packet = Ipv4Packet(c.fields);
    DecodedPacket out;
    const DecodeResult result = DecodePacket(packet.data(), packet.size(), c.rules, out);
    EXPECT_EQ(result == DecodeResult::Passed, c.listed);
    // Without this a packet dropped as malformed would satisfy a row that expects a refusal, and
    // the rule would go untested.
    EXPECT_NE(result, DecodeResult::Dropped);
}

using P = Rules::Port;
using A = Rules::Address;
using Pr = Rules::Protocol;
// An empty port field parses to 0, and 0 is compared like any other port: such a rule refuses
// ports 1042 and 80 and takes a packet that really comes from port 0.
const int kEmpty = ParsePortField("");

// A port rule judges TCP and UDP only, so ICMP and protocol 41 pass it. A TCP or UDP packet whose
// ports can't be read fails it, even when the rule asks for port 0: unreadable is not the same as
// 0. That covers cut packets, short or overlong headers and later fragments, where the bytes after
// the header look like 1042 and 80 but must not match. With P::All the same packets are listed.
INSTANTIATE_TEST_SUITE_P(
    Rules, RuleTable,
    testing::Values(
        RuleCase{"SourcePort80TcpFrom80", PortRule(P::Source, 80, 0), From(6, 80), true},
        RuleCase{"SourcePort80UdpFrom80", PortRule(P::Source, 80, 0), From(17, 80), true},
        RuleCase{"SourcePort80TcpFrom1042", PortRule(P::Source, 80, 0), From(6, 1042), false},
        RuleCase{"SourcePort80IcmpPasses", PortRule(P::Source, 80, 0), From(1, 0), true},
        RuleCase{"SourcePort80Protocol41Passes", PortRule(P::Source, 80, 0), From(41, 0), true},
        RuleCase{"EmptySourceFieldRejectsTcp", PortRule(P::Source, kEmpty, 0), From(6, 1042), false},
        RuleCase{"EmptySourceFieldRejectsUdp", PortRule(P::Source, kEmpty, 0), From(17, 80), false},
        RuleCase{"EmptySourceFieldTakesPort0", PortRule(P::Source, kEmpty, 0), From(6, 0), true},
        RuleCase{"DestinationPort80", PortRule(P::Destination, 0, 80), Fields(6), true},
        RuleCase{"DestinationPort81", PortRule(P::Destination, 0, 81), Fields(17), false},
        RuleCase{"PortRuleOnCutPorts", PortRule(P::Source, 0, 0), PortsCutShort(), false},
        RuleCase{"PortRuleOnHeaderBeyond", PortRule(P::Destination, 0, 0), HeaderPastPacket(), false},
        RuleCase{"AllPortsOnCutPorts", PortRule(P::All, 0, 0), PortsCutShort(), true},
        RuleCase{"SourcePortOnALaterFragment", PortRule(P::Source, 1042, 0), Fragment(17, 185), false},
        RuleCase{"DestinationPortOnALaterFragment", PortRule(P::Destination, 0, 80), Fragment(6, 185), false},
        RuleCase{"PortRuleOnAShortHeader", PortRule(P::Source, 1042, 0), ShortHeaderField(17, 4), false},
        RuleCase{"AllPortsOnAShortHeader", PortRule(P::All, 0, 0), ShortHeaderField(17, 4), true},
        RuleCase{"AllPortsOnALaterFragment", PortRule(P::All, 0, 0), Fragment(17, 185), true},
        RuleCase{"SourcePortOnAFirstFragment", PortRule(P::Source, 1042, 0), Fragment(17, 0x2000), true},
        RuleCase{"SourceAddressEqual", AddressRule(A::Source, "192.168.1.5", ""), Fields(6), true},
        RuleCase{"SourceAddressOther", AddressRule(A::Source, "192.168.1.50", ""), Fields(6), false},
        RuleCase{"SourceAddressEmptyControl", AddressRule(A::Source, "", ""), Fields(1), false},
        RuleCase{"DestinationAddressEqual", AddressRule(A::Destination, "", "192.168.1.1"), Fields(2), true},
        RuleCase{"DestinationAddressIsNotSource", AddressRule(A::Destination, "", "192.168.1.5"), Fields(17), false},
        RuleCase{"OnlyTcpTakesTcp", ProtocolRule(Pr::Tcp), Fields(6), true},
        RuleCase{"OnlyTcpRefusesUdp", ProtocolRule(Pr::Tcp), Fields(17), false},
        RuleCase{"OnlyUdpTakesUdp", ProtocolRule(Pr::Udp), Fields(17), true},
        RuleCase{"OnlyUdpRefusesIcmp", ProtocolRule(Pr::Udp), Fields(1), false},
        RuleCase{"OnlyIcmpTakesIcmp", ProtocolRule(Pr::Icmp), Fields(1), true},
        RuleCase{"OnlyIgmpTakesIgmp", ProtocolRule(Pr::Igmp), Fields(2), true},
        RuleCase{"OnlyIgmpRefusesTcp", ProtocolRule(Pr::Igmp), Fields(6), false},
        RuleCase{"OnlyTcpRefuses41", ProtocolRule(Pr::Tcp), Fields(41), false},
        RuleCase{"AllProtocolsTake41", ProtocolRule(Pr::All), Fields(41), true}),
    [](const auto &info) { return std::string(info.param.name); });

// Parsing skips leading blanks, takes an optional sign and stops at the first character that is no
// digit, so " 0080x" gives 80. A text without digits gives 0 and not an error.
TEST(PortField, ReadsLikeADecimalField)
{
    EXPECT_EQ(ParsePortField(""), 0);
    EXPECT_EQ(ParsePortField("80"), 80);
    EXPECT_EQ(ParsePortField(" 0080x"), 80);
    // The sign is kept and nothing is clamped to the port range; a rule for -5 then matches no
    // packet, as ports run from 0 to 65535.
    EXPECT_EQ(ParsePortField("-5"), -5);
    // Twenty nines overflow 64 bits as well, so the value has to stop at the limit while it is
    // being built up; cutting it down to 32 bits afterwards would give some other number.
    EXPECT_EQ(ParsePortField("99999999999999999999"), INT32_MAX);
}

// Link headers ------------------------------------------------------------------------------

constexpr int kNull = 0, kEn10mb = 1, kRaw = 12, kLoop = 108, kSll = 113, kIpv4 = 228, kSll2 = 276;

// A link header of the given type and whether IPv4 should be found behind it. If `ipv4` is false,
// StripLinkHeader must return an empty span.
struct LinkCase {
    const char *name;
    int linkType;
    Bytes header;  // put before a 28-byte UDP packet
    bool ipv4;
};

// A failing row prints as its name, not as raw bytes.
void PrintTo(const LinkCase &c, std::ostream *os)
{
    *os << c.name;
}

// A Linux cooked header is 16 bytes long with the protocol in the last two, high byte first: 14
// bytes, then for example 08 00.
Bytes Sll(uint16_t protocol)
{
    Bytes b(14, 0);
    b[1] = 4;  // outgoing, as any of the kinds would do
    b.push_back(uint8_t(protocol >> 8));
    b.push_back(uint8_t(protocol));
    return b;
}

// Version 2 of the cooked header has 20 bytes and carries the protocol in its first two, so the
// offset used for version 1 would find zeros here.
Bytes Sll2(uint16_t protocol)
{
    Bytes b(20, 0);
    b[0] = uint8_t(protocol >> 8);
    b[1] = uint8_t(protocol);
    return b;
}

class LinkTable : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkTable, FindsTheIpv4HeaderOrDrops)
{
    const LinkCase &c = GetParam();
    Ipv4Fields s;
    // The header's total length equals the bytes sent, so nothing is trimmed as padding and the
    // result must be the whole packet.
    s.totalLength = 28;
    const Bytes ip = Ipv4Packet(s);
    const Bytes frame = Concat(c.header, ip);
    // `out` points into `frame` and owns nothing, so the frame has to outlive it.
    const auto out = StripLinkHeader(c.linkType, frame.data(), frame.size());
    if (!c.ipv4) {
        EXPECT_TRUE(out.empty());
        return;
    }
    // The size is asserted first because std::equal walks the length of `out` and would run past
    // the end of `ip` if `out` were longer.
    ASSERT_EQ(out.size(), ip.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), ip.begin()));
}

// Each VLAN tag puts 4 bytes before the type that counts, so the doubly tagged frame has its IP
// header at byte 22, not 14, and a tagged ARP frame is still dropped. The null link type writes
// its family in the capturing host's byte order, so 2 is accepted from either end; the loop type
// is fixed to network order and takes 0, 0, 0, 2 alone. An unknown link type is dropped even when
// a good Ethernet header follows.
INSTANTIATE_TEST_SUITE_P(
    Links, LinkTable,
    testing::Values(
        LinkCase{"Ethernet", kEn10mb, EthernetHeader({0x0800}), true},
        LinkCase{"EthernetArp", kEn10mb, EthernetHeader({0x0806}), false},
        LinkCase{"EthernetIpv6", kEn10mb, EthernetHeader({0x86DD}), false},
        LinkCase{"Ethernet8021Q", kEn10mb, EthernetHeader({0x8100, 0x0064, 0x0800}), true},
        LinkCase{"Ethernet8021adThen8021Q", kEn10mb, EthernetHeader({0x88A8, 0x00C8, 0x8100, 0x0064, 0x0800}), true},
        LinkCase{"Ethernet8021QCarryingArp", kEn10mb, EthernetHeader({0x8100, 0x0064, 0x0806}), false},
        LinkCase{"LinuxCooked", kSll, Sll(0x0800), true}, LinkCase{"LinuxCookedIpv6", kSll, Sll(0x86DD), false},
        LinkCase{"LinuxCookedTagged", kSll, Concat(Sll(0x8100), {0x00, 0x64, 0x08, 0x00}), true},
        LinkCase{"LinuxCookedV2", kSll2, Sll2(0x0800), true}, LinkCase{"LinuxCookedV2Arp", kSll2, Sll2(0x0806), false},
        LinkCase{"RawIp", kRaw, {}, true}, LinkCase{"Ipv4", kIpv4, {}, true},
        LinkCase{"NullLittleEndian", kNull, {2, 0, 0, 0}, true}, LinkCase{"NullBigEndian", kNull, {0, 0, 0, 2}, true},
        LinkCase{"NullIpv6", kNull, {24, 0, 0, 0}, false}, LinkCase{"Loop", kLoop, {0, 0, 0, 2}, true},
        LinkCase{"LoopHostOrderIsNotLoop", kLoop, {2, 0, 0, 0}, false},
        LinkCase{"UnknownLinkType", 105, EthernetHeader({0x0800}), false}),
    [](const auto &info) { return std::string(info.param.name); });

struct PaddingCase {
    const char *name;
    uint16_t totalField;  // what the header's total length says
    size_t captured;      // IP bytes in the frame, padding included
    size_t packet;        // what the packet is taken to be
};

// A failing row prints as its name, not as raw bytes.
void PrintTo(const PaddingCase &row, std::ostream *os)
{
    *os << row.name;
}

class Padding : public testing::TestWithParam<PaddingCase> {};

TEST_P(Padding, APaddedFrameGivesItsPacketOnly)
{
    const PaddingCase &c = GetParam();
    Ipv4Fields s;
    s.protocol = 6;
    // The packet is first built at its captured size, then its total length field is overwritten,
    // so that the two can disagree.
    s.totalLength = c.captured;
    Bytes ip = Ipv4Packet(s);
    // Bytes 2 and 3 hold the total length, high byte first: 1500 becomes 05 DC.
    ip[2] = uint8_t(c.totalField >> 8);
    ip[3] = uint8_t(c.totalField);
    const Bytes frame = Concat(EthernetHeader({0x0800}), ip);
    const auto out = StripLinkHeader(kEn10mb, frame.data(), frame.size());
    EXPECT_EQ(out.size(), c.packet);
    // The packet starts right behind the 14-byte Ethernet header in the caller's own buffer;
    // trimming changes the length, not the start, and copies nothing.
    EXPECT_EQ(out.data(), frame.data() + 14);
}

// The total length counts only if it is at least 20 and no more than what came: 40 of 46 bytes
// gives 40. With 1500, 0 or 19 it can't be right, and all 46 bytes are kept. 46 is what a 60-byte
// Ethernet frame has left after its 14-byte header.
INSTANTIATE_TEST_SUITE_P(Frames, Padding,
                         testing::Values(PaddingCase{"AckPaddedTo60", 40, 46, 40},
                                         PaddingCase{"HeaderOnlyPadded", 20, 46, 20},
                                         PaddingCase{"ExactlyItsTotal", 40, 40, 40},
                                         PaddingCase{"TotalBeyondWhatCame", 1500, 46, 46},
                                         PaddingCase{"TotalZeroAsOffloadLeavesIt", 0, 46, 46},
                                         PaddingCase{"TotalBelowAnyHeader", 19, 46, 46}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(LinkHeaders, RawIpv6AndShortFramesAreDropped)
{
    Bytes v6(40, 0);
    // The high four bits of the first byte are the version. Raw IP has no type field to tell IPv4
    // from IPv6, so this is the one place to see it.
    v6[0] = 0x60;
    EXPECT_TRUE(StripLinkHeader(kRaw, v6.data(), v6.size()).empty());
    const Bytes ethernet = EthernetHeader({0x0800});
    // The loop includes the full 14 bytes: a complete header with nothing behind it gives no
    // packet either.
    for (size_t n = 0; n <= ethernet.size(); ++n)
        EXPECT_TRUE(StripLinkHeader(kEn10mb, ethernet.data(), n).empty()) << n;
    const Bytes tagCut = EthernetHeader({0x8100, 0x0064});
    // One byte short, the tag is there but the type after it is only half there, and it must not
    // be read.
    EXPECT_TRUE(StripLinkHeader(kEn10mb, tagCut.data(), tagCut.size() - 1).empty());
    EXPECT_TRUE(StripLinkHeader(kSll2, ethernet.data(), 3).empty());
    EXPECT_TRUE(StripLinkHeader(kNull, nullptr, 0).empty());
}

TEST(LinkHeaders, LongerThanTheSnapLengthIsItsFirst65535Bytes)
{
    Ipv4Fields s;
    // 70000 does not fit the 16-bit total length field; its low 16 bits would read 4464 and the
    // packet would be trimmed to that.
    s.totalLength = 70000;
    Bytes ip = Ipv4Packet(s);
    ip[2] = ip[3] = 0;  // no total length to go by
    EXPECT_EQ(StripLinkHeader(kRaw, ip.data(), ip.size()).size(), kMaxIpPacket);
}

// Row texts and the recording line ---------------------------------------------------------

TEST(PacketTexts, TimeAndSizes)
{
    // tm_year counts from 1900 and tm_mon from 0, so 4 is May and prints as 05.
    std::tm t{};
    t.tm_year = 2012 - 1900;
    t.tm_mon = 4;
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 3;
    t.tm_sec = 4;
    // The milliseconds are filled up to three digits: 17 prints as 017.
    EXPECT_EQ(PacketTimeText(t, 17), "2012-05-07 09:03:04 017");
    EXPECT_EQ(SizesText(20, 60), "20/60");
    EXPECT_EQ(SizesText(20, 1500), "20/1500");
    // Both numbers have at least two digits and grow as needed: 5 prints as 05 and 1500 in full.
    EXPECT_EQ(SizesText(20, 5), "20/05");
}

std::string RecordLineOf(const Ipv4Fields &fields)
{
    const Bytes packet = Ipv4Packet(fields);
    DecodedPacket decoded;
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns a string.
    EXPECT_EQ(DecodePacket(packet.data(), packet.size(), Rules{}, decoded), DecodeResult::Passed);
    std::string line;
    AppendRecordLine(line, MakePacketRow(decoded, packet, "2012-05-07 09:03:04 017"));
    return line;
}

TEST(PacketTexts, RecordLineOfA40ByteTcpPacket)
{
    const std::string line = RecordLineOf(Fields(6, 5, 40));
    const std::string head = "2012-05-07 09:03:04 017/192.168.1.5/1042/192.168.1.1/80/TCP /20/40/";
    ASSERT_EQ(line.substr(0, head.size()), head);
    EXPECT_EQ(line.substr(head.size(), 12), "45 00 00 28 ");
    // Each of the 40 bytes takes two hex digits and a blank, 120 characters, and the line ends
    // with CR and LF.
    EXPECT_EQ(line.size(), head.size() + 120 + 2);
    EXPECT_EQ(line.substr(line.size() - 5), "27 \r\n");  // the last byte too has its blank
}

TEST(PacketTexts, RecordLineOfAShortHeaderShowsWhatItClaims)
{
    // The first byte is 44, version 4 with an IHL of 4, and the line shows the 16 this claims
    // beside the real 28 (hex 1C). Ports that can't be read leave their place empty between two
    // slashes, so the number of fields stays the same.
    EXPECT_NE(RecordLineOf(ShortHeaderField(17, 4)).find("/192.168.1.5//192.168.1.1//UDP /16/28/44 00 00 1C "),
              std::string::npos);
    EXPECT_NE(RecordLineOf(ShortHeaderField(6, 0)).find("//TCP /00/28/40 "), std::string::npos);
}

TEST(PacketTexts, RecordLinesOfIcmpAndUdp)
{
    EXPECT_NE(RecordLineOf(Fields(1)).find("/192.168.1.5//192.168.1.1//ICMP/20/28/"), std::string::npos);
    EXPECT_NE(RecordLineOf(Fields(17)).find("/80/UDP /20/28/"), std::string::npos);
}

// The sizes expected of the three parts DetailPart can give: 0 is the whole packet, 1 its header
// and 2 what follows the header.
struct DetailCase {
    const char *name;
    size_t length;
    int headerLength;
    size_t whole, header, payload;
};

// A failing row prints as its name, not as raw bytes.
void PrintTo(const DetailCase &c, std::ostream *os)
{
    *os << c.name;
}

class Detail : public testing::TestWithParam<DetailCase> {};

TEST_P(Detail, PartsUseTheRealLength)
{
    const DetailCase &c = GetParam();
    const Bytes bytes(c.length, 0xAB);
    EXPECT_EQ(DetailPart(bytes, c.headerLength, 0).size(), c.whole);
    EXPECT_EQ(DetailPart(bytes, c.headerLength, 1).size(), c.header);
    EXPECT_EQ(DetailPart(bytes, c.headerLength, 2).size(), c.payload);
    // With an empty payload there is no start to compare, and for HeaderBeyond the sum would point
    // 60 bytes into a 40-byte buffer.
    if (c.payload) {
        EXPECT_EQ(DetailPart(bytes, c.headerLength, 2).data(), bytes.data() + c.headerLength);
    }
}

// The header part is the smaller of the claimed length and the real one, and the payload is the
// rest: 28 bytes with a claim of 16 give 16 and 12, 40 bytes with a claim of 60 give 40 and 0.
INSTANTIATE_TEST_SUITE_P(Parts, Detail,
                         testing::Values(DetailCase{"Tcp60", 60, 20, 60, 20, 40},
                                         DetailCase{"HeaderOnly", 20, 20, 20, 20, 0},
                                         DetailCase{"ClaimedHeader16", 28, 16, 28, 16, 12},
                                         DetailCase{"ClaimedHeader0", 28, 0, 28, 0, 28},
                                         DetailCase{"HeaderBeyond", 40, 60, 40, 40, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
