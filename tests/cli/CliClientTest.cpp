// norvale-cli client as a process, against servers of the test's own on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <thread>

#include "cli/CliProcess.h"
#include "net/SystemError.h"
#include "pages/ClientEngine.h"
#include "support/LoopbackDatagrams.h"
#include "support/LoopbackSockets.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// A TCP server on 127.0.0.1 that takes one client and echoes what it sends (or closes the
// connection after the first bytes when asked), for at most five seconds.
class EchoServer {
public:
    // Port 0 lets the kernel choose a free port, which localPort reads back after the bind. The
    // socket already listens when the constructor returns, so a client may connect before the
    // thread reaches accept.
    explicit EchoServer(bool closeAfterFirst = false)
    {
        listener_ = Socket::createTcp();
        sockaddr_in address = loopbackAddress(0);
        bind(listener_.fd(), reinterpret_cast<sockaddr *>(&address), sizeof address);
        listen(listener_.fd(), 1);
        port_ = localPort(listener_);
        thread_ = std::thread([this, closeAfterFirst] { serve(closeAfterFirst); });
    }
    // The thread uses the members, so it must end before they go. stop_ cuts short the echo loop
    // but not the wait for a client, so with no client this can take the full five seconds.
    ~EchoServer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    int port() const { return port_; }
    // Waits for the server's end (the client closed, or the five seconds passed).
    std::string Received()
    {
        if (thread_.joinable())
            thread_.join();
        // The join above orders this read after the thread's last write, so the string needs no
        // lock. A second call finds the thread joined already and returns the same text.
        return received_;
    }

private:
    void serve(bool closeAfterFirst)
    {
        // Set before the wait for a client, so that waiting and echoing share the same five
        // seconds.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        pollfd p{listener_.fd(), POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            return;
        Socket client(::accept(listener_.fd(), nullptr, nullptr));
        while (!stop_ && std::chrono::steady_clock::now() < end) {
            pollfd c{client.fd(), POLLIN, 0};
            // Waiting in steps of 20 ms lets the loop look at stop_ and the deadline even if the
            // client sends nothing.
            if (::poll(&c, 1, 20) != 1)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(client.fd(), buffer, sizeof buffer, 0);
            // 0 means the client has closed its side and a negative value is an error; both end
            // the service.
            if (n <= 0)
                return;
            received_.append(buffer, size_t(n));
            // Returns before the echo, so the client sees the connection close without having
            // received a byte.
            if (closeAfterFirst)
                return;
            client.send({buffer, size_t(n)});
        }
    }

    Socket listener_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::string received_;
    std::thread thread_;
};

// Returns only the lines ended by CRLF, without the line end; text after the last CRLF is left
// out, so "a\r\nb" gives just "a".
std::vector<std::string> FileLines(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::vector<std::string> lines;
    std::string text = all.str();
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The first datagram the server takes within three seconds, and the port it came from.
std::string firstDatagram(const Socket &server, int &from)
{
    std::string got;
    for (int i = 0; i < 300 && got.empty(); ++i) {
        pollfd p{server.fd(), POLLIN, 0};
        if (::poll(&p, 1, 10) == 1)
            takeDatagram(server, got, &from);
    }
    return got;
}

// A directory per test for the record files, removed with all its contents at the end.
class CliClient : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/norvale-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

}  // namespace

TEST_F(CliClient, TimedSendWithCountSendsTheRowsInTurnAndEndsByItself)
{
    EchoServer server;
    const fs::path record = dir_ / "logclient.txt";
    const auto start = std::chrono::steady_clock::now();
    CliProcess cli({"client", "--tcp", "127.0.0.1", std::to_string(server.port()), "--send", "A", "--send-hex", "4 2",
                    "--send", "", "--every", "100", "--count", "3", "--record", record.string()});
    EXPECT_EQ(cli.WaitExit(), 0) << cli.err();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Three rotations a tick apart, and the end at the fourth tick.
    EXPECT_GE(elapsed, std::chrono::milliseconds(290));
    EXPECT_EQ(server.Received(), "ABABAB");
    EXPECT_EQ(cli.err(), "RX:6 TX:6\n");

    const std::vector<std::string> lines = cli.Lines();
    ASSERT_GE(lines.size(), 3u) << cli.out();
    EXPECT_EQ(lines.front().substr(20),
              "成功连接到127.0.0.1的" + std::to_string(server.port()) + "端口 连接方式为TCP!");
    EXPECT_EQ(lines.back().substr(20), "用户主动与服务器断开");
    std::string echoed;
    const std::string peer = "127.0.0.1:" + std::to_string(server.port()) + ' ';
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        ASSERT_EQ(lines[i].substr(0, peer.size()), peer) << lines[i];
        echoed += lines[i].substr(peer.size());
    }
    EXPECT_EQ(echoed, "ABABAB");

    const std::vector<std::string> recorded = FileLines(record);
    ASSERT_GE(recorded.size(), 8u);
    EXPECT_EQ(recorded[0].size(), 19u);  // the time line
    // A TCP connection's recording says so (the page records UDP connections only).
    EXPECT_EQ(recorded[1], "*----------------------TCP CLIENT----------------------*");
    std::vector<std::string> sent;
    for (const std::string &line : recorded)
        if (line.rfind("CLIENT->SERVER  ", 0) == 0)
            sent.push_back(line.substr(16));
    // A hex row is recorded as the digits sent, without its blanks.
    EXPECT_EQ(sent, (std::vector<std::string>{"A", "42", "A", "42", "A", "42"}));
}

