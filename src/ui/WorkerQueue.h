// The one hand-off from a worker thread to the user-interface thread: workers append items, and
// the UI thread takes them all in one batch, in the order they were appended, woken once per
// batch by an eventfd. No Qt object is touched by a worker, and a worker never waits for the UI
// thread: push only takes a short lock and, for the first item of a batch, writes the eventfd.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "net/EventFd.h"

class CDialogPage;
class SocketWatch;

// The untyped part: the eventfd and its watch.
class WorkerWake {
public:
    // UI thread. `onWake` runs on the UI thread whenever a wake-up was signalled; with a page,
    // not while one of its boxes is open.
    explicit WorkerWake(std::function<void()> onWake, CDialogPage *page = nullptr);
    ~WorkerWake();
    WorkerWake(const WorkerWake &) = delete;
    WorkerWake &operator=(const WorkerWake &) = delete;

    void signal();          // any thread
    void acknowledge();     // UI thread: clears the signal before the batch is taken
    void setEnabled(bool);  // UI thread: while off, signals wait until it is on again

private:
    EventFd event_;
    std::unique_ptr<SocketWatch> watch_;
};

// How a batch gathers its items: by default each item is appended. A batch type of its own
// (the packet page keeps only the newest rows and counts the rest) gives an AddToBatch overload
// beside it and an empty().
template <typename T>
void AddToBatch(std::vector<T> &batch, T &&item)
{
    batch.push_back(std::move(item));
}

template <typename Batch, typename Item>
class WorkerHandOff {
public:
    using Drain = std::function<void(Batch &batch)>;

    // UI thread; `drain` runs on the UI thread with everything gathered since the last batch.
    // With a page, batches wait while one of its boxes is open.
    explicit WorkerHandOff(Drain drain, CDialogPage *page = nullptr)
        : drain_(std::move(drain)),
          wake_([this] { drainNow(); }, page)
    {
    }

    // Any thread.
    void push(Item item)
    {
        bool first = false;
        {
            std::lock_guard lock(lock_);
            AddToBatch(items_, std::move(item));
            first = !queued_.load(std::memory_order_relaxed);
            queued_.store(true, std::memory_order_release);
        }
        if (first)
            wake_.signal();
    }

    // UI thread: takes what has gathered now, without waiting for the wake-up (so that items of
    // the UI thread itself can follow the workers' in order).
    void drainNow()
    {
        wake_.acknowledge();
        takeQueued();
    }

    // UI thread: takes what workers have appended, if anything, without touching the eventfd (its
    // wake-up then finds nothing). This is what lets the UI thread's own items skip the round
    // trip: when no worker has appended, it costs one atomic load.
    void takeQueued()
    {
        if (!queued_.load(std::memory_order_acquire))
            return;
        Batch batch;
        {
            std::lock_guard lock(lock_);
            std::swap(batch, items_);
            queued_.store(false, std::memory_order_relaxed);
        }
        if (!batch.empty())
            drain_(batch);
    }

    // UI thread: while disabled, batches wait (nothing is dropped) until enabled again.
    void setEnabled(bool enabled) { wake_.setEnabled(enabled); }

private:
    Drain drain_;
    std::mutex lock_;
    Batch items_;                      // gathered, not yet taken; guarded by lock_
    std::atomic<bool> queued_{false};  // something was pushed since the last take; set and cleared under lock_
    WorkerWake wake_;
};

// The plain hand-off: every item, in the order pushed.
template <typename T>
using WorkerQueue = WorkerHandOff<std::vector<T>, T>;
