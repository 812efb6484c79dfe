/*
 * A thread that polls the open port together with a stop event, gathers the reads of one wake-up
 * and hands them to the `chunks` callback. `run` adds the handed bytes to `queued_` and `Taken`
 * subtracts them; at the limit the thread polls `resume_` instead of the port. `Start` ends an
 * earlier run before it reuses the events and counters.
 */
#include "pages/SerialReader.h"

#include <poll.h>

bool SerialReader::Start(SerialPort &port, Chunks chunks, Gone gone)
{
    Stop();
    if (!stop_.isValid() || !resume_.isValid())
        return false;
    stop_.clear();
    resume_.clear();
    stopping_ = false;
    queued_ = 0;
    chunks_ = std::move(chunks);
    gone_ = std::move(gone);
    try {
        thread_ = std::thread([this, &port] { run(port); });
    } catch (...) {
        return false;
    }
    return true;
}

void SerialReader::Stop()
{
    if (!thread_.joinable())
        return;
    // Set before the signal, so that the woken loop finds the flag when it tests it; `poll` has no
    // timeout and would otherwise sleep on.
    stopping_ = true;
    stop_.signal();
    thread_.join();
}

void SerialReader::Taken(size_t count)
{
    // Signals only when crossing the limit: from 17 MiB queued, taking 2 MiB leaves 15 and wakes
    // the reader.
    if (queued_.fetch_sub(count) >= kMaxQueuedBytes && queued_.load() < kMaxQueuedBytes)
        resume_.signal();
}

void SerialReader::run(SerialPort &port)
{
    uint8_t buffer[SerialPort::kReadSize];
    while (!stopping_) {
        const bool paused = queued_.load() >= kMaxQueuedBytes;
        pollfd fds[2] = {{stop_.fd(), POLLIN, 0}, {paused ? resume_.fd() : port.fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || (fds[0].revents & POLLIN))
            continue;  // EINTR, or the stop: the loop's test decides
        if (paused) {
            resume_.clear();
            continue;
        }
        // What the line holds now, read by read (each its own chunk), handed on together.
        std::vector<std::string> chunks;
        size_t bytes = 0;
        bool gone = false;
        for (int i = 0; i < kReadsPerWake && !stopping_; ++i) {
            size_t n = 0;
            const SerialRead read = port.Read(buffer, sizeof buffer, n);
            if (read == SerialRead::Gone) {
                gone = true;
                break;
            }
            if (read == SerialRead::Nothing)
                break;
            chunks.emplace_back(reinterpret_cast<const char *>(buffer), n);
            bytes += n;
        }
        if (!chunks.empty()) {
            // Counted before the hand-over, so a quick `Taken` cannot subtract bytes not yet
            // added.
            queued_ += bytes;
            chunks_(std::move(chunks));
        }
        if (gone) {
            gone_();
            return;
        }
    }
}
