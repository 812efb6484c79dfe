// Datagram reads and sends on 127.0.0.1, and the parsing of a peer list entry.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "net/Datagram.h"
#include "net/PeerText.h"
#include "support/LoopbackDatagrams.h"

using namespace testing_support;

namespace {

// Four datagrams of 128, 129, 0 and 1 bytes wait at a receiver whose buffer holds 128, and each
// read must use up exactly one of them. The 129-byte one reads as Failed, and the next read
// already gives the empty one, so no rest of it is left to be taken for a datagram.
TEST(Datagram, AnOversizedDatagramFailsAndIsGoneWhileOthersArriveWhole)
{
    Socket receiver = udpPeer(), sender = udpPeer();
    const int port = localPort(receiver);
    uint8_t buffer[128];
    size_t length = 99;
    sockaddr_in from{};
    // With nothing sent yet, the read has to come back with Nothing instead of waiting.
    EXPECT_EQ(ReadDatagram(receiver, buffer, sizeof buffer, length, from), DatagramRead::Nothing);
    ASSERT_TRUE(sendDatagramTo(sender, port, std::string(128, 'a')));
    ASSERT_TRUE(sendDatagramTo(sender, port, std::string(129, 'b')));
    ASSERT_TRUE(sendDatagramTo(sender, port, ""));
    ASSERT_TRUE(sendDatagramTo(sender, port, "c"));

    EXPECT_EQ(ReadDatagram(receiver, buffer, sizeof buffer, length, from), DatagramRead::Received);
    EXPECT_EQ(length, 128u);
    // The sender's port is asked from its socket, so the address filled in by the read is checked
    // against the real source.
    EXPECT_EQ(PeerText(from), "127.0.0.1:" + std::to_string(localPort(sender)));
    EXPECT_EQ(ReadDatagram(receiver, buffer, sizeof buffer, length, from), DatagramRead::Failed);
    EXPECT_EQ(ReadDatagram(receiver, buffer, sizeof buffer, length, from), DatagramRead::Received);
    EXPECT_EQ(length, 0u);  // an empty datagram is a read of 0 bytes
    EXPECT_EQ(ReadDatagram(receiver, buffer, sizeof buffer, length, from), DatagramRead::Received);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), length), "c");
    EXPECT_EQ(ReadDatagram(receiver, buffer, sizeof buffer, length, from), DatagramRead::Nothing);
}

// A buffer of the largest IPv4 payload takes any datagram whole; a real receive error (here the
// refusal a connected socket learns from the port it sent to) is a failure, not "nothing".
TEST(Datagram, TheLargestDatagramArrivesWholeAndARealErrorFails)
{
    Socket receiver = udpPeer(), sender = udpPeer();
    std::vector<uint8_t> buffer(kMaxDatagramPayload);
    size_t length = 0;
    sockaddr_in from{};
    std::string big(kMaxDatagramPayload, 'L');
    // A last byte unlike the others makes a lost or altered end show in the comparison.
    big.back() = '!';
    ASSERT_TRUE(sendDatagramTo(sender, localPort(receiver), big));
    ASSERT_EQ(ReadDatagram(receiver, buffer.data(), buffer.size(), length, from), DatagramRead::Received);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer.data()), length), big);

    // Opening and closing a socket yields a port number that nobody listens on any more.
    Socket gone = udpPeer();
    const int closedPort = localPort(gone);
    gone.close();
    const sockaddr_in to = loopbackAddress(closedPort);
    // Connecting a UDP socket sends nothing, but it makes the kernel report a refusal from that
    // port as an error on a later call.
    ASSERT_EQ(::connect(sender.fd(), reinterpret_cast<const sockaddr *>(&to), sizeof to), 0);
    ASSERT_TRUE(SendDatagram(sender, "x", to));
    DatagramRead read = DatagramRead::Nothing;
    // The refusal need not be there at once, so Nothing is tried again, up to 1000 times; the
    // first other result ends the loop.
    for (int i = 0; i < 1000 && read == DatagramRead::Nothing; ++i)
        read = ReadDatagram(sender, buffer.data(), buffer.size(), length, from);
    EXPECT_EQ(read, DatagramRead::Failed);
}

