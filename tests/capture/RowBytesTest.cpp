// Large packets' bytes live in pooled buffers that are handed out again once their row is gone.
// Reuse must never touch a row still listed or on its way to the list.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "capture/PacketStore.h"

namespace {

uint8_t PatternByte(int serial, size_t at)
{
    return uint8_t(serial * 131 + int(at) * 7 + int(at >> 8));
}

PacketRow RowOf(int serial, size_t size)
{
    PacketRow row;
    row.protocol = 17;
    row.bytes.resize(size);
    for (size_t at = 0; at < size; ++at)
        row.bytes[at] = PatternByte(serial, at);
    return row;
}

// The serial a row was made with, or -1 when any of its bytes differs from that serial's pattern.
int IntactSerial(const PacketRow &row, int serial)
{
    for (size_t at = 0; at < row.bytes.size(); ++at)
        if (row.bytes[at] != PatternByte(serial, at))
            return -1;
    return serial;
}

class RowBytesReuse : public testing::TestWithParam<size_t> {};

// Sizes on both sides of the pooled range and of the class edges: every other row is freed, new
// rows take the freed buffers, and every row still alive keeps its own bytes.
TEST_P(RowBytesReuse, LiveRowsKeepTheirBytes)
{
    const size_t size = GetParam();
    constexpr int kRows = 200;
    std::vector<PacketRow> rows;
    for (int s = 0; s < kRows; ++s)
        rows.push_back(RowOf(s, size));
    const uint64_t reusedBefore = RowBytesPool::Now().reused;
    for (int s = 0; s < kRows; s += 2)
        rows[size_t(s)] = RowOf(kRows + s, size);  // the old row's buffer goes back, a new one comes
    const uint64_t reused = RowBytesPool::Now().reused - reusedBefore;
    for (int s = 0; s < kRows; ++s) {
        const int serial = s % 2 == 0 ? kRows + s : s;
        ASSERT_EQ(rows[size_t(s)].bytes.size(), size);
        ASSERT_EQ(IntactSerial(rows[size_t(s)], serial), serial) << "row " << s;
    }
    if (RowBytesPool::ClassBytes(size) != 0) {
        EXPECT_GE(RowBytesPool::ClassBytes(size), size);
        EXPECT_GT(reused, 0u);
    } else {
        EXPECT_EQ(reused, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RowBytesReuse,
                         testing::Values(size_t(1500), RowBytesPool::kPooledFrom - 1, RowBytesPool::kPooledFrom,
                                         RowBytesPool::kPooledFrom + 1, size_t(24576), size_t(24577), size_t(65507),
                                         size_t(65535), RowBytesPool::kLargestClass, RowBytesPool::kLargestClass + 1));

// As the page runs it: rows of 65,507 bytes made on one thread, listed on another through the
// hand-off and the store, whose resets free them while newer ones arrive in reused buffers.
// After every batch each listed row still holds the bytes it was made with.
TEST(RowBytes, ListedRowsStayIntactWhileTheirNeighboursBuffersAreReused)
{
    constexpr size_t kSize = 65507;
    constexpr int kBatches = 12, kPerBatch = 400;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::vector<PacketRow>> queue;
    std::thread maker([&] {
        for (int b = 0; b < kBatches; ++b) {
            std::vector<PacketRow> batch;
            for (int i = 0; i < kPerBatch; ++i)
                batch.push_back(RowOf(b * kPerBatch + i, kSize));
            std::unique_lock guard(lock);
            changed.wait_for(guard, std::chrono::seconds(20), [&] { return queue.size() < 2; });
            queue.push_back(std::move(batch));
            changed.notify_all();
        }
    });
    const uint64_t reusedBefore = RowBytesPool::Now().reused;
    PacketStore store;
    PendingPackets pending;
    int listed = 0;
    for (int b = 0; b < kBatches; ++b) {
        std::vector<PacketRow> batch;
        {
            std::unique_lock guard(lock);
            ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return !queue.empty(); }));
            batch = std::move(queue.front());
            queue.pop_front();
            changed.notify_all();
        }
        pending.Append(std::move(batch));
        store.Apply(std::move(pending));
        pending = {};
        listed += kPerBatch;
        // Row r of the store holds the packet made as serial listed - rowCount + r.
        const int first = listed - store.rowCount();
        for (int r = 0; r < store.rowCount(); ++r)
            ASSERT_EQ(IntactSerial(store.at(r).row, first + r), first + r) << "batch " << b << ", row " << r;
    }
    maker.join();
    EXPECT_EQ(store.counters().total, kBatches * kPerBatch);
    EXPECT_GT(RowBytesPool::Now().reused, reusedBefore);
}

// Idle buffers are kept only up to their bound, however many rows are freed at once.
TEST(RowBytes, IdleBuffersStayWithinTheirBound)
{
    const size_t rows = 2 * RowBytesPool::kIdleBound / 65536;
    {
        std::vector<PacketRow> many;
        for (size_t i = 0; i < rows; ++i)
            many.push_back(RowOf(int(i), 65507));
    }
    const RowBytesPool::Counts now = RowBytesPool::Now();
    EXPECT_LE(now.idleBytes, RowBytesPool::kIdleBound);
    EXPECT_GT(now.idleBytes, RowBytesPool::kIdleBound / 2);
}

}  // namespace
