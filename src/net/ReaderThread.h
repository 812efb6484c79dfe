// A thread of its own that reads one descriptor for a page, so that the window thread does no
// socket I/O: it waits in poll for the descriptor (and for its own wake-up), and calls the
// page's read, which reads one bounded batch and hands what the window must do (boxes, list
// entries, counters) over through the page's hand-off.
//
// A page's box holds its reader as it holds its watches: paused, the thread does not read the
// descriptor, and pausing returns only once a read under way has ended, so that nothing of the
// page is read while its box is open. A read that meets what needs a box hands it over and holds
// the thread itself (holdUntilResumed) until the window has shown it and resumes it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "net/EventFd.h"
#include "net/Socket.h"

class ReaderThread {
public:
    // Returns how long to wait for the descriptor before it is called again all the same, in
    // milliseconds: 0 when it has work left that needs no new bytes (datagrams read ahead in a
    // batch), more when it holds something to hand over a little later, -1 for no limit.
    using Read = std::function<int()>;

    ReaderThread() = default;
    ~ReaderThread() { stop(); }
    ReaderThread(const ReaderThread &) = delete;
    ReaderThread &operator=(const ReaderThread &) = delete;

    // Window thread: starts reading `fd` (which outlives the thread: stop before closing it);
    // false when no thread could be made. Starts paused when `paused`.
    bool start(int fd, Read read, bool paused = false);
    // Window thread: ends the thread and waits for it; what it read is handed over already.
    void stop();
    bool running() const { return thread_.joinable(); }

    // Window thread: while paused, the descriptor is not read; returns once no read runs.
    void setPaused(bool paused);
    // Window thread: ends a hold of the reader's own.
    void resume();
    // Reader thread, inside read: reads no more until the window resumes (or unpauses) it.
    void holdUntilResumed();

private:
    void run();

    int fd_ = -1;
    Read read_;
    EventFd wake_{false};
    Socket ready_;  // the epoll descriptor over wake_ and fd_
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable idle_;  // a read has ended
    bool stop_ = false;             // these four guarded by lock_
    bool paused_ = false;
    bool held_ = false;
    bool reading_ = false;
};
