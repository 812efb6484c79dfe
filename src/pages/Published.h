// A value that the window thread publishes for a reader thread (how the page's controls say a
// message is shown and answered): the reader takes a copy only when a new one has come, so that
// a read costs one atomic load and no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

template <typename T>
class Published {
public:
    // Window thread.
    void publish(T value)
    {
        {
            std::lock_guard lock(lock_);
            value_ = std::move(value);
        }
        generation_.fetch_add(1);
    }
    // Reader thread: the newest value into `into` when one came since the last take (the first
    // take always gives one), else false and `into` as it was.
    bool take(T &into)
    {
        const uint64_t g = generation_.load();
        if (g == seen_)
            return false;
        std::lock_guard lock(lock_);
        into = value_;
        seen_ = g;
        return true;
    }

private:
    std::mutex lock_;
    T value_;  // guarded by lock_
    std::atomic<uint64_t> generation_{0};
    uint64_t seen_ = ~uint64_t(0);  // the reader's own
};
