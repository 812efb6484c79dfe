// The TCP server engine against real loopback clients. This test plays the page: its own thread
// is the user-interface thread, the accept hand-offs arrive through a queue as a page's queued
// calls would, and it reads, answers and removes clients the way the page's notifiers do.
#include "TcpServerEngineFixture.h"

namespace {

using namespace tcp_engine_test;
using namespace testing_support;

// --- Listening -------------------------------------------------------------------------------

struct BadParameterCase {
    // Doubles as the suffix of the generated test name, so it has to be unique among the rows and
    // hold nothing GoogleTest rejects there, such as spaces or dashes.
    const char *name;
    const char *host;
    // Kept as int so that out-of-range values reach the engine unchanged; in 16 bits 65536 would
    // wrap to 0 and -1 to 65535.
    int port;
};

// A failing row prints as its name, not as raw bytes.
void PrintTo(const BadParameterCase &c, std::ostream *os)
{
    *os << c.name;
}

class BadParametersTest : public ::testing::TestWithParam<BadParameterCase> {};

TEST_P(BadParametersTest, RefusedWithoutListening)
{
    TcpServerEngine engine;
    EXPECT_EQ(engine.StartListening(GetParam().host, GetParam().port), ListenResult::BadParameters);
    EXPECT_FALSE(engine.Listening());
    EXPECT_TRUE(engine.Empty());
}

// Each row breaks one parameter and keeps the other valid, so a refusal can be pinned on it. 65536
// is the first value above the port range, and the empty host comes with the valid port 6800.
INSTANTIATE_TEST_SUITE_P(Cases, BadParametersTest,
                         ::testing::Values(BadParameterCase{"PortZero", kHost, 0},
                                           BadParameterCase{"Port65536", kHost, 65536},
                                           BadParameterCase{"NegativePort", kHost, -1},
                                           BadParameterCase{"EmptyHost", "", 6800}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TcpServerEngineTest, PortThatAnotherSocketListensOnFailsToBind)
{
    Socket other = listenerOn(port);
    ASSERT_TRUE(other.isValid());
    EXPECT_EQ(engine.StartListening(kHost, port), ListenResult::BindFailed);
    EXPECT_FALSE(engine.Listening());
}

TEST_F(TcpServerEngineTest, HostThatIsNoDottedAddressFailsToBind)
{
    // Text that cannot be used as an address counts as a bind failure, whereas the empty host in
    // the rows above is refused as a bad parameter.
    EXPECT_EQ(engine.StartListening("not an address", port), ListenResult::BindFailed);
    EXPECT_FALSE(engine.Listening());
}

TEST_F(TcpServerEngineTest, SecondStartWhileListeningIsRefusedAndChangesNothing)
{
    startListening();
    // A different, free port is passed, so the refusal comes from the engine already listening and
    // not from a port conflict.
    EXPECT_EQ(engine.StartListening(kHost, freePort()), ListenResult::BindFailed);
    EXPECT_TRUE(engine.Listening());
    Socket client;
    // connectOne goes to the port of the first start, so a hand-off with the first id shows that
    // the original listener still serves and its numbering is untouched.
    EXPECT_EQ(connectOne(client).id, TcpServerEngine::kFirstClientId);
}

TEST(TcpServerEngineStop, StopWithoutStartLeavesNothingBehind)
{
    // Counting opens a descriptor for the directory itself, but it does so in both counts, so the
    // comparison still holds.
    const size_t before = openDescriptorCount();
    {
        TcpServerEngine engine;
        // The first call covers an engine that was never started, the second a repeated stop. The
        // enclosing block then runs the destructor before descriptors are counted again.
        engine.StopListening();
        engine.StopListening();
        EXPECT_FALSE(engine.Listening());
        EXPECT_TRUE(engine.Empty());
    }
    EXPECT_EQ(openDescriptorCount(), before);
}

// --- Client table ----------------------------------------------------------------------------

TEST_F(TcpServerEngineTest, IdsCountFromThousandInAcceptanceOrderPerListeningPeriod)
{
    startListening();
    Socket clients[4];
    std::vector<Accepted> events;
    // One client at a time: connectOne waits for the hand-off before the next connect, which ties
    // events[i] to clients[i].
    for (int i = 0; i < 3; ++i)
        events.push_back(connectOne(clients[i]));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].id, 1000 + i);
        EXPECT_EQ(events[i].peerText, "127.0.0.1:" + std::to_string(localPort(clients[i])));
        EXPECT_EQ(engine.FindClientSocket(events[i].id), events[i].fd);
    }

    // The first removal closes the server's descriptor, which the client sees as end of stream;
    // the second finds no entry and returns false.
    EXPECT_TRUE(engine.RemoveClient(1000));
    EXPECT_FALSE(engine.RemoveClient(1000));
    EXPECT_TRUE(seesEndOfStream(clients[0]));
    EXPECT_EQ(engine.FindClientSocket(1000), -1);
    // The system may give this connection the descriptor number just released by client 1000, so
    // the loop below checks again that each remaining id leads to its own descriptor.
    events.push_back(connectOne(clients[3]));
    EXPECT_EQ(events[3].id, 1003);  // a removed id is not given again
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(engine.FindClientSocket(events[i].id), events[i].fd) << events[i].id;

    // The server closed those connections first, so they sit in TIME_WAIT on the listening
    // port; the restart must still bind it, and counting starts again.
    const unsigned firstPeriod = events[0].period;
    engine.StopListening();
    EXPECT_TRUE(engine.Empty());
    startListening();
    Socket again;
    Accepted fresh = connectOne(again);
    EXPECT_EQ(fresh.id, 1000);
    EXPECT_NE(fresh.period, firstPeriod);
    // A hand-off of the earlier period naming the same id is recognised as stale.
    EXPECT_FALSE(engine.IsCurrentClient(firstPeriod, 1000, fresh.fd));
    // Differs from the call above only in the period, so the period alone makes that one stale
    // although id and descriptor match.
    EXPECT_TRUE(engine.IsCurrentClient(fresh.period, 1000, fresh.fd));
}

