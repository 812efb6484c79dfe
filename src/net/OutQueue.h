// Bytes a stream connection has not taken yet, and the sends that fill and drain them: what the
// socket takes now goes out at once, the rest waits in order behind anything queued before.
// Two bounds hold: one per queue, and one over all the queues of a page (OutQueueBudget), so
// that many peers that never read cannot together hold more than the page allows.
// Not thread-safe: the owner guards a queue together with its socket (the budget itself may be
// shared by queues under different locks).
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "net/Socket.h"

class TlsStream;

struct SendOutcome {
    size_t taken = 0;      // bytes the connection took now; count these as sent at once
    size_t queued = 0;     // bytes kept in the connection's out-queue, behind any queued before
    bool refused = false;  // a bound would be exceeded: nothing taken, nothing queued
};

// The bytes waiting in every out-queue that shares it, against one total bound. A page keeps one
// for all its connections (it must outlive their queues). Any thread.
class OutQueueBudget {
public:
    explicit OutQueueBudget(size_t limit) : limit_(limit) {}
    OutQueueBudget(const OutQueueBudget &) = delete;
    OutQueueBudget &operator=(const OutQueueBudget &) = delete;

    size_t limit() const { return limit_.load(); }
    void setLimit(size_t limit) { limit_.store(limit); }
    size_t used() const { return used_.load(); }
    // Takes `count` bytes of the bound; false, taking nothing, when they do not fit.
    bool reserve(size_t count);
    void release(size_t count);

private:
    std::atomic<size_t> limit_;
    std::atomic<size_t> used_{0};
};

// Bytes a connection has not taken yet, oldest first. With a budget, the bytes it holds are
// counted there from the reservation SendOrQueue makes until they go out or the queue goes.
class OutQueue {
public:
    explicit OutQueue(OutQueueBudget *budget = nullptr) : budget_(budget) {}
    OutQueue(OutQueue &&other) noexcept;
    OutQueue &operator=(OutQueue &&other) noexcept;
    ~OutQueue() { clear(); }

    OutQueueBudget *budget() const { return budget_; }
    size_t size() const { return bytes_.size() - start_; }
    bool empty() const { return size() == 0; }
    std::string_view front() const { return std::string_view(bytes_).substr(start_); }
    // The caller has reserved these bytes in the budget (SendOrQueue does).
    void append(std::string_view bytes) { bytes_.append(bytes); }
    void consume(size_t count);
    void clear();

private:
    std::string bytes_;  // bytes_[start_, size) are waiting; the part before start_ has gone out
    size_t start_ = 0;
    OutQueueBudget *budget_ = nullptr;
};

// What the connection took now without waiting (possibly 0), or -1 when it is broken.
ssize_t SendNow(const Socket &socket, std::string_view bytes);

// Sends what the socket takes now and queues the rest. Refused whole when the queue would hold
// more than `limit` bytes, or when the bytes do not fit in the queue's budget: the budget is
// asked for all of them before anything goes out, so a refusal is always whole. A broken
// connection takes nothing, queues nothing and is not refused.
SendOutcome SendOrQueue(const Socket &socket, OutQueue &queue, std::string_view bytes, size_t limit);

// Sends queued bytes while the socket takes them; returns how many it took now. A broken
// connection loses its queue (its read side then sees the close).
size_t FlushQueue(const Socket &socket, OutQueue &queue);

// The same over TLS: the plaintext goes through the stream, which may take part of it now.
SendOutcome SendOrQueue(TlsStream &tls, OutQueue &queue, std::string_view bytes, size_t limit);
size_t FlushQueue(TlsStream &tls, OutQueue &queue);
// What the stream took now of `bytes`, record after record (possibly 0), or -1 when it is broken.
ssize_t SendAllTaken(TlsStream &tls, std::string_view bytes);
