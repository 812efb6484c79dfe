// Addresses as users type them and as the program writes them: IPv4 text stays what it always
// was, IPv6 goes in brackets before the port, scope ids by name or number, and anything else is
// refused rather than guessed at.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <ostream>

#include "net/NetAddress.h"

namespace {

// Feeds typed hosts and "host:port" texts to NetAddress and compares the family, port and text
// that come out. Accepted rows also go back through ParsePeer, so the parser and the writer have
// to agree with each other. Further tests build addresses from raw socket structures, ask for the
// any and multicast properties, and join a host and a port as plain text. The thread through all
// of them is that an IPv4 address mapped into IPv6 counts as IPv4, and that an IPv6 host is
// bracketed when a port follows.
struct HostCase {
    const char *name;
    const char *typed;
    int family;        // AF_UNSPEC: refused
    const char *host;  // hostText() of the result
    const char *peer;  // peerText() with port 7000
};

void PrintTo(const HostCase &c, std::ostream *os)
{
    *os << c.name;
}

class ParseHostTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(ParseHostTest, ReadsNumericHostsOnly)
{
    const HostCase &c = GetParam();
    const std::optional<NetAddress> address = NetAddress::ParseHost(c.typed, 7000);
    // AF_UNSPEC marks a row that must be refused; its text fields are not looked at.
    if (c.family == AF_UNSPEC) {
        EXPECT_FALSE(address.has_value());
        return;
    }
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->family(), c.family);
    EXPECT_EQ(address->hostText(), c.host);
    EXPECT_EQ(address->peerText(), c.peer);
    EXPECT_EQ(address->port(), 7000);
    // What is written reads back as the same address.
    EXPECT_EQ(NetAddress::ParsePeer(address->peerText()), address);
}

