// The Qt-free parts of the UDP server and client pages: the peer table, the client's sockets
// and the recording file, against real sockets on 127.0.0.1 and files in a temporary directory.
#include <filesystem>
#include <fstream>
#include <cerrno>
#include <gtest/gtest.h>
#include <sstream>

#include "pages/ClientEngine.h"
#include "pages/ClientRecording.h"
#include "pages/UdpServerEngine.h"
#include "support/LoopbackDatagrams.h"

using namespace testing_support;

namespace {

TEST(PeerTable, ListsEachPeerOnceAndAgainAfterItsRemoval)
{
    PeerTable table;
    EXPECT_TRUE(table.AddPeer("127.0.0.1:1000"));
    EXPECT_FALSE(table.AddPeer("127.0.0.1:1000"));
    EXPECT_TRUE(table.AddPeer("127.0.0.1:1001"));
    // Removal goes by position: with two entries the valid indexes are 0 and 1, so 2 is just past
    // the end and must be refused.
    EXPECT_FALSE(table.RemovePeer(2));
    EXPECT_TRUE(table.RemovePeer(0));
    EXPECT_TRUE(table.AddPeer("127.0.0.1:1000"));
    // Now 1001, then 1000 again: the first entry is 1001, the only one a removal frees.
    EXPECT_TRUE(table.RemovePeer(0));
    EXPECT_FALSE(table.AddPeer("127.0.0.1:1000"));
    EXPECT_TRUE(table.AddPeer("127.0.0.1:1001"));
    // The table holds 1000 and 1001 again, so index 2 is once more one past the end.
    EXPECT_FALSE(table.RemovePeer(2));
}

// After Close the engine holds a closed socket. The old descriptor number is handed to the next
// socket the process opens; a send must not reach that one.
TEST(ClientEngine, ASendAfterCloseNeverReachesASocketThatReusedTheNumber)
{
    Socket receiver = udpPeer();
    Socket listener = Socket::createTcp();
    // Port 0 lets the kernel pick a free port; localPort reads it back for the client.
    sockaddr_in address = loopbackAddress(0);
    ASSERT_EQ(bind(listener.fd(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.fd(), 4), 0);
    ClientEngine engine;
    const ConnectStep step = engine.Open(ClientProtocol::Tcp, "127.0.0.1", localPort(listener));
    // Connected and InProgress both do here, since the test needs only a descriptor number to be
    // given up.
    ASSERT_NE(step, ConnectStep::Failed);
    const int oldNumber = engine.fd();
    engine.Close();
    EXPECT_TRUE(engine.EverOpened());
    EXPECT_FALSE(engine.IsOpen());

    // POSIX hands out the lowest free descriptor number, so this socket normally gets the one just
    // closed. If it does not, the test could prove nothing and is skipped.
    Socket reused = CreateDatagramSocket();
    if (reused.fd() != oldNumber)
        GTEST_SKIP() << "the number went elsewhere";
    const sockaddr_in to = loopbackAddress(localPort(receiver));
    // Connecting gives the datagram socket a default destination, so a stray send on the old
    // number would arrive at the receiver instead of failing unnoticed.
    ASSERT_EQ(::connect(reused.fd(), reinterpret_cast<const sockaddr *>(&to), sizeof to), 0);
    const SendOutcome outcome = engine.SendStream("secret");
    // Neither sent nor kept for later: a queued byte would count as a failure too.
    EXPECT_EQ(outcome.taken + outcome.queued, 0u);
    EXPECT_FALSE(engine.SendToServer("secret"));
    std::string got;
    EXPECT_FALSE(takeDatagram(receiver, got)) << got;
}

TEST(ClientEngine, NothingGoesOutWhileTheConnectIsPending)
{
    Socket listener = Socket::createTcp();
    sockaddr_in address = loopbackAddress(0);
    ASSERT_EQ(bind(listener.fd(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.fd(), 4), 0);
    ClientEngine engine;
    if (engine.Open(ClientProtocol::Tcp, "127.0.0.1", localPort(listener)) != ConnectStep::InProgress)
        GTEST_SKIP() << "the loopback connect finished at once";
    // Bytes offered before the connect completes are dropped, not queued, so they cannot slip out
    // once it succeeds.
    const SendOutcome outcome = engine.SendStream("early");
    EXPECT_EQ(outcome.taken + outcome.queued, 0u);
    EXPECT_FALSE(engine.HasPending());
}

TEST(ClientEngine, UdpSocketGetsItsPortAtTheFirstSendAndHearsAnySender)
{
    Socket server = udpPeer(), stranger = udpPeer();
    ClientEngine engine;
    // UDP has no handshake, so Open reports Connected at once, without an InProgress step.
    ASSERT_EQ(engine.Open(ClientProtocol::Udp, "127.0.0.1", localPort(server)), ConnectStep::Connected);
    EXPECT_TRUE(engine.SendToServer("hi"));
    std::string got;
    int from = 0;
    // The sender's port, taken from the first datagram, is the only way the test learns where the
    // engine's socket can be reached.
    ASSERT_TRUE(takeDatagram(server, got, &from));
    EXPECT_EQ(got, "hi");
    // The kernel drops datagrams from other senders on a connected UDP socket, so the arrival of
    // this one shows that the engine's socket accepts any source.
    ASSERT_TRUE(sendDatagramTo(stranger, from, "other"));
    ClientEngine::DatagramBuffer buffer;
    size_t length = 0;
    NetAddress source;
    DatagramRead read = DatagramRead::Nothing;
    // Nothing means no datagram yet, so the read is repeated, at most 1000 times; any other result
    // ends the loop.
    for (int i = 0; i < 1000 && read == DatagramRead::Nothing; ++i)
        read = engine.ReceiveDatagramFrom(buffer, length, source);
    ASSERT_EQ(read, DatagramRead::Received);
    EXPECT_EQ(source.port(), localPort(stranger));
}

// Gives each test an empty place for the recording file and removes it with its contents
// afterwards.
class ClientRecordingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time out of each other's files.
        dir_ = std::filesystem::temp_directory_path() / ("norvale-rec-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        path_ = RecordingPath(dir_.string());
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string contents() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path dir_;
    std::string path_;
};

TEST_F(ClientRecordingTest, EachRecordingAppendsItsHeadAndLinesAreOnlyAppended)
{
    EXPECT_EQ(path_, (dir_ / "logclient.txt").string());
    int error = 0;
    EXPECT_FALSE(AppendRecording(path_, "lost\r\n", &error));  // a missing file is not made by a line
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(std::filesystem::exists(path_));
    ASSERT_TRUE(StartRecording(path_, "26-12-22 01:02:03"));
    ASSERT_TRUE(AppendRecording(path_, "CLIENT->SERVER  a\r\n"));
    // A second start on an existing file must add its time and head after the earlier lines, not
    // truncate them; the comparison of the whole file below would show either a lost line or a
    // missing head.
    ASSERT_TRUE(StartRecording(path_, "26-12-22 01:02:04"));
    const std::string head = "*----------------------UDP CLIENT----------------------*\r\n";
    EXPECT_EQ(contents(), "26-12-22 01:02:03\r\n" + head + "CLIENT->SERVER  a\r\n26-12-22 01:02:04\r\n" + head);
}

}  // namespace
