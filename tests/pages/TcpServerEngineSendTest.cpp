// The TCP server engine's send path and its clients in bulk, against real loopback clients.
#include "TcpServerEngineFixture.h"

namespace {

using namespace tcp_engine_test;
using namespace testing_support;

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
