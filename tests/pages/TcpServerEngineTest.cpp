// The TCP server engine against real loopback clients. This test plays the page: its own thread
// is the user-interface thread, the accept hand-offs arrive through a queue as a page's queued
// calls would, and it reads, answers and removes clients the way the page's notifiers do.
#include "net/Socket.h"
#include "net/StreamRead.h"
#include "pages/TcpServerEngine.h"
#include "support/LoopbackSockets.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <ostream>

namespace {

using namespace testing_support;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kHost[] = "127.0.0.1";
constexpr auto kPatience = 10s;  // upper bound of every wait below; never reached when all is well

struct Accepted {
    int fd;
    int id;
    std::string peerText;
    unsigned period;
};

// The page's queued hand-off: the accept thread only appends, never waits.
class AcceptQueue {
public:
    void attach(TcpServerEngine &engine)
    {
        engine.setAcceptedCallback([this, &engine](int fd, int id, std::string peer) {
            std::lock_guard lock(mutex_);
            events_.push_back({fd, id, std::move(peer), engine.ListeningPeriod()});
            ready_.notify_all();
        });
    }
    bool next(Accepted &event, std::chrono::milliseconds timeout = kPatience)
    {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [this] { return !events_.empty(); }))
            return false;
        event = std::move(events_.front());
        events_.pop_front();
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Accepted> events_;
};

size_t openDescriptorCount()
{
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

bool waitFor(int fd, short events, std::chrono::milliseconds timeout = kPatience)
{
    pollfd wait{fd, events, 0};
    return poll(&wait, 1, static_cast<int>(timeout.count())) == 1;
}

// True when the peer closed: the next read reports the end of the stream.
bool seesEndOfStream(const Socket &client)
{
    char byte = 0;
    return waitFor(client.fd(), POLLIN) && recv(client.fd(), &byte, 1, 0) == 0;
}

// Reads the server side of a connection once the way the page does.
ReadEvent readOnce(int fd, std::string *data = nullptr)
{
    uint8_t buffer[1536];
    ssize_t n = ReadClient(fd, buffer, sizeof buffer);
    ReadEvent event = ClassifyRead(n, errno);
    if (event == ReadEvent::Data && data)
        data->assign(reinterpret_cast<char *>(buffer), static_cast<size_t>(n));
    return event;
}

class TcpServerEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        queue.attach(engine);
        port = freePort();
        ASSERT_NE(port, 0);
    }
    void startListening() { ASSERT_EQ(engine.StartListening(kHost, port), ListenResult::Ok); }
    // Connects one client and waits for its accept hand-off.
    Accepted connectOne(Socket &client, int receiveBuffer = 0)
    {
        client = connectClient(port, receiveBuffer);
        Accepted event{-1, -1, "", 0};
        EXPECT_TRUE(client.isValid());
        EXPECT_TRUE(queue.next(event));
        return event;
    }

    AcceptQueue queue;  // outlives the engine, whose accept thread may still hand off until it stops
    TcpServerEngine engine;
    int port = 0;
};

// --- Listening -------------------------------------------------------------------------------

