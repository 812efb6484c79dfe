// norvale-cli under slow readers: a peer that stops reading its echo, and a standard output that
// nobody reads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ostream>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>

#include "cli/CliProcess.h"
#include "support/LoopbackDatagrams.h"
#include "support/LoopbackSockets.h"

using namespace testing_support;

namespace {

// Four-byte big-endian counters from 0: position i of the stream holds byte i % 4 of i / 4.
std::string CounterStream(size_t bytes)
{
    std::string s(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i)
        s[i] = char(uint8_t((uint32_t(i / 4) >> (8 * (3 - i % 4))) & 0xFF));
    return s;
}

// A client of a server started on `port`: connects within 5 s while the server comes up.
Socket ConnectWhenListening(int port)
{
    Socket client;
    for (int i = 0; i < 500 && !client.isValid(); ++i) {
        client = connectClient(port);
        if (!client.isValid())
            ::poll(nullptr, 0, 10);
    }
    return client;
}

// Reads until `count` bytes came, the peer closed, nothing came for 5 s or `ms` passed.
std::string ReadUpTo(int fd, size_t count, int ms)
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::vector<char> buffer(1 << 16);
    while (got.size() < count && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            break;
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        got.append(buffer.data(), size_t(n));
    }
    return got;
}

}  // namespace

// The client writes a long counter stream and reads nothing for a while: the server must stop
// reading it (the writer waits) instead of dropping what its out-queue cannot hold.
TEST(CliBackPressure, AnEchoToAPausedReaderIsExactlyTheStreamSent)
{
    const ReservedPort reserved;  // the server binds it with SO_REUSEADDR
    const int port = reserved.port();
    CliProcess cli({"tcp-server", "--host", "127.0.0.1", "-p", std::to_string(port), "--echo", "--quiet"});
    Socket client = ConnectWhenListening(port);
    ASSERT_TRUE(client.isValid());
    // More than the socket buffers on both sides and the server's 4 MiB out-queue hold together.
    const std::string sent = CounterStream(size_t(40) << 20);
    std::atomic<size_t> written{0};
    std::thread writer([&] {
        // Blocking sends: they wait while the server holds back; bounded by the socket's close.
        while (written < sent.size()) {
            const ssize_t n = ::send(client.fd(), sent.data() + written, sent.size() - written, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            written += size_t(n);
        }
    });
    ::poll(nullptr, 0, 2000);  // the reader pauses
    const std::string echoed = ReadUpTo(client.fd(), sent.size(), 60000);
    ::shutdown(client.fd(), SHUT_RDWR);
    writer.join();
    EXPECT_EQ(echoed.size(), sent.size());
    const auto diverge = std::mismatch(echoed.begin(), echoed.end(), sent.begin());
    EXPECT_EQ(diverge.first, echoed.end()) << "the echo differs from byte " << (diverge.first - echoed.begin());
    cli.Signal(SIGTERM);
    EXPECT_EQ(cli.WaitExit(), 0);
    EXPECT_EQ(cli.err().find("queue"), std::string::npos) << cli.err();
}

namespace {

// A FIFO in a fresh directory whose read end the test holds open and never reads: the output of
// a process spawned onto it stalls once the pipe is full.
class StalledOutput {
public:
    StalledOutput()
    {
        char pattern[] = "/tmp/nv29-stall-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        dir_ = pattern;
        path_ = dir_ + "/out";
        if (::mkfifo(path_.c_str(), 0600) == 0)
            reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~StalledOutput()
    {
        if (reader_ >= 0)
            ::close(reader_);
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    bool ok() const { return reader_ >= 0; }
    const char *path() const { return path_.c_str(); }
    // The port of the listen line, the first (read within 5 s; the rest stays in the pipe).
    int ListenPort() const
    {
        std::string line;
        for (int i = 0; i < 500 && line.find('\n') == std::string::npos; ++i) {
            char c = 0;
            if (::read(reader_, &c, 1) == 1)
                line.push_back(c);
            else
                ::poll(nullptr, 0, 10);
        }
        const size_t colon = line.rfind(':'), blank = line.find(' ', colon);
        return colon == std::string::npos ? 0 : std::atoi(line.substr(colon + 1, blank - colon - 1).c_str());
    }
    // The bytes waiting in the pipe.
    int queued() const
    {
        int n = 0;
        return ::ioctl(reader_, FIONREAD, &n) == 0 ? n : -1;
    }

private:
    std::string dir_, path_;
    int reader_ = -1;
};

struct StallCase {
    const char *name;
    int signal;  // 0: --duration ends the run
};

void PrintTo(const StallCase &row, std::ostream *os)
{
    *os << row.name;
}

class CliStalledOutput : public testing::TestWithParam<StallCase> {};

}  // namespace

// Standard output is a pipe nobody reads: a signal or the end of --duration still ends the run
// within about a second, with the summary and exit 0.
TEST_P(CliStalledOutput, TheRunStillEndsWithTheSummary)
{
    StalledOutput output;
    ASSERT_TRUE(output.ok());
    std::vector<std::string> args = {"udp-server", "--host", "127.0.0.1", "-p", "0", "--max", "2000"};
    if (!GetParam().signal)
        args.insert(args.end(), {"--duration", "4"});
    CliProcess cli(args, output.path());
    ASSERT_TRUE(cli.started());
    const int port = output.ListenPort();
    ASSERT_GT(port, 0);
    Socket sender = udpPeer();
    const std::string datagram(1000, 'x');
    // Sends until the pipe holds 32 KiB and takes no more for 300 ms (its pages are full), at most
    // about 10 s.
    int same = 0;
    for (int i = 0, last = -1; i < 1000 && same < 30; ++i) {
        for (int j = 0; j < 20; ++j)
            sendDatagramTo(sender, port, datagram);
        ::poll(nullptr, 0, 10);
        const int now = output.queued();
        same = now == last && now >= 32768 ? same + 1 : 0;
        last = now;
    }
    ASSERT_EQ(same, 30) << "the output never filled: " << output.queued();
    for (int j = 0; j < 200; ++j)
        sendDatagramTo(sender, port, datagram);  // more than the pipe holds waits in the program
    const auto start = std::chrono::steady_clock::now();
    if (GetParam().signal)
        cli.Signal(GetParam().signal);
    EXPECT_EQ(cli.WaitExit(15000), 0) << cli.err();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 12.0);
    EXPECT_NE(cli.err().find("bytes of output were not written"), std::string::npos) << cli.err();
    EXPECT_NE(cli.err().find("RX:"), std::string::npos) << cli.err();
}

INSTANTIATE_TEST_SUITE_P(Ends, CliStalledOutput,
                         testing::Values(StallCase{"Sigterm", SIGTERM}, StallCase{"Sigint", SIGINT},
                                         StallCase{"Sighup", SIGHUP}, StallCase{"Duration", 0}),
                         [](const auto &info) { return std::string(info.param.name); });
