// The serial page's reader thread: it owns the reads of one open port, each read one chunk of
// bytes handed on in order, and says once when the device went away. The window thread keeps the
// writes and the rest of the port; it never waits on the line. Under a window too slow to keep
// up, the reader pauses once kMaxQueuedBytes wait unhanded, and the line's own flow control (or
// the driver's buffer) holds the rest: memory stays bounded.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/EventFd.h"
#include "net/SerialPort.h"

class SerialReader {
public:
    static constexpr size_t kMaxQueuedBytes = size_t(16) << 20;
    static constexpr int kReadsPerWake = 64;

    // Called on the reader thread: the chunks of one wake-up (one read each, in order), or the
    // end of the line. Neither may wait for the window thread.
    using Chunks = std::function<void(std::vector<std::string> chunks)>;
    using Gone = std::function<void()>;

    SerialReader() = default;
    ~SerialReader() { Stop(); }
    SerialReader(const SerialReader &) = delete;
    SerialReader &operator=(const SerialReader &) = delete;

    // Starts reading `port` (open; it must outlive the reader). False when no thread could start.
    bool Start(SerialPort &port, Chunks chunks, Gone gone);
    // Ends the thread and waits for it (at once: it waits on nothing but the port and the stop).
    // Any thread but the reader's.
    void Stop();
    bool running() const { return thread_.joinable(); }
    // The window thread has taken `count` bytes of chunks: the reader may go on past its pause.
    void Taken(size_t count);

private:
    void run(SerialPort &port);

    std::thread thread_;
    EventFd stop_;
    EventFd resume_;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> queued_{0};
    Chunks chunks_;
    Gone gone_;
};