struct BadParameterCase {
    const char *name;
    const char *host;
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

INSTANTIATE_TEST_SUITE_P(Cases, BadParametersTest,
                         ::testing::Values(BadParameterCase{"PortZero", kHost, 0},
                                           BadParameterCase{"Port65536", kHost, 65536},
                                           BadParameterCase{"NegativePort", kHost, -1},
                                           BadParameterCase{"EmptyHost", "", 6800}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TcpServerEngineTest, PortThatAnotherSocketListensOnFailsToBind)
{
    Socket other = Socket::createTcp();
    sockaddr_in address = loopbackAddress(port);
    ASSERT_EQ(bind(other.fd(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(other.fd(), 1), 0);
    EXPECT_EQ(engine.StartListening(kHost, port), ListenResult::BindFailed);
    EXPECT_FALSE(engine.Listening());
}

TEST_F(TcpServerEngineTest, HostThatIsNoDottedAddressFailsToBind)
{
    EXPECT_EQ(engine.StartListening("not an address", port), ListenResult::BindFailed);
    EXPECT_FALSE(engine.Listening());
}

TEST_F(TcpServerEngineTest, SecondStartWhileListeningIsRefusedAndChangesNothing)
{
    startListening();
    EXPECT_EQ(engine.StartListening(kHost, freePort()), ListenResult::BindFailed);
    EXPECT_TRUE(engine.Listening());
    Socket client;
    EXPECT_EQ(connectOne(client).id, TcpServerEngine::kFirstClientId);
}

TEST(TcpServerEngineStop, StopWithoutStartLeavesNothingBehind)
{
    const size_t before = openDescriptorCount();
    {
        TcpServerEngine engine;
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
    for (int i = 0; i < 3; ++i)
        events.push_back(connectOne(clients[i]));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].id, 1000 + i);
        EXPECT_EQ(events[i].peerText, "127.0.0.1:" + std::to_string(localPort(clients[i])));
        EXPECT_EQ(engine.FindClientSocket(events[i].id), events[i].fd);
    }

    EXPECT_TRUE(engine.RemoveClient(1000));
    EXPECT_FALSE(engine.RemoveClient(1000));
    EXPECT_TRUE(seesEndOfStream(clients[0]));
    EXPECT_EQ(engine.FindClientSocket(1000), -1);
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
    EXPECT_TRUE(engine.IsCurrentClient(fresh.period, 1000, fresh.fd));
}

TEST_F(TcpServerEngineTest, StopClosesEveryConnectedClient)
{
    startListening();
    Socket clients[3];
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
        AcceptQueue localQueue;
        TcpServerEngine local;
        localQueue.attach(local);
        ASSERT_EQ(local.StartListening(kHost, port), ListenResult::Ok);
        client = connectClient(port);
        Accepted event{};
        ASSERT_TRUE(localQueue.next(event));
    }
    EXPECT_TRUE(seesEndOfStream(client));
    client.close();
    EXPECT_EQ(openDescriptorCount(), before);
}

struct EntryCase {
    const char *name;
    const char *entry;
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

class QuickCloseTest : public TcpServerEngineTest, public ::testing::WithParamInterface<QuickCloseCase> {};

// The client is gone before the page hears of it: its descriptor is still the table's, so the
// hand-off is current, the read reports the close and removing it empties the table.
TEST_P(QuickCloseTest, ClientClosingRightAfterConnectingIsSeenAndRemoved)
{
    startListening();
    Socket client = connectClient(port);
    ASSERT_TRUE(client.isValid());
    if (GetParam().reset)
        resetOnClose(client);
    client.close();
    Accepted event{};
    ASSERT_TRUE(queue.next(event));
    EXPECT_TRUE(engine.IsCurrentClient(event.period, event.id, event.fd));
    ASSERT_TRUE(waitFor(event.fd, POLLIN));
    EXPECT_EQ(readOnce(event.fd), ReadEvent::Closed);
    EXPECT_TRUE(engine.RemoveClient(event.id));
    EXPECT_FALSE(engine.RemoveClient(event.id));
    EXPECT_TRUE(engine.Empty());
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
    EXPECT_EQ(readOnce(event.fd), ReadEvent::Nothing);
    ASSERT_EQ(client.send("abc"), 3);
    ASSERT_TRUE(waitFor(event.fd, POLLIN));
    EXPECT_EQ(readOnce(event.fd, &data), ReadEvent::Data);
    EXPECT_EQ(data, "abc");
    client.close();
    ASSERT_TRUE(waitFor(event.fd, POLLIN));
    EXPECT_EQ(readOnce(event.fd), ReadEvent::Closed);
}

struct ClassifyCase {
    const char *name;
    ssize_t result;
    int error;
    ReadEvent event;
};

// A failing row prints as its name, not as raw bytes.
void PrintTo(const ClassifyCase &c, std::ostream *os)
{
    *os << c.name;
}

class ClassifyReadTest : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyReadTest, MapsTheReadResult)
{
    EXPECT_EQ(ClassifyRead(GetParam().result, GetParam().error), GetParam().event);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClassifyReadTest,
                         ::testing::Values(ClassifyCase{"Bytes", 1536, 0, ReadEvent::Data},
                                           ClassifyCase{"EndOfStream", 0, 0, ReadEvent::Closed},
                                           ClassifyCase{"NothingWaiting", -1, EAGAIN, ReadEvent::Nothing},
                                           ClassifyCase{"Interrupted", -1, EINTR, ReadEvent::Nothing},
                                           ClassifyCase{"Reset", -1, ECONNRESET, ReadEvent::Closed},
                                           ClassifyCase{"TimedOut", -1, ETIMEDOUT, ReadEvent::Closed}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Send path -------------------------------------------------------------------------------

std::string pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

class SendQueueTest : public TcpServerEngineTest {
protected:
    // A connection whose peer does not read and whose buffers are small, so that a large
    // send cannot go out whole.
    void SetUp() override
    {
        TcpServerEngineTest::SetUp();
        startListening();
        event = connectOne(client, 4096);
        int small = 4096;
        ASSERT_EQ(setsockopt(event.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    }
    Socket client;
    Accepted event{};
};

TEST_F(SendQueueTest, WhatTheSocketCannotTakeIsQueuedAndFlushedInOrderWithinTheBound)
{
    const std::string first = pattern(2 << 20);
    SendOutcome a = engine.Send(event.id, first);
    ASSERT_FALSE(a.refused);
    ASSERT_GT(a.queued, 0u) << "the socket took all of it; the test needs a smaller buffer";
    EXPECT_EQ(a.taken + a.queued, first.size());
    EXPECT_TRUE(engine.HasPending(event.id));

    // A later send goes behind the queue, even if the socket had room by now.
    SendOutcome b = engine.Send(event.id, "tail");
    EXPECT_EQ(b.taken, 0u);
    EXPECT_EQ(b.queued, 4u);

    // Past the bound: refused whole, and the queue is as it was.
    const size_t room = TcpServerEngine::kMaxPendingBytes - (a.queued + b.queued);
    SendOutcome c = engine.Send(event.id, std::string(room + 1, 'x'));
    EXPECT_TRUE(c.refused);
    EXPECT_EQ(c.taken + c.queued, 0u);

    // The peer reads; every flush the socket allows moves the queue on.
    std::string received;
    size_t counted = a.taken + b.taken;
    const auto deadline = Clock::now() + kPatience;
    char buffer[65536];
    while (received.size() < first.size() + 4 && Clock::now() < deadline) {
        if (waitFor(client.fd(), POLLIN, 10ms)) {
            ssize_t n = recv(client.fd(), buffer, sizeof buffer, 0);
            ASSERT_GT(n, 0);
            received.append(buffer, static_cast<size_t>(n));
        }
        if (engine.HasPending(event.id) && waitFor(event.fd, POLLOUT, 0ms))
            counted += engine.FlushPending(event.id);
    }
    EXPECT_FALSE(engine.HasPending(event.id));
    EXPECT_EQ(counted, first.size() + 4);  // every byte counted once, when it went out
    EXPECT_TRUE(received == first + "tail") << "received " << received.size() << " bytes, out of order";
}

TEST_F(SendQueueTest, BrokenConnectionTakesNothingAndDropsItsQueue)
{
    SendOutcome a = engine.Send(event.id, pattern(2 << 20));
    ASSERT_GT(a.queued, 0u);
    resetOnClose(client);
    client.close();
    ASSERT_TRUE(waitFor(event.fd, POLLIN));  // the reset has arrived
    EXPECT_EQ(engine.FlushPending(event.id), 0u);
    EXPECT_FALSE(engine.HasPending(event.id));
    SendOutcome b = engine.Send(event.id, "more");  // no SIGPIPE either
    EXPECT_EQ(b.taken + b.queued, 0u);
    EXPECT_FALSE(b.refused);
    EXPECT_FALSE(engine.HasPending(event.id));
    EXPECT_EQ(readOnce(event.fd), ReadEvent::Closed);
}

// Many clients that never read: whatever is sent to them, the queues together stay within the
// page's total bound, a send past it is refused whole, and a client's queue is given back to the
// bound when the client goes.
TEST_F(TcpServerEngineTest, QueuesOfManyNonReadingClientsStayWithinTheTotalBound)
{
    constexpr size_t kPerConnection = 256 * 1024, kTotal = 1024 * 1024;
    engine.setQueueLimits(kPerConnection, kTotal);
    startListening();
    constexpr int kClients = 12;
    std::vector<Socket> clients(kClients);
    std::vector<int> ids;
    for (Socket &client : clients) {
        const Accepted event = connectOne(client, 4096);
        int small = 4096;
        ASSERT_EQ(setsockopt(event.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        ids.push_back(event.id);
    }
    const std::string chunk = pattern(48 * 1024);
    int refused = 0;
    size_t peak = 0;
    for (int round = 0; round < 12; ++round) {
        for (int id : ids) {
            const SendOutcome outcome = engine.Send(id, chunk);
            if (outcome.refused) {
                ++refused;
                EXPECT_EQ(outcome.taken + outcome.queued, 0u);
            } else {
                EXPECT_EQ(outcome.taken + outcome.queued, chunk.size());
            }
            peak = std::max(peak, engine.QueuedBytes());
            ASSERT_LE(engine.QueuedBytes(), kTotal);
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(peak, kTotal - chunk.size()) << "the bound was never reached; the test sends too little";

    // A client's queued bytes go back to the bound when it goes, and then fit others again.
    const size_t before = engine.QueuedBytes();
    ASSERT_TRUE(engine.RemoveClient(ids[0]));
    EXPECT_LT(engine.QueuedBytes(), before);
    EXPECT_FALSE(engine.Send(ids[1], "x").refused);
    engine.StopListening();
    EXPECT_EQ(engine.QueuedBytes(), 0u);
}

TEST_F(TcpServerEngineTest, SendToUnknownClientDoesNothing)
{
    SendOutcome outcome = engine.Send(4242, "abc");
    EXPECT_EQ(outcome.taken + outcome.queued, 0u);
    EXPECT_FALSE(outcome.refused);
    EXPECT_EQ(engine.FlushPending(4242), 0u);
    EXPECT_FALSE(engine.HasPending(4242));
}

// --- Many clients at once --------------------------------------------------------------------

// Clients of four kinds, one after another: closing at once, resetting at once, sending then
// closing, and sending then waiting for the echo.
void runClients(int port, int count, std::atomic<int> &problems)
{
    for (int i = 0; i < count; ++i) {
        Socket client = connectClient(port);
        if (!client.isValid()) {
            ++problems;
            continue;
        }
        const std::string message = "client " + std::to_string(i);
        switch (i % 4) {
        case 0: break;
        case 1: resetOnClose(client); break;
        case 2: client.send(message); break;
        default: {
            char echo[64] = {};
            if (client.send(message) != static_cast<ssize_t>(message.size()) || !waitFor(client.fd(), POLLIN) ||
                recv(client.fd(), echo, sizeof echo, 0) != static_cast<ssize_t>(message.size()))
                ++problems;
        }
        }
    }
}

class ChurnPage {
public:
    ChurnPage(TcpServerEngine &engine, AcceptQueue &queue) : engine_(engine), queue_(queue) {}

    // One pass of the page's event loop: take the hand-offs, then serve readable clients.
    void pass()
    {
        Accepted event{};
        while (queue_.next(event, 0ms)) {
            if (engine_.IsCurrentClient(event.period, event.id, event.fd)) {
                live_[event.id] = event.fd;
                accepted_.push_back(event.id);
            }
        }
        std::vector<pollfd> fds;
        std::vector<int> ids;
        for (auto [id, fd] : live_) {
            fds.push_back({fd, POLLIN, 0});
            ids.push_back(id);
        }
        if (poll(fds.data(), fds.size(), 10) > 0)
            for (size_t i = 0; i < fds.size(); ++i)
                if (fds[i].revents)
                    serve(ids[i], fds[i].fd);
    }
    // Every client the page knows is still in the table, with its descriptor.
    bool knownClientsAreListed() const
    {
        for (auto [id, fd] : live_)
            if (engine_.FindClientSocket(id) != fd)
                return false;
        return true;
    }
    bool idle() const { return live_.empty(); }
    const std::vector<int> &accepted() const { return accepted_; }

private:
    void serve(int id, int fd)
    {
        std::string data;
        ReadEvent event = readOnce(fd, &data);
        if (event == ReadEvent::Data)
            engine_.Send(id, data);  // echo
        if (event == ReadEvent::Closed) {
            EXPECT_TRUE(engine_.RemoveClient(id));
            live_.erase(id);
        }
    }

    TcpServerEngine &engine_;
    AcceptQueue &queue_;
    std::map<int, int> live_;  // id -> descriptor of the clients the page shows
    std::vector<int> accepted_;
};

TEST_F(TcpServerEngineTest, ChurnOfManyClientsEndsWithEverySocketClosed)
{
    constexpr int kClients = 240;
    const size_t before = openDescriptorCount();
    startListening();
    std::atomic<int> problems{0};
    std::atomic<bool> clientsDone{false};
    std::thread clients([&] {
        runClients(port, kClients, problems);
        clientsDone = true;
    });
    ChurnPage page(engine, queue);
    const auto deadline = Clock::now() + 60s;
    bool matching = true;
    while (Clock::now() < deadline && !(clientsDone && page.idle() && page.accepted().size() == kClients)) {
        page.pass();
        matching = matching && page.knownClientsAreListed();
    }
    clients.join();
    EXPECT_EQ(problems.load(), 0);
    EXPECT_TRUE(matching);
    ASSERT_EQ(page.accepted().size(), size_t(kClients));
    for (int i = 0; i < kClients; ++i)
        ASSERT_EQ(page.accepted()[i], 1000 + i);
    EXPECT_TRUE(page.idle());
    EXPECT_TRUE(engine.Empty());
    engine.StopListening();
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST_F(TcpServerEngineTest, StopWhileClientsKeepArrivingLeavesNothingBehind)
{
    const size_t before = openDescriptorCount();
    startListening();
    std::atomic<bool> stop{false};
    std::thread clients([&] {
        for (int i = 0; i < 400 && !stop; ++i)
            connectClient(port).close();
    });
    Accepted event{};
    int handedOff = 0;
    while (handedOff < 20 && queue.next(event))
        ++handedOff;
    EXPECT_EQ(handedOff, 20);
    engine.StopListening();
    stop = true;
    clients.join();
    EXPECT_TRUE(engine.Empty());
    EXPECT_EQ(openDescriptorCount(), before);
}

}  // namespace
