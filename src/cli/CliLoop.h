// The pieces of norvale-cli's poll loop: SIGINT and SIGTERM as a readable descriptor, the
// monotonic clock, the end of a --duration, and the hand-off from an engine's thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "net/EventFd.h"
#include "net/Socket.h"

// Blocks SIGINT, SIGTERM and SIGHUP (an ssh session that drops) in the calling thread (threads
// started later inherit that) and delivers them through a signalfd, so the loop ends cleanly
// between two events. Also ignores SIGPIPE: a peer or a reader that goes away gives EPIPE instead.
class SignalWatch {
public:
    bool Open();
    int fd() const { return fd_.fd(); }
    // The signal that arrived, or 0.
    int Take();

private:
    Socket fd_;
};

int64_t MonotonicMs();

// When a run with --duration ends; no end without one.
class RunDeadline {
public:
    explicit RunDeadline(std::optional<double> seconds);
    bool Passed(int64_t nowMs) const { return endMs_ && nowMs >= *endMs_; }
    // A poll timeout that wakes at the end (or at `otherMs`, whichever comes first; -1 is none).
    int Timeout(int64_t nowMs, int otherMs = -1) const;

private:
    std::optional<int64_t> endMs_;
};

// Items another thread hands to the loop: pushing never waits for the loop, and the eventfd
// becomes readable so that the loop's poll wakes. Items beyond `limit` are dropped and counted.
template <typename T>
class WakeQueue {
public:
    explicit WakeQueue(size_t limit);
    int fd() const { return wake_.fd(); }
    bool valid() const { return wake_.isValid(); }
    // Any thread.
    void Push(T item);
    // The loop's thread: everything pushed so far, in order.
    std::vector<T> TakeAll();
    size_t dropped() const;

private:
    EventFd wake_;
    mutable std::mutex lock_;
    std::vector<T> items_;
    size_t limit_;
    size_t dropped_ = 0;
};

template <typename T>
WakeQueue<T>::WakeQueue(size_t limit) : limit_(limit)
{
}

template <typename T>
void WakeQueue<T>::Push(T item)
{
    bool first = false;
    {
        std::lock_guard guard(lock_);
        if (items_.size() >= limit_) {
            ++dropped_;
            return;
        }
        first = items_.empty();
        items_.push_back(std::move(item));
    }
    if (first)
        wake_.signal();
}

template <typename T>
std::vector<T> WakeQueue<T>::TakeAll()
{
    wake_.clear();
    std::vector<T> taken;
    std::lock_guard guard(lock_);
    taken.swap(items_);
    return taken;
}

template <typename T>
size_t WakeQueue<T>::dropped() const
{
    std::lock_guard guard(lock_);
    return dropped_;
}
