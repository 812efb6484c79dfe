// norvale-cli as scripts drive it: many instances sharing one output, data from a file or
// standard input, request and reply with a wait, a UDP client that takes only its server's
// datagrams, and the merge of many instances' JSON lines.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <random>
#include <sys/stat.h>
#include <thread>

#include "cli/CliProcess.h"
#include "support/LoopbackDatagrams.h"
#include "support/LoopbackSockets.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// A temporary directory of the test's own, removed with it.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/nv29-script-XXXXXX";
        if (mkdtemp(pattern))
            path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    fs::path operator/(const std::string &name) const { return path_ / name; }

private:
    fs::path path_;
};

std::string ReadFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    if (start < text.size())
        lines.push_back(text.substr(start));  // a last line without its end is a broken line too
    return lines;
}

bool IsJsonObject(const std::string &line)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    return error.error == QJsonParseError::NoError && doc.isObject();
}

// The listen port of a --json server, from its first line.
int ListenPortOf(CliProcess &cli)
{
    if (!cli.WaitForLineContaining("\"listen\""))
        return 0;
    return QJsonDocument::fromJson(QByteArray::fromStdString(cli.Lines().front())).object()["localPort"].toInt();
}

struct SharedOutputCase {
    const char *name;
    bool file;        // --output FILE (else one pipe, as a shell gives it)
    size_t datagram;  // bytes per datagram: a line is about three times as long
};

void PrintTo(const SharedOutputCase &row, std::ostream *os)
{
    *os << row.name;
}

class CliSharedOutput : public testing::TestWithParam<SharedOutputCase> {};

}  // namespace

// Several instances write JSON lines at once into one output: every line stays whole.
TEST_P(CliSharedOutput, EveryLineOfEveryInstanceStaysWhole)
{
    constexpr int kInstances = 6;
    TempDir dir;
    const fs::path out = dir / "out.json";
    int reader = -1;
    if (!GetParam().file) {
        ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
        reader = ::open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
    }
    std::vector<std::unique_ptr<CliProcess>> servers;
    std::vector<int> ports;
    for (int i = 0; i < kInstances; ++i) {
        const int port = freePort();
        std::vector<std::string> args = {"udp-server", "--host", "127.0.0.1", "-p",     std::to_string(port),
                                         "--max",      "20000",  "--json",    "--name", "i" + std::to_string(i)};
        if (GetParam().file)
            args.insert(args.end(), {"--output", out.string()});
        servers.push_back(std::make_unique<CliProcess>(args, GetParam().file ? nullptr : out.c_str()));
        ports.push_back(port);
    }
    std::string piped;
    const auto drain = [&] {
        char buffer[65536];
        for (ssize_t n; reader >= 0 && (n = ::read(reader, buffer, sizeof buffer)) > 0;)
            piped.append(buffer, size_t(n));
    };
    ::poll(nullptr, 0, 300);  // the servers bind
    Socket sender = udpPeer();
    const std::string datagram(GetParam().datagram, 'q');
    for (int round = 0; round < 200; ++round) {
        for (int port : ports)
            sendDatagramTo(sender, port, datagram);
        drain();
        if (round % 10 == 0)
            ::poll(nullptr, 0, 2);
    }
    for (auto &server : servers)
        server->Signal(SIGTERM);
    for (int i = 0; i < 300 && reader >= 0; ++i) {
        drain();
        ::poll(nullptr, 0, 10);
    }
    for (auto &server : servers)
        EXPECT_EQ(server->WaitExit(), 0) << server->err();
    drain();
    if (reader >= 0)
        ::close(reader);
    const std::vector<std::string> lines = SplitLines(GetParam().file ? ReadFile(out) : piped);
    std::map<std::string, int> dataLines;
    for (const std::string &line : lines) {
        ASSERT_TRUE(IsJsonObject(line)) << "a broken line: " << line.substr(0, 200);
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (o["event"].toString() == "data")
            ++dataLines[o["name"].toString().toStdString()];
    }
    EXPECT_EQ(dataLines.size(), size_t(kInstances));  // each instance's lines arrived
}

