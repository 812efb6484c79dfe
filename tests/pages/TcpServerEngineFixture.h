// What the TCP server engine tests share: the page's accept hand-off, the reads the page does
// and a fixture with an engine and a free loopback port.
#pragma once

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

namespace tcp_engine_test {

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

inline size_t openDescriptorCount()
{
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

inline bool waitFor(int fd, short events, std::chrono::milliseconds timeout = kPatience)
{
    pollfd wait{fd, events, 0};
    return poll(&wait, 1, static_cast<int>(timeout.count())) == 1;
}

// True when the peer closed: the next read reports the end of the stream.
inline bool seesEndOfStream(const Socket &client)
{
    char byte = 0;
    return waitFor(client.fd(), POLLIN) && recv(client.fd(), &byte, 1, 0) == 0;
}

// Reads the server side of a connection once the way the page does.
inline ReadEvent readOnce(int fd, std::string *data = nullptr)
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
        port = reserved.port();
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

    ReservedPort reserved;  // held while the engine listens on it, and across its restarts
    AcceptQueue queue;      // outlives the engine, whose accept thread may still hand off until it stops
    TcpServerEngine engine;
    int port = 0;
};

}  // namespace tcp_engine_test
