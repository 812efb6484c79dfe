// The engines with both address families, on 127.0.0.1 and ::1 only: a server on "::" that
// takes IPv4 and IPv6 peers and writes each the way the page shows it, the client towards an
// IPv6 server and towards a list of addresses, and a UDP broadcast on loopback.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <ostream>
#include <poll.h>

#include "net/NetAddress.h"
#include "net/PeerText.h"
#include "pages/ClientEngine.h"
#include "pages/TcpServerEngine.h"
#include "pages/UdpServerEngine.h"
#include "support/LoopbackAddresses.h"
#include "support/LoopbackDatagrams.h"

using namespace testing_support;

namespace {

constexpr int kPatienceMs = 10000;  // upper bound of every wait; never reached when all is well

// A socket of `family` bound to its loopback address on a port of the system's choice.
Socket boundTo(int family, int type)
{
    Socket s = Socket::create(family, type);
    const NetAddress address = loopback(family, 0);
    if (!s.isValid() || ::bind(s.fd(), address.get(), address.length()) != 0)
        s.close();
    return s;
}

bool readable(int fd, int timeoutMs = kPatienceMs)
{
    pollfd wait{fd, POLLIN, 0};
    return ::poll(&wait, 1, timeoutMs) == 1;
}

bool writable(int fd, int timeoutMs = kPatienceMs)
{
    pollfd wait{fd, POLLOUT, 0};
    return ::poll(&wait, 1, timeoutMs) == 1;
}

// A port free for both families on loopback a moment ago.
int freeDualPort(int type)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        Socket probe = Socket::create(AF_INET6, type);
        const NetAddress any = *NetAddress::ParseHost("::");
        if (probe.isValid() && ::bind(probe.fd(), any.get(), any.length()) == 0)
            return localAddress(probe).port();
    }
    return 0;
}

struct FamilyCase {
    const char *name;
    int family;
};

void PrintTo(const FamilyCase &c, std::ostream *os)
{
    *os << c.name;
}

class ServerOnAny : public ::testing::TestWithParam<FamilyCase> {};

// Peers of either family reach a server on "::"; an IPv4 one is written "127.0.0.1:port" as
// on an IPv4 server, never "[::ffff:127.0.0.1]:port".
TEST_P(ServerOnAny, TcpServerTakesThePeerAndWritesItAsThePageShowsIt)
{
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> peers;
    int firstId = -1, firstFd = -1;
    TcpServerEngine engine([&](int fd, int id, std::string peer) {
        std::lock_guard lock(mutex);
        if (peers.empty()) {
            firstId = id;
            firstFd = fd;
        }
        peers.push_back(std::move(peer));
        ready.notify_all();
    });
    const int port = freeDualPort(SOCK_STREAM);
    ASSERT_EQ(engine.StartListening("::", port), ListenResult::Ok);

    Socket client = boundTo(GetParam().family, SOCK_STREAM);
    const NetAddress server = loopback(GetParam().family, port);
    ASSERT_EQ(::connect(client.fd(), server.get(), server.length()), 0);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(ready.wait_for(lock, std::chrono::milliseconds(kPatienceMs), [&] { return !peers.empty(); }));
    EXPECT_EQ(peers.front(), localAddress(client).peerText());
    EXPECT_EQ(engine.FindClientSocket(firstId), firstFd);
    EXPECT_EQ(PeerTextOfSocket(firstFd), peers.front());
    if (GetParam().family == AF_INET)
        EXPECT_EQ(peers.front().rfind("127.0.0.1:", 0), 0u) << peers.front();
    else
        EXPECT_EQ(peers.front().rfind("[::1]:", 0), 0u) << peers.front();
    lock.unlock();
    engine.StopListening();
}

TEST_P(ServerOnAny, UdpServerHearsThePeerAndAnswersIt)
{
    UdpServerEngine engine;
    const int port = freeDualPort(SOCK_DGRAM);
    ASSERT_EQ(engine.StartListening("::", port), ListenResult::Ok);
    Socket peer = boundTo(GetParam().family, SOCK_DGRAM | SOCK_NONBLOCK);
    ASSERT_TRUE(SendDatagram(peer, "ping", loopback(GetParam().family, port)));

    ASSERT_TRUE(readable(engine.fd()));
    auto buffer = std::make_unique<UdpServerEngine::Buffer>();
    size_t length = 0;
    NetAddress source;
    ASSERT_EQ(engine.Receive(*buffer, length, source), DatagramRead::Received);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer->data()), length), "ping");
    EXPECT_EQ(source.peerText(), localAddress(peer).peerText());
    EXPECT_EQ(source.family(), GetParam().family);

    // The reply goes back to the text the peer list shows.
    const std::optional<NetAddress> listed = NetAddress::ParsePeer(source.peerText());
    ASSERT_TRUE(listed);
    ASSERT_TRUE(engine.SendTo("pong", *listed));
    ASSERT_TRUE(readable(peer.fd()));
    std::string reply;
    ASSERT_TRUE(takeDatagram(peer, reply));
    EXPECT_EQ(reply, "pong");
}

