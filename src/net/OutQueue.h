// Bytes a stream connection has not taken yet, and the sends that fill and drain them: what the
// socket takes now goes out at once, the rest waits in order behind anything queued before.
// Not thread-safe: the owner guards a queue together with its socket.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "net/Socket.h"

struct SendOutcome {
    size_t taken = 0;      // bytes the connection took now; count these as sent at once
    size_t queued = 0;     // bytes kept in the connection's out-queue, behind any queued before
    bool refused = false;  // a bound would be exceeded: nothing taken, nothing queued
};

// Bytes a connection has not taken yet, oldest first.
class OutQueue {
public:
    size_t size() const { return bytes_.size() - start_; }
    bool empty() const { return size() == 0; }
    std::string_view front() const { return std::string_view(bytes_).substr(start_); }
    void append(std::string_view bytes) { bytes_.append(bytes); }
    void consume(size_t count);
    void clear();

private:
    std::string bytes_;  // bytes_[start_, size) are waiting; the part before start_ has gone out
    size_t start_ = 0;
};

// What the connection took now without waiting (possibly 0), or -1 when it is broken.
ssize_t SendNow(const Socket &socket, std::string_view bytes);

// Sends what the socket takes now and queues the rest. Refused whole when the queue would hold
// more than `limit` bytes. A broken connection takes nothing, queues nothing and is not refused.
SendOutcome SendOrQueue(const Socket &socket, OutQueue &queue, std::string_view bytes, size_t limit);

// Sends queued bytes while the socket takes them; returns how many it took now. A broken
// connection loses its queue (its read side then sees the close).
size_t FlushQueue(const Socket &socket, OutQueue &queue);