TEST_F(TcpServerEngineTest, StopClosesEveryConnectedClient)
{
    startListening();
    Socket clients[3];
    // Waiting for each hand-off matters: a connection still in the listen backlog would be reset
    // when the listener closes, and seesEndOfStream accepts only an orderly end.
    for (Socket &client : clients)
        connectOne(client);
    engine.StopListening();
    EXPECT_FALSE(engine.Listening());
    EXPECT_TRUE(engine.Empty());
    for (const Socket &client : clients)
        EXPECT_TRUE(seesEndOfStream(client));
    EXPECT_FALSE(connectClient(port).isValid());  // nobody listens any more
}

TEST_F(TcpServerEngineTest, DestructionWhileListeningClosesEverything)
{
    const size_t before = openDescriptorCount();
    Socket client;
    {
        // Declared before the engine and therefore destroyed after it, because the engine's
        // callback uses this queue until its accept thread has ended.
        AcceptQueue localQueue;
        TcpServerEngine local;
        localQueue.attach(local);
        ASSERT_EQ(local.StartListening(kHost, port), ListenResult::Ok);
        client = connectClient(port);
        Accepted event{};
        // Ensures the connection has been accepted before the block ends, so the destructor has a
        // connected client to close.
        ASSERT_TRUE(localQueue.next(event));
    }
    EXPECT_TRUE(seesEndOfStream(client));
    // The client's own descriptor was opened after the first count and must be gone before the
    // second.
    client.close();
    EXPECT_EQ(openDescriptorCount(), before);
}

struct EntryCase {
    const char *name;
    const char *entry;
    // The expected id, or -1 when the entry holds no usable number.
    int id;
};

// A failing row prints as its name, not as raw bytes.
void PrintTo(const EntryCase &c, std::ostream *os)
{
    *os << c.name;
}

class ClientIdOfEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ClientIdOfEntryTest, ReadsTheNumberAfterTheFirstDash)
{
    EXPECT_EQ(TcpServerEngine::ClientIdOfEntry(GetParam().entry), GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientIdOfEntryTest,
                         ::testing::Values(EntryCase{"Typical", "192.168.1.20:3341-1000", 1000},
                                           EntryCase{"FiveDigits", "127.0.0.1:40000-10000", 10000},
                                           EntryCase{"TrailingText", "0.0.0.0:0-1003 x", 1003},
                                           EntryCase{"NoDash", "127.0.0.1:40000", -1},
                                           EntryCase{"NothingAfterDash", "127.0.0.1:40000-", -1},
                                           EntryCase{"SecondDashIsNotANumber", "127.0.0.1:40000--5", -1},
                                           EntryCase{"TooLarge", "127.0.0.1:1-99999999999", -1},
                                           EntryCase{"Ipv6Peer", "[::1]:40000-1001", 1001},
                                           EntryCase{"Ipv6PeerOnADashedAdapter", "[fe80::1%br-lan]:40000-1002", 1002}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Receive path ----------------------------------------------------------------------------

struct QuickCloseCase {
    const char *name;
    bool reset;
};

// A failing row prints as its name, not as raw bytes.
void PrintTo(const QuickCloseCase &c, std::ostream *os)
{
    *os << c.name;
}

// Uses WithParamInterface because TestWithParam would bring in ::testing::Test a second time
// beside the fixture's.
class QuickCloseTest : public TcpServerEngineTest, public ::testing::WithParamInterface<QuickCloseCase> {};

// The client is gone before the page hears of it: its descriptor is still the table's, so the
// hand-off is current, the read reports the close and removing it empties the table.
TEST_P(QuickCloseTest, ClientClosingRightAfterConnectingIsSeenAndRemoved)
{
    startListening();
    Socket client = connectClient(port);
    ASSERT_TRUE(client.isValid());
    // Has to precede close(), since it determines whether that close sends a reset or an orderly
    // end.
    if (GetParam().reset)
        resetOnClose(client);
    client.close();
    Accepted event{};
    ASSERT_TRUE(queue.next(event));
    EXPECT_TRUE(engine.IsCurrentClient(event.period, event.id, event.fd));
    // Either kind of close makes the descriptor readable, so the same wait serves both rows.
    ASSERT_TRUE(waitFor(event.fd, POLLIN));
    EXPECT_EQ(readOnce(event.fd), ReadEvent::Closed);
    EXPECT_TRUE(engine.RemoveClient(event.id));
    EXPECT_FALSE(engine.RemoveClient(event.id));
    EXPECT_TRUE(engine.Empty());
    // The same period, id and descriptor were current before the removal, so a late hand-off for a
    // removed client is recognised too.
    EXPECT_FALSE(engine.IsCurrentClient(event.period, event.id, event.fd));
}

INSTANTIATE_TEST_SUITE_P(Cases, QuickCloseTest,
                         ::testing::Values(QuickCloseCase{"Fin", false}, QuickCloseCase{"Reset", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TcpServerEngineTest, ReadGivesBytesThenNothingThenClose)
{
    startListening();
    Socket client;
    Accepted event = connectOne(client);
    std::string data;
    // Nothing has been sent yet, so the read must return at once; one that blocked would hang the
    // test here.
    EXPECT_EQ(readOnce(event.fd), ReadEvent::Nothing);
    ASSERT_EQ(client.send("abc"), 3);
    ASSERT_TRUE(waitFor(event.fd, POLLIN));
    EXPECT_EQ(readOnce(event.fd, &data), ReadEvent::Data);
    EXPECT_EQ(data, "abc");
    // The three bytes have already been read, so the next read meets the close and not leftover
    // data.
    client.close();
    ASSERT_TRUE(waitFor(event.fd, POLLIN));
    EXPECT_EQ(readOnce(event.fd), ReadEvent::Closed);
}

struct ClassifyCase {
    const char *name;
    ssize_t result;
    // The errno value that goes with the result. readOnce passes errno after successful reads too,
    // when it may be left over from an earlier call.
    int error;
    ReadEvent event;
};

// A failing row prints as its name, not as raw bytes.
void PrintTo(const ClassifyCase &c, std::ostream *os)
{
    *os << c.name;
}

// Works on literal results without a socket, so even a connection timeout can be covered without
// provoking one.
class ClassifyReadTest : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyReadTest, MapsTheReadResult)
{
    EXPECT_EQ(ClassifyRead(GetParam().result, GetParam().error), GetParam().event);
}

// A failed read does not by itself mean the client is gone: EAGAIN and EINTR leave the connection
// usable and map to Nothing. Mapping them to Closed would make a page that removes clients on
// Closed drop live ones.
INSTANTIATE_TEST_SUITE_P(Cases, ClassifyReadTest,
                         ::testing::Values(ClassifyCase{"Bytes", 1536, 0, ReadEvent::Data},
                                           ClassifyCase{"EndOfStream", 0, 0, ReadEvent::Closed},
                                           ClassifyCase{"NothingWaiting", -1, EAGAIN, ReadEvent::Nothing},
                                           ClassifyCase{"Interrupted", -1, EINTR, ReadEvent::Nothing},
                                           ClassifyCase{"Reset", -1, ECONNRESET, ReadEvent::Closed},
                                           ClassifyCase{"TimedOut", -1, ETIMEDOUT, ReadEvent::Closed}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