TEST_F(CliClient, UdpRepliesAreShownAndRecordedALongerOneThanTheEngineTakesFails)
{
    Socket server = udpPeer();
    const int port = localPort(server);
    const fs::path record = dir_ / "udp.txt";
    CliProcess cli({"client", "--udp", "127.0.0.1", std::to_string(port), "--send", "hi", "--record", record.string(),
                    "--duration", "20"});
    int from = 0;
    const std::string got = firstDatagram(server, from);
    ASSERT_EQ(got, "hi");
    ASSERT_TRUE(SendDatagram(server, "yo", loopbackAddress(from)));
    const std::string peer = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(cli.WaitForLine([&](const std::string &l) { return l == peer + " yo"; })) << cli.out();
    // The client takes datagrams as the page's engine does: one longer than its bound is lost.
    if (ClientEngine::kDatagramSize < 65507) {
        ASSERT_TRUE(SendDatagram(server, std::string(ClientEngine::kDatagramSize + 1, 'x'), loopbackAddress(from)));
        ASSERT_TRUE(cli.WaitForLine([](const std::string &l) { return l == "接收数据失败！"; })) << cli.out();
    }
    cli.Signal(SIGTERM);
    EXPECT_EQ(cli.WaitExit(), 0);
    EXPECT_EQ(cli.err(), "RX:2 TX:2\n");
    const std::vector<std::string> recorded = FileLines(record);
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_EQ(recorded[2], "CLIENT->SERVER  hi");
    EXPECT_EQ(recorded[3], "SERVER->CLIENT  " + peer + " yo");
}

// With --show-sent and --time-format previous, the row goes out as a marked line and the reply
// follows it, each after the seconds since the line before.
TEST_F(CliClient, SentLinesAndTimesInTheTextOutput)
{
    Socket server = udpPeer();
    const int port = localPort(server);
    CliProcess cli({"client", "--udp", "127.0.0.1", std::to_string(port), "--send", "hi", "--show-sent",
                    "--time-format", "previous", "--duration", "20"});
    int from = 0;
    const std::string got = firstDatagram(server, from);
    ASSERT_EQ(got, "hi");
    ASSERT_TRUE(SendDatagram(server, "yo", loopbackAddress(from)));
    const std::string peer = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(cli.WaitForLine([&](const std::string &l) { return l.ends_with(" " + peer + " yo"); })) << cli.out();
    cli.Signal(SIGTERM);
    EXPECT_EQ(cli.WaitExit(), 0);
    std::vector<std::string> lines;
    std::istringstream out(cli.out());
    for (std::string l; std::getline(out, l);)
        if (l.starts_with("+"))  // the data lines; the log lines keep their own time
            lines.push_back(l);
    ASSERT_EQ(lines.size(), 2u) << cli.out();
    EXPECT_EQ(lines[0], "+0.000000 → " + peer + " hi");
    // "+S.UUUUUU": whole seconds, then six digits of microseconds.
    const std::string reply = lines[1], gap = reply.substr(0, reply.find(' '));
    EXPECT_EQ(reply, gap + " " + peer + " yo");
    ASSERT_GE(gap.size(), 9u) << reply;
    EXPECT_EQ(gap[0], '+');
    EXPECT_EQ(gap[gap.size() - 7], '.') << reply;
    EXPECT_EQ(gap.find_first_not_of("0123456789.", 1), std::string::npos) << reply;

    CliProcess bad({"client", "--udp", "127.0.0.1", std::to_string(port), "--time-format", "later"});
    EXPECT_EQ(bad.WaitExit(), 2);  // bad usage
}

