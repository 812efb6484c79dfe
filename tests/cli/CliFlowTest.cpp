// norvale-cli under slow readers: a peer that stops reading its echo, and a standard output that
// nobody reads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <poll.h>
#include <thread>

#include "cli/CliProcess.h"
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
    const int port = freePort();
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