// Several rows show that the output is a normal form: the long 2001:0db8 address comes back as
// "2001:db8::1", capitals become small letters, and scope number 1 is written as lo, the
// loopback's usual index on Linux. Short and hexadecimal IPv4 forms such as "127.1" and
// "0x7f.0.0.1", which inet_aton would take, are refused. So is "localhost", as names are not
// looked up.
INSTANTIATE_TEST_SUITE_P(
    Rows, ParseHostTest,
    ::testing::Values(
        HostCase{"Ipv4", "192.168.1.20", AF_INET, "192.168.1.20", "192.168.1.20:7000"},
        HostCase{"Ipv4Any", "0.0.0.0", AF_INET, "0.0.0.0", "0.0.0.0:7000"},
        HostCase{"Ipv6Loopback", "::1", AF_INET6, "::1", "[::1]:7000"},
        HostCase{"Ipv6InBrackets", "[::1]", AF_INET6, "::1", "[::1]:7000"},
        HostCase{"Ipv6Any", "::", AF_INET6, "::", "[::]:7000"},
        HostCase{"Ipv6FullWrittenShort", "2001:0db8:0000:0000:0000:0000:0000:0001", AF_INET6, "2001:db8::1",
                 "[2001:db8::1]:7000"},
        HostCase{"Ipv6UpperCase", "FE80::ABCD", AF_INET6, "fe80::abcd", "[fe80::abcd]:7000"},
        HostCase{"ScopeByName", "fe80::1%lo", AF_INET6, "fe80::1%lo", "[fe80::1%lo]:7000"},
        HostCase{"ScopeByNumberNamed", "fe80::1%1", AF_INET6, "fe80::1%lo", "[fe80::1%lo]:7000"},
        HostCase{"MappedIpv4IsIpv4", "::ffff:127.0.0.1", AF_INET, "127.0.0.1", "127.0.0.1:7000"},
        HostCase{"UnknownScope", "fe80::1%nosuch0", AF_UNSPEC, "", ""},
        HostCase{"EmptyScope", "fe80::1%", AF_UNSPEC, "", ""}, HostCase{"Empty", "", AF_UNSPEC, "", ""},
        HostCase{"EmptyBrackets", "[]", AF_UNSPEC, "", ""}, HostCase{"ShortIpv4", "127.1", AF_UNSPEC, "", ""},
        HostCase{"HexIpv4", "0x7f.0.0.1", AF_UNSPEC, "", ""}, HostCase{"OctetTooLarge", "256.0.0.1", AF_UNSPEC, "", ""},
        HostCase{"HostName", "localhost", AF_UNSPEC, "", ""}, HostCase{"TwoDoubleColons", "1::2::3", AF_UNSPEC, "", ""},
        HostCase{"TrailingBlank", "127.0.0.1 ", AF_UNSPEC, "", ""}, HostCase{"OpenBracket", "[::1", AF_UNSPEC, "", ""},
        HostCase{"Garbage", "\xFF\x01:", AF_UNSPEC, "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

struct PeerCase {
    const char *name;
    const char *text;
    bool parses;
    uint16_t port;
};

void PrintTo(const PeerCase &c, std::ostream *os)
{
    *os << c.name;
}

class ParsePeerTest : public ::testing::TestWithParam<PeerCase> {};

TEST_P(ParsePeerTest, SplitsAtTheLastColon)
{
    const std::optional<NetAddress> peer = NetAddress::ParsePeer(GetParam().text);
    ASSERT_EQ(peer.has_value(), GetParam().parses);
    if (peer) {
        EXPECT_EQ(peer->port(), GetParam().port);
        // The text must come back unchanged, so an accepted row has to be in the form the program
        // writes: "[::1]:65535" works here, a longer spelling of the same address would not.
        EXPECT_EQ(peer->peerText(), GetParam().text);
    }
}

// "::1:7000" is refused because without brackets the port cannot be told from the last group of
// the address. Brackets around an IPv4 host are refused as well. The port takes digits only, so
// "+80" and "80 " fail, and 65536 is one above the largest.
INSTANTIATE_TEST_SUITE_P(
    Rows, ParsePeerTest,
    ::testing::Values(PeerCase{"Ipv4", "127.0.0.1:7000", true, 7000}, PeerCase{"Ipv6", "[::1]:65535", true, 65535},
                      PeerCase{"Ipv6Scoped", "[fe80::1%lo]:1", true, 1}, PeerCase{"PortZero", "10.0.0.1:0", true, 0},
                      PeerCase{"Ipv6WithoutBrackets", "::1:7000", false, 0},
                      PeerCase{"Ipv4InBrackets", "[127.0.0.1]:7000", false, 0},
                      PeerCase{"PortTooLarge", "127.0.0.1:65536", false, 0}, PeerCase{"NoPort", "127.0.0.1:", false, 0},
                      PeerCase{"NoColon", "127.0.0.1", false, 0}, PeerCase{"SignedPort", "127.0.0.1:+80", false, 0},
                      PeerCase{"PortWithBlank", "127.0.0.1:80 ", false, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(NetAddress, SocketAddressesOfBothFamiliesAndTheMappedForm)
{
    // This is the form in which a dual-stack IPv6 socket reports an IPv4 peer: the last four bytes
    // of the address hold 192.0.2.7.
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    mapped.sin6_port = htons(4242);
    ASSERT_EQ(inet_pton(AF_INET6, "::ffff:192.0.2.7", &mapped.sin6_addr), 1);
    const NetAddress fromMapped = NetAddress::FromSockaddr(reinterpret_cast<sockaddr *>(&mapped), sizeof mapped);
    // A server on "::" shows an IPv4 peer as IPv4, byte for byte as an IPv4 server would.
    EXPECT_TRUE(fromMapped.isIpv4());
    EXPECT_EQ(fromMapped.peerText(), "192.0.2.7:4242");

    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    // A length one byte short of a sockaddr_in gives an empty address, though the family field is
    // set correctly. A null pointer with length 0 does the same.
    EXPECT_TRUE(NetAddress::FromSockaddr(reinterpret_cast<sockaddr *>(&v4), sizeof v4 - 1).empty());
    EXPECT_TRUE(NetAddress::FromSockaddr(nullptr, 0).empty());
    // An empty address is written as empty text, with no stray colon or port 0.
    EXPECT_EQ(NetAddress().peerText(), "");
}

TEST(NetAddress, AnyAndMulticastOfBothFamilies)
{
    EXPECT_TRUE(NetAddress::ParseHost("0.0.0.0")->isAny());
    EXPECT_TRUE(NetAddress::ParseHost("::")->isAny());
    EXPECT_FALSE(NetAddress::ParseHost("127.0.0.1")->isAny());
    EXPECT_TRUE(NetAddress::ParseHost("224.0.0.1")->isMulticast());
    EXPECT_TRUE(NetAddress::ParseHost("239.255.255.250")->isMulticast());
    EXPECT_FALSE(NetAddress::ParseHost("223.255.255.255")->isMulticast());
    EXPECT_TRUE(NetAddress::ParseHost("ff02::1")->isMulticast());
    // IPv6 multicast addresses start with the byte ff, so a link-local fe80 address is not one,
    // with or without a scope.
    EXPECT_FALSE(NetAddress::ParseHost("fe80::1%lo")->isMulticast());
}

}  // namespace

namespace {

// HostPortText works on the host as text: brackets are added when an IPv6 host has none and are
// not doubled when it does.
TEST(NetAddress, HostPortTextBracketsAnIpv6HostOnly)
{
    EXPECT_EQ(NetAddress::HostPortText("127.0.0.1", 7000), "127.0.0.1:7000");
    EXPECT_EQ(NetAddress::HostPortText("::", 6800), "[::]:6800");
    EXPECT_EQ(NetAddress::HostPortText("[::1]", 1), "[::1]:1");
    EXPECT_EQ(NetAddress::HostPortText("fe80::1%lo", 2), "[fe80::1%lo]:2");
    // An empty host is not refused here; the result is just the colon and the port.
    EXPECT_EQ(NetAddress::HostPortText("", 3), ":3");
}

}  // namespace