// An IPv6 server's replies name it as the window does, in brackets before the port.
TEST_F(CliClient, UdpRepliesOfAnIpv6ServerNameItInBrackets)
{
    // The socket is made by hand because this test needs an IPv6 address. If either the socket or
    // the bind fails, the machine has no usable ::1 and the test is skipped.
    Socket server(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof address;
    if (!server.isValid() || ::bind(server.fd(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        GTEST_SKIP() << "no IPv6 loopback here";
    // The bind was made with port 0, so the port the kernel chose has to be read back.
    ASSERT_EQ(::getsockname(server.fd(), reinterpret_cast<sockaddr *>(&address), &length), 0);
    const int port = ntohs(address.sin6_port);
    CliProcess cli({"client", "--udp", "::1", std::to_string(port), "--send", "hi", "--duration", "20"});
    char got[16] = {};
    sockaddr_in6 from{};
    socklen_t fromLength = sizeof from;
    pollfd p{server.fd(), POLLIN, 0};
    // Polling first keeps recvfrom from blocking for good if the client sends nothing.
    ASSERT_EQ(::poll(&p, 1, 3000), 1);
    ASSERT_EQ(::recvfrom(server.fd(), got, sizeof got, 0, reinterpret_cast<sockaddr *>(&from), &fromLength), 2);
    // The answer goes to the address recvfrom filled in, which is the client's own port.
    ASSERT_EQ(::sendto(server.fd(), "yo", 2, 0, reinterpret_cast<sockaddr *>(&from), fromLength), 2);
    // The brackets keep the colons of the address apart from the one before the port.
    const std::string peer = "[::1]:" + std::to_string(port);
    ASSERT_TRUE(cli.WaitForLine([&](const std::string &l) { return l == peer + " yo"; })) << cli.out();
    cli.Signal(SIGTERM);
    EXPECT_EQ(cli.WaitExit(), 0);
}

TEST_F(CliClient, TheServerClosingEndsTheRun)
{
    EchoServer server(true);
    // With neither --every nor --duration given, it is the server's close that ends this run, and
    // it counts as success.
    CliProcess cli({"client", "--tcp", "127.0.0.1", std::to_string(server.port()), "--send", "bye"});
    EXPECT_EQ(cli.WaitExit(), 0) << cli.err();
    EXPECT_EQ(server.Received(), "bye");
    const std::vector<std::string> lines = cli.Lines();
    // Only the connect and the disconnect line: this server closes without echoing, which is also
    // why RX stays 0 while TX counts the three bytes of "bye".
    ASSERT_EQ(lines.size(), 2u) << cli.out();
    EXPECT_EQ(lines[1].substr(20), "127.0.0.1:" + std::to_string(server.port()) + "服务器主动断开");
    EXPECT_EQ(cli.err(), "RX:0 TX:3\n");
}

// Bytes from the server that waited in the socket are shown and recorded as the page's
// successive 1536-byte reads of them: a line each, a line of the recording each, the server's
// close after them.
TEST_F(CliClient, BytesThatWaitedGiveTheLinesAndRecordingOfThePagesReads)
{
    Socket listener = listenerOn(0);
    ASSERT_TRUE(listener.isValid());
    const fs::path record = dir_ / "logclient.txt";
    CliProcess cli(
        {"client", "--tcp", "127.0.0.1", std::to_string(localPort(listener)), "--hex", "--record", record.string()});
    pollfd p{listener.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    Socket server(::accept(listener.fd(), nullptr, nullptr));
    ASSERT_TRUE(cli.WaitForLineContaining("连接方式为TCP")) << cli.err();
    std::string stream;
    for (int i = 0; i < 30000; ++i)
        stream += char((i * 11 + i / 500) & 0xFF);
    cli.Signal(SIGSTOP);  // the client reads nothing while the whole stream waits for it
    ASSERT_EQ(server.send(stream), ssize_t(stream.size()));
    server.close();
    cli.Signal(SIGCONT);
    EXPECT_EQ(cli.WaitExit(), 0) << cli.err();
    EXPECT_EQ(cli.err(), "RX:30000 TX:0\n");
    const std::vector<std::string> lines = cli.Lines();
    const size_t reads = (stream.size() + 1535) / 1536;
    ASSERT_EQ(lines.size(), 1 + reads + 1) << cli.out();  // the connect, the reads, the close
    size_t recorded = 0;
    for (const std::string &line : FileLines(record))
        recorded += line.starts_with("SERVER->CLIENT") ? 1 : 0;
    EXPECT_EQ(recorded, reads);
    for (size_t i = 0; i < reads; ++i) {
        std::string hex;
        for (unsigned char c : stream.substr(i * 1536, 1536)) {
            hex += "0123456789ABCDEF"[c >> 4];
            hex += "0123456789ABCDEF"[c & 15];
            hex += ' ';
        }
        EXPECT_TRUE(lines[1 + i].ends_with(' ' + hex)) << i;
    }
    EXPECT_NE(lines.back().find("服务器主动断开"), std::string::npos) << lines.back();
}

// The failure says the system's reason, as a timeout does.
TEST_F(CliClient, ARefusedConnectionIsARuntimeFailure)
{
    const ReservedPort reserved;  // bound, never listening: the connect is refused
    const int port = reserved.port();
    CliProcess cli({"client", "--tcp", "127.0.0.1", std::to_string(port), "--send", "x"});
    EXPECT_EQ(cli.WaitExit(), 1);
    EXPECT_EQ(cli.err(), "norvale-cli: 无法连接服务器! 127.0.0.1:" + std::to_string(port) + ": " +
                             SystemErrorText(ECONNREFUSED) + "\n");
    EXPECT_EQ(cli.out(), "");
}