// The sockaddr_in forms the command line uses see an IPv4 peer of a server on "::" as IPv4 too.
TEST(DualStackServers, TheIpv4FormsSeeAndAnswerAnIpv4PeerOfAServerOnAny)
{
    UdpServerEngine engine;
    const int port = freeDualPort(SOCK_DGRAM);
    ASSERT_EQ(engine.StartListening("::", port), ListenResult::Ok);
    Socket peer = boundTo(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK);
    ASSERT_TRUE(SendDatagram(peer, "ping", loopback(AF_INET, port)));
    ASSERT_TRUE(readable(engine.fd()));
    uint8_t buffer[16];
    size_t length = 0;
    sockaddr_in source{};
    ASSERT_EQ(engine.Receive(buffer, sizeof buffer, length, source), DatagramRead::Received);
    EXPECT_EQ(PeerText(source), localAddress(peer).peerText());
    ASSERT_TRUE(engine.SendTo("pong", source));
    ASSERT_TRUE(readable(peer.fd()));
    std::string reply;
    ASSERT_TRUE(takeDatagram(peer, reply));
    EXPECT_EQ(reply, "pong");
}

INSTANTIATE_TEST_SUITE_P(Families, ServerOnAny,
                         ::testing::Values(FamilyCase{"Ipv4Peer", AF_INET}, FamilyCase{"Ipv6Peer", AF_INET6}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DualStackServers, AnIpv6HostTheSystemLacksIsABindFailure)
{
    TcpServerEngine tcp;
    UdpServerEngine udp;
    // 2001:db8::/32 is for documentation: no adapter has it, and no packet is sent for a bind.
    EXPECT_EQ(tcp.StartListening("2001:db8::1", 7000), ListenResult::BindFailed);
    EXPECT_EQ(udp.StartListening("2001:db8::1", 7000), ListenResult::BindFailed);
}

// Waits for the engine's TCP connect the way the page does: on the descriptor it names now.
ConnectStep finishConnect(ClientEngine &engine, ConnectStep step)
{
    for (int round = 0; round < 8 && step == ConnectStep::InProgress; ++round) {
        if (!writable(engine.fd()))
            return step;
        step = engine.FinishConnect();
    }
    return step;
}

TEST(DualStackClient, ConnectsToABracketedIpv6ServerAndSeesItsPeer)
{
    Socket listener = boundTo(AF_INET6, SOCK_STREAM);
    ASSERT_EQ(::listen(listener.fd(), 4), 0);
    const int port = localAddress(listener).port();
    ClientEngine engine;
    ASSERT_EQ(finishConnect(engine, engine.Open(ClientProtocol::Tcp, "[::1]", port)), ConnectStep::Connected);
    EXPECT_EQ(PeerTextOfSocket(engine.fd()), "[::1]:" + std::to_string(port));
    EXPECT_EQ(engine.ServerText(), "[::1]:" + std::to_string(port));
}

TEST(DualStackClient, UdpToIpv6SendsAndHearsTheAnswer)
{
    Socket server = boundTo(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK);
    ClientEngine engine;
    ASSERT_EQ(engine.Open(ClientProtocol::Udp, "::1", localAddress(server).port()), ConnectStep::Connected);
    ASSERT_TRUE(engine.SendToServer("hello"));
    ASSERT_TRUE(readable(server.fd()));
    uint8_t buffer[64];
    size_t length = 0;
    NetAddress from;
    ASSERT_EQ(ReadDatagram(server, buffer, sizeof buffer, length, from), DatagramRead::Received);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), length), "hello");
    ASSERT_TRUE(SendDatagram(server, "back", from));
    ASSERT_TRUE(readable(engine.fd()));
    auto answer = std::make_unique<ClientEngine::DatagramBuffer>();
    NetAddress source;
    ASSERT_EQ(engine.ReceiveDatagramFrom(*answer, length, source), DatagramRead::Received);
    EXPECT_EQ(source.peerText(), localAddress(server).peerText());
}

// A name with several addresses: a refused one gives way to the next, as connect(1) would.
TEST(DualStackClient, ARefusedAddressGivesWayToTheNext)
{
    Socket listener = boundTo(AF_INET, SOCK_STREAM);
    ASSERT_EQ(::listen(listener.fd(), 4), 0);
    const int port = localAddress(listener).port();
    // Nothing listens on ::1 at that port (the listener is IPv4 only): refused at once.
    std::vector<NetAddress> servers{loopback(AF_INET6, port), loopback(AF_INET, port)};
    ClientEngine engine;
    ASSERT_EQ(finishConnect(engine, engine.Open(ClientProtocol::Tcp, servers)), ConnectStep::Connected);
    EXPECT_EQ(engine.ServerText(), "127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(PeerTextOfSocket(engine.fd()), "127.0.0.1:" + std::to_string(port));
}

TEST(DualStackClient, EveryAddressRefusedFailsOnce)
{
    const int port = freeDualPort(SOCK_STREAM);
    std::vector<NetAddress> servers{loopback(AF_INET6, port), loopback(AF_INET, port)};
    ClientEngine engine;
    EXPECT_EQ(finishConnect(engine, engine.Open(ClientProtocol::Tcp, servers)), ConnectStep::Failed);
    EXPECT_FALSE(engine.IsOpen());
    EXPECT_FALSE(engine.Connecting());
}

}  // namespace