INSTANTIATE_TEST_SUITE_P(Outputs, CliSharedOutput,
                         testing::Values(SharedOutputCase{"PipeLinesBelowPipeBuf", false, 1200},
                                         SharedOutputCase{"AppendedFileLongLines", true, 9000}),
                         [](const auto &info) { return std::string(info.param.name); });

namespace {

// A TCP server of the test's: takes one connection and reads until the peer closes or `ms` pass.
struct Collector {
    Socket listener = Socket::createTcp();
    int port = 0;
    std::string got;
    std::thread thread;

    explicit Collector(size_t expect, const std::string &reply = {}, int replyAfterMs = 0)
    {
        sockaddr_in address = loopbackAddress(0);
        ::bind(listener.fd(), reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(listener.fd(), 4);
        port = localPort(listener);
        thread = std::thread([this, expect, reply, replyAfterMs] {
            pollfd p{listener.fd(), POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1)
                return;
            Socket client(::accept(listener.fd(), nullptr, nullptr));
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            char buffer[65536];
            while (got.size() < expect && std::chrono::steady_clock::now() < end) {
                pollfd c{client.fd(), POLLIN, 0};
                if (::poll(&c, 1, 100) != 1)
                    continue;
                const ssize_t n = ::recv(client.fd(), buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                got.append(buffer, size_t(n));
            }
            if (!reply.empty()) {
                ::poll(nullptr, 0, replyAfterMs);
                ::send(client.fd(), reply.data(), reply.size(), MSG_NOSIGNAL);
                ::poll(nullptr, 0, 1500);  // the client ends first
            }
        });
    }
    ~Collector()
    {
        if (thread.joinable())
            thread.join();
    }
};

std::string RandomBytes(size_t count)
{
    std::mt19937 random(29);
    std::string bytes(count, '\0');
    for (char &c : bytes)
        c = char(random() & 0xFF);
    return bytes;
}

}  // namespace

// The bytes of a file or of standard input go out exactly, as they are read, and --wait ends the
// run once they are sent.
TEST(CliSendInput, AFileOrStandardInputIsSentExactly)
{
    TempDir dir;
    const fs::path file = dir / "payload.bin";
    const std::string payload = RandomBytes(300 * 1024);
    std::ofstream(file, std::ios::binary) << payload;
    struct Case {
        const char *name;
        std::vector<std::string> extra;
        bool viaStdin;
    };
    const std::vector<Case> cases = {
        {"SendFile", {"--send-file", file.string()}, false},
        {"SendFileDash", {"--send-file", "-"}, true},
        {"StandardInputWithoutRows", {}, true},
    };
    for (const Case &c : cases) {
        Collector server(payload.size());
        std::vector<std::string> args = {"client",  "--tcp",  "127.0.0.1", std::to_string(server.port),
                                         "--quiet", "--wait", "0.5"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        CliProcess cli(args, nullptr, c.viaStdin ? file.c_str() : nullptr);
        EXPECT_EQ(cli.WaitExit(), 0) << c.name << ' ' << cli.err();
        server.thread.join();
        EXPECT_EQ(server.got.size(), payload.size()) << c.name;
        EXPECT_TRUE(server.got == payload) << c.name;
        EXPECT_EQ(cli.err(), "RX:0 TX:" + std::to_string(payload.size()) + "\n") << c.name;
    }
}

// At the end of standard input the client shuts its side of the connection down, as ncat does,
// and goes on reading: a server that answers only once it has the whole request (its end) is
// heard, and its close ends the run.
TEST(CliSendInput, TheEndOfInputHalfClosesAndTheAnswerAfterItIsShown)
{
    TempDir dir;
    const fs::path file = dir / "request.txt";
    std::ofstream(file) << "request";
    Socket listener = listenerOn(0);
    ASSERT_TRUE(listener.isValid());
    std::string got;
    bool sawEnd = false;
    std::thread server([&] {
        pollfd p{listener.fd(), POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            return;
        Socket client(::accept(listener.fd(), nullptr, nullptr));
        char buffer[4096];
        for (int i = 0; i < 100 && !sawEnd; ++i) {  // at most 10 s
            pollfd c{client.fd(), POLLIN, 0};
            if (::poll(&c, 1, 100) != 1)
                continue;
            const ssize_t n = ::recv(client.fd(), buffer, sizeof buffer, 0);
            if (n > 0)
                got.append(buffer, size_t(n));
            sawEnd = n == 0;
        }
        if (sawEnd)
            ::send(client.fd(), "answer after eof", 16, MSG_NOSIGNAL);
    });
    CliProcess cli({"client", "--tcp", "127.0.0.1", std::to_string(localPort(listener))}, nullptr, file.c_str());
    EXPECT_EQ(cli.WaitExit(15000), 0) << cli.err();
    server.join();
    EXPECT_TRUE(sawEnd);
    EXPECT_EQ(got, "request");
    EXPECT_NE(cli.out().find(" answer after eof\n"), std::string::npos) << cli.out();
    EXPECT_NE(cli.out().find("服务器主动断开"), std::string::npos) << cli.out();
    EXPECT_EQ(cli.err(), "RX:16 TX:7\n");
}

// A hex row has no length bound on the command line.
TEST(CliSendInput, AHexRowOfAnyLengthGoesOutWhole)
{
    const std::string bytes = RandomBytes(1000);
    std::string hex;
    for (unsigned char c : bytes) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X ", c);
        hex += pair;
    }
    Collector server(bytes.size());
    CliProcess cli(
        {"client", "--tcp", "127.0.0.1", std::to_string(server.port), "--send-hex", hex, "--count", "1", "--quiet"});
    EXPECT_EQ(cli.WaitExit(), 0) << cli.err();
    server.thread.join();
    EXPECT_TRUE(server.got == bytes) << server.got.size();
}

// A reply that comes 400 ms after the request: --wait keeps the run for it, and ends soon after.
TEST(CliRequestReply, WaitTakesALateReplyThenEnds)
{
    Collector server(7, "pong", 400);
    CliProcess cli({"client", "--tcp", "127.0.0.1", std::to_string(server.port), "--send", "request", "--count", "1",
                    "--wait", "5"});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cli.WaitExit(), 0) << cli.err();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(cli.out().find(" pong\n"), std::string::npos) << cli.out();
    EXPECT_LT(seconds, 4.5);  // ended after the reply, not at the end of the wait
    EXPECT_EQ(cli.err(), "RX:4 TX:7\n");
}

// --idle ends a run that has no traffic for that long, with the summary.
TEST(CliRequestReply, IdleEndsAQuietRun)
{
    CliProcess cli({"udp-server", "--host", "127.0.0.1", "-p", "0", "--idle", "0.5", "--json"});
    const int port = ListenPortOf(cli);
    ASSERT_GT(port, 0);
    Socket peer = udpPeer();
    ASSERT_TRUE(sendDatagramTo(peer, port, "once"));
    EXPECT_EQ(cli.WaitExit(), 0);
    EXPECT_EQ(cli.err(), "RX:4 TX:0\n");
}

namespace {

struct SenderCase {
    const char *name;
    bool anySender;
};

void PrintTo(const SenderCase &row, std::ostream *os)
{
    *os << row.name;
}

class CliUdpClientSenders : public testing::TestWithParam<SenderCase> {};

}  // namespace

// Another address sends to the client's port before the server replies: only --any-sender
// shows it.
TEST_P(CliUdpClientSenders, OnlyTheServersDatagramsAreRepliesUnlessAnySender)
{
    Socket server = udpPeer();
    const int port = localPort(server);
    std::vector<std::string> args = {"client", "--udp", "127.0.0.1",  std::to_string(port),
                                     "--send", "hi",    "--duration", "20"};
    if (GetParam().anySender)
        args.push_back("--any-sender");
    CliProcess cli(args);
    std::string got;
    int clientPort = 0;
    for (int i = 0; i < 300 && !takeDatagram(server, got, &clientPort); ++i)
        ::poll(nullptr, 0, 10);
    ASSERT_EQ(got, "hi");
    // A stranger on another loopback address.
    Socket stranger(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in from = loopbackAddress(0);
    from.sin_addr.s_addr = htonl(0x7F000005);  // 127.0.0.5
    ASSERT_EQ(::bind(stranger.fd(), reinterpret_cast<sockaddr *>(&from), sizeof from), 0);
    sockaddr_in to = loopbackAddress(clientPort);
    ASSERT_EQ(::sendto(stranger.fd(), "intruder", 8, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), 8);
    ::poll(nullptr, 0, 100);
    ASSERT_TRUE(SendDatagram(server, "reply", to));
    ASSERT_TRUE(cli.WaitForLineContaining(" reply")) << cli.out();
    cli.Signal(SIGTERM);
    EXPECT_EQ(cli.WaitExit(), 0);
    EXPECT_EQ(cli.out().find("intruder") != std::string::npos, GetParam().anySender) << cli.out();
    EXPECT_EQ(cli.err(), GetParam().anySender ? "RX:13 TX:2\n" : "RX:5 TX:2\n");
}

INSTANTIATE_TEST_SUITE_P(Senders, CliUdpClientSenders,
                         testing::Values(SenderCase{"ServerOnly", false}, SenderCase{"AnySender", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// merge reads many instances' lines: per instance, totals, first and last event, and every line
// that does not parse named.
TEST(CliMerge, SumsTheInstancesAndNamesEveryBrokenLine)
{
    TempDir dir;
    const fs::path a = dir / "a.json", b = dir / "b.json";
    std::ofstream(a)
        << R"({"time":"2027-01-05T00:00:01.000000Z","event":"listen","name":"a","line":"x"})" << '\n'
        << R"({"time":"2027-01-05T00:00:02.000000Z","event":"data","name":"a","peer":"p","bytes":5})" << '\n'
        << R"({"time":"2027-01-05T00:00:03.000000Z","event":"summary","name":"a","seconds":2.5,"rx":5,"tx":5})" << '\n';
    std::ofstream(b)
        << R"({"time":"2027-01-05T00:00:00.500000Z","event":"connect","name":"b"})" << '\n'
        << R"({"time":"2027-01-05T00:00:01.5000)" << '\n'  // spliced
        << R"({"time":"2027-01-05T00:00:04.000000Z","event":"summary","name":"b","seconds":1,"rx":5,"tx":7})" << '\n';
    CliProcess cli({"merge", a.string(), b.string()});
    EXPECT_EQ(cli.WaitExit(), 1);  // a broken line makes the merge a failure
    const std::string &out = cli.out();
    EXPECT_NE(out.find("instances: 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("a\tevents 3\tdata 1\tbytes 5\tRX 5\tTX 5\tpackets 0\tseconds 2.500"), std::string::npos) << out;
    EXPECT_NE(out.find("total\tevents 5\tdata 1\tbytes 5\tRX 10\tTX 12\t"), std::string::npos) << out;
    EXPECT_NE(out.find("first event: 2027-01-05T00:00:00.500000Z b connect\n"), std::string::npos) << out;
    EXPECT_NE(out.find("last event: 2027-01-05T00:00:04.000000Z b summary\n"), std::string::npos) << out;
    EXPECT_NE(out.find("invalid: 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("invalid line: " + b.string() + ":2\n"), std::string::npos) << out;
}
