// The out-queue of a stream connection over a real loopback pair whose reader is slow: what the
// socket does not take waits in order, and the budget it holds is given back as it drains, as
// the queue is cleared or goes, so a page that once had a slow peer never refuses sends for good.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <sys/socket.h>

#include "net/OutQueue.h"
#include "support/LoopbackSockets.h"

namespace {

using testing_support::connectLoopback;
using testing_support::LoopbackPair;

constexpr size_t kLimit = 16 * 1024 * 1024;

// More than the two socket buffers of a loopback pair hold, so that part of it always waits in
// the queue while nobody reads.
constexpr size_t kLot = 8 * 1024 * 1024;

// A pair whose buffers are bounded to a few hundred KiB (tiny ones stall loopback TCP for whole
// delayed-ack periods), so that a lot always queues.
LoopbackPair smallPair()
{
    LoopbackPair pair = connectLoopback();
    const int buffer = 256 * 1024;
    setsockopt(pair.server.fd(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(pair.client.fd(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    return pair;
}

// Fills the queue behind a socket nobody reads until part of `bytes` waits.
SendOutcome fill(const LoopbackPair &pair, OutQueue &queue, const std::string &bytes)
{
    return SendOrQueue(pair.server, queue, bytes, kLimit);
}

// Reads and flushes in turn until the queue is empty or 5 s have gone; returns what was read.
std::string drain(const LoopbackPair &pair, OutQueue &queue)
{
    std::string got;
    char buffer[65536];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        FlushQueue(pair.server, queue);
        const ssize_t n = recv(pair.client.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            got.append(buffer, size_t(n));
        else if (queue.empty())
            break;
    }
    return got;
}

std::string pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 23);
    return bytes;
}

TEST(OutQueue, DrainingGivesTheBudgetBackAndKeepsTheOrder)
{
    LoopbackPair pair = smallPair();
    ASSERT_TRUE(pair.server.isValid());
    OutQueueBudget budget(kLimit);
    OutQueue queue(&budget);
    const std::string bytes = pattern(kLot);

    const SendOutcome first = fill(pair, queue, bytes);
    ASSERT_FALSE(first.refused);
    ASSERT_GT(first.queued, 0u);
    EXPECT_EQ(budget.used(), first.queued);
    // A bound that the second lot does not fit beside what waits already.
    budget.setLimit(budget.used() + bytes.size() - 1);
    EXPECT_TRUE(fill(pair, queue, bytes).refused);

    std::string got = drain(pair, queue);
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes);
    EXPECT_EQ(budget.used(), 0u);
    // With the budget back, the same send fits again; drained again, nothing is held.
    EXPECT_FALSE(fill(pair, queue, bytes).refused);
    got = drain(pair, queue);
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes);
    EXPECT_EQ(budget.used(), 0u);
}

TEST(OutQueue, ClearingOrDestroyingAQueueGivesItsBudgetBack)
{
    LoopbackPair pair = smallPair();
    ASSERT_TRUE(pair.server.isValid());
    OutQueueBudget budget(kLimit);
    {
        OutQueue closed(&budget);
        ASSERT_GT(fill(pair, closed, pattern(kLot)).queued, 0u);
        ASSERT_GT(budget.used(), 0u);
        closed.clear();  // the connection closed with bytes still waiting
        EXPECT_EQ(budget.used(), 0u);

        ASSERT_GT(fill(pair, closed, pattern(kLot)).queued, 0u);
        OutQueue moved = std::move(closed);  // a table of connections moves its queues
        EXPECT_GT(budget.used(), 0u);
    }
    EXPECT_EQ(budget.used(), 0u);
}

TEST(OutQueue, ABrokenConnectionLosesItsQueueAndItsBudget)
{
    LoopbackPair pair = smallPair();
    ASSERT_TRUE(pair.server.isValid());
    OutQueueBudget budget(kLimit);
    OutQueue queue(&budget);
    ASSERT_GT(fill(pair, queue, pattern(kLot)).queued, 0u);
    testing_support::resetOnClose(pair.client);
    pair.client.close();

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!queue.empty() && std::chrono::steady_clock::now() < until)
        FlushQueue(pair.server, queue);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(budget.used(), 0u);
}

}  // namespace
