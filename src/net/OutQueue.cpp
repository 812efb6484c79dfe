#include "net/OutQueue.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <utility>

#include "net/StreamRead.h"
#include "net/Tls.h"

namespace {
// Bounds the retries of a send interrupted by a signal.
constexpr int kMaxSendAttempts = 16;
// A queue compacts once this much of its front has gone out and that is most of it.
constexpr size_t kCompactFrom = 64 * 1024;
}  // namespace

bool OutQueueBudget::reserve(size_t count)
{
    size_t used = used_.load();
    do {
        const size_t limit = limit_.load();
        if (used > limit || count > limit - used)
            return false;
    } while (!used_.compare_exchange_weak(used, used + count));
    return true;
}

void OutQueueBudget::release(size_t count)
{
    used_.fetch_sub(count);
}

OutQueue::OutQueue(OutQueue &&other) noexcept
    : bytes_(std::move(other.bytes_)),
      start_(std::exchange(other.start_, 0)),
      budget_(other.budget_)
{
    other.bytes_.clear();
}

OutQueue &OutQueue::operator=(OutQueue &&other) noexcept
{
    if (this != &other) {
        clear();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
        start_ = std::exchange(other.start_, 0);
        budget_ = other.budget_;
    }
    return *this;
}

void OutQueue::consume(size_t count)
{
    count = std::min(count, size());
    if (budget_)
        budget_->release(count);
    start_ += count;
    if (start_ == bytes_.size())
        clear();
    else if (start_ >= kCompactFrom && start_ * 2 >= bytes_.size())
        bytes_.erase(0, std::exchange(start_, 0));
}

void OutQueue::clear()
{
    if (budget_)
        budget_->release(size());
    bytes_.clear();
    bytes_.shrink_to_fit();  // a drained 4 MiB queue should not stay allocated per connection
    start_ = 0;
}

// Writes record after record while the stream takes them (one write takes at most a record).
ssize_t SendAllTaken(TlsStream &tls, std::string_view bytes)
{
    size_t taken = 0;
    while (taken < bytes.size()) {
        const ssize_t n = tls.Write(bytes.substr(taken));
        if (n < 0)
            return taken > 0 ? ssize_t(taken) : -1;
        if (n == 0)
            break;
        taken += size_t(n);
    }
    return ssize_t(taken);
}

ssize_t SendNow(const Socket &socket, std::string_view bytes)
{
    for (int attempt = 0; attempt < kMaxSendAttempts; ++attempt) {
        ssize_t sent = socket.send(bytes, MSG_DONTWAIT);
        if (sent >= 0)
            return sent;
        if (errno != EINTR)
            return IsTransientError(errno) || errno == ENOBUFS ? 0 : -1;
    }
    return 0;
}

namespace {

// `send` gives what the connection took now (possibly 0) or -1 when it is broken.
template <class Send>
SendOutcome sendOrQueueWith(Send send, OutQueue &queue, std::string_view bytes, size_t limit)
{
    if (bytes.empty())
        return {};
    // Checked before anything goes out, so a refused send is refused whole.
    if (queue.size() > limit || bytes.size() > limit - queue.size())
        return {0, 0, true};
    OutQueueBudget *budget = queue.budget();
    if (budget && !budget->reserve(bytes.size()))
        return {0, 0, true};
    size_t taken = 0;
    if (queue.empty()) {
        const ssize_t sent = send(bytes);
        taken = sent < 0 ? bytes.size() : static_cast<size_t>(sent);
        if (budget)
            budget->release(taken);  // gone out (or lost with a broken connection)
        if (sent < 0)
            return {};
    }
    queue.append(bytes.substr(taken));
    return {taken, bytes.size() - taken, false};
}

template <class Send>
size_t flushQueueWith(Send send, OutQueue &queue)
{
    size_t taken = 0;
    while (!queue.empty()) {
        const ssize_t sent = send(queue.front());
        if (sent < 0)
            queue.clear();
        if (sent <= 0)
            break;
        queue.consume(static_cast<size_t>(sent));
        taken += static_cast<size_t>(sent);
    }
    return taken;
}

}  // namespace

SendOutcome SendOrQueue(const Socket &socket, OutQueue &queue, std::string_view bytes, size_t limit)
{
    return sendOrQueueWith([&socket](std::string_view b) { return SendNow(socket, b); }, queue, bytes, limit);
}

size_t FlushQueue(const Socket &socket, OutQueue &queue)
{
    return flushQueueWith([&socket](std::string_view b) { return SendNow(socket, b); }, queue);
}

// A TLS stream takes a record's worth at a time; what it could not take is offered again from
// the queue's front, which starts with the same bytes, as OpenSSL asks of a retried write.
SendOutcome SendOrQueue(TlsStream &tls, OutQueue &queue, std::string_view bytes, size_t limit)
{
    return sendOrQueueWith([&tls](std::string_view b) { return SendAllTaken(tls, b); }, queue, bytes, limit);
}

size_t FlushQueue(TlsStream &tls, OutQueue &queue)
{
    return flushQueueWith([&tls](std::string_view b) { return SendAllTaken(tls, b); }, queue);
}
