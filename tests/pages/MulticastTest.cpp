// Multicast and broadcast on loopback. The group tests run in a child process with a network
// namespace of its own (lo up with multicast on), so the groups never reach any real adapter;
// they need root for that and are skipped with a message otherwise.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "net/Datagram.h"
#include "net/NetAddress.h"
#include "pages/ClientEngine.h"
#include "pages/UdpServerEngine.h"

namespace {

constexpr int kPatienceMs = 5000;
constexpr char kSkip[] = "SKIP:";

bool readable(int fd, int timeoutMs = kPatienceMs)
{
    pollfd wait{fd, POLLIN, 0};
    return ::poll(&wait, 1, timeoutMs) == 1;
}

int boundPort(const Socket &s)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(s.fd(), reinterpret_cast<sockaddr *>(&address), &length);
    return NetAddress::FromSockaddr(reinterpret_cast<const sockaddr *>(&address), length).port();
}

// `ip link set lo up multicast on`, without needing the ip tool.
std::string loopbackUpWithMulticast()
{
    Socket control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(control.fd(), SIOCGIFFLAGS, &request) != 0)
        return std::string("cannot read lo's flags: ") + std::strerror(errno);
    request.ifr_flags = short(request.ifr_flags | IFF_UP | IFF_MULTICAST);
    if (::ioctl(control.fd(), SIOCSIFFLAGS, &request) != 0)
        return std::string("cannot set lo up with multicast: ") + std::strerror(errno);
    return {};
}

