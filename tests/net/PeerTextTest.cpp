/*
 * Checks the address:port text of an IPv4 peer in two stages. The first fills a sockaddr_in by
 * hand, so only the formatting is tested. The second starts from a descriptor whose remote end
 * must be looked up, both where there is none and on one end of a loopback connection.
 */
#include "net/PeerText.h"
#include "net/Socket.h"

#include "support/LoopbackSockets.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/socket.h>

namespace {

using namespace testing_support;

struct PeerCase {
    const char *name;
    const char *address;
    uint16_t port;
    const char *text;
};

// Names the case in failure output instead of dumping its bytes.
void PrintTo(const PeerCase &c, std::ostream *os)
{
    *os << c.name;
}

class PeerTextTest : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerTextTest, WritesDottedAddressColonPort)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    // Network byte order, as the kernel would fill it in. Only 6800 (0x1A90) would show a missing
    // swap, as 36890; 0, 3341 (0x0D0D) and 65535 read the same both ways.
    peer.sin_port = htons(GetParam().port);
    ASSERT_EQ(inet_pton(AF_INET, GetParam().address, &peer.sin_addr), 1);
    EXPECT_EQ(PeerText(peer), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerTextTest,
                         ::testing::Values(PeerCase{"Typical", "192.168.1.20", 3341, "192.168.1.20:3341"},
                                           PeerCase{"Zero", "0.0.0.0", 0, "0.0.0.0:0"},
                                           PeerCase{"Highest", "255.255.255.255", 65535, "255.255.255.255:65535"},
                                           PeerCase{"Loopback", "127.0.0.1", 6800, "127.0.0.1:6800"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PeerTextOfSocket, UnreadableRemoteEndIsZero)
{
    EXPECT_EQ(PeerTextOfSocket(-1), "0.0.0.0:0");
    Socket unconnected = Socket::createTcp();
    ASSERT_TRUE(unconnected.isValid());
    EXPECT_EQ(PeerTextOfSocket(unconnected.fd()), "0.0.0.0:0");
}

TEST(PeerTextOfSocket, ConnectedSocketGivesItsPeer)
{
    LoopbackPair pair = connectLoopback();
    ASSERT_TRUE(pair.server.isValid());
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // The client's own local address is what the server end sees as its peer, and its port is
    // known only at run time.
    ASSERT_EQ(getsockname(pair.client.fd(), reinterpret_cast<sockaddr *>(&local), &length), 0);
    EXPECT_EQ(PeerTextOfSocket(pair.server.fd()), "127.0.0.1:" + std::to_string(ntohs(local.sin_port)));
}

}  // namespace
