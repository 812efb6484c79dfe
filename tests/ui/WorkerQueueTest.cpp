// The worker-to-UI hand-off: what workers append reaches the UI thread whole, in each worker's
// order, in few batches; a disabled queue holds its items; drainNow takes them at once.
#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "support/Loopback.h"
#include "ui/WorkerQueue.h"

using namespace testing_support;

namespace {

struct Item {
    int worker;
    int sequence;
};

TEST(WorkerQueue, ManyWorkersLoseNothingAndKeepTheirOwnOrder)
{
    constexpr int kWorkers = 8, kEach = 20000;
    std::vector<std::vector<int>> seen(kWorkers);
    int batches = 0;
    Qt::HANDLE drainThread = nullptr;
    WorkerQueue<Item> queue(
        [&](std::vector<Item> &batch) {
            ++batches;
            drainThread = QThread::currentThreadId();
            for (const Item &item : batch)
                seen[size_t(item.worker)].push_back(item.sequence);
        },
        SocketWatch::NoPage{});
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&queue, w] {
            for (int i = 0; i < kEach; ++i)
                queue.push({w, i});
        });
    auto total = [&] {
        size_t n = 0;
        for (const auto &s : seen)
            n += s.size();
        return n;
    };
    EXPECT_TRUE(waitFor([&] { return total() == size_t(kWorkers) * kEach; }, 20000)) << total();
    for (std::thread &t : workers)
        t.join();
    pump(20);
    ASSERT_EQ(total(), size_t(kWorkers) * kEach);
    for (int w = 0; w < kWorkers; ++w)
        for (int i = 0; i < kEach; ++i)
            ASSERT_EQ(seen[size_t(w)][size_t(i)], i) << "worker " << w;
    EXPECT_EQ(drainThread, QThread::currentThreadId());
    EXPECT_LT(batches, kWorkers * kEach);  // woken per batch, not per item
}

TEST(WorkerQueue, DisabledHoldsItemsUntilEnabledAndDrainNowTakesThemAtOnce)
{
    std::vector<int> got;
    WorkerQueue<int> queue([&](std::vector<int> &batch) { got.insert(got.end(), batch.begin(), batch.end()); },
                           SocketWatch::NoPage{});
    queue.setEnabled(false);
    std::thread([&] {
        queue.push(1);
        queue.push(2);
    }).join();
    pump(50);
    EXPECT_TRUE(got.empty());
    queue.setEnabled(true);
    EXPECT_TRUE(waitFor([&] { return got.size() == 2; }));
    queue.push(3);  // from the UI thread itself
    queue.drainNow();
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
    pump(20);  // the wake-up of item 3 finds nothing left
    EXPECT_EQ(got.size(), 3u);
}

// A batch with a policy of its own: only the newest few values are kept, the rest counted, and
// whatever is pushed between two takes is one batch.
struct NewestThree {
    int counted = 0;
    std::vector<int> newest;
    bool empty() const { return counted == 0 && newest.empty(); }
};

void AddToBatch(NewestThree &batch, int &&value)
{
    if (batch.newest.size() == 3) {
        batch.newest.erase(batch.newest.begin());
        ++batch.counted;
    }
    batch.newest.push_back(value);
}

TEST(WorkerHandOff, GathersThroughTheBatchsOwnPolicy)
{
    std::vector<NewestThree> taken;
    WorkerHandOff<NewestThree, int> handOff([&](NewestThree &batch) { taken.push_back(batch); }, SocketWatch::NoPage{});
    std::thread worker([&] {
        for (int i = 0; i < 10; ++i)
            handOff.push(int(i));
    });
    worker.join();
    handOff.drainNow();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].counted, 7);
    EXPECT_EQ(taken[0].newest, (std::vector<int>{7, 8, 9}));
    // Taken means gone: the wake-up that follows finds nothing to hand over.
    pump(20);
    EXPECT_EQ(taken.size(), 1u);
}

}  // namespace