// The groups the kernel lists for lo in /proc/net/igmp (IPv4) or /proc/net/igmp6, as it writes them.
std::string groupsOnLoopback(bool ipv6)
{
    std::ifstream file(ipv6 ? "/proc/net/igmp6" : "/proc/net/igmp");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string igmpText(const NetAddress &group)
{
    char text[40] = {};
    if (group.isIpv4()) {
        std::snprintf(text, sizeof text, "%08X", group.ipv4().sin_addr.s_addr);  // as the kernel prints it
        return text;
    }
    for (int i = 0; i < 16; ++i)
        std::snprintf(text + 2 * i, 3, "%02x", group.ipv6().sin6_addr.s6_addr[i]);
    return text;
}

// Runs `body` in a child process inside a network namespace of its own. The body answers "" when
// all held, kSkip and a reason to skip, or what went wrong.
void inPrivateNetwork(const std::function<std::string()> &body)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "skipped: a private network namespace for the multicast test needs root";
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        std::string message;
        if (::unshare(CLONE_NEWNET) != 0)
            message = std::string(kSkip) + "no private network namespace here: " + std::strerror(errno);
        else if (std::string up = loopbackUpWithMulticast(); !up.empty())
            message = std::string(kSkip) + up;
        else
            message = body();
        [[maybe_unused]] ssize_t n = ::write(report[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string message;
    char buffer[512];
    pollfd wait{report[0], POLLIN, 0};
    bool ended = false;
    for (int round = 0; round < 100 && !ended; ++round) {
        if (::poll(&wait, 1, 100) <= 0)
            continue;
        const ssize_t n = ::read(report[0], buffer, sizeof buffer);
        if (n > 0)
            message.append(buffer, size_t(n));
        else
            ended = true;
    }
    ::close(report[0]);
    if (!ended)
        ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(ended) << "the child did not finish within 10 s";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended abnormally: " << message;
    if (message.rfind(kSkip, 0) == 0)
        GTEST_SKIP() << "skipped: " << message.substr(std::strlen(kSkip));
    EXPECT_EQ(message, "");
}

// The server joins `groupHost` on lo, the client sends one datagram there, the server hears it,
// and 停 止 leaves the group. An empty answer when all of it held.
std::string groupRoundTrip(const std::string &groupHost, bool ipv6)
{
    const int port = 47231;  // any port: the namespace is ours alone
    UdpServerEngine server;
    if (server.StartListening(groupHost, port) != ListenResult::Ok)
        return "the server could not join " + groupHost + ": " + std::strerror(errno);
    const std::string listed = igmpText(ParseMulticastHost(groupHost)->group);
    if (groupsOnLoopback(ipv6).find(listed) == std::string::npos)
        return "the kernel does not list " + listed + " as joined:\n" + groupsOnLoopback(ipv6);

    ClientEngine client;
    if (client.Open(ClientProtocol::Udp, groupHost, port) != ConnectStep::Connected)
        return "the client could not open a socket";
    int hops = -1;
    socklen_t length = sizeof hops;
    ::getsockopt(client.fd(), ipv6 ? IPPROTO_IPV6 : IPPROTO_IP, ipv6 ? IPV6_MULTICAST_HOPS : IP_MULTICAST_TTL, &hops,
                 &length);
    if (hops != 1)
        return "the client's multicast TTL is " + std::to_string(hops) + ", not 1";
    int error = 0;
    std::string problem;
    if (!client.SendToServer("to the group", &error)) {
        problem = std::string(kSkip) + "joined and left " + groupHost +
                  " on lo, but this kernel gives the group no route on lo, so nothing could be sent to it: " +
                  std::strerror(error);
    } else if (!readable(server.fd())) {
        problem = "the group's datagram did not arrive";
    } else {
        auto buffer = std::make_unique<UdpServerEngine::Buffer>();
        size_t got = 0;
        NetAddress source;
        if (server.Receive(*buffer, got, source) != DatagramRead::Received ||
            std::string(reinterpret_cast<char *>(buffer->data()), got) != "to the group")
            problem = "the group's datagram arrived wrong";
    }
    server.StopListening();
    if (groupsOnLoopback(ipv6).find(listed) != std::string::npos)
        return "the group is still joined after the stop:\n" + groupsOnLoopback(ipv6);
    return problem;
}

// A join the system refuses (no route to the group in a namespace of only lo) is reported with
// the group, the adapter the routes would choose, and the system's error, for the page's log line.
TEST(Multicast, AJoinTheSystemRefusesSaysWhichGroupWhereAndWhy)
{
    inPrivateNetwork([] {
        UdpServerEngine server;
        if (server.StartListening("239.1.2.3", 47232) == ListenResult::Ok)
            return std::string(kSkip) + "this namespace routes multicast, so the join did not fail";
        const std::optional<MulticastJoinFailure> &failure = server.joinFailure();
        if (!failure)
            return std::string("the failed join left no reason");
        if (failure->group != "239.1.2.3" || !failure->adapter.empty() || failure->error != ENODEV)
            return "the reason is " + failure->group + " on '" + failure->adapter +
                   "': " + std::to_string(failure->error);
        return std::string();
    });
}

TEST(Multicast, AnIpv4GroupOnLoopbackIsJoinedHeardAndLeftOnStop)
{
    inPrivateNetwork([] { return groupRoundTrip("239.255.42.1%lo", false); });
}

TEST(Multicast, AnIpv6GroupOnLoopbackIsJoinedHeardAndLeftOnStop)
{
    inPrivateNetwork([] { return groupRoundTrip("ff02::42:1%lo", true); });
}

// The settings' TTL reaches the socket; a unicast server gets no multicast options at all.
TEST(Multicast, TheClientsTtlIsTheSettingsOne)
{
    ClientEngine client;
    client.setMulticastHops(4);
    ASSERT_EQ(client.Open(ClientProtocol::Udp, "239.255.42.1", 47231), ConnectStep::Connected);
    int ttl = -1;
    socklen_t length = sizeof ttl;
    ASSERT_EQ(::getsockopt(client.fd(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &length), 0);
    EXPECT_EQ(ttl, 4);
    ASSERT_EQ(client.Open(ClientProtocol::Udp, "127.0.0.1", 47231), ConnectStep::Connected);
    ASSERT_EQ(::getsockopt(client.fd(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &length), 0);
    EXPECT_EQ(ttl, 1);  // the system's default, untouched
}

// A send to the loopback network's broadcast address reaches a server on every IPv4 adapter.
TEST(Broadcast, ADatagramTo127_255_255_255IsReceivedOnLoopback)
{
    Socket probe = CreateDatagramSocket();
    const NetAddress any = *NetAddress::ParseHost("0.0.0.0");
    ASSERT_EQ(::bind(probe.fd(), any.get(), any.length()), 0);
    const int port = boundPort(probe);
    probe.close();

    UdpServerEngine server;
    ASSERT_EQ(server.StartListening("0.0.0.0", port), ListenResult::Ok);
    ClientEngine client;
    ASSERT_EQ(client.Open(ClientProtocol::Udp, "127.255.255.255", port), ConnectStep::Connected);
    int error = 0;
    ASSERT_TRUE(client.SendToServer("to all", &error)) << std::strerror(error);
    ASSERT_TRUE(readable(server.fd()));
    auto buffer = std::make_unique<UdpServerEngine::Buffer>();
    size_t length = 0;
    NetAddress source;
    ASSERT_EQ(server.Receive(*buffer, length, source), DatagramRead::Received);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer->data()), length), "to all");
    EXPECT_TRUE(source.isIpv4());
}

}  // namespace
