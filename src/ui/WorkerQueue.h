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
#include "ui/SocketWatch.h"

class CDialogPage;

// The untyped part: the eventfd and its watch.
class WorkerWake {
public:
    // UI thread. `onWake` runs on the UI thread whenever a wake-up was signalled, not while one
    // of the page's boxes is open (see SocketWatch: only a source that raises no box has none).
    WorkerWake(std::function<void()> onWake, CDialogPage &page);
    WorkerWake(std::function<void()> onWake, SocketWatch::NoPage);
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
    // Batches wait while one of the page's boxes is open.
    template <typename Page>
    WorkerHandOff(Drain drain, Page &&page)
        : drain_(std::move(drain)),
          wake_([this] { drainNow(); }, std::forward<Page>(page))
    {
    }
    ~WorkerHandOff()
    {
        std::lock_guard lock(door_->lock);
        door_->target = nullptr;
    }
    WorkerHandOff(const WorkerHandOff &) = delete;
    WorkerHandOff &operator=(const WorkerHandOff &) = delete;

    // A push for a worker that may outlive the hand-off (a detached lookup): once the hand-off is
    // gone, what it pushes is dropped. Never waits for the UI thread.
    std::function<void(Item)> detachedPush()
    {
        return [door = door_](Item item) {
            std::lock_guard lock(door->lock);
            if (door->target)
                door->target->push(std::move(item));
        };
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
    struct Door {
        explicit Door(WorkerHandOff *target) : target(target) {}
        std::mutex lock;
        WorkerHandOff *target;  // guarded by lock; null once the hand-off is gone
    };
    std::shared_ptr<Door> door_ = std::make_shared<Door>(this);
    Drain drain_;
    std::mutex lock_;
    Batch items_;                      // gathered, not yet taken; guarded by lock_
    std::atomic<bool> queued_{false};  // something was pushed since the last take; set and cleared under lock_
    WorkerWake wake_;
};

// The plain hand-off: every item, in the order pushed.
template <typename T>
using WorkerQueue = WorkerHandOff<std::vector<T>, T>;
