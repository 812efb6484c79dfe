// The UDP server engine's read with a bound of the caller's choice (the command line's --max):
// datagrams up to the bound arrive whole, a longer one fails and is gone, the next one is read.
#include <gtest/gtest.h>

#include <poll.h>

#include "pages/UdpServerEngine.h"
#include "support/LoopbackDatagrams.h"

using namespace testing_support;

namespace {

// Waits (bounded) for the server socket to become readable.
bool WaitReadable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 2000) == 1;
}

}  // namespace

TEST(UdpServerReadBound, DatagramsUpToTheBoundArriveWholeALongerOneFails)
{
    UdpServerEngine engine;
    int port = 0;
    for (int attempt = 0; attempt < 20 && !engine.Listening(); ++attempt) {
        port = freePort();
        engine.StartListening("127.0.0.1", port);
    }
    ASSERT_TRUE(engine.Listening());
    Socket peer = udpPeer();
    ASSERT_TRUE(peer.isValid());

    const size_t bound = 1000;
    const std::string exact(bound, 'x'), longer(bound + 1, 'y'), beyondPage(300, 'z');
    for (const std::string &d : {beyondPage, longer, exact})
        ASSERT_TRUE(sendDatagramTo(peer, port, d));

    std::vector<uint8_t> buffer(bound);
    std::vector<std::pair<DatagramRead, std::string>> got;
    for (int i = 0; i < 10 && got.size() < 3; ++i) {
        ASSERT_TRUE(WaitReadable(engine.fd()));
        size_t length = 0;
        sockaddr_in source{};
        const DatagramRead read = engine.Receive(buffer.data(), buffer.size(), length, source);
        if (read != DatagramRead::Nothing)
            got.emplace_back(read, read == DatagramRead::Received
                                       ? std::string(reinterpret_cast<char *>(buffer.data()), length)
                                       : std::string());
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], std::make_pair(DatagramRead::Received, beyondPage));  // longer than the page's 128
    EXPECT_EQ(got[1].first, DatagramRead::Failed);
    EXPECT_EQ(got[2], std::make_pair(DatagramRead::Received, exact));
}