// Datagrams sent together go each to its own address, in order; one the socket refuses (longer
// than any datagram) is not sent and says so, and those after it still go.
TEST(Datagram, ABatchOfSendsGoesInOrderEachToItsAddressPastARefusedOne)
{
    Socket sender = udpPeer(), a = udpPeer(), b = udpPeer();
    const NetAddress toA = NetAddress::FromIpv4(loopbackAddress(localPort(a)));
    const NetAddress toB = NetAddress::FromIpv4(loopbackAddress(localPort(b)));
    const std::string tooLong(kMaxDatagramPayload + 1, 'x');
    struct Send {
        std::string bytes;
        const NetAddress *to;
        bool taken;
    };
    // The refused entry stands between good ones, so b must get "b1" and the empty datagram
    // although the first send to it failed.
    const std::vector<Send> sends = {
        {"a1", &toA, true}, {tooLong, &toB, false}, {"b1", &toB, true}, {"a2", &toA, true}, {"", &toB, true}};
    DatagramSendBatch batch;
    for (const Send &s : sends)
        batch.add(s.bytes, *s.to);
    batch.send(sender);
    // A refused datagram keeps its slot, which is why taken(i) can be matched with sends[i] by
    // index.
    ASSERT_EQ(batch.size(), sends.size());
    for (size_t i = 0; i < sends.size(); ++i)
        EXPECT_EQ(batch.taken(i), sends[i].taken) << i;
    for (auto [peer, expected] :
         {std::pair<const Socket *, std::vector<std::string>>{&a, {"a1", "a2"}}, {&b, {"b1", ""}}}) {
        std::vector<std::string> got;
        std::string one;
        // A try that finds no datagram is repeated, up to 200 tries for each peer; the texts are
        // kept as they arrive, so the comparison checks their order too.
        for (int i = 0; i < 200 && got.size() < expected.size(); ++i)
            if (takeDatagram(*peer, one))
                got.push_back(one);
        EXPECT_EQ(got, expected);
    }
    // After clear() the numbering starts again: "a3" is entry 0, which was taken in the first
    // round, so a false there can only come from the send on the closed socket.
    batch.clear();
    EXPECT_TRUE(batch.empty());
    batch.add("a3", toA);
    Socket closed = udpPeer();
    closed.close();
    batch.send(closed);
    EXPECT_FALSE(batch.taken(0));
}

// A closed socket reads as Nothing, not Failed, unlike the refused connection above; a send on it
// returns false.
TEST(Datagram, AClosedSocketNeitherSendsNorReads)
{
    Socket receiver = udpPeer();
    Socket closed = udpPeer();
    closed.close();
    EXPECT_FALSE(SendDatagram(closed, "x", loopbackAddress(localPort(receiver))));
    uint8_t buffer[8];
    size_t length = 0;
    sockaddr_in from{};
    EXPECT_EQ(ReadDatagram(closed, buffer, sizeof buffer, length, from), DatagramRead::Nothing);
}

// An entry needs a dotted address and a port from 0 to 65535. 65536 is one too many for 16 bits,
// and a missing port, an empty one, a host name or an empty address gives no value.
TEST(Datagram, PeerTextParsesBackToItsAddress)
{
    struct Case {
        const char *text;
        bool valid;
        const char *address;
        int port;
    };
    for (const Case &c : {Case{"127.0.0.1:7000", true, "127.0.0.1", 7000}, Case{"10.1.2.3:0", true, "10.1.2.3", 0},
                          Case{"127.0.0.1:65535", true, "127.0.0.1", 65535}, Case{"127.0.0.1:65536", false, "", 0},
                          Case{"127.0.0.1", false, "", 0}, Case{"127.0.0.1:", false, "", 0},
                          Case{"host:80", false, "", 0}, Case{":80", false, "", 0}}) {
        SCOPED_TRACE(c.text);
        const std::optional<sockaddr_in> a = ParsePeerText(c.text);
        ASSERT_EQ(a.has_value(), c.valid);
        // Rows that must not parse carry only placeholders for address and port, which are not
        // compared.
        if (a) {
            EXPECT_EQ(AddressText(a->sin_addr), c.address);
            EXPECT_EQ(ntohs(a->sin_port), c.port);
        }
    }
}

}  // namespace
